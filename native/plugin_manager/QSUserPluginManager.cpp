/*
 * Runs the user plug-in host for the shell. It creates the plug-in folder off the main thread,
 * then opens the core plug-in host with the store's current layout. The host's callbacks are
 * relayed into the tool-registry store's two-phase publication: preflight goes to
 * prepareManagedSnapshot, publish to publishManagedSnapshot, and discard to discardChange. Layout
 * commands from the store arrive back through managedCommand. A 20 ms timer calls pump, which
 * services the host, finishes a reported import, and closes the host once shutdown is asked and no
 * load or import remains. Each change post remembers the busy state, so pump can announce later
 * changes of it.
 */
#include "native/plugin_manager/QSUserPluginManager.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <QThreadPool>
#include <chrono>
#include <thread>

#include <quobi/core.h>
#include <quobi/plugin_host.h>
#include <quobi/plugin_native.h>

#include "native/plugin_manager/QSPluginResultController.h"
#include "platform/files.h"
#include "platform/main_thread.h"
#include "platform/notification_center.h"

using qs::platform::Json;
using qs::platform::member;
using qs::platform::stringOf;

namespace {

// The one refusal text for every reason available() refuses.
const QString kNotReady = QStringLiteral("插件服务尚未就绪或操作正在进行。");
// Capability bits of the tool registry the host opens with.
constexpr int32_t kRegistryFlags = 27;

// Code 1 of the user plug-ins domain.
QSError userPluginsError(const QString &text) { return QSError{kQSUserPluginsErrorDomain, 1, text}; }

// Only text that parses to a JSON object counts. For null or any other text, preflight refuses and
// publish skips the store.
std::optional<Json> registryDocument(const char *text) {
  if (!text) return std::nullopt;
  std::optional<Json> parsed = qs::platform::parseJson(QString::fromUtf8(text));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

// Creates the folders of path, each new one private to the user; an existing folder is fine.
std::optional<QSError> makePrivateFolders(const QString &path) {
  // Each '/' after the first byte ends a prefix, and i == size takes the whole path. For "/a/b"
  // that is "/a" then "/a/b"; for "a/b" it is "a" then "a/b".
  QByteArray native = QFile::encodeName(QDir::cleanPath(path));
  for (qsizetype i = 1; i <= native.size(); ++i) {
    if (i != native.size() && native[i] != '/') continue;
    QByteArray prefix = native.left(i);
    // New folders get 0700, less the umask, while existing ones keep their mode. EEXIST is also
    // what a file in the way gives, hence the check below.
    if (::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST) {
      // errno is copied before QString work can change it.
      int saved = errno;
      return userPluginsError(QStringLiteral("Cannot create plugin folder %1: %2")
                                  .arg(QString::fromLocal8Bit(prefix), QString::fromLocal8Bit(strerror(saved))));
    }
  }
  // The final path must really be a folder, since mkdir's EEXIST did not tell.
  struct stat st {};
  if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
    return userPluginsError(QStringLiteral("Cannot create plugin folder %1: %2").arg(path, QStringLiteral("Not a directory")));
  return std::nullopt;
}

// The plug-in id of a tool id "user.<pluginId>/<tool>", else the empty text.
QString pluginOfTool(const QString &tool) {
  // "user.a.b/crop" gives "a.b", "a.b/crop" gives "a.b", and text with no slash gives empty.
  qsizetype slash = tool.indexOf(u'/');
  if (slash < 0) return QString();
  QString head = tool.left(slash);
  if (head.startsWith(QStringLiteral("user."))) head = head.mid(5);
  return head;
}

// A package icon PNG the toolbar can show: bounded, a PNG whose header size is 1..512 square
// or not, and whose decoded size agrees with the header.
QImage decodeIcon(const uint8_t *bytes, size_t size) {
  // size >= 24 keeps the reads of the IHDR tag at 12 and the big-endian width and height at 16 and
  // 20 in bounds. The upper bound caps the bytes handed to the decoder.
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (!bytes || size < 24 || size > 262144) return QImage();
  if (memcmp(bytes, kSignature, 8) != 0 || memcmp(bytes + 12, "IHDR", 4) != 0) return QImage();
  auto be32 = [&](size_t at) {
    return (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) | (uint32_t(bytes[at + 2]) << 8) | bytes[at + 3];
  };
  uint32_t width = be32(16), height = be32(20);
  if (width < 1 || width > 512 || height < 1 || height > 512) return QImage();
  QImage image = QImage::fromData(bytes, static_cast<int>(size), "PNG");
  // The decoded image must match the header, so a header the decoder disagrees with is refused.
  if (image.isNull() || image.width() != static_cast<int>(width) || image.height() != static_cast<int>(height))
    return QImage();
  // Shown 20 points wide whatever its pixel size.
  image.setDevicePixelRatio(static_cast<qreal>(width) / 20.0);
  return image;
}

// ctx is the callbacks.context that folderReady sets to this.
QSUserPluginManager *managerOf(void *ctx) { return static_cast<QSUserPluginManager *>(ctx); }

}  // namespace

// The managedCommand block holds a QPointer, so a command that arrives after the manager is gone
// fails with the closed message instead of calling into freed memory.
QSUserPluginManager::QSUserPluginManager(QSToolRegistryStoring &registry, QString rootPath, QString workerPath,
                                         qs::platform::NotificationCenter *notifications)
    : registry_(registry), rootPath_(std::move(rootPath)), workerPath_(std::move(workerPath)), notifications_(notifications) {
  qs::platform::requireMainThread("NSThread.isMainThread");
  QPointer<QSUserPluginManager> self(this);
  registry_.managedCommand = [self](const QSJson &command, QSError *error) {
    if (!self) {
      if (error) *error = userPluginsError(QStringLiteral("插件服务已经关闭。"));
      return false;
    }
    return self->performCommand(command, error);
  };
}

// alive_ is set false first so that any pump further up the stack, whose callback destroyed the
// manager, returns without touching members.
QSUserPluginManager::~QSUserPluginManager() {
  *alive_ = false;
  if (timer_) timer_->stop();
  // Clearing onClose stops panels that close during teardown from editing results_.
  for (ResultRecord &r : results_)
    if (r.controller) r.controller->onClose = nullptr;
  results_.clear();
  // Normally the host is closed by shutdown; a manager dropped without one still stops its
  // workers before it goes.
  if (host_) {
    // Close is retried while pumping every 5 ms, for at most ten seconds.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!qs_desktop_plugins_close(host_) && std::chrono::steady_clock::now() < end) {
      qs_desktop_plugins_pump(host_);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  QSError gone = userPluginsError(QStringLiteral("插件服务已经关闭。"));
  // The new block holds only a copy of the error, so later store commands fail without reaching
  // this object.
  registry_.managedCommand = [gone](const QSJson &, QSError *error) {
    if (error) *error = gone;
    return false;
  };
}

void QSUserPluginManager::changed() {
  // Observers read the busy state along with the news; remembering what they read lets the
  // pump announce a later change of it even when nothing else changes (an uninstall publishes
  // while the host is still busy and then ends without further news).
  lastBusy_ = isBusy();
  if (notifications_)
    notifications_->post(qs::platform::notifications::kUserPluginsDidChange, static_cast<QSUserPluginManaging *>(this));
}

// The error is kept both as lastError_ and as the shown status text.
void QSUserPluginManager::record(const QSError &error) {
  lastError_ = error;
  statusMessage_ = error.message;
}

// ---- loading

void QSUserPluginManager::loadInstalledPlugins(std::function<void(std::optional<QSError>)> done) {
  // A second load, a load during a running one, or a load during shutdown is refused through done.
  qs::platform::requireMainThread("Plugin application belongs to the main thread");
  if (host_ || loading_ || stopping_) {
    if (done) done(userPluginsError(QStringLiteral("插件服务已启动或正在关闭。")));
    return;
  }
  // loading_ makes isBusy() true and available() false until folderReady.
  loading_ = true;
  lastError_.reset();
  changed();
  // The folder that holds rootPath_, not rootPath_ itself.
  QString folder = QFileInfo(rootPath_).absolutePath();
  QPointer<QSUserPluginManager> self(this);
  // queued_ counts folder jobs in flight. The main-thread step lowers it only while the manager
  // still exists.
  ++queued_;
  // QueuedConnection on the application object brings the result back to the main thread, so
  // folderReady always runs later and never inside this call.
  QThreadPool::globalInstance()->start([self, folder, done = std::move(done)]() mutable {
    std::optional<QSError> error = makePrivateFolders(folder);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, error, done = std::move(done)]() mutable {
          if (!self) return;
          --self->queued_;
          self->folderReady(error, std::move(done));
        },
        Qt::QueuedConnection);
  });
}

