/*
 * Registers test-driver steps and dump keys that drive the plug-in manager and the settings page
 * and report their state as JSON. Manager steps reach the manager through a QPointer, so a
 * destroyed manager makes them fail or dump null. Page steps look up the current management
 * controller on each run and need its view to be visible. Shared state lives in shared_ptrs
 * captured by several lambdas: the import log, the mime data of a drag begun by dragStart, and the
 * log of drops, which the dump keys expose.
 */
#include "native/plugin_manager/QSPluginDriver.h"

#include <QFile>
#include <QMimeData>
#include <QWidget>
#include <QPointer>
#include <QTimer>
#include <memory>

#include <quobi/plugin_native.h>

#include "native/app/QSTestDriver.h"
#include "native/plugin_manager/QSPluginManagementController.h"
#include "native/plugin_manager/QSPluginResultController.h"
#include "native/plugin_manager/QSUserPluginManager.h"

using qs::platform::Json;
using qs::platform::JsonArray;
using qs::platform::JsonObject;

namespace {

// The store's index as the store reads it, parsed; null when absent or unreadable.
Json pluginIndex(const QString &root) {
  // Zero-initialised so the store call starts from empty outputs.
  PluginStoreBytes bytes{};
  PluginStoreError error{};
  if (qs_plugin_store_read_snapshot(QFile::encodeName(root).constData(), &bytes, &error) != QS_PLUGIN_STORE_OK)
    return Json();
  // The bytes are copied into a QString before they are freed below; an index that does not parse
  // yields an empty optional and so a null Json.
  std::optional<Json> parsed =
      qs::platform::parseJson(QString::fromUtf8(reinterpret_cast<const char *>(bytes.data), static_cast<qsizetype>(bytes.length)));
  qs_plugin_store_bytes_free(&bytes);
  return parsed ? *parsed : Json();
}

}  // namespace

