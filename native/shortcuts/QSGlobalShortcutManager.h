// The application-wide hot keys: capture, start recording and stop recording, registered from
// the stored bindings under signature "QBSN" with ids 1 to 3. Every change of the stored
// bindings registers them anew; while the settings window records a binding the manager steps
// aside (suspend/resume). One status message, a line per binding that failed, tells the
// settings window what does not work.
#pragma once

#include <QObject>
#include <array>

#include "native/app/QSControllerFactory.h"
#include "platform/hot_keys.h"
#include "platform/notification_center.h"

class QSGlobalShortcutManager final : public QObject, public QSGlobalShortcutsControlling {
  Q_OBJECT
 public:
  static constexpr uint32_t kSignature = qs::platform::fourCharCode("QBSN");

  // Registers nothing yet. With a test driver, adds the hot-key dump keys and the suite hooks
  // of the two shortcut stores.
  QSGlobalShortcutManager(QSHostContext &context, std::function<void()> onCapture);
  ~QSGlobalShortcutManager() override;

  void start() override;
  void registerShortcuts();
  // The stores' change notification; may arrive on any thread.
  void shortcutsChanged();
  void suspend() override;
  void resume() override;
  void invalidate() override;
  // A press delivered by the hot-key service: kHotKeyNoError when it was one of ours.
  int32_t handleEvent(uint32_t signature, uint32_t id);
  void unregisterShortcuts();
  void publishError(const QString &message);
  bool isRegistered() const;
  QString registrationError() const override { return registrationError_; }

 private:
  std::function<void()> &callback(int index);

  QSHostContext &context_;
  std::array<qs::platform::HotKeyService::Ref, 3> hotKeys_{};
  bool started_ = false;
  bool suspended_ = false;
  QString registrationError_;  // null when every binding that should work is registered
  qs::platform::HotKeyService::Ref eventHandler_ = 0;
  qs::platform::NotificationCenter::Token observation_ = 0;
};

// The function the hot-key service calls: hands the press to the manager.
int32_t QSHotKeyHandler(QSGlobalShortcutManager *manager, uint32_t signature, uint32_t id);