void QSUserPluginManager::folderReady(std::optional<QSError> folderError,
                                      std::function<void(std::optional<QSError>)> done) {
  // A shutdown during the folder job skips opening. The outcome below is then the "cannot start"
  // error, because lastError_ was cleared when the load began.
  if (!folderError && !stopping_) {
    const Json *layout = member(registry_.snapshot(), u"layout");
    // The layout is sent as UTF-8 JSON, or "{}" when the snapshot has none.
    QByteArray layoutText = layout ? qs::platform::toUtf8(*layout) : QByteArray("{}");
    QSDesktopPluginsCallbacks callbacks{};
    callbacks.context = this;
    // The lambdas capture nothing, so they convert to plain function pointers, and the manager
    // comes back through ctx.
    callbacks.preflight = [](void *ctx, int32_t snapshot, const char *registry) {
      return managerOf(ctx)->hostPreflight(snapshot, registry);
    };
    callbacks.publish = [](void *ctx, int32_t snapshot, const char *registry) {
      managerOf(ctx)->hostPublish(snapshot, registry);
    };
    callbacks.discard = [](void *ctx) { managerOf(ctx)->hostDiscard(); };
    callbacks.message = [](void *ctx, const char *text, bool isError) { managerOf(ctx)->hostMessage(text, isError); };
    callbacks.result = [](void *ctx, int32_t capture, const char *tool, const char *title, const char *text,
                          bool changed) {
      managerOf(ctx)->receiveResult(capture, tool ? QString::fromUtf8(tool) : QString(),
                                    title ? QString::fromUtf8(title) : QStringLiteral("插件结果"),
                                    text ? QString::fromUtf8(text) : QString(), changed);
    };
    callbacks.import_complete = [](void *ctx, bool succeeded) { managerOf(ctx)->hostImportComplete(succeeded); };
    // Opening the store removes what killed writers left staged; a live writer elsewhere keeps
    // its own.
    PluginStoreError sweepError{};
    qs_plugin_store_sweep(QFile::encodeName(rootPath_).constData(), &sweepError);
    host_ = qs_desktop_plugins_open_with_platform(QFile::encodeName(rootPath_).constData(),
                                                  QFile::encodeName(workerPath_).constData(), layoutText.constData(),
                                                  kRegistryFlags, &callbacks, qs_desktop_plugins_linux_platform());
  }
  // The folder error is reported first. With no host, the error text the host sent during open
  // wins over the fixed fallback.
  loading_ = false;
  loadEnded_ = true;
  std::optional<QSError> outcome;
  if (folderError)
    outcome = folderError;
  else if (!host_)
    outcome = lastError_ ? *lastError_ : userPluginsError(QStringLiteral("插件服务无法启动，原安装索引未修改。"));
  if (outcome) record(*outcome);
  if (host_) {
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(20);
    QPointer<QSUserPluginManager> self(this);
    QObject::connect(timer_.get(), &QTimer::timeout, this, [self] {
      if (self) self->pump();
    });
    timer_->start();
  }
  // done sees the outcome before observers hear the change.
  if (done) done(outcome);
  changed();
  // An immediate pump serves what the open queued, and lets a shutdown asked during the load
  // finish here.
  pump();
}

