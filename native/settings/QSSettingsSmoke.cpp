/*
 * Drives the host's settings window through a timed script and records snapshots and pass flags in
 * the host's report. SettingsSmoke is a QObject child of the host and lives as long as the host
 * does. Each step schedules the next on the platform clock: step1 to step6, then five open-close
 * cycles, then finish. finish folds every flag into smokePassed and ends the application.
 * closeForSmoke stores guarded pointers to the controller and window it closes, and these read
 * null once Qt has destroyed those objects, which closedSnapshot checks later. prettyWrite and
 * QSReportJSON serialize the report with sorted keys, and QSWriteSettingsReport adds the fixed
 * sentences and writes the file.
 */
#include "native/settings/QSSettingsSmoke.h"

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QToolBar>
#include <algorithm>
#include <cstdio>

#include "native/app/QSNativeHost.h"
#include "native/settings/QSPreferencesController.h"
#include "platform/appearance.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/process_facts.h"

using namespace qs::platform;

namespace {

// Fixed sentences added on every write; they describe how figures are gathered and are not
// computed from the run.
const char16_t *const kMemoryMeasurement =
    u"Own-process /proc figures: residentBytes is VmRSS from /proc/self/status; physicalFootprintBytes is the "
    u"proportional set size (Pss) from /proc/self/smaps_rollup.";
const char16_t *const kScope =
    u"This self-test covers screen capture through Qt and X11, the core's annotation editor, the tray status item "
    u"and the settings window.";
// The prose form of the per-cycle checks that finish applies.
const char16_t *const kLifecyclePolicy =
    u"A closed settings window is destroyed with its controller, content and toolbar; each prior window is gone "
    u"once its successor opens; five cycles must leave at most one plain top-level QWidget.";

using Member = qs::shared::protocol::Member;

// Appends value as JSON, indented two spaces per level, where indent is the level of the line that
// holds the value's opening bracket. Empty objects and arrays stay inline as {} and [], and
// scalars pass through toUtf8. Example: {"b":1,"a":[]} at indent 0 gives "{", then "  \"a\" : [],"
// and "  \"b\" : 1", each on its own line, and "}" on the last line.
void prettyWrite(const Json &value, int indent, QByteArray &out) {
  auto newline = [&out](int level) {
    out.append('\n');
    out.append(QByteArray(level * 2, ' '));
  };
  if (value.is_object()) {
    // Iterating an object hands out copies of its members: sort the copies.
    std::vector<Member> members(value.as_object().begin(), value.as_object().end());
    if (members.empty()) {
      out.append("{}");
      return;
    }
    // Keys compare by UTF-16 code unit, so every write produces the same order.
    std::sort(members.begin(), members.end(), [](const Member &a, const Member &b) { return a.first < b.first; });
    out.append('{');
    for (size_t i = 0; i < members.size(); ++i) {
      newline(indent + 1);
      out.append(toUtf8(Json(members[i].first)));
      out.append(" : ");
      prettyWrite(members[i].second, indent + 1, out);
      if (i + 1 < members.size()) out.append(',');
    }
    newline(indent);
    out.append('}');
  } else if (value.is_array()) {
    const JsonArray &items = value.as_array();
    if (items.empty()) {
      out.append("[]");
      return;
    }
    out.append('[');
    for (size_t i = 0; i < items.size(); ++i) {
      newline(indent + 1);
      prettyWrite(items[i], indent + 1, out);
      if (i + 1 < items.size()) out.append(',');
    }
    newline(indent);
    out.append(']');
  } else {
    out.append(toUtf8(value));
  }
}

// Each step reads the controller anew through controller(), because closing and reopening replace
// it.
class SettingsSmoke final : public QObject {
 public:
  explicit SettingsSmoke(QSNativeHost &host) : QObject(&host), host_(host) {}

  void run() { after(1.0, [this] { step1(); }); }

 private:
  // Null when no preferences controller exists or when the host's object is of another type; every
  // step checks for this.
  QSPreferencesController *controller() const { return dynamic_cast<QSPreferencesController *>(host_.preferences()); }

  void after(double seconds, std::function<void()> fn) { host_.platform().clock.after(seconds, this, std::move(fn)); }

  void set(std::u16string_view key, Json value) { host_.report().set(key, std::move(value)); }

