/*
 * Holds the tool layout document. At construction the core registry normalises the saved layout.
 * Each later change builds a JSON request, sends it through a core registry function, and
 * publishes the reply as the new snapshot. Publishing may write the layout and the pin switch to
 * defaults, then calls applyChange and posts a change notification. A publishing_ flag, raised for
 * the whole of each change, makes any change requested during another one fail with the busy text;
 * reads and writes belong to the main thread.
 */
#include "native/plugin_manager/QSToolRegistryStore.h"

#include "native/app/QSCoreText.h"
#include "native/app/QSTestDriver.h"
#include "platform/defaults_suite.h"
#include "platform/main_thread.h"
#include "platform/notification_center.h"

using qs::platform::Json;
using qs::platform::JsonArray;
using qs::platform::JsonObject;
using qs::platform::member;

namespace {

const QString kBusyText = QStringLiteral("工具设置正在更新，请稍后重试。");
const QString kVetoText = QStringLiteral("请先完成当前编辑，再修改工具设置。");
const QString kPinTool = QStringLiteral("builtin.image.pin");

// The error is written only when the caller gave somewhere to put it.
void fail(QSError *error, const QString &text) {
  if (error) *error = QSToolError(text);
}

// The first "id" == builtin.image.pin entry of a group array, or null.
const Json *pinEntry(const Json *group) {
  if (!group || !group->is_array()) return nullptr;
  for (const Json &entry : group->as_array())
    if (entry.is_object() && qs::platform::stringOf(entry, u"id") == kPinTool) return &entry;
  return nullptr;
}

const Json *screenshotGroup(const Json &document) {
  const Json *groups = member(document, u"groups");
  return groups && groups->is_object() ? member(*groups, u"screenshot") : nullptr;
}

// Runs fn with the flag raised; the flag comes back down however fn ends.
template <class Fn>
auto withFlag(bool &flag, bool value, Fn fn) {
  // Restores the value the flag had before, not false, so nested uses unwind correctly. The
  // destructor runs whether fn returns or throws.
  struct Restore {
    bool &flag;
    bool saved;
    ~Restore() { flag = saved; }
  } restore{flag, flag};
  flag = value;
  return fn();
}

}  // namespace

QSError QSToolError(const QString &text) { return QSError{kQSToolRegistryErrorDomain, 1, text}; }

std::optional<QString> QSToolJSON(const QSJson &value, QSError *error) {
  // Our JSON values hold no non-finite numbers, so any array or object writes.
  if (!(value.is_object() || value.is_array())) {
    fail(error, QStringLiteral("已保存的工具设置不是有效的布局数据。"));
    return std::nullopt;
  }
  return qs::platform::toText(value);
}

std::optional<QSJson> QSCallToolRegistry(CoreString (*operation)(CoreString), const QString &request,
                                         QSError *error) {
  // Requests of 2^31 UTF-16 units or more are refused before reaching the core.
  if (static_cast<qint64>(request.size()) >= 2147483648LL) {
    fail(error, QStringLiteral("工具设置过大。"));
    return std::nullopt;
  }
  // The request string is released after the call and the reply is taken over by QSTakeString; a
  // null reply means the core produced nothing.
  CoreString in = QSReleaseString(request);
  CoreString out = operation(in);
  core_release(in);
  if (!out) {
    fail(error, QStringLiteral("无法读取工具设置。"));
    return std::nullopt;
  }
  std::optional<Json> reply = qs::platform::parseJson(QSTakeString(out));
  if (!reply || !reply->is_object()) {
    fail(error, QStringLiteral("工具设置返回了无效结果。"));
    return std::nullopt;
  }
  const Json *ok = member(*reply, u"ok");
  // Success is true or a nonzero number: "ok": 1 succeeds, while "ok": 0, "ok": "yes" or a missing
  // "ok" fail.
  bool succeeded = ok && ((ok->is_bool() && ok->as_bool()) || (ok->is_number() && ok->as_number() != 0));
  if (succeeded) {
    const Json *layout = member(*reply, u"layout");
    const Json *groups = member(*reply, u"groups");
    // A successful reply must carry object "layout" and "groups", which layout() and toolsForGroup
    // read.
    if (!layout || !layout->is_object() || !groups || !groups->is_object()) {
      fail(error, QStringLiteral("工具设置缺少布局数据。"));
      return std::nullopt;
    }
    return reply;
  }
  // On failure the core's error.message is used when it is a string; otherwise a generic text is
  // used.
  const Json *err = member(*reply, u"error");
  const Json *message = err ? member(*err, u"message") : nullptr;
  fail(error, message && message->is_string() ? qs::platform::qstring(message->as_string())
                                              : QStringLiteral("无法修改工具设置。"));
  return std::nullopt;
}

