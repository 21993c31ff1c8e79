// Release indexes for the update tests, in the form the core accepts for this build's
// repository page.
#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

// Describes one release to put in the index, with a flag for each of its three assets.
struct QSReleaseEntry {
  QString version;
  bool linuxArchive = true;  // the Linux x64 archive is uploaded
  bool macArchive = true;
  bool feed = true;  // the update feed file is uploaded
};

inline QString QSTestReleasePage() { return QStringLiteral(QS_TEST_RELEASE_PAGE); }

inline QByteArray QSReleaseIndexJSON(const std::vector<QSReleaseEntry> &entries) {
  // Every asset carries the same fixed digest: the sha256 prefix and 64 hex characters, the length
  // of a SHA-256 hex string.
  const QString digest = QStringLiteral("sha256:") + QString(64, QLatin1Char('a'));
  // The first placeholder appears twice, so one arg call with (file, page, version) fills both the
  // asset name and the end of its download URL with the same file name.
  auto asset = [&](const QString &version, const QString &file, int size) {
    return QStringLiteral(R"({"name":"%1","state":"uploaded","browser_download_url":"%2/releases/download/v%3/%1","size":%4,"digest":"%5"})")
        .arg(file, QSTestReleasePage(), version)
        .arg(size)
        .arg(digest);
  };
  QStringList items;
  for (const QSReleaseEntry &e : entries) {
    QStringList assets;
    // An asset is added only when its flag is set, so an entry with all three flags false gives a
    // release with an empty assets array.
    if (e.macArchive) assets << asset(e.version, QStringLiteral("quobisnap-%1-macos-arm64.zip").arg(e.version), 1048576);
    if (e.linuxArchive) assets << asset(e.version, QStringLiteral("quobisnap-%1-linux-x64.tar.gz").arg(e.version), 3145728);
    if (e.feed) assets << asset(e.version, QStringLiteral("macos.xml"), 2048);
    items << QStringLiteral(R"({"draft":false,"prerelease":false,"tag_name":"v%1","html_url":"%2/releases/tag/v%1","published_at":"2026-03-01T10:00:00Z","assets":[%3]})")
                 .arg(e.version, QSTestReleasePage(), assets.join(QLatin1Char(',')));
  }
  // Releases keep the order of the entries; an empty vector gives "[]".
  return (QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']')).toUtf8();
}
