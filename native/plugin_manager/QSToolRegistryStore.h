// The shell's single owner of the tool configuration: the last tool-registry document of the
// core, the saved layout ("builtinToolLayoutV1") and pin flag ("feature.pin.enabled") in the
// settings suite, layout commands, and the two-phase publication to the rest of the shell.
#pragma once

#include <QString>
#include <optional>

#include "native/app/controllers/QSToolRegistryStoring.h"
#include "quobi/core.h"

namespace qs::platform {
class DefaultsSuite;
class NotificationCenter;
}  // namespace qs::platform
class QSTestDriver;

inline const QString kQSToolRegistryErrorDomain = QStringLiteral("dev.quobisnap.tool-registry");
inline const QString kQSToolLayoutKey = QStringLiteral("builtinToolLayoutV1");
inline const QString kQSPinEnabledKey = QStringLiteral("feature.pin.enabled");

// An error of the store's domain (code 1) with the text.
QSError QSToolError(const QString &text);
// The value as compact JSON text; nothing (and the error) when it is not an array or object
// of JSON values.
std::optional<QString> QSToolJSON(const QSJson &value, QSError *error);
// Calls a core tool-registry operation and reads its reply: the document, or nothing with the
// error (when asked for).
std::optional<QSJson> QSCallToolRegistry(CoreString (*operation)(CoreString), const QString &request,
                                         QSError *error);

class QSToolRegistryStore final : public QSToolRegistryStoring {
 public:
  // Never fails: a saved layout that cannot be used gives the default layout and loadError.
  // Reads the suite, writes nothing and publishes nothing.
  QSToolRegistryStore(qs::platform::DefaultsSuite &defaults, qs::platform::NotificationCenter *notifications);

  QSJson snapshot() const override;
  QSJson toolsForGroup(const QString &group) const override;
  bool setToolEnabled(const QString &tool, bool enabled, QSError *error) override;
  bool moveTool(const QString &tool, const QString &group, const std::optional<QString> &before,
                QSError *error) override;
  std::optional<QSError> loadError() const override { return loadError_; }
  QSJson pluginManifests() const override { return pluginManifests_; }
  bool prepareManagedSnapshot(const QSJson &candidate, QSError *error) override;
  void publishManagedSnapshot(const QSJson &document) override;

  bool performCommand(const QSJson &command, QSError *error);
  bool replacePluginManifests(const QSJson &manifests, std::function<bool(QSError *)> commit, QSError *error);
  bool replacePluginManifests(const QSJson &manifests, std::function<bool(QSError *)> commit, bool persistLayout,
                              QSError *error);
  void publishCandidate(const QSJson &document, bool persist);
  bool isPublishing() const { return publishing_; }

  // The driver's "toolRegistry" dump key and the setDefault hooks of the two keys it owns.
  void attachDriver(QSTestDriver &driver);

 private:
  QSJson layout() const;
  void postChange();

  qs::platform::DefaultsSuite &defaults_;
  qs::platform::NotificationCenter *notifications_;
  QSJson snapshot_;
  QSJson pluginManifests_;
  std::optional<QSError> loadError_;
  bool publishing_ = false;
};