  // When the process facts give nothing, both memory figures and taskInfoSucceeded read 0.
  // contentWindows is 1 only while a controller holds a window. accessoryActivationPolicy is 1
  // when the app does not quit on its last window closing.
  Json snapshot() const {
    std::optional<MemoryFacts> memory = host_.platform().process.memory();
    JsonArray classes;
    for (QWidget *w : QApplication::topLevelWidgets()) classes.push_back(json(w->metaObject()->className()));
    QSPreferencesController *prefs = controller();
    return Json(JsonObject{
        {u"pid", Json(static_cast<double>(host_.platform().process.pid()))},
        {u"residentBytes", Json(static_cast<double>(memory ? memory->residentBytes : 0))},
        {u"physicalFootprintBytes", Json(static_cast<double>(memory ? memory->proportionalBytes : 0))},
        {u"taskInfoSucceeded", Json(memory ? 1 : 0)},
        {u"contentWindows", Json(prefs && prefs->window() ? 1 : 0)},
        {u"accessoryActivationPolicy", Json(QGuiApplication::quitOnLastWindowClosed() ? 0 : 1)},
        {u"appKitWindowClasses", Json(std::move(classes))},
    });
  }

  // Counts top-level widgets whose class is exactly QWidget, not subclasses. The closed window
  // counts as released if its object is gone, or if it survives hidden with no central widget and
  // no toolbar.
  Json closedSnapshot() const {
    int plainWindows = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
      if (qstrcmp(w->metaObject()->className(), "QWidget") == 0) ++plainWindows;
    bool windowGone = closedWindow_.isNull();
    bool resourcesReleased =
        windowGone || (!closedWindow_->centralWidget() && closedWindow_->findChildren<QToolBar *>().isEmpty() &&
                       !closedWindow_->isVisible());
    return Json(JsonObject{
        {u"retainedAppKitContentWindows", Json(plainWindows)},
        {u"controllerReleased", Json(closedController_.isNull() ? 1 : 0)},
        {u"closedWindowResourcesReleased", Json(resourcesReleased)},
        {u"windowObjectReleasedImmediately", Json(windowGone ? 1 : 0)},
    });
  }

  // Closes the window as its close button would; the host then drops its controller.
  void closeForSmoke() {
    QSPreferencesController *prefs = controller();
    // Stored before closing, so that later reads show whether the host dropped the controller and
    // Qt destroyed both objects.
    closedController_ = prefs;
    closedWindow_ = prefs ? prefs->window() : nullptr;
    if (closedWindow_) closedWindow_->close();
  }

  void write() { host_.writeReport(); }

  bool appearanceIs(const QString &choice, bool dark) const {
    // Both the stored choice and the darkness of the live palette must match.
    return currentAppearanceChoice() == choice && isDark(QApplication::palette()) == dark;
  }

  void step1() {
    set(u"startup", snapshot());
    // The startup snapshot is taken before anything opens, so its contentWindows is 0, which
    // finish requires.
    host_.showPreferences(QStringLiteral("system"));
    set(u"phase", json("general"));
    write();
    after(1.0, [this] { step2(); });
  }

  void step2() {
    if (QSPreferencesController *prefs = controller()) {
      prefs->selectPage(QStringLiteral("about"));
      // Passing requires the details to be visible after this single toggle.
      prefs->toggleTechnicalDetails();
    }
    QSPreferencesController *prefs = controller();
    set(u"aboutDisclosurePassed", Json(prefs && prefs->technicalDetailsVisible()));
    set(u"phase", json("about"));
    write();
    after(1.0, [this] { step3(); });
  }

  void step3() {
    QSPreferencesController *prefs = controller();
    if (prefs) prefs->selectPage(QStringLiteral("updates"));
    set(u"updatesPagePassed", Json(prefs && prefs->selectedPage() == QStringLiteral("updates")));
    if (prefs) {
      prefs->selectPage(QStringLiteral("general"));
      // The general page is reselected before the appearance changes.
      prefs->setAppearanceChoice(QStringLiteral("light"));
    }
    set(u"lightAppearancePassed", Json(appearanceIs(QStringLiteral("light"), false)));
    set(u"phase", json("light"));
    write();
    after(1.0, [this] { step4(); });
  }

  void step4() {
    if (QSPreferencesController *prefs = controller()) prefs->setAppearanceChoice(QStringLiteral("dark"));
    set(u"darkAppearancePassed", Json(appearanceIs(QStringLiteral("dark"), true)));
    set(u"open", snapshot());
    // The open snapshot comes before the close, so it still sees the window.
    closeForSmoke();
    after(1.0, [this] { step5(); });
  }

  void step5() {
    set(u"afterClose", snapshot());
    set(u"firstCloseLifecycle", closedSnapshot());
    // The first reopen must show a new window and the second must reuse it, so passing needs that
    // same window visible and still held after both calls.
    host_.applicationShouldHandleReopen();
    QSPreferencesController *prefs = controller();
    QPointer<QMainWindow> reopened = prefs ? prefs->window() : nullptr;
    host_.applicationShouldHandleReopen();
    prefs = controller();
    bool passed = reopened && reopened->isVisible() && prefs && prefs->window() == reopened;
    set(u"applicationReopenPassed", Json(passed ? 1 : 0));
    set(u"appearanceRestoredOnReopen", Json(prefs && prefs->appearanceChoice() == QStringLiteral("dark")));
    set(u"phase", json("reopened"));
    write();
    after(1.0, [this] { step6(); });
  }

