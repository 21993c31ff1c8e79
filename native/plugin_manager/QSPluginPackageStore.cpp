/*
 * Keeps plug-in packages on disk under one absolute root folder. Each package's manifest,
 * WebAssembly module and optional icon live read-only in packages/<digest>, where the digest is a
 * SHA-256 over labelled, length-prefixed contents, and catalog.json maps each plug-in id to one
 * digest. Installing takes three calls in order: prepareZIP turns a ZIP into a candidate,
 * stageCandidate writes it under its digest and records that folder's device and inode in staged_,
 * and commitCandidate checks the manifest and rewrites the catalog through changePlugin. A process
 * mutex and an flock on the root's .lock file keep operations from overlapping. Reads re-verify
 * every digest, and failures are reported as QSError codes 1 to 5.
 */
#include "native/plugin_manager/QSPluginPackageStore.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

#include <openssl/evp.h>
#include <quobi/plugin_native.h>

#include "platform/files.h"
#include "platform/main_thread.h"

using qs::platform::Json;
using qs::platform::JsonObject;
using qs::platform::member;

namespace {

// Byte limits for what is read: readFD refuses a larger file by its stat size and again while
// reading.
constexpr size_t kMaxZip = 8388608, kMaxCatalog = 1048576, kMaxManifest = 65536, kMaxWasm = 4194304,
                 kMaxIcon = 262144;
const QString kBusy = QStringLiteral("另一个插件安装操作正在进行，请稍后重试。");
const QString kNotInstalled = QStringLiteral("插件尚未安装。");
const QString kBadCatalog = QStringLiteral("已保存的插件目录索引无效；原数据未被覆盖。");
const QString kForeign = QStringLiteral("安装目录包含未知或无法读取的文件。");
const QString kCandidateDigestMismatch = QStringLiteral("候选插件内容与摘要不一致。");
// 28 characters naming the payload format and its version, and a zero byte.
const char kDigestLabel[] = "QuobiSnap.plugin.payload.v01";
// The hashed label includes this zero byte, so any change to the label changes every digest and
// stored folders would no longer match their names.
static_assert(sizeof(kDigestLabel) == 29);

// Always returns false so callers can write "return fail(...)"; a null error pointer is allowed.
bool fail(QSError *error, int code, const QString &text) {
  if (error) *error = QSError{kQSPluginPackageErrorDomain, code, text};
  return false;
}
// A failed system call: the label, a full-width colon and the system's text; errno kept.
bool ioFail(QSError *error, const QString &label, int code = 2) {
  // Building the message can overwrite errno, so it is saved first and restored for callers that
  // still test it.
  int saved = errno;
  fail(error, code, label + QStringLiteral("：") + QString::fromLocal8Bit(strerror(saved)));
  errno = saved;
  return false;
}

// Owns one descriptor and closes it when destroyed unless release hands it over; copying is
// deleted so no descriptor is closed twice.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// Accepts only a regular file with exactly one link, then reads it in 32768-byte chunks and checks
// the limit on every chunk, since the file can grow after fstat. Example: with a limit of 65536 a
// file whose stat size is 70000 is refused before any read, and a final count that differs from
// the stat size means the file changed.
std::optional<QByteArray> readFD(int fd, size_t limit, QSError *error) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > limit) {
    fail(error, 2, QStringLiteral("文件不是普通独立文件，或超过大小限制。"));
    return std::nullopt;
  }
  QByteArray bytes;
  char chunk[32768];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ioFail(error, QStringLiteral("无法读取文件"));
      return std::nullopt;
    }
    if (n == 0) break;
    if (static_cast<size_t>(bytes.size()) + static_cast<size_t>(n) > limit) {
      fail(error, 2, QStringLiteral("文件读取时超过大小限制。"));
      return std::nullopt;
    }
    bytes.append(chunk, n);
  }
  if (bytes.size() != st.st_size) {
    fail(error, 2, QStringLiteral("文件在读取时发生变化。"));
    return std::nullopt;
  }
  return bytes;
}

