// The first-generation package store on a temporary root: the candidate digest, staging twice,
// commits against a stale or foreign state, catalogs it refuses, foreign files and the lock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "native/plugin_manager/QSPluginPackageStore.h"
#include "native/plugin_manager/QSPluginTestPackages.h"
#include "testing/host_driver.h"

using namespace qs::platform;

namespace {


// Each test runs the package store on a missing folder inside a fresh temporary directory. Its
// ZIPs come from zip(), and the tests move them through prepareZIP, stageCandidate and
// commitCandidate or uninstallPluginID, passing the digest they expect to be installed. Failures
// are checked by error code and exact message. The catalog file and folder listing are compared
// byte for byte to show that a refused call writes nothing. Staging is remembered per store
// object, so a second object over the same root cannot commit what the first one staged.
struct PackageStoreTest : ::testing::Test {
  QTemporaryDir dir;
  // The store folder is not created here, so the first catalog() call sees a store that does not
  // exist.
  QString root = dir.path() + QStringLiteral("/store");

  // Only the first "1.0.0" in the demo manifest is replaced, so changing the version, the icon or
  // the module bytes each gives a different digest.
  QString zip(const std::string &version = "1.0.0", bool icon = true, const std::string &wasm = "wasm-bytes") {
    std::string manifest = qs_test::DemoManifest();
    manifest.replace(manifest.find("1.0.0"), 5, version);
    std::vector<qs_test::ZipEntry> entries = {QSTestEntry("manifest.json", manifest), QSTestEntry("plugin.wasm", wasm)};
    if (icon) entries.push_back(QSTestEntry("assets/icon.png", "png"));
    std::string bytes = qs_test::BuildZip(entries);
    // The version is part of the file name, so zip("2.0.0") does not overwrite the 1.0.0 archive,
    // but two calls with the same version do.
    QString path = dir.path() + QStringLiteral("/p-%1.zip").arg(QString::fromStdString(version));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return path;
  }
  // Parses the candidate's own manifest bytes to stand as the validated manifest that
  // commitCandidate compares with the candidate.
  static Json manifestOf(const QSPluginPackageCandidate &c) { return *parseJson(QString::fromUtf8(c.manifestData)); }
  // Writes raw text where the store keeps its catalog, without going through the store, so the
  // tests can feed it catalogs it must refuse.
  void writeCatalog(const QByteArray &text) {
    QDir().mkpath(root);
    QFile f(root + QStringLiteral("/catalog.json"));
    f.open(QIODevice::WriteOnly);
    f.write(text);
  }
};

TEST_F(PackageStoreTest, DigestCoversNamesSizesAndBytes) {
  // The 29 bytes are the 28 characters of the label plus the string's terminating zero byte.
  QByteArray expected("QuobiSnap.plugin.payload.v01", 29);
  auto add = [&](const char *name, const QByteArray &bytes) {
    // strlen + 1 takes in the zero byte after the name.
    expected += QByteArray(name, static_cast<qsizetype>(strlen(name) + 1));
    // Most significant byte first: for "{}", of size 2, this appends seven zero bytes and then 2.
    for (int i = 0; i < 8; ++i) expected += char(static_cast<uint64_t>(bytes.size()) >> (56 - 8 * i));
    expected += bytes;
  };
  add("manifest.json", "{}");
  add("plugin.wasm", "w");
  // With no icon, nothing at all is hashed for it.
  EXPECT_EQ(QSPluginPackageCandidate::digestOf("{}", "w", std::nullopt),
            QString::fromLatin1(QCryptographicHash::hash(expected, QCryptographicHash::Sha256).toHex()));
  // An empty icon still adds its name, a zero byte and eight zero size bytes, so an empty icon and
  // a missing icon do not share a digest.
  EXPECT_NE(QSPluginPackageCandidate::digestOf("{}", "w", QByteArray()), QSPluginPackageCandidate::digestOf("{}", "w", std::nullopt));
}

TEST_F(PackageStoreTest, InstallsStagesTwiceAndRefusesStaleOrForeignCommits) {
  QSPluginPackageStore store(root);
  QSError error;
  // A store that does not exist yet reads as an empty catalog, not as an error.
  EXPECT_TRUE(store.catalog(&error)->empty());
  // A relative path is refused with code 1 before any file is read.
  EXPECT_FALSE(store.prepareZIP(QStringLiteral("relative.zip"), &error));
  EXPECT_EQ(error.code, 1);
  EXPECT_EQ(error.message, QStringLiteral("请选择本地 ZIP 文件。"));
  QFile broken(dir.path() + QStringLiteral("/broken.zip"));
  broken.open(QIODevice::WriteOnly);
  // Only the ZIP local-header signature followed by junk, so the archive cannot be read; this is
  // also code 1.
  broken.write("PK\x03\x04 nothing");
  broken.close();
  EXPECT_FALSE(store.prepareZIP(broken.fileName(), &error));
  EXPECT_EQ(error.code, 1);
  EXPECT_TRUE(error.message.startsWith(QStringLiteral("无法读取插件 ZIP："))) << error.message.toStdString();

  auto candidate = store.prepareZIP(zip(), &error);
  ASSERT_TRUE(candidate) << error.message.toStdString();
  ASSERT_TRUE(store.stageCandidate(*candidate, &error)) << error.message.toStdString();
  // Staging a digest that is already on disk succeeds again by reading the existing folder back.
  ASSERT_TRUE(store.stageCandidate(*candidate, &error)) << "a second staging reads the folder back";
  // nullopt as the expectation means no package is installed for this plug-in yet.
  ASSERT_TRUE(store.commitCandidate(*candidate, manifestOf(*candidate), std::nullopt, &error)) << error.message.toStdString();
  auto catalog = store.catalog(&error);
  ASSERT_TRUE(catalog);
  EXPECT_EQ(catalog->at(QStringLiteral("com.example.demo")), candidate->digest);
  QFile catalogFile(root + QStringLiteral("/catalog.json"));
  catalogFile.open(QIODevice::ReadOnly);
  // Exact bytes: compact JSON with "packages" before "version".
  EXPECT_EQ(catalogFile.readAll(), QByteArray(R"({"packages":{"com.example.demo":")") + candidate->digest.toLatin1() + R"("},"version":1})");
  auto installed = store.packageForPluginID(QStringLiteral("com.example.demo"), &error);
  ASSERT_TRUE(installed) << error.message.toStdString();
  EXPECT_EQ(installed->wasmData, QByteArray("wasm-bytes"));
  EXPECT_EQ(installed->iconData, QByteArray("png"));

  // A newer version against a stale expectation, then one staged by another store object.
  auto next = store.prepareZIP(zip("2.0.0"), &error);
  ASSERT_TRUE(next);
  ASSERT_TRUE(store.stageCandidate(*next, &error));
  // nullopt no longer matches, because 1.0.0 is now installed, so the commit fails as a changed
  // state with code 3.
  EXPECT_FALSE(store.commitCandidate(*next, manifestOf(*next), std::nullopt, &error));
  EXPECT_EQ(error.code, 3);
  EXPECT_EQ(error.message, QStringLiteral("插件安装状态已变化，请重新操作。"));
  QSPluginPackageStore other(root);
  // The expectation is right, but this object never staged next, so it refuses with code 4.
  EXPECT_FALSE(other.commitCandidate(*next, manifestOf(*next), candidate->digest, &error));
  EXPECT_EQ(error.code, 4);
  // The 1.0.0 manifest paired with the 2.0.0 candidate is refused even though staging and
  // expectation both match.
  EXPECT_FALSE(store.commitCandidate(*next, manifestOf(*candidate), candidate->digest, &error));
  EXPECT_EQ(error.message, QStringLiteral("已校验的 manifest 与候选插件不匹配。"));
  // Staged by this object, right expectation and matching manifest: the replacement commits.
  ASSERT_TRUE(store.commitCandidate(*next, manifestOf(*next), candidate->digest, &error));

  // Uninstalling keeps the package folders; a second uninstall writes nothing.
  ASSERT_TRUE(store.uninstallPluginID(QStringLiteral("com.example.demo"), next->digest, &error));
  EXPECT_TRUE(store.catalog(&error)->empty());
  EXPECT_TRUE(QFileInfo(root + QStringLiteral("/packages/") + next->digest).isDir());
  // nullopt matches the now-absent entry, so the call succeeds with nothing left to remove.
  EXPECT_TRUE(store.uninstallPluginID(QStringLiteral("com.example.demo"), std::nullopt, &error));
}

TEST_F(PackageStoreTest, AFailedStagingLeavesNothingAndAReplacedFolderIsNotCommitted) {
  QSPluginPackageStore store(root);
  QSError error;
  // 64 KiB of module bytes, four times the file-size limit set below.
  auto large = store.prepareZIP(zip("1.0.0", true, std::string(64 * 1024, 'w')), &error);
  ASSERT_TRUE(large) << error.message.toStdString();
  {
    // The module cannot be written whole: the manifest is already in the staging folder.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of the signal
    // ending the test process.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 16 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_FALSE(store.stageCandidate(*large, &error));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
  }
  QDir packages(root + QStringLiteral("/packages"));
  // Hidden entries are listed too, so no partial folder and no staging leftover may remain.
  EXPECT_EQ(packages.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

  // A folder swapped in under the staged digest after staging is not the one that was checked.
  auto candidate = store.prepareZIP(zip(), &error);
  ASSERT_TRUE(candidate);
  ASSERT_TRUE(store.stageCandidate(*candidate, &error)) << error.message.toStdString();
  QString folder = packages.filePath(candidate->digest);
  // The renamed folder keeps its inode, and the new empty folder at the same path gets a different
  // one, so it no longer matches the device and inode recorded when the candidate was staged.
  ASSERT_EQ(::rename(QFile::encodeName(folder).constData(), QFile::encodeName(folder + QStringLiteral(".old")).constData()), 0);
  ASSERT_TRUE(QDir().mkpath(folder));
  EXPECT_FALSE(store.commitCandidate(*candidate, manifestOf(*candidate), std::nullopt, &error));
  EXPECT_EQ(error.code, 4);
  EXPECT_EQ(error.message, QStringLiteral("候选插件尚未完成暂存，或暂存目录已变化。"));
  // The refused commit left the catalog empty.
  EXPECT_TRUE(store.catalog(&error)->empty());
}

TEST_F(PackageStoreTest, ACandidateWhoseDigestIsNotItsOwnIsNeitherStagedNorCommitted) {
  QSPluginPackageStore store(root);
  QSError error;
  auto installed = store.prepareZIP(zip(), &error);
  ASSERT_TRUE(installed) << error.message.toStdString();
  ASSERT_TRUE(store.stageCandidate(*installed, &error)) << error.message.toStdString();
  ASSERT_TRUE(store.commitCandidate(*installed, manifestOf(*installed), std::nullopt, &error));
  auto next = store.prepareZIP(zip("2.0.0"), &error);
  ASSERT_TRUE(next);
  // next is validly staged, so the refusals below can come only from content not matching the
  // digest.
  ASSERT_TRUE(store.stageCandidate(*next, &error)) << "staged by this store, so only the digest check can refuse it";

  auto catalogBytes = [&] {
    QFile f(root + QStringLiteral("/catalog.json"));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  };
  // Snapshots used to show that each refused call changes neither the catalog nor the package
  // folders.
  const QByteArray catalogBefore = catalogBytes();
  QDir packages(root + QStringLiteral("/packages"));
  const QStringList foldersBefore = packages.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

  struct Case {
    const char *what;
    QSPluginPackageCandidate candidate;
  };
  QSPluginPackageCandidate otherModule = *next;
  otherModule.wasmData = "other module";
  QSPluginPackageCandidate namesInstalled = *next;  // 2.0.0's bytes under 1.0.0's folder
  namesInstalled.digest = installed->digest;
  QSPluginPackageCandidate unknown = *next;
  // A well-formed digest, 64 lower-case hex characters, so only the content check can refuse it.
  unknown.digest = QString(64, QLatin1Char('a'));
  QSPluginPackageCandidate iconDropped = *next;
  // The digest covers whether the icon is present, so dropping it breaks the match just as changed
  // bytes do.
  iconDropped.iconData.reset();
  const std::vector<Case> cases = {{"bytes changed after the digest", otherModule},
                                   {"the digest of an installed package", namesInstalled},
                                   {"a digest of nothing on disk", unknown},
                                   {"the icon left out", iconDropped}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Reset so each assertion sees only what this call set.
    error = QSError();
    EXPECT_FALSE(store.stageCandidate(c.candidate, &error));
    EXPECT_EQ(error.domain, QStringLiteral("dev.quobisnap.plugin-package"));
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.message, QStringLiteral("候选插件内容与摘要不一致。"));
    error = QSError();
    // The expectation matches the installed state, so the only reason left for refusal is the
    // digest check, which gives the same code and message as staging.
    EXPECT_FALSE(store.commitCandidate(c.candidate, manifestOf(c.candidate), installed->digest, &error));
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.message, QStringLiteral("候选插件内容与摘要不一致。"));
    EXPECT_EQ(catalogBytes(), catalogBefore);
    EXPECT_EQ(packages.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), foldersBefore);
  }
  // After every refusal the installed 1.0.0 package is still served unchanged.
  auto still = store.packageForPluginID(QStringLiteral("com.example.demo"), &error);
  ASSERT_TRUE(still) << error.message.toStdString();
  EXPECT_EQ(still->digest, installed->digest);
  EXPECT_EQ(still->wasmData, QByteArray("wasm-bytes"));
}