// ---- host callbacks

bool QSUserPluginManager::hostPreflight(int, const char *registry) {
  // An accepted document is kept so publish uses exactly what the store prepared.
  std::optional<Json> document = registryDocument(registry);
  if (document) {
    QSError error;
    if (registry_.prepareManagedSnapshot(*document, &error)) {
      pendingSnapshot_ = *document;
      return true;
    }
    // A refusal with text is recorded as is. An unreadable document or a textless veto gets the
    // fixed editing message.
    if (!error.message.isEmpty()) {
      record(error);
      return false;
    }
  }
  record(userPluginsError(QStringLiteral("请先完成当前截图编辑，再调整插件。")));
  return false;
}

void QSUserPluginManager::hostPublish(int snapshot, const char *registry) {
  // The document accepted in preflight wins over the text sent now. Without a preflight, the text
  // is parsed here.
  std::optional<Json> document = pendingSnapshot_ ? pendingSnapshot_ : registryDocument(registry);
  pendingSnapshot_.reset();
  // Dropping cached icons makes the next iconForPlugin read them from the host again.
  icons_.clear();
  if (document) registry_.publishManagedSnapshot(*document);
  // The snapshot handle is closed even when no document was published.
  tool_registry_snapshot_close(snapshot);
  closeResults(std::nullopt);
  changed();
}

