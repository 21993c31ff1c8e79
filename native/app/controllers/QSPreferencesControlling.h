// The settings window's controller as the host sees it; it exists from the first
// showPreferences: until its window closes.
#pragma once

#include "native/app/controllers/QSHostTypes.h"

class QSToolRegistryStoring;
class QSUserPluginManaging;
class QSUpdateControlling;

class QSPreferencesControlling {
 public:
  virtual ~QSPreferencesControlling() = default;
  virtual void setToolRegistryStore(QSToolRegistryStoring *store) = 0;
  virtual void setUserPluginManager(QSUserPluginManaging *manager) = 0;
  virtual void setUpdateController(QSUpdateControlling *controller) = 0;
  virtual void setShortcutRegistrationError(const QString &message) = 0;
  virtual void setPinShortcutRegistrationError(const QString &message) = 0;
  virtual void show() = 0;
  // Brings the page ("general", "shortcuts", "plugins", "about" or "updates") forward in the
  // shown window; anything else changes nothing.
  virtual void selectPage(const QString &identifier) = 0;
  // The window's number, 0 when there is no window.
  virtual quint64 windowNumber() const = 0;

  std::function<void()> onClose;
  std::function<void()> onStartRecording;
  std::function<void(bool recording)> onShortcutRecordingChanged;
  std::function<void(bool enabled)> onPinningEnabledChanged;
  // The application is asked to quit (after the installation went to the trash).
  std::function<void()> onTerminate;
};
