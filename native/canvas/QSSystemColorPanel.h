// The process's one colour panel, handed to one owner at a time through a lease: while a lease
// is active, the user's colour choices reach that lease's handler and nobody else's; colours the
// program puts into the panel never come back as choices; an owner that goes away, or a newer
// lease, detaches the panel. The panel is a non-modal colour dialog that stays open when a
// lease ends. Main thread only.
#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>

class QColorDialog;
class QSSystemColorPanelLease;

class QSSystemColorPanelRouter : public QObject {
  Q_OBJECT
 public:
  // Made on first use, never released.
  static QSSystemColorPanelRouter &shared();

  // The shared panel, made on first use when create is set (else null until then); never
  // destroyed. Whoever shows it orders it front.
  QColorDialog *panel(bool create = true);
  QSSystemColorPanelLease *lease() const { return lease_; }
  uint64_t identity() const { return identity_; }

  // The panel's action: a colour the user chose.
  void colorChanged(QObject *sender);

 private:
  friend class QSSystemColorPanelLease;
  QSSystemColorPanelRouter() = default;
  // Makes the router the panel's target (the panel's changes reach colorChanged) or clears it.
  void setTarget(bool on);

  QPointer<QSSystemColorPanelLease> lease_;
  uint64_t identity_ = 0;
  uint64_t silentDepth_ = 0;
  QColorDialog *panel_ = nullptr;
  QMetaObject::Connection target_;
};

class QSSystemColorPanelLease : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(QObject *owner, const QColor &color)>;

  // Takes the panel from whoever holds it, prepared with the colour but not shown. A lease
  // begun after the identities ran out comes back already invalidated.
  static std::unique_ptr<QSSystemColorPanelLease> begin(QObject *owner, const QColor &color, bool showsAlpha,
                                                        Handler handler);
  // Deleting a lease invalidates it.
  ~QSSystemColorPanelLease() override;

  bool isActive() const;
  // Puts a colour into the panel without calling any handler.
  void updateColor(const QColor &color);
  // Gives the panel up; a second call does nothing.
  void invalidate();
  uint64_t identity() const { return identity_; }

  // Lease identities count up from 1; the next one to issue (tests move it to the end).
  static void presetNextIdentityForTesting(uint64_t next);

 private:
  friend class QSSystemColorPanelRouter;
  QSSystemColorPanelLease(QObject *owner, Handler handler);

  QPointer<QObject> owner_;
  Handler handler_;
  uint64_t identity_ = 0;
  bool invalidated_ = false;
};