// Clears the pending document so a later publish cannot use a refused one.
void QSUserPluginManager::hostDiscard() {
  pendingSnapshot_.reset();
  if (registry_.discardChange) registry_.discardChange();
}

void QSUserPluginManager::hostMessage(const char *text, bool isError) {
  std::optional<QString> message;
  // Null text clears the status text, while undecodable text is marked by leaving message empty.
  if (!text) {
    message = QString();
  } else {
    // A stateless decode of the whole text at once; hasError() reports invalid UTF-8.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder(QByteArrayView(text, static_cast<qsizetype>(strlen(text))));
    if (!decoder.hasError()) message = decoded;
  }
  // Bytes that are not UTF-8 leave no status text at all.
  statusMessage_ = message ? *message : QString();
  if (isError)
    lastError_ = userPluginsError(message && !message->isEmpty() ? *message : QStringLiteral("插件操作失败。"));
  changed();
}

// Only records the outcome; pump runs the import's completion.
void QSUserPluginManager::hostImportComplete(bool succeeded) {
  operationReady_ = true;
  operationSucceeded_ = succeeded;
}

// ---- queries

bool QSUserPluginManager::isBusy() const {
  return loading_ || static_cast<bool>(operation_) || qs_desktop_plugins_busy(host_);
}

// Ids follow manifest order. Entries whose pluginId reads as null are skipped.
QStringList QSUserPluginManager::installedPluginIDs() const {
  QStringList ids;
  QSJson manifests = registry_.pluginManifests();
  if (!manifests.is_array()) return ids;
  for (const Json &m : manifests.as_array()) {
    QString id = stringOf(m, u"pluginId");
    if (!id.isNull()) ids.push_back(id);
  }
  return ids;
}

QString QSUserPluginManager::nameForPlugin(const QString &pluginId) const {
  QSJson manifests = registry_.pluginManifests();
  if (manifests.is_array())
    for (const Json &m : manifests.as_array())
      if (stringOf(m, u"pluginId") == pluginId) {
        QString name = stringOf(m, u"name");
        if (!name.isNull()) return name;
      }
  return pluginId;
}

// Only decoded icons are cached, so a refused one is asked of the host again next time.
QImage QSUserPluginManager::iconForPlugin(const QString &pluginId) {
  auto cached = icons_.constFind(pluginId);
  if (cached != icons_.constEnd()) return cached.value();
  if (!host_) return QImage();
  size_t size = 0;
  const uint8_t *bytes = qs_desktop_plugins_icon(host_, pluginId.toUtf8().constData(), &size);
  QImage image = decodeIcon(bytes, size);
  if (!image.isNull()) icons_.insert(pluginId, image);
  return image;
}