// The saved value becomes JSON text and is normalised. With nothing saved, the request is an empty
// string and no error arises. If conversion or normalisation fails, loadError_ is set and an empty
// request is normalised instead. If even that fails, a minimal document with layout version 1 and
// no groups is used.
QSToolRegistryStore::QSToolRegistryStore(qs::platform::DefaultsSuite &defaults,
                                         qs::platform::NotificationCenter *notifications)
    : defaults_(defaults), notifications_(notifications), pluginManifests_(JsonArray()) {
  qs::platform::requireMainThread("NSThread.isMainThread");
  std::optional<QSError> error;
  std::optional<Json> saved = defaults_.value(kQSToolLayoutKey);
  std::optional<QString> request = QString();
  if (saved) {
    QSError conversion;
    request = QSToolJSON(*saved, &conversion);
    if (!request) error = conversion;
  }
  if (request) {
    QSError normalisation;
    if (auto document = QSCallToolRegistry(tool_registry_normalize, *request, &normalisation))
      snapshot_ = *document;
    else
      error = normalisation;
  }
  if (snapshot_.is_null()) {
    loadError_ = error ? *error : QSToolError(QStringLiteral("无法读取已保存的工具设置。"));
    if (auto fallback = QSCallToolRegistry(tool_registry_normalize, QString(), nullptr))
      snapshot_ = *fallback;
    else
      snapshot_ = Json(JsonObject{{u"layout", Json(JsonObject{{u"version", Json(1)}, {u"groups", Json(JsonObject())}})},
                                  {u"groups", Json(JsonObject())}});
  }

  // The pin switch lived in its own key before layouts held it: a saved layout holding the pin
  // tool has its own setting; otherwise an old "off" still applies.
  if (saved && saved->is_object()) {
    // The check reads the raw saved layout, not the normalised snapshot.
    const Json *groups = member(*saved, u"groups");
    if (groups && groups->is_object() && pinEntry(member(*groups, u"screenshot"))) return;
  }
  std::optional<bool> pinEnabled = defaults_.boolValue(kQSPinEnabledKey);
  // Only an explicit false under the old key acts; if the key is absent or true, the snapshot
  // stays as it is.
  if (!pinEnabled || *pinEnabled) return;
  Json command(JsonObject{{u"type", Json(u"enabled")}, {u"id", qs::platform::json(kPinTool)}, {u"enabled", Json(false)}});
  Json update(JsonObject{{u"layout", layout()}, {u"command", command}});
  QSError failure;
  std::optional<QString> text = QSToolJSON(update, &failure);
  // The migrated document replaces the in-memory snapshot but is not written to defaults or
  // announced. Its failure is recorded only when loading had not already failed.
  std::optional<Json> document = text ? QSCallToolRegistry(tool_registry_update, *text, &failure) : std::nullopt;
  if (document)
    snapshot_ = *document;
  else if (!loadError_)
    loadError_ = failure;
}

QSJson QSToolRegistryStore::layout() const {
  const Json *layout = member(snapshot_, u"layout");
  return layout ? *layout : Json();
}

QSJson QSToolRegistryStore::snapshot() const {
  qs::platform::requireMainThread("Tool snapshots are read on the main thread");
  return snapshot_;
}

// A missing group or a non-array value gives an empty array.
QSJson QSToolRegistryStore::toolsForGroup(const QString &group) const {
  qs::platform::requireMainThread("Tool snapshots are read on the main thread");
  const Json *groups = member(snapshot_, u"groups");
  const Json *tools = groups && groups->is_object() ? member(*groups, qs::platform::units(group)) : nullptr;
  return tools && tools->is_array() ? *tools : Json(JsonArray());
}

bool QSToolRegistryStore::setToolEnabled(const QString &tool, bool enabled, QSError *error) {
  return performCommand(Json(JsonObject{{u"type", Json(u"enabled")}, {u"id", qs::platform::json(tool)},
                                        {u"enabled", Json(enabled)}}),
                        error);
}

bool QSToolRegistryStore::moveTool(const QString &tool, const QString &group, const std::optional<QString> &before,
                                   QSError *error) {
  return performCommand(Json(JsonObject{{u"type", Json(u"move")},
                                        {u"id", qs::platform::json(tool)},
                                        {u"group", qs::platform::json(group)},
                                        {u"beforeId", before ? qs::platform::json(*before) : Json()}}),
                        error);
}

// The command is refused with the busy text off the main thread or while another publication runs.
// When managedCommand is set, it handles the command in place of the core round trip.
bool QSToolRegistryStore::performCommand(const QSJson &command, QSError *error) {
  if (error) *error = QSError{};
  if (!qs::platform::isMainThread() || publishing_) {
    fail(error, kBusyText);
    return false;
  }
  return withFlag(publishing_, true, [&]() -> bool {
    if (managedCommand) return managedCommand(command, error);
    Json request(JsonObject{{u"layout", layout()}, {u"manifests", pluginManifests_}, {u"command", command}});
    std::optional<QString> text = QSToolJSON(request, error);
    if (!text) return false;
    std::optional<Json> reply = QSCallToolRegistry(tool_registry_resolve, *text, error);
    if (!reply) return false;
    const Json *newLayout = member(*reply, u"layout");
    // A reply whose layout equals the current one succeeds without prepareChange, persisting or a
    // notification.
    if (newLayout && *newLayout == layout()) return true;
    if (prepareChange) {
      QSError veto;
      veto.message.clear();
      // A veto with an empty message is reported with the default veto text.
      if (!prepareChange(*reply, &veto)) {
        if (error) *error = veto.message.isEmpty() ? QSToolError(kVetoText) : veto;
        return false;
      }
    }
    publishCandidate(*reply, true);
    return true;
  });
}