void QSAttachPluginDriver(QSTestDriver &driver, QSUserPluginManager &manager, QSToolRegistryStoring &registry) {
  (void)registry;
  QPointer<QSUserPluginManager> weak(&manager);
  // Each completed import appends one record here; the records are kept across steps and read by
  // the plugins dump key.
  auto imports = std::make_shared<JsonArray>();

  driver.addStep(QStringLiteral("importPlugin"), [weak, imports](const QSStep &step) {
    if (!weak) return step.fail(QStringLiteral("not available"));
    if (!step.argument().is_string()) return step.fail(QStringLiteral("expected a ZIP path"));
    QString path = qs::platform::qstring(step.argument().as_string());
    // A 30 second guard fails the step if the import callback has not finished it by then; the
    // timer is tied to the manager, so it is dropped if the manager is destroyed first.
    QTimer::singleShot(30000, weak, [step] {
      if (!step.finished()) step.fail(QStringLiteral("timeout"));
    });
    weak->importZIP(path, [step, imports, path](std::optional<QSError> error) {
      // The error field is null on success, so a dump shows which imports failed and why.
      imports->push_back(Json(JsonObject{{u"path", qs::platform::json(path)}, {u"error", error ? error->toJson() : Json()}}));
      step.finish();
    });
  });

  driver.addStep(QStringLiteral("waitIdle"), [weak, &driver](const QSStep &step) {
    if (!step.argument().is_number() || step.argument().as_number() < 0)
      return step.fail(QStringLiteral("expected seconds"));
    // Waits up to the given number of seconds for the predicate; a vanished manager counts as
    // idle, so the step cannot hang on it.
    driver.waitUntil(step, [weak] { return !weak || weak->isIdle(); }, step.argument().as_number());
  });

  driver.addDumpKey(QStringLiteral("plugins"), [weak, imports] {
    if (!weak) return Json();
    JsonArray installed;
    // Each installed plug-in is reported with a flag saying whether the manager has an icon image
    // for it, not with the image itself.
    for (const QString &id : weak->installedPluginIDs())
      installed.push_back(Json(JsonObject{{u"pluginId", qs::platform::json(id)},
                                          {u"name", qs::platform::json(weak->nameForPlugin(id))},
                                          {u"icon", Json(!weak->iconForPlugin(id).isNull())}}));
    return Json(JsonObject{{u"loaded", Json(weak->isLoaded())},
                           {u"busy", Json(weak->isBusy())},
                           {u"statusMessage", qs::platform::json(weak->statusMessage())},
                           {u"installed", Json(std::move(installed))},
                           {u"imports", Json(*imports)}});
  });
  driver.addDumpKey(QStringLiteral("pluginIndex"), [weak] { return weak ? pluginIndex(weak->rootPath()) : Json(); });
  driver.addDumpKey(QStringLiteral("resultWindows"), [weak] {
    JsonArray windows;
    if (!weak) return Json(windows);
    // Records whose controller is gone or whose window is closed are left out, so only open result
    // windows are listed.
    for (const auto &record : weak->results()) {
      QSPluginResultController *c = record.controller;
      if (!c || !c->isOpen()) continue;
      windows.push_back(Json(JsonObject{
          {u"capture", Json(record.capture)},
          {u"tool", qs::platform::json(record.tool)},
          {u"title", qs::platform::json(c->title())},
          {u"header", qs::platform::json(c->header())},
          {u"text", qs::platform::json(c->text())},
          {u"feedback", qs::platform::json(c->feedback())},
          {u"copyButton", Json(JsonObject{{u"id", Json(u"plugin-result-copy")}, {u"title", qs::platform::json(c->copyButtonTitle())}})},
          {u"minimumSize", Json(JsonArray{Json(c->minimumSize().width()), Json(c->minimumSize().height())})}}));
    }
    return Json(windows);
  });

  // The settings page's steps act on the live page; without one they are bad steps.
  auto page = [](const QSStep &step) -> QSPluginManagementController * {
    // view() builds the page's widget on first use, and a freshly built widget is not visible, so
    // a page that was never shown also counts as absent.
    QSPluginManagementController *p = QSPluginManagementController::current();
    if (!p || !p->view()->isVisible()) {
      step.fail(QStringLiteral("no plugin page"));
      return nullptr;
    }
    return p;
  };
  driver.addStep(QStringLiteral("group"), [page](const QSStep &step) {
    if (!step.argument().is_number()) return step.fail(QStringLiteral("expected a group index"));
    // The comma expression calls finish only after setGroup has run; when no page is found, page()
    // has already failed the step.
    if (auto *p = page(step)) p->setGroup(static_cast<int>(step.argument().as_number())), step.finish();
  });
  driver.addStep(QStringLiteral("selectTool"), [page](const QSStep &step) {
    if (!step.argument().is_string()) return step.fail(QStringLiteral("expected a tool id"));
    if (auto *p = page(step)) p->selectTool(qs::platform::qstring(step.argument().as_string())), step.finish();
  });
  driver.addStep(QStringLiteral("uninstallItem"), [page](const QSStep &step) {
    if (!step.argument().is_string()) return step.fail(QStringLiteral("expected a plugin id"));
    if (auto *p = page(step)) p->uninstallPlugin(qs::platform::qstring(step.argument().as_string())), step.finish();
  });
  // Owns the mime data from the last dragStart; reset deletes any earlier payload, and dropAt
  // clears it after use.
  auto dragged = std::make_shared<std::unique_ptr<QMimeData>>();
  auto drops = std::make_shared<JsonArray>();
  driver.addStep(QStringLiteral("dragStart"), [page, dragged](const QSStep &step) {
    if (!step.argument().is_string()) return step.fail(QStringLiteral("expected a tool id"));
    auto *p = page(step);
    if (!p) return;
    QString id = qs::platform::qstring(step.argument().as_string());
    int row = -1;
    const JsonArray &rows = p->rows().as_array();
    // The loop does not stop at a match, so if ids repeat, the last matching row wins.
    for (size_t i = 0; i < rows.size(); ++i)
      if (qs::platform::stringOf(rows[i], u"id") == id) row = static_cast<int>(i);
    if (row < 0) return step.fail(QStringLiteral("no such row"));
    dragged->reset(p->beginDrag(row));
    step.finish();
  });
  driver.addStep(QStringLiteral("dropAt"), [page, dragged, drops](const QSStep &step) {
    if (!step.argument().is_number()) return step.fail(QStringLiteral("expected a row"));
    auto *p = page(step);
    if (!p) return;
    int row = static_cast<int>(step.argument().as_number());
    // Without a prior dragStart nothing is dropped; the drop is validated as coming from the
    // page's own table.
    bool accepted = *dragged && p->acceptDrop(dragged->get(), row, true);
    // The page's drag state and the payload are cleared whether or not the drop was accepted, so
    // each dropAt needs a fresh dragStart.
    p->endDrag();
    dragged->reset();
    drops->push_back(Json(JsonObject{{u"row", Json(row)}, {u"accepted", Json(accepted)}}));
    step.finish();
  });
  driver.addDumpKey(QStringLiteral("pluginPage"), [] {
    QSPluginManagementController *p = QSPluginManagementController::current();
    // Null unless a page exists and is visible; view() may build the widget here but does not show
    // it.
    return p && p->view()->isVisible() ? p->state() : Json();
  });
  driver.addDumpKey(QStringLiteral("drops"), [drops] { return Json(*drops); });
}