// Nothing (and no error) for a missing file when that is allowed.
std::optional<QByteArray> readFile(int dir, const char *name, size_t limit, bool missingAllowed, bool *missing,
                                   QSError *error) {
  if (missing) *missing = false;
  // O_NOFOLLOW refuses a symbolic link as the last component, and O_NONBLOCK keeps the open of a
  // FIFO from hanging before fstat refuses it.
  Fd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.fd < 0) {
    // Only ENOENT, and only when allowed, counts as missing; every other failure fills the error.
    if (errno == ENOENT && missingAllowed) {
      if (missing) *missing = true;
      return std::nullopt;
    }
    ioFail(error, QStringLiteral("无法打开插件文件"));
    return std::nullopt;
  }
  return readFD(fd.fd, limit, error);
}

// Creates the file with O_EXCL, so an existing name is never overwritten. After writing it becomes
// 0444 and is synced, and on any failure the partial file is removed.
bool writeFile(int dir, const QString &name, const QByteArray &bytes, QSError *error) {
  QByteArray n = QFile::encodeName(name);
  int fd = ::openat(dir, n.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return ioFail(error, QStringLiteral("无法创建安装文件"));
  auto failed = [&](const QString &label) {
    ioFail(error, label);
    // The message is taken from errno first, and errno is kept across close and unlink.
    int saved = errno;
    ::close(fd);
    ::unlinkat(dir, n.constData(), 0);
    errno = saved;
    return false;
  };
  qsizetype done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write of zero bytes is turned into EIO so the loop cannot spin forever.
      if (w == 0) errno = EIO;
      return failed(QStringLiteral("无法写入安装文件"));
    }
    done += w;
  }
  if (::fchmod(fd, 0444) != 0 || ::fsync(fd) != 0) return failed(QStringLiteral("无法同步安装文件"));
  if (::close(fd) != 0) {
    ioFail(error, QStringLiteral("无法关闭安装文件"));
    ::unlinkat(dir, n.constData(), 0);
    return false;
  }
  return true;
}

