// The first-generation package store: every installed package unpacked in a folder named by the
// digest of its contents, and a small catalog mapping plug-in identifiers to digests. A complete
// alternative to the live plug-in store that nothing in the application uses; the test driver
// reaches it through its "packageStore" step.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <map>
#include <mutex>
#include <optional>

#include "native/app/controllers/QSHostTypes.h"

inline const QString kQSPluginPackageErrorDomain = QStringLiteral("dev.quobisnap.plugin-package");

struct QSPluginPackageCandidate {
  QString digest;  // 64 lower-case hexadecimal characters
  QByteArray manifestData;
  QByteArray wasmData;
  std::optional<QByteArray> iconData;

  // SHA-256 of the domain label, then per present file its name, a zero byte, its size as a
  // 64-bit big-endian number and its bytes.
  static QString digestOf(const QByteArray &manifest, const QByteArray &wasm, const std::optional<QByteArray> &icon);
};

bool QSDigestIsValid(const QString &value);

class QSPluginPackageStore {
 public:
  // root: an absolute path (anything else stops the program).
  explicit QSPluginPackageStore(QString rootPath);

  // zipPath must be an absolute local path.
  std::optional<QSPluginPackageCandidate> prepareZIP(const QString &zipPath, QSError *error);
  // Plug-in identifier → digest; empty when the store or its catalog does not exist.
  std::optional<std::map<QString, QString>> catalog(QSError *error);
  std::optional<QSPluginPackageCandidate> packageForPluginID(const QString &pluginId, QSError *error);
  bool stageCandidate(const QSPluginPackageCandidate &candidate, QSError *error);
  bool commitCandidate(const QSPluginPackageCandidate &candidate, const QSJson &validatedManifest,
                       const std::optional<QString> &expectedDigest, QSError *error);
  bool uninstallPluginID(const QString &pluginId, const std::optional<QString> &expectedDigest, QSError *error);

 private:
  bool changePlugin(const QString &pluginId, const QSPluginPackageCandidate *candidate,
                    const std::optional<QString> &expectedDigest, QSError *error);
  int openRoot(bool create, QSError *error);

  QString root_;
  std::mutex operationLock_;
  std::mutex stagedMutex_;
  std::map<QString, std::pair<dev_t, ino_t>> staged_;
};