bool QSToolRegistryStore::replacePluginManifests(const QSJson &manifests, std::function<bool(QSError *)> commit,
                                                 QSError *error) {
  // This form persists the layout only when a commit callback is given.
  bool persist = static_cast<bool>(commit);
  return replacePluginManifests(manifests, std::move(commit), persist, error);
}

bool QSToolRegistryStore::replacePluginManifests(const QSJson &manifests, std::function<bool(QSError *)> commit,
                                                 bool persistLayout, QSError *error) {
  if (error) *error = QSError{};
  if (!qs::platform::isMainThread() || publishing_) {
    fail(error, kBusyText);
    return false;
  }
  return withFlag(publishing_, true, [&]() -> bool {
    Json request(JsonObject{{u"layout", layout()}, {u"manifests", manifests}});
    std::optional<QString> text = QSToolJSON(request, error);
    if (!text) return false;
    std::optional<Json> reply = QSCallToolRegistry(tool_registry_resolve, *text, error);
    if (!reply) return false;
    // prepareChange may veto, then commit may fail. Only after both pass are the manifests and the
    // snapshot replaced, so a failure at either step leaves the store unchanged. Unlike
    // performCommand, a veto's error passes through as set, and an unchanged layout is still
    // published.
    if (prepareChange && !prepareChange(*reply, error)) return false;
    if (commit && !commit(error)) return false;
    pluginManifests_ = manifests;
    publishCandidate(*reply, persistLayout);
    return true;
  });
}

bool QSToolRegistryStore::prepareManagedSnapshot(const QSJson &candidate, QSError *error) {
  qs::platform::requireMainThread("Tool configuration preflight belongs to the main thread");
  if (error) *error = QSError{};
  // With no prepareChange, every candidate passes.
  if (!prepareChange) return true;
  QSError veto;
  veto.message.clear();
  if (prepareChange(candidate, &veto)) return true;
  if (error) *error = veto.message.isEmpty() ? QSToolError(kVetoText) : veto;
  return false;
}

void QSToolRegistryStore::publishManagedSnapshot(const QSJson &document) {
  qs::platform::requireMainThread("Tool configuration publication belongs to the main thread");
  withFlag(publishing_, true, [&] {
    const Json *manifests = member(document, u"manifests");
    // A document without an array "manifests" clears the manifests. The document is published
    // without writing defaults, and any load error is cleared.
    pluginManifests_ = manifests && manifests->is_array() ? *manifests : Json(JsonArray());
    loadError_.reset();
    publishCandidate(document, false);
    return 0;
  });
}

void QSToolRegistryStore::publishCandidate(const QSJson &document, bool persist) {
  // Persisting writes the layout, or null when it is absent. It also mirrors the screenshot
  // group's pin entry into the old pin key: an entry without "enabled" stores false, and no entry
  // leaves the key untouched.
  if (persist) {
    const Json *newLayout = member(document, u"layout");
    defaults_.set(kQSToolLayoutKey, newLayout ? *newLayout : Json());
    if (const Json *pin = pinEntry(screenshotGroup(document))) {
      const Json *enabled = member(*pin, u"enabled");
      defaults_.set(kQSPinEnabledKey, Json(enabled && enabled->as_bool()));
    }
    loadError_.reset();
  }
  snapshot_ = document;
  // applyChange runs while publishing_ is still raised, so any change requested from inside it is
  // refused with the busy text.
  if (applyChange) applyChange(snapshot_);
  postChange();
}

// The store passes itself, as the QSToolRegistryStoring interface, along with the notification.
void QSToolRegistryStore::postChange() {
  if (notifications_)
    notifications_->post(qs::platform::notifications::kToolRegistryDidChange, static_cast<QSToolRegistryStoring *>(this));
}

void QSToolRegistryStore::attachDriver(QSTestDriver &driver) {
  // The dump lambda captures this, so the store must outlive the driver's use of it. savedLayout
  // shows what defaults hold, which differs from layout after a publication that was not
  // persisted.
  driver.addDumpKey(QStringLiteral("toolRegistry"), [this] {
    const Json *groups = member(snapshot_, u"groups");
    std::optional<Json> saved = defaults_.value(kQSToolLayoutKey);
    return Json(JsonObject{{u"loadError", loadError_ ? loadError_->toJson() : Json()},
                           {u"groups", groups ? *groups : Json()},
                           {u"layout", layout()},
                           {u"savedLayout", saved ? *saved : Json()}});
  });
  // A scripted write of a key this store owns announces itself as the store's own write would.
  for (const QString &key : {kQSToolLayoutKey, kQSPinEnabledKey})
    driver.addDefaultsKeyHook(key, [this] { postChange(); });
}