bool QSUserPluginManager::available(QSError *error) const {
  if (host_ && !stopping_ && !loading_ && !operation_) return true;
  if (error) *error = userPluginsError(kNotReady);
  return false;
}

// ---- operations

bool QSUserPluginManager::performCommand(const QSJson &command, QSError *error) {
  qs::platform::requireMainThread("Plugin settings belong to the main thread");
  // Refused during a load, an import or shutdown, or with no host.
  if (!available(error)) return false;
  lastError_.reset();
  QString type = stringOf(command, u"type");
  QByteArray id = stringOf(command, u"id").toUtf8();
  bool ok = false;
  // A missing "enabled" reads as false. A type other than these two leaves ok false.
  if (type == QStringLiteral("enabled")) {
    const Json *enabled = member(command, u"enabled");
    ok = qs_desktop_plugins_enabled(host_, id.constData(), enabled && enabled->as_bool());
  } else if (type == QStringLiteral("move")) {
    // A missing beforeId is sent as empty text.
    QByteArray before = stringOf(command, u"beforeId", QString()).toUtf8();
    ok = qs_desktop_plugins_move(host_, id.constData(), before.constData());
  }
  // The error is the message the host reported during the call, else a retry message.
  if (!ok && error) *error = lastError_ ? *lastError_ : userPluginsError(QStringLiteral("工具设置尚未保存，请重试。"));
  // The publication ran within the command and announced itself while the host was busy.
  if (isBusy() != lastBusy_) changed();
  return ok;
}

void QSUserPluginManager::importZIP(const QString &path, std::function<void(std::optional<QSError>)> done) {
  QSError error;
  if (!available(&error)) {
    if (done) done(error);
    return;
  }
  lastError_.reset();
  // operation_ is set even without done, so isBusy() and available() treat the import as running.
  operation_ = done ? std::move(done) : [](std::optional<QSError>) {};
  // Both flags are cleared before the host starts, so an earlier import's report cannot complete
  // this one.
  operationReady_ = operationSucceeded_ = false;
  // An empty or relative path is refused before reaching the host.
  if (path.isEmpty() || !QDir::isAbsolutePath(path) ||
      !qs_desktop_plugins_import(host_, qs::platform::encodePath(path).constData())) {
    // The completion is taken out and cleared before it runs, so it sees no import running.
    auto completion = std::move(operation_);
    operation_ = nullptr;
    completion(lastError_ ? *lastError_ : userPluginsError(QStringLiteral("无法开始导入插件。")));
  }
  changed();
  pump();
}

void QSUserPluginManager::uninstallPlugin(const QString &pluginId, std::function<void(std::optional<QSError>)> done) {
  QSError error;
  if (!available(&error)) {
    if (done) done(error);
    return;
  }
  lastError_.reset();
  // done reports only whether the uninstall started. Its later end shows up as a busy change
  // announced by pump.
  bool ok = qs_desktop_plugins_uninstall(host_, pluginId.toUtf8().constData());
  if (done) done(ok ? std::nullopt : std::optional<QSError>(lastError_ ? *lastError_ : userPluginsError(QStringLiteral("无法卸载插件。"))));
  pump();
}

bool QSUserPluginManager::invokeTool(const QString &tool, const QString &payload, int capture) {
  qs::platform::requireMainThread("Plugin dispatch belongs to the main thread");
  // Unlike the operations, invoke checks only for a host and shutdown, so tools can run during an
  // import.
  if (!host_ || stopping_) return false;
  bool started = qs_desktop_plugins_invoke(host_, capture, tool.toUtf8().constData(), payload.toUtf8().constData());
  changed();
  return started;
}

