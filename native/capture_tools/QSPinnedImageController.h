// Every pinned image, the pin feature switch ("feature.pin.enabled") and the two recovery hot
// keys ("QBPN" 1 shows hidden pins, 2 releases click-through) that exist while pins do.
#pragma once

#include <QObject>
#include <QPointer>
#include <array>
#include <memory>
#include <vector>

#include "native/app/QSControllerFactory.h"
#include "native/capture_tools/QSPinnedImage.h"
#include "native/shortcuts/QSPinShortcutStore.h"
#include "platform/hot_keys.h"
#include "platform/notification_center.h"

// Domain of the errors pinning reports; the tests expect code 1 for an unreadable or oversized
// image and code 2 while the feature is off.
inline const QString kQSPinningDomain = QStringLiteral("dev.quobisnap.pinning");
// Largest accepted width or height in pixels: a side of 32768 is pinned, and 32769 is refused with
// code 1.
inline constexpr int kQSPinMaxSide = 32768;
// Largest accepted pixel count, inclusive: 8000 x 10000 = 80,000,000 is pinned, while 8000 x 10001
// and 32768 x 2442 = 80,019,456 are refused.
inline constexpr qint64 kQSPinMaxPixels = 80000000;

class QSPinnedImageController final : public QObject, public QSPinnedImagesControlling {
  Q_OBJECT
 public:
  // Reads "feature.pin.enabled" and switches the feature on unless it holds false.
  explicit QSPinnedImageController(QSHostContext &context);
  ~QSPinnedImageController() override;

  bool isEnabled() const override;
  bool disabling() const { return featureState_ == 2; }
  void setEnabled(bool enabled) override;
  bool pinPNGData(const QByteArray &png, const QRectF &screenFrame, QSError *error) override;
  bool pinPNGData(const QByteArray &png, QSError *error);
  QSPinnedImage *createPin(const QByteArray &png, const QRectF &screenFrame, bool display, QSError *error);
  void selectPin(QSPinnedImage *pin, bool focus);
  void removePin(QSPinnedImage *pin);
  void setCaptureActive(bool active) override;
  bool captureActive() const { return captureActive_; }
  void setShortcutsSuspended(bool suspended) override;
  void applyVisibility(QSPinnedImage *pin);
  void toggleVisibility() override;
  void toggleClickThrough();
  void restoreHiddenPins() override;
  void disableClickThrough() override;
  void closeAll() override;
  bool recoveryShortcutAvailable(const QString &action) const;
  void refreshRecoveryShortcuts();
  // Returns kHotKeyNoError for the "QBPN" signature with id 2, and kHotKeyNotHandled for id 3, as
  // the tests check.
  int32_t handleRecoveryEvent(uint32_t signature, uint32_t id);
  void shortcutsChanged();
  QString shortcutRegistrationError() const override { return shortcutRegistrationError_; }
  QSWindowNumbers visibleWindowNumbers() const override;

  const std::vector<QSPinnedImage *> &pins() const { return pins_; }
  size_t count() const { return pins_.size(); }
  QSPinShortcutStore &shortcuts() { return shortcuts_; }
  qs::platform::Platform &platform() const { return context_.platform; }

 private:
  void installDriver();
  void beep();

  QSHostContext &context_;
  QSPinShortcutStore shortcuts_;
  // The tests run the event loop after a pin's close() before they expect count() to drop.
  std::vector<QSPinnedImage *> pins_;  // owned
  int32_t featureState_ = 0;
  bool captureActive_ = false;
  bool shortcutsSuspended_ = false;
  bool observingShortcuts_ = false;
  std::vector<qs::platform::NotificationCenter::Token> observations_;
  qs::platform::HotKeyService::Ref eventHandler_ = 0;
  // Refs of the two recovery keys, ids 1 and 2. The tests see them registered with the first pin
  // and gone once the last pin closes or the feature is disabled.
  std::array<qs::platform::HotKeyService::Ref, 2> recoveryKeys_{};
  // Set when the pin visibility combination cannot be registered, as when another client already
  // holds it.
  QString shortcutRegistrationError_;
  std::optional<QSError> lastError_;  // of the last pin step
};
