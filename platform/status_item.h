// The status item: the tray icon with the application's menu. Where the desktop shows no tray
// (Xvfb, a desktop without an indicator extension) the item keeps its menu, title and tooltip
// all the same, logs once that no tray is available, and the application stays reachable
// through its hot keys and a second launch.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

class QMenu;
class QSystemTrayIcon;

namespace qs::platform {

class StatusItem : public QObject {
  Q_OBJECT
 public:
  explicit StatusItem(QObject *parent = nullptr);
  ~StatusItem() override;

  void setIcon(const QIcon &icon);
  bool hasIcon() const { return !icon_.isNull(); }
  void setMenu(QMenu *menu);  // not owned
  QMenu *menu() const { return menu_; }
  // Text beside the icon where the tray can show it (a recording's time); kept for readers
  // everywhere else.
  void setTitle(const QString &title);
  const QString &title() const { return title_; }
  void setToolTip(const QString &toolTip);
  const QString &toolTip() const { return toolTip_; }
  void setAccessibleName(const QString &name) { accessibleName_ = name; }
  const QString &accessibleName() const { return accessibleName_; }

  // Shows the item in the tray when one exists.
  void show();
  // Takes the item out of the tray for good (application termination).
  void remove();
  bool removed() const { return removed_; }
  bool trayAvailable() const;

 private:
  void refreshIcon();
  QSystemTrayIcon *tray_ = nullptr;
  QMenu *menu_ = nullptr;
  QIcon icon_;
  QString title_;
  QString toolTip_;
  QString accessibleName_;
  bool removed_ = false;
  bool loggedNoTray_ = false;
};

}  // namespace qs::platform