void QSUserPluginManager::receiveResult(int capture, const QString &tool, const QString &title, const QString &text,
                                        bool changedDocument) {
  // Results are dropped during shutdown, when no window resolver is set, or when the capture has
  // no window.
  if (stopping_ || !windowForCapture) return;
  QWidget *window = windowForCapture(capture);
  if (!window) return;
  // A result that changed the document only notifies; no panel is shown.
  if (changedDocument) {
    if (documentChanged) documentChanged(capture);
    return;
  }
  QString pluginId = pluginOfTool(tool);
  QString name = pluginId.isEmpty() ? QStringLiteral("插件") : nameForPlugin(pluginId);
  auto *controller = new QSPluginResultController(title, text, name);
  // Parented to the manager, so panels left open are deleted with it at the latest.
  controller->setParent(this);
  controller->attachTo(window);
  results_.push_back(ResultRecord{capture, tool, controller});
  QPointer<QSUserPluginManager> self(this);
  QPointer<QSPluginResultController> weak(controller);
  // On close, the record of this panel and of any already deleted panel is erased. The panel is
  // deleted later, after its close handling returns.
  controller->onClose = [self, weak] {
    if (!self) return;
    auto &records = self->results_;
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&](const ResultRecord &r) { return !r.controller || r.controller == weak; }),
                  records.end());
    if (weak) weak->deleteLater();
  };
  controller->show();
  if (resultArrived) resultArrived(capture);
}

void QSUserPluginManager::closeResults(std::optional<int> capture) {
  // QPointers are copied first because close() runs onClose, which erases from results_ during the
  // loop.
  std::vector<QPointer<QSPluginResultController>> closing;
  for (const ResultRecord &r : results_)
    if (!capture || r.capture == *capture) closing.push_back(r.controller);
  for (auto &controller : closing)
    if (controller) controller->close();
}

void QSUserPluginManager::closeCapture(int capture) {
  // Only capture ids above zero go to the host, but panels are closed for any id.
  if (capture > 0 && host_) qs_desktop_plugins_close_capture(host_, capture);
  closeResults(capture);
  pump();
}

// ---- pump and shutdown

void QSUserPluginManager::pump() {
  // A pump reached from a callback inside pump returns at once.
  if (servicing_) return;
  servicing_ = true;
  // The copy outlives the manager. After a callback that may destroy it, *alive being false means
  // return without touching members.
  std::shared_ptr<bool> alive = alive_;
  qs_desktop_plugins_pump(host_);
  if (operation_ && operationReady_) {
    auto completion = std::move(operation_);
    operation_ = nullptr;
    operationReady_ = false;
    std::optional<QSError> outcome;
    if (!operationSucceeded_)
      outcome = lastError_ ? *lastError_
                           : userPluginsError(stopping_ ? QStringLiteral("插件导入已取消。") : QStringLiteral("插件未安装。"));
    completion(outcome);
    if (!*alive) return;
  }
  // Close waits for any load and import. While close returns false, timer pumps keep retrying.
  if (stopping_ && !loading_ && !operation_ && qs_desktop_plugins_close(host_)) {
    host_ = nullptr;
    if (timer_) timer_->stop();
    timer_.reset();
    std::vector<std::function<void()>> completions;
    // Swapped out so that completions added while these run wait for a later close. servicing_ is
    // cleared first so a completion can pump.
    completions.swap(closeCompletions_);
    servicing_ = false;
    for (auto &fn : completions) {
      fn();
      if (!*alive) return;
    }
  }
  servicing_ = false;
  if (isBusy() != lastBusy_) changed();
}

void QSUserPluginManager::shutdown(std::function<void()> done) {
  // Set first, so later loads, invokes and results are refused.
  stopping_ = true;
  if (done) closeCompletions_.push_back(std::move(done));
  closeResults(std::nullopt);
  // A host that closes at once is dropped here. Otherwise pump keeps trying.
  if (host_ && qs_desktop_plugins_close(host_)) host_ = nullptr;
  // The completions run from a pump once no host is left; a running load reaches that pump
  // when it ends.
  pump();
}