// The names of a folder, or nothing when it cannot be listed.
std::optional<std::vector<std::string>> namesIn(int dir) {
  // fdopendir takes ownership of its descriptor and closedir closes it, so a fresh descriptor for
  // "." is used and the caller's stays open.
  int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return std::nullopt;
  DIR *d = ::fdopendir(copy);
  if (!d) {
    ::close(copy);
    return std::nullopt;
  }
  std::vector<std::string> names;
  // errno is cleared before each readdir, because a null result means either the end of the folder
  // or an error and only errno tells them apart.
  errno = 0;
  while (dirent *e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  bool ok = errno == 0;
  ::closedir(d);
  if (!ok) return std::nullopt;
  return names;
}

// A folder that cannot be listed, or that holds any name outside the set, gives kForeign; an empty
// folder passes.
bool namesAllowed(int dir, const std::set<std::string> &allowed, QSError *error) {
  auto names = namesIn(dir);
  if (!names) return fail(error, 2, kForeign);
  for (const std::string &name : *names)
    if (!allowed.count(name)) return fail(error, 2, kForeign);
  return true;
}

// O_NOFOLLOW refuses a symbolic link in place of the folder.
int openDirectory(int dir, const char *name) { return ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

// Reads the package folder of a digest back, with every content and digest check.
std::optional<QSPluginPackageCandidate> readPayload(int packages, const QString &digest, QSError *error) {
  // Allows only manifest.json, plugin.wasm and an optional assets folder holding only an optional
  // icon.png. It then recomputes the digest from the bytes read and requires it to equal the
  // folder name.
  Fd dir(openDirectory(packages, digest.toLatin1().constData()));
  if (dir.fd < 0) {
    ioFail(error, QStringLiteral("无法打开已安装插件"));
    return std::nullopt;
  }
  if (!namesIn(dir.fd)) {
    ioFail(error, QStringLiteral("无法读取插件目录"));
    return std::nullopt;
  }
  if (!namesAllowed(dir.fd, {"manifest.json", "plugin.wasm", "assets"}, error)) return std::nullopt;
  auto manifest = readFile(dir.fd, "manifest.json", kMaxManifest, false, nullptr, error);
  if (!manifest) return std::nullopt;
  auto wasm = readFile(dir.fd, "plugin.wasm", kMaxWasm, false, nullptr, error);
  if (!wasm) return std::nullopt;
  std::optional<QByteArray> icon;
  Fd assets(openDirectory(dir.fd, "assets"));
  if (assets.fd < 0 && errno != ENOENT) {
    ioFail(error, QStringLiteral("无法读取图标目录"));
    return std::nullopt;
  }
  if (assets.fd >= 0) {
    if (!namesAllowed(assets.fd, {"icon.png"}, error)) return std::nullopt;
    bool missing = false;
    icon = readFile(assets.fd, "icon.png", kMaxIcon, true, &missing, error);
    if (!icon && !missing) return std::nullopt;
  }
  // An icon that is absent leaves the icon part out of the hash, so it gives a different digest
  // from an empty icon file.
  QSPluginPackageCandidate candidate{QSPluginPackageCandidate::digestOf(*manifest, *wasm, icon), *manifest, *wasm, icon};
  if (candidate.digest != digest) {
    fail(error, 2, QStringLiteral("已安装插件内容与摘要不一致。"));
    return std::nullopt;
  }
  return candidate;
}

std::optional<Json> parseUtf8(const QByteArray &bytes) {
  // Invalid UTF-8 yields nothing instead of replacement characters.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder(bytes);
  if (decoder.hasError()) return std::nullopt;
  return qs::platform::parseJson(text);
}

// A missing catalog means no installed plug-ins. Otherwise it must be an object with exactly the
// members version, equal to 1, and packages, where each id has 1 to 255 units and maps to a valid
// digest; anything else gives kBadCatalog and stops the caller before it writes.
std::optional<std::map<QString, QString>> readCatalog(int root, QSError *error) {
  bool missing = false;
  auto bytes = readFile(root, "catalog.json", kMaxCatalog, true, &missing, error);
  if (!bytes) {
    if (missing) return std::map<QString, QString>();
    return std::nullopt;
  }
  std::optional<Json> parsed = parseUtf8(*bytes);
  const Json *version = parsed ? member(*parsed, u"version") : nullptr;
  const Json *packages = parsed ? member(*parsed, u"packages") : nullptr;
  if (!parsed || !parsed->is_object() || parsed->as_object().size() != 2 || !version || !version->is_number() ||
      version->as_number() != 1 || !packages || !packages->is_object()) {
    fail(error, 2, kBadCatalog);
    return std::nullopt;
  }
  std::map<QString, QString> out;
  for (const auto &m : packages->as_object()) {
    if (m.first.empty() || m.first.size() > 255 || !m.second.is_string()) {
      fail(error, 2, kBadCatalog);
      return std::nullopt;
    }
    QString digest = qs::platform::qstring(m.second.as_string());
    if (!QSDigestIsValid(digest)) {
      fail(error, 2, kBadCatalog);
      return std::nullopt;
    }
    out[qs::platform::qstring(m.first)] = digest;
  }
  return out;
}

// The store's lock file, locked exclusively without waiting; -1 on failure.
int transactionLock(int root, QSError *error) {
  // The lock file lives in the root and is refused unless it is a regular file with a single link.
  Fd lock(::openat(root, ".lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (lock.fd < 0) {
    ioFail(error, QStringLiteral("无法打开插件存储锁"));
    return -1;
  }
  struct stat st {};
  if (::fstat(lock.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    fail(error, 2, QStringLiteral("插件存储锁不是普通独立文件。"));
    return -1;
  }
  // LOCK_NB makes a second holder fail at once with code 5; the returned descriptor holds the lock
  // until it is closed.
  while (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) fail(error, 5, kBusy);
    else ioFail(error, QStringLiteral("无法打开插件存储锁"));
    return -1;
  }
  return lock.release();
}

// Deletes on a best-effort basis and ignores errors. The folder is made 0700 first because
// finished package folders are 0555, and entries cannot be unlinked from a read-only folder.
void removeTree(int parent, const std::string &name) {
  int dir = openDirectory(parent, name.c_str());
  if (dir >= 0) {
    ::fchmod(dir, 0700);
    if (auto names = namesIn(dir))
      for (const std::string &child : *names) {
        struct stat st {};
        // Only real folders are entered; a symbolic link is unlinked, not followed.
        if (::fstatat(dir, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
          removeTree(dir, child);
        else
          ::unlinkat(dir, child.c_str(), 0);
      }
    ::close(dir);
  }
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

QString sortedCatalogText(const std::map<QString, QString> &catalog) {
  // std::map orders by UTF-16 units, as a sorted-keys writer does.
  JsonObject packages;
  // Ids go in std::map order, so the same catalog always gives the same text.
  for (const auto &[id, digest] : catalog) packages.append(qs::platform::units(id), qs::platform::json(digest));
  return qs::platform::toText(Json(JsonObject{{u"packages", Json(std::move(packages))}, {u"version", Json(1)}}));
}

}  // namespace

// SHA-256 over the label with its zero byte, then over each part: its name with a zero byte, its
// length as 8 big-endian bytes, and its bytes. Example: a 300-byte manifest gives the length bytes
// 00 00 00 00 00 00 01 2C.
QString QSPluginPackageCandidate::digestOf(const QByteArray &manifest, const QByteArray &wasm,
                                           const std::optional<QByteArray> &icon) {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, kDigestLabel, sizeof kDigestLabel);
  auto add = [&](const char *name, const QByteArray &bytes) {
    EVP_DigestUpdate(ctx, name, strlen(name) + 1);
    uint64_t size = static_cast<uint64_t>(bytes.size());
    unsigned char be[8];
    // When i is 0 the shift is 56, so the most significant byte comes first.
    for (int i = 0; i < 8; ++i) be[i] = static_cast<unsigned char>(size >> (56 - 8 * i));
    EVP_DigestUpdate(ctx, be, 8);
    EVP_DigestUpdate(ctx, bytes.constData(), static_cast<size_t>(bytes.size()));
  };
  add("manifest.json", manifest);
  add("plugin.wasm", wasm);
  if (icon) add("assets/icon.png", *icon);
  unsigned char out[32];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, out, &length);
  EVP_MD_CTX_free(ctx);
  // toHex writes lowercase, so each result is 64 characters that QSDigestIsValid accepts.
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(out), 32).toHex());
}

namespace {

// A candidate is an open record: its digest member can be set to anything, so the store
// recomputes it from the bytes before it trusts the name.
bool statesOwnDigest(const QSPluginPackageCandidate &candidate) {
  return candidate.digest ==
         QSPluginPackageCandidate::digestOf(candidate.manifestData, candidate.wasmData, candidate.iconData);
}

}  // namespace

// Only exactly 64 characters of 0-9 and lowercase a-f pass; uppercase hex is refused.
bool QSDigestIsValid(const QString &value) {
  if (value.size() != 64) return false;
  return std::all_of(value.begin(), value.end(), [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

QSPluginPackageStore::QSPluginPackageStore(QString rootPath) : root_(std::move(rootPath)) {
  // A relative root stops the process instead of resolving against the working folder.
  if (!QDir::isAbsolutePath(root_)) {
    std::fprintf(stderr, "Assertion failed: rootURL.isFileURL\n");
    std::abort();
  }
}

// With create, it makes each prefix that ends before a slash, and the full path, with mode 0700,
// and an existing folder is not an error. Example: for "/a/b" it runs mkdir on "/a" and then
// "/a/b", because i starts at 1 and skips the leading slash.
int QSPluginPackageStore::openRoot(bool create, QSError *error) {
  QByteArray path = QFile::encodeName(QDir::cleanPath(root_));
  if (create) {
    for (qsizetype i = 1; i <= path.size(); ++i) {
      if (i != path.size() && path[i] != '/') continue;
      if (::mkdir(path.left(i).constData(), 0700) != 0 && errno != EEXIST) {
        ioFail(error, QStringLiteral("无法打开插件存储"));
        return -1;
      }
    }
  }
  // The root itself may not be a symbolic link.
  int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // The kNotInstalled text for a missing root matters, because catalog() matches this message to
    // answer with an empty map.
    if (errno == ENOENT && !create) fail(error, 1, kNotInstalled);
    else ioFail(error, QStringLiteral("无法打开插件存储"));
  }
  return fd;
}

std::optional<QSPluginPackageCandidate> QSPluginPackageStore::prepareZIP(const QString &zipPath, QSError *error) {
  // Only an absolute path to a local file is accepted.
  if (zipPath.isEmpty() || !QDir::isAbsolutePath(zipPath)) {
    fail(error, 1, QStringLiteral("请选择本地 ZIP 文件。"));
    return std::nullopt;
  }
  Fd fd(::open(qs::platform::encodePath(zipPath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.fd < 0) {
    ioFail(error, QStringLiteral("无法打开 ZIP 文件"));
    return std::nullopt;
  }
  auto bytes = readFD(fd.fd, kMaxZip, error);
  if (!bytes) return std::nullopt;
  PluginZipPackage package{};
  int code = 0;
  if (!qs_plugin_zip_read(reinterpret_cast<const uint8_t *>(bytes->constData()), static_cast<size_t>(bytes->size()),
                          qs_plugin_zip_raw_inflate, nullptr, &package, &code)) {
    fail(error, 1, QStringLiteral("无法读取插件 ZIP：%1").arg(QString::fromUtf8(qs_plugin_zip_error_text(code))));
    return std::nullopt;
  }
  QSPluginPackageCandidate candidate;
  // The parsed parts are copied into QByteArray values before qs_plugin_zip_clear is called on the
  // package.
  candidate.manifestData = QByteArray(reinterpret_cast<const char *>(package.manifest), static_cast<qsizetype>(package.manifest_size));
  candidate.wasmData = QByteArray(reinterpret_cast<const char *>(package.module), static_cast<qsizetype>(package.module_size));
  if (package.has_icon)
    candidate.iconData = QByteArray(reinterpret_cast<const char *>(package.icon), static_cast<qsizetype>(package.icon_size));
  qs_plugin_zip_clear(&package);
  // The digest is computed here, so a candidate from this call names its own bytes.
  candidate.digest = QSPluginPackageCandidate::digestOf(candidate.manifestData, candidate.wasmData, candidate.iconData);
  return candidate;
}

std::optional<std::map<QString, QString>> QSPluginPackageStore::catalog(QSError *error) {
  QSError openError;
  Fd root(openRoot(false, &openError));
  if (root.fd < 0) {
    // No store folder yet is not an error, just an empty catalog.
    if (openError.message == kNotInstalled) return std::map<QString, QString>();
    if (error) *error = openError;
    return std::nullopt;
  }
  return readCatalog(root.fd, error);
}

// Looks up the digest for the id, reads the package back with all its checks, and also requires
// the manifest's pluginId to equal the id asked for, so a catalog entry that points to another
// plug-in's package is refused.
std::optional<QSPluginPackageCandidate> QSPluginPackageStore::packageForPluginID(const QString &pluginId, QSError *error) {
  Fd root(openRoot(false, error));
  if (root.fd < 0) return std::nullopt;
  auto entries = readCatalog(root.fd, error);
  if (!entries) return std::nullopt;
  auto it = entries->find(pluginId);
  if (it == entries->end()) {
    fail(error, 1, kNotInstalled);
    return std::nullopt;
  }
  Fd packages(openDirectory(root.fd, "packages"));
  if (packages.fd < 0) {
    ioFail(error, QStringLiteral("无法打开插件内容目录"));
    return std::nullopt;
  }
  auto candidate = readPayload(packages.fd, it->second, error);
  if (!candidate) return std::nullopt;
  std::optional<Json> manifest = parseUtf8(candidate->manifestData);
  if (!manifest || !manifest->is_object() || qs::platform::stringOf(*manifest, u"pluginId") != pluginId) {
    fail(error, 2, QStringLiteral("插件标识与安装索引不一致。"));
    return std::nullopt;
  }
  return candidate;
}

bool QSPluginPackageStore::stageCandidate(const QSPluginPackageCandidate &candidate, QSError *error) {
  // try_to_lock makes a second operation in this process fail with code 5 instead of waiting; the
  // flock below covers other processes.
  std::unique_lock<std::mutex> busy(operationLock_, std::try_to_lock);
  if (!busy.owns_lock()) return fail(error, 5, kBusy);
  {
    std::lock_guard<std::mutex> guard(stagedMutex_);
    // The old staging record is dropped first, so any failure below leaves this digest unstaged
    // and commitCandidate refuses it with code 4.
    staged_.erase(candidate.digest);
  }
  if (!QSDigestIsValid(candidate.digest)) return fail(error, 4, QStringLiteral("候选插件尚未完成暂存，或暂存目录已变化。"));
  // The folder is named by the digest, so the digest must be the one of the bytes written.
  if (!statesOwnDigest(candidate)) return fail(error, 1, kCandidateDigestMismatch);
  Fd root(openRoot(true, error));
  if (root.fd < 0) return false;
  Fd lock(transactionLock(root.fd, error));
  if (lock.fd < 0) return false;
  if (::mkdirat(root.fd, "packages", 0700) != 0 && errno != EEXIST) return ioFail(error, QStringLiteral("无法创建插件目录"));
  Fd packages(openDirectory(root.fd, "packages"));
  if (packages.fd < 0) return ioFail(error, QStringLiteral("无法打开插件目录"));

  QByteArray digest = candidate.digest.toLatin1();
  struct stat st {};
  // The folder already exists under this digest and is read back and checked, not rewritten, since
  // the same digest means the same bytes.
  if (::fstatat(packages.fd, digest.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // Already there: trusted only after reading it back.
    if (!readPayload(packages.fd, candidate.digest, error)) return false;
    if (::fsync(packages.fd) != 0) return ioFail(error, QStringLiteral("无法同步插件存储"));
  } else if (errno == ENOENT) {
    // Each attempt writes into its own hidden folder and renames it into place, so the digest
    // folder never appears half-written.
    std::string staging = ".staging-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    if (::mkdirat(packages.fd, staging.c_str(), 0700) != 0) return ioFail(error, QStringLiteral("无法创建插件目录"));
    auto abandon = [&]() {
      int saved = errno;
      removeTree(packages.fd, staging);
      errno = saved;
      return false;
    };
    Fd dir(openDirectory(packages.fd, staging.c_str()));
    // ioFail fills the error, and abandon then removes the staging folder with errno kept and
    // supplies the false that is returned.
    if (dir.fd < 0) return ioFail(error, QStringLiteral("无法打开插件目录")), abandon();
    if (!writeFile(dir.fd, QStringLiteral("manifest.json"), candidate.manifestData, error) ||
        !writeFile(dir.fd, QStringLiteral("plugin.wasm"), candidate.wasmData, error))
      return abandon();
    if (candidate.iconData) {
      if (::mkdirat(dir.fd, "assets", 0700) != 0) return ioFail(error, QStringLiteral("无法创建插件目录")), abandon();
      Fd assets(openDirectory(dir.fd, "assets"));
      if (assets.fd < 0) return ioFail(error, QStringLiteral("无法打开插件目录")), abandon();
      if (!writeFile(assets.fd, QStringLiteral("icon.png"), *candidate.iconData, error)) return abandon();
      if (::fchmod(assets.fd, 0555) != 0 || ::fsync(assets.fd) != 0)
        return ioFail(error, QStringLiteral("无法同步图标目录")), abandon();
    }
    // The folders become 0555 once written, so their contents cannot be changed afterwards.
    if (::fchmod(dir.fd, 0555) != 0 || ::fsync(dir.fd) != 0)
      return ioFail(error, QStringLiteral("无法同步插件目录")), abandon();
    if (::renameat(packages.fd, staging.c_str(), packages.fd, digest.constData()) != 0)
      return ioFail(error, QStringLiteral("无法安装插件内容")), abandon();
    if (::fsync(packages.fd) != 0) return ioFail(error, QStringLiteral("无法同步插件存储"));
  } else {
    return ioFail(error, QStringLiteral("无法检查安装目录"));
  }
  // The device and inode of the final folder are recorded, so changePlugin can tell if the folder
  // was replaced after staging.
  if (::fstatat(packages.fd, digest.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
    return fail(error, 2, QStringLiteral("暂存插件目录不可用。"));
  std::lock_guard<std::mutex> guard(stagedMutex_);
  staged_[candidate.digest] = {st.st_dev, st.st_ino};
  return true;
}

// The validated manifest's pluginId (1 to 255 units) and version (a non-empty string) must equal
// those in the candidate's own manifest bytes, and the digest must match those bytes, before the
// catalog is changed.
bool QSPluginPackageStore::commitCandidate(const QSPluginPackageCandidate &candidate, const QSJson &validatedManifest,
                                           const std::optional<QString> &expectedDigest, QSError *error) {
  const QString mismatch = QStringLiteral("已校验的 manifest 与候选插件不匹配。");
  const Json *id = member(validatedManifest, u"pluginId");
  const Json *version = member(validatedManifest, u"version");
  if (!id || !id->is_string() || id->as_string().empty() || id->as_string().size() > 255 || !version ||
      !version->is_string() || version->as_string().empty())
    return fail(error, 1, mismatch);
  std::optional<Json> own = parseUtf8(candidate.manifestData);
  const Json *ownId = own ? member(*own, u"pluginId") : nullptr;
  const Json *ownVersion = own ? member(*own, u"version") : nullptr;
  if (!own || !own->is_object() || !ownId || *ownId != *id || !ownVersion || *ownVersion != *version)
    return fail(error, 1, mismatch);
  if (expectedDigest && !QSDigestIsValid(*expectedDigest)) return fail(error, 1, mismatch);
  if (!statesOwnDigest(candidate)) return fail(error, 1, kCandidateDigestMismatch);
  return changePlugin(qs::platform::qstring(id->as_string()), &candidate, expectedDigest, error);
}

bool QSPluginPackageStore::uninstallPluginID(const QString &pluginId, const std::optional<QString> &expectedDigest,
                                             QSError *error) {
  // A null candidate means uninstall.
  if (pluginId.isEmpty() || pluginId.size() > 255 || (expectedDigest && !QSDigestIsValid(*expectedDigest)))
    return fail(error, 1, QStringLiteral("插件标识或版本无效。"));
  return changePlugin(pluginId, nullptr, expectedDigest, error);
}

// Works as a compare-and-swap on one catalog entry: the current digest, or its absence, must equal
// expectedDigest, otherwise it fails with code 3. Example: a fresh install passes no expected
// digest and fails if the id already has an entry. The catalog is replaced by writing a temporary
// file and renaming it over catalog.json.
bool QSPluginPackageStore::changePlugin(const QString &pluginId, const QSPluginPackageCandidate *candidate,
                                        const std::optional<QString> &expectedDigest, QSError *error) {
  std::unique_lock<std::mutex> busy(operationLock_, std::try_to_lock);
  if (!busy.owns_lock()) return fail(error, 5, kBusy);
  Fd root(openRoot(true, error));
  if (root.fd < 0) return false;
  Fd lock(transactionLock(root.fd, error));
  if (lock.fd < 0) return false;
  auto entries = readCatalog(root.fd, error);
  if (!entries) return false;
  auto it = entries->find(pluginId);
  std::optional<QString> current = it == entries->end() ? std::nullopt : std::optional<QString>(it->second);
  if (current != expectedDigest) return fail(error, 3, QStringLiteral("插件安装状态已变化，请重新操作。"));
  if (candidate) {
    std::optional<std::pair<dev_t, ino_t>> record;
    {
      std::lock_guard<std::mutex> guard(stagedMutex_);
      auto s = staged_.find(candidate->digest);
      if (s != staged_.end()) record = s->second;
    }
    Fd packages(openDirectory(root.fd, "packages"));
    struct stat st {};
    // The candidate must have been staged by this store object, and its folder must still have the
    // recorded device and inode.
    if (!record || packages.fd < 0 ||
        ::fstatat(packages.fd, candidate->digest.toLatin1().constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode) || st.st_dev != record->first || st.st_ino != record->second)
      return fail(error, 4, QStringLiteral("候选插件尚未完成暂存，或暂存目录已变化。"));
  }
  // If nothing would change, it reports success without rewriting the catalog.
  if (candidate && current == candidate->digest) return true;
  if (!candidate && !current) return true;
  std::map<QString, QString> next = *entries;
  if (candidate)
    next[pluginId] = candidate->digest;
  else
    next.erase(pluginId);
  QByteArray text = sortedCatalogText(next).toUtf8();
  // The size check uses the same limit readCatalog applies, so a written catalog can always be
  // read back.
  if (static_cast<size_t>(text.size()) > kMaxCatalog) return fail(error, 2, QStringLiteral("插件索引超过大小限制。"));
  QString temp = QStringLiteral(".catalog-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
  QByteArray tempName = QFile::encodeName(temp);
  QSError writeError;
  if (!writeFile(root.fd, temp, text, &writeError)) return ioFail(error, QStringLiteral("无法提交插件索引"));
  // The folder is synced before the rename and again after it, so the new file and then its name
  // reach the disk.
  if (::fsync(root.fd) != 0 || ::renameat(root.fd, tempName.constData(), root.fd, "catalog.json") != 0) {
    ioFail(error, QStringLiteral("无法提交插件索引"));
    ::unlinkat(root.fd, tempName.constData(), 0);
    return false;
  }
  // Once the rename has happened the new catalog is in place, so a failed final sync is only
  // logged and the call still succeeds.
  if (::fsync(root.fd) != 0)
    std::fprintf(stderr, "Quobi Snap: plugin catalog committed; directory fsync failed: %s\n", strerror(errno));
  return true;
}