TEST_F(PackageStoreTest, RefusesBadCatalogsForeignFilesAndAHeldLock) {
  const QByteArray digest(64, 'a');
  // The four catalogs have, in order, an unknown key, a version that is not a number, an
  // upper-case digest and an identifier of 256 characters.
  for (const QByteArray &text : {QByteArray(R"({"packages":{},"version":1,"x":0})"), QByteArray(R"({"packages":{},"version":true})"),
                                 QByteArray(R"({"packages":{"a":")") + digest.toUpper() + R"("},"version":1})",
                                 QByteArray(R"({"packages":{")") + QByteArray(256, 'i') + R"(":")" + digest + R"("},"version":1})"}) {
    writeCatalog(text);
    QSPluginPackageStore store(root);
    QSError error;
    EXPECT_FALSE(store.catalog(&error)) << text.toStdString();
    EXPECT_EQ(error.message, QStringLiteral("已保存的插件目录索引无效；原数据未被覆盖。"));
    // Uninstalling also refuses to work from a bad catalog, so the file is left as written.
    EXPECT_FALSE(store.uninstallPluginID(QStringLiteral("a"), std::nullopt, &error));
    QFile f(root + QStringLiteral("/catalog.json"));
    f.open(QIODevice::ReadOnly);
    EXPECT_EQ(f.readAll(), text) << "never rewritten";
  }
  QFile::remove(root + QStringLiteral("/catalog.json"));

  QSPluginPackageStore store(root);
  QSError error;
  // No icon, so the installed folder holds only the manifest and the module.
  auto candidate = store.prepareZIP(zip("1.0.0", false), &error);
  ASSERT_TRUE(candidate);
  ASSERT_TRUE(store.stageCandidate(*candidate, &error));
  ASSERT_TRUE(store.commitCandidate(*candidate, manifestOf(*candidate), std::nullopt, &error));
  QString folder = root + QStringLiteral("/packages/") + candidate->digest;
  ::chmod(QFile::encodeName(folder).constData(), 0755);
  QFile extra(folder + QStringLiteral("/extra"));
  extra.open(QIODevice::WriteOnly);
  extra.close();
  // One unknown file in the package folder makes the whole package unreadable.
  EXPECT_FALSE(store.packageForPluginID(QStringLiteral("com.example.demo"), &error));
  EXPECT_EQ(error.message, QStringLiteral("安装目录包含未知或无法读取的文件。"));
  // Removing the file lets the lock check below reach the store's locking step.
  QFile::remove(extra.fileName());

  // Another holder of the store's lock (another process, or another open of the file).
  int holder = ::open(QFile::encodeName(root + QStringLiteral("/.lock")).constData(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  // While the lock is held elsewhere the store fails with code 5.
  EXPECT_FALSE(store.uninstallPluginID(QStringLiteral("com.example.demo"), candidate->digest, &error));
  EXPECT_EQ(error.code, 5);
  EXPECT_EQ(error.message, QStringLiteral("另一个插件安装操作正在进行，请稍后重试。"));
  ::close(holder);
  // Closing the descriptor releases the lock, and the same uninstall now succeeds.
  EXPECT_TRUE(store.uninstallPluginID(QStringLiteral("com.example.demo"), candidate->digest, &error));
}

}  // namespace
