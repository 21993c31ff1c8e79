/*
 * Turns the shell's shortcut maps into one JSON request, has the core's shortcut_bindings_resolve
 * answer it, and turns the reply back into a map. A request holds the action order, the global
 * actions, and the defaults and saved maps, plus an optional change and an optional external map.
 * Each binding travels in the core's form built by QSShortcutCoreBinding. The reply must be an
 * object with ok set to true and a bindings object; anything else gives an empty result.
 */
#include "native/shortcuts/QSShortcutResolve.h"

#include "native/app/QSCoreText.h"
#include "quobi/core.h"

using namespace qs::platform;

namespace {

// The core refuses longer requests; the shell does not ask.
constexpr qsizetype kMaxRequestUnits = 65536;

// Action names as a JSON array of strings, in the list's order.
Json actionList(const QStringList &actions) {
  JsonArray out;
  for (const QString &a : actions) out.push_back(json(a));
  return Json(std::move(out));
}

}  // namespace

Json QSShortcutCoreBinding(const QSShortcutBinding &binding) {
  if (!binding) return Json();
  return Json(JsonObject{{u"keyCode", Json(binding->keyCode)},
                         {u"keyLabel", json(binding->keyLabel)},
                         {u"modifiers", Json(QSCoreModifierMask(binding->modifiers))}});
}

Json QSShortcutCoreMap(const QSShortcutMap &map) {
  JsonObject out;
  // Each action becomes a key of the object, with a null value when the binding is unset.
  for (const auto &[action, binding] : map) out.append(units(action), QSShortcutCoreBinding(binding));
  return Json(std::move(out));
}

std::optional<QSShortcutMap> QSShortcutResolve(const QStringList &order, const QStringList &global,
                                               const QSShortcutMap &defaults, const QSShortcutMap &saved,
                                               const std::optional<QSShortcutChange> &change,
                                               const QSShortcutMap *external, QSShortcutResolveError *error) {
  JsonObject request{{u"order", actionList(order)},
                     {u"global", actionList(global)},
                     {u"defaults", QSShortcutCoreMap(defaults)},
                     {u"saved", QSShortcutCoreMap(saved)}};
  if (change)
    request.append(u"command", Json(JsonObject{{u"action", json(change->action)},
                                               {u"binding", QSShortcutCoreBinding(change->binding)}}));
  if (external) request.append(u"external", QSShortcutCoreMap(*external));
  QString text = toText(Json(std::move(request)));
  // QString::size counts UTF-16 units, so the cap applies to units, not bytes.
  if (text.size() > kMaxRequestUnits) return std::nullopt;

  CoreString argument = QSReleaseString(text);
  CoreString reply = shortcut_bindings_resolve(argument);
  // The argument is released right after the call, and the reply is handed to QSTakeString.
  core_release(argument);
  if (!reply) return std::nullopt;
  std::optional<Json> parsed = parseJson(QSTakeString(reply));
  if (!parsed || !parsed->is_object()) return std::nullopt;

  const Json *ok = parsed->find(u"ok");
  if (!ok || !ok->as_bool()) {
    if (error) {
      const Json *e = parsed->find(u"error");
      *error = QSShortcutResolveError{stringOf(e ? *e : Json(), u"code"), stringOf(e ? *e : Json(), u"message")};
    }
    return std::nullopt;
  }
  const Json *bindings = parsed->find(u"bindings");
  if (!bindings || !bindings->is_object()) return std::nullopt;
  QSShortcutMap out;
  for (const auto &[action, value] : bindings->as_object()) {
    // A value that is not an object, such as null, leaves the action unset in the result.
    if (!value.is_object()) {
      out[qstring(action)] = std::nullopt;
      continue;
    }
    // A missing number reads as 0. The modifiers come back from the core's mask converted into
    // shell flags.
    auto number = [&value](std::u16string_view key) {
      const Json *n = value.find(key);
      return n ? static_cast<int>(n->as_number()) : 0;
    };
    out[qstring(action)] = QSShortcut{number(u"keyCode"), QSFlagsFromCoreMask(number(u"modifiers")), stringOf(value, u"keyLabel")};
  }
  return out;
}
