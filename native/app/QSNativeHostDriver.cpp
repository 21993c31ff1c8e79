// The host's part of the test driver: the menu, quit, settings and appearance steps, and the
// dump keys that describe the host.
#include <QAction>
#include <QMenu>

#include "native/app/QSNativeHost.h"
#include "native/app/QSTestDriver.h"
#include "platform/appearance.h"
#include "platform/defaults_suite.h"
#include "platform/platform.h"
#include "platform/status_item.h"

using namespace qs::platform;

// The pin switch, text tools, editor close and scrolling capture steps.
void QSRegisterCaptureToolsDriverHooks(QSTestDriver &driver, QSNativeHost &host);

// Registers the host's script steps and dump keys on the driver, the capture-tools hooks first.
// Every lambda holds the host by reference, so none of them may run after the host is destroyed.
void QSRegisterHostDriverHooks(QSTestDriver &driver, QSNativeHost &host) {
  QSRegisterCaptureToolsDriverHooks(driver, host);
  // Matches the first non-separator action whose text equals the title exactly. A disabled match
  // fails the step instead of being triggered, so a script sees the gate rather than a silent
  // no-op. With duplicate titles, only the first is considered.
  driver.addStep(QStringLiteral("menu"), [&host](const QSStep &s) {
    if (!s.argument().is_string()) return s.fail(QStringLiteral("menu needs an item title"));
    QString title = qstring(s.argument().as_string());
    if (!host.statusMenu()) return s.fail(QStringLiteral("no status menu"));
    for (QAction *action : host.statusMenu()->actions()) {
      if (action->isSeparator() || action->text() != title) continue;
      if (!action->isEnabled()) return s.fail(QStringLiteral("menu item disabled"));
      // QAction::trigger runs the item's command at once, so its effects are visible when the step
      // finishes.
      action->trigger();
      return s.finish();
    }
    // Reached only when nothing matched, which includes a menu with no actions.
    s.fail(QStringLiteral("no menu item titled ") + title);
  });
  driver.addStep(QStringLiteral("quit"), [&host](const QSStep &s) {
    // Only the boolean true is accepted: false, a missing argument or any other type fails the
    // step without quitting.
    if (!s.argument().is_bool() || !s.argument().as_bool()) return s.fail(QStringLiteral("quit takes true"));
    // Finished once answered; a quit answered now ends the loop after this turn.
    host.terminate(QStringLiteral("script"));
    // The reply is ignored, so Cancel, Now and Later all finish the step; a script learns the
    // outcome from later dump keys or from the application ending.
    s.finish();
  });
  // The argument must be an object with a string "key" and a "value" of any JSON type.
  driver.addStep(QStringLiteral("setDefault"), [&host, &driver](const QSStep &s) {
    const Json &a = s.argument();
    const Json *key = a.find(u"key");
    const Json *value = a.find(u"value");
    if (!key || !key->is_string() || !value) return s.fail(QStringLiteral("setDefault needs {\"key\", \"value\"}"));
    QString name = qstring(key->as_string());
    if (!host.defaults().set(name, *value)) return s.fail(QStringLiteral("the settings file was not written"));
    // The key's hook runs only after a successful write, so whatever watches that setting reacts
    // to the value actually stored.
    driver.runDefaultsKeyHook(name);
    s.finish();
  });
  driver.addStep(QStringLiteral("appearance"), [&host](const QSStep &s) {
    // A non-string argument becomes an empty string, which the check below rejects.
    QString choice = s.argument().is_string() ? qstring(s.argument().as_string()) : QString();
    if (choice != QStringLiteral("light") && choice != QStringLiteral("dark") && choice != QStringLiteral("system"))
      return s.fail(QStringLiteral("appearance is \"light\", \"dark\" or \"system\""));
    // Unlike setDefault, the write's result is not checked, so the appearance is applied even when
    // the settings file was not written.
    host.defaults().set(QStringLiteral("appearance"), json(choice));
    applyAppearance(choice, &host.platform().notifications);
    s.finish();
  });

  // The page is validated before anything opens. showPreferences is called before the controller
  // is checked, so with no controller the step fails only after that call.
  driver.addStep(QStringLiteral("settings"), [&host](const QSStep &s) {
    static const QStringList pages = {QStringLiteral("general"), QStringLiteral("shortcuts"), QStringLiteral("plugins"),
                                      QStringLiteral("about"), QStringLiteral("updates")};
    QString page = s.argument().is_string() ? qstring(s.argument().as_string()) : QString();
    if (!pages.contains(page)) return s.fail(QStringLiteral("settings takes a page: general, shortcuts, plugins, about or updates"));
    host.showPreferences(QStringLiteral("script"));
    if (!host.preferences()) return s.fail(QStringLiteral("the settings window is not available"));
    host.preferences()->selectPage(page);
    s.finish();
  });

  // Lists one entry per action in menu order. Separators become {"separator": true}. Other items
  // carry their title, enabled state, shortcut in native text, and their data as an integer tag;
  // QVariant::toInt gives 0 when no data was set.
  driver.addDumpKey(QStringLiteral("statusMenu"), [&host] {
    JsonArray out;
    if (host.statusMenu()) {
      for (QAction *action : host.statusMenu()->actions()) {
        if (action->isSeparator()) {
          out.push_back(Json(JsonObject{{u"separator", Json(true)}}));
          continue;
        }
        out.push_back(Json(JsonObject{{u"title", json(action->text())},
                                      {u"enabled", Json(action->isEnabled())},
                                      {u"key", json(action->shortcut().toString(QKeySequence::NativeText))},
                                      {u"tag", Json(action->data().toInt())}}));
      }
    }
    return Json(std::move(out));
  });
  // With no status item, both fields are empty strings.
  driver.addDumpKey(QStringLiteral("statusItem"), [&host] {
    StatusItem *item = host.statusItem();
    return Json(JsonObject{{u"title", json(item ? item->title() : QString())},
                           {u"toolTip", json(item ? item->toolTip() : QString())}});
  });
  driver.addDumpKey(QStringLiteral("facts"), [&host] {
    return Json(JsonObject{{u"defaultsDomain", json(host.defaultsDomain())},
                           {u"pluginRoot", jsonOrNull(host.pluginRoot())},
                           {u"draftsRoot", jsonOrNull(host.draftsRoot())},
                           {u"workerPath", jsonOrNull(host.workerPath())},
                           {u"coreAction", host.diagnostics()}});
  });
  // Every recorded command in call order, including commands that a gate refused.
  driver.addDumpKey(QStringLiteral("commands"), [&host] {
    JsonArray out;
    for (const QSNativeHost::CommandRecord &c : host.commands())
      out.push_back(Json(JsonObject{{u"command", json(c.command)}, {u"sender", json(c.sender)}}));
    return Json(std::move(out));
  });
}