  void step6() {
    if (QSPreferencesController *prefs = controller()) prefs->setAppearanceChoice(QStringLiteral("system"));
    closeForSmoke();
    after(0.2, [this] {
      // Cleared just before cycle 0, so finish sees only this run's cycles.
      cycles_ = JsonArray();
      runLifecycleCycle(0);
    });
  }

  // Opens, waits 0.2 s, closes, waits 0.2 s, then records closedSnapshot. cycle runs from 0 to 4:
  // the test cycle <= 3 recurses, so exactly five entries exist when finish runs.
  void runLifecycleCycle(int cycle) {
    host_.showPreferences(QStringLiteral("system"));
    after(0.2, [this, cycle] {
      // Read before closeForSmoke overwrites closedWindow_, so it reports whether the previous
      // cycle's window (or step6's window, for cycle 0) was gone once this one opened.
      bool previousReleased = closedWindow_.isNull();
      closeForSmoke();
      after(0.2, [this, cycle, previousReleased] {
        Json entry = closedSnapshot();
        entry.set(u"previousWindowReleasedAfterOpen", Json(previousReleased));
        cycles_.push_back(std::move(entry));
        if (cycle <= 3)
          runLifecycleCycle(cycle + 1);
        else
          finish();
      });
    });
  }

  // Null counts as false; a bool is used as it is, and anything else is read as a number where
  // non-zero is true.
  static bool truthy(const Json *v) { return v && (v->is_bool() ? v->as_bool() : v->as_number() != 0); }

  void finish() {
    // Requires exactly five entries, each with at most one plain QWidget, and with the controller,
    // the window resources and the previous window all released.
    bool bounded = cycles_.size() == 5;
    for (const Json &c : cycles_)
      bounded = bounded && c.find(u"retainedAppKitContentWindows")->as_number() <= 1 && truthy(c.find(u"controllerReleased")) &&
                truthy(c.find(u"closedWindowResourcesReleased")) && truthy(c.find(u"previousWindowReleasedAfterOpen"));
    set(u"lifecycleCycles", Json(cycles_));
    set(u"boundedWindowLifecycle", Json(bounded));
    set(u"lifecyclePolicy", Json(kLifecyclePolicy));
    set(u"final", snapshot());
    set(u"phase", json("complete"));
    const Json &report = host_.report();
    // A missing coreAction or a missing passed member fails the whole run.
    bool passed = bounded && truthy(member(report, u"coreAction") ? member(*member(report, u"coreAction"), u"passed") : nullptr);
    for (std::u16string_view key : {u"lightAppearancePassed", u"darkAppearancePassed", u"appearanceRestoredOnReopen",
                                    u"aboutDisclosurePassed", u"applicationReopenPassed", u"updatesPagePassed"})
      passed = passed && truthy(report.find(key));
    for (std::u16string_view key : {u"startup", u"final"}) {
      const Json *shot = report.find(key);
      // Both the startup and final snapshots must show no settings window open.
      passed = passed && shot && shot->find(u"contentWindows") && shot->find(u"contentWindows")->as_number() == 0;
    }
    set(u"smokePassed", Json(passed));
    write();
    const char *verdict = passed ? "Native settings smoke passed.\n" : "Native settings smoke FAILED.\n";
    std::fputs(verdict, stdout);
    std::fflush(stdout);
    // The report is written and stdout flushed before terminating, so the file and the verdict are
    // out before exit.
    host_.terminate(QStringLiteral("system"));
  }

  QSNativeHost &host_;
  QPointer<QSPreferencesController> closedController_;
  QPointer<QMainWindow> closedWindow_;
  JsonArray cycles_;
};

}  // namespace

QByteArray QSReportJSON(const QSJson &report) {
  QByteArray out;
  prettyWrite(report, 0, out);
  // A trailing newline ends the file.
  out.append('\n');
  return out;
}

void QSWriteSettingsReport(const QString &directory, QSJson &report) {
  // Without a directory, nothing is written and nothing fails.
  if (directory.isEmpty()) return;
  report.set(u"memoryMeasurement", Json(kMemoryMeasurement));
  report.set(u"scope", Json(kScope));
  QString error;
  // The write is atomic; on failure only a log line is left behind.
  if (!writeFileAtomically(directory + QStringLiteral("/report.json"), QSReportJSON(report), &error))
    logLine(QStringLiteral("The self-test report was not written: %1").arg(error));
}

// The host is the smoke's QObject parent and deletes it; run only schedules step1 a second later.
void QSRunSettingsSmoke(QSNativeHost &host) { (new SettingsSmoke(host))->run(); }
