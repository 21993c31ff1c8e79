// In-process named notifications ("QSShortcutsDidChangeNotification" and the like). A post is
// delivered on the posting thread, as the stores expect; observers that must run on the main
// thread move there themselves. Safe to post from any thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/json.h"

namespace qs::platform {

struct Notification {
  QString name;
  const void *object = nullptr;  // the poster's identity; observers may filter on it
  Json userInfo;
};

class NotificationCenter {
 public:
  using Token = uint64_t;
  using Handler = std::function<void(const Notification &)>;

  // Observes name (from object only, unless it is null). The observation ends with remove() or
  // when context is destroyed.
  Token observe(const QString &name, const void *object, QObject *context, Handler handler);
  void remove(Token token);
  void post(const QString &name, const void *object = nullptr, Json userInfo = Json());

  size_t observerCount(const QString &name) const;
  // Names posted so far, oldest first (tests read it).
  std::vector<QString> postedNames() const;

 private:
  struct Observer {
    Token token;
    QString name;
    const void *object;
    QPointer<QObject> context;
    bool hadContext;
    std::shared_ptr<Handler> handler;
  };
  mutable std::mutex mutex_;
  std::vector<Observer> observers_;
  std::vector<QString> posted_;
  Token next_ = 1;
};

// Names shared by the shell's stores and controllers.
namespace notifications {
inline const QString kDefaultsDidChange = QStringLiteral("QSDefaultsDidChangeNotification");
inline const QString kShortcutsDidChange = QStringLiteral("QSShortcutsDidChangeNotification");
inline const QString kPinShortcutsDidChange = QStringLiteral("QSPinShortcutsDidChangeNotification");
inline const QString kUserPluginsDidChange = QStringLiteral("QSUserPluginsDidChangeNotification");
inline const QString kToolRegistryDidChange = QStringLiteral("QSToolRegistryDidChangeNotification");
inline const QString kUpdateStateDidChange = QStringLiteral("QSUpdateStateDidChangeNotification");
inline const QString kAppearanceDidChange = QStringLiteral("QSAppearanceDidChangeNotification");
}  // namespace notifications

}  // namespace qs::platform
