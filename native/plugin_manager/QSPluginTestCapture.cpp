/*
 * Registers test-driver steps and dump keys that exercise the plug-in host without a real editor.
 * "runTool" either reuses an open capture or creates an image session with a plain top-level
 * window wrapped in TestCapture, then asks the host to run a user tool against it. "closeCapture"
 * tells the capture controller the context has gone and destroys the capture. "runWorker" and
 * "packageStore" drive the worker launcher and the package store directly and record each outcome.
 * Each step's records live in arrays held by shared_ptr, so the step lambdas and the dump lambdas
 * that report them share the same state.
 */
#include "native/plugin_manager/QSPluginTestCapture.h"

#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>

#include "native/app/QSCoreText.h"
#include "native/app/QSNativeHost.h"
#include "native/app/QSTestDriver.h"
#include "native/app/controllers/QSImageEditing.h"
#include "native/plugin_manager/QSPluginPackageStore.h"
#include "native/plugin_manager/QSPluginWorker.h"
#include <QDir>
#include <QFile>

using qs::platform::Json;
using qs::platform::JsonArray;
using qs::platform::JsonObject;

namespace {

// A minimal QSImageEditing for tests: it owns one image session and its window, collects plug-in
// messages, and answers every capture-data request with nothing (no PNG, no snapshot, an empty
// frame).
class TestCapture final : public QSImageEditing {
 public:
  // The session must already exist; from here on the capture owns it and disposes of it on
  // destruction.
  TestCapture(int session, int width, int height) : session_(session) {
    window_ = new QWidget(nullptr, Qt::Window);
    window_->setObjectName(QStringLiteral("plugin-test-capture"));
    window_->setWindowTitle(QStringLiteral("Capture %1").arg(session));
    window_->resize(width, height);
    window_->move(0, 0);
    window_->show();
  }
  // The window goes before the session; if something else already destroyed the window, the
  // QPointer is null and the delete does nothing.
  ~TestCapture() override {
    delete window_.data();
    image_session_dispose(session_);
  }
  QObject *editorObject() override { return window_; }
  // This is the identifier closeCapture hands to onPluginContextClosed: session 3 gives
  // "plugin-capture-3".
  QString pluginContextIdentifier() const override { return QStringLiteral("plugin-capture-%1").arg(session_); }
  QWidget *window() const override { return window_; }
  std::optional<QByteArray> capturePNGData(std::optional<QSError> *) override { return std::nullopt; }
  std::optional<QSJson> captureContentSnapshot() override { return std::nullopt; }
  QRectF captureScreenFrame() const override { return QRectF(); }
  void showPluginMessage(const QString &message) override { messages_.push_back(qs::platform::json(message)); }
  // A refresh succeeds only for this capture's own session.
  bool refreshPluginDocumentForSession(int session) override { return session == session_; }

  // Reads the session's document back and keeps only its "annotations" member; an unparsable
  // document or a missing member dumps as an empty array.
  Json state() const {
    std::optional<Json> document = qs::platform::parseJson(QSTakeString(image_session_document(session_)));
    const Json *annotations = document ? qs::platform::member(*document, u"annotations") : nullptr;
    return Json(JsonObject{{u"capture", Json(session_)},
                           {u"annotations", annotations ? *annotations : Json(JsonArray())},
                           {u"messages", Json(messages_)}});
  }

 private:
  int session_;
  QPointer<QWidget> window_;
  JsonArray messages_;
};

// State shared by runTool, closeCapture and the dump keys: open captures keyed by session number,
// and one record per runTool call in call order.
struct Captures {
  std::map<int, std::unique_ptr<TestCapture>> open;
  JsonArray runs;
};

}  // namespace

// The lambdas hold host by reference, so host must outlive every step and dump the driver runs.
void QSRegisterPluginCaptureDriver(QSTestDriver &driver, QSNativeHost &host) {
  auto captures = std::make_shared<Captures>();
  driver.addStep(QStringLiteral("runTool"), [&host, captures](const QSStep &step) {
    const Json &a = step.argument();
    const Json *tool = a.find(u"tool");
    const Json *payload = a.find(u"payload");
    const Json *capture = a.find(u"capture");
    if (!tool || !tool->is_string() || !payload) return step.fail(QStringLiteral("runTool needs {\"tool\", \"payload\"}"));
    TestCapture *target = nullptr;
    int session = 0;
    // A non-null "capture" must name an open session; an absent or null one means a new capture is
    // built from "width" and "height".
    if (capture && !capture->is_null()) {
      if (!capture->is_number()) return step.fail(QStringLiteral("capture must be a number"));
      session = static_cast<int>(capture->as_number());
      auto it = captures->open.find(session);
      if (it == captures->open.end()) return step.fail(QStringLiteral("no such capture"));
      target = it->second.get();
    } else {
      const Json *width = a.find(u"width");
      const Json *height = a.find(u"height");
      if (!width || !height || !width->is_number() || !height->is_number())
        return step.fail(QStringLiteral("runTool needs \"width\" and \"height\" for a new capture"));
      // Fractional sizes truncate toward zero. The session call gets w and h, then 0, 0, w, h, so
      // 800 × 600 gives (800, 600, 0, 0, 800, 600).
      int w = static_cast<int>(width->as_number()), h = static_cast<int>(height->as_number());
      session = image_session_create_viewport(w, h, 0, 0, w, h);
      // A zero or negative session number means no session was made, and nothing has been added to
      // open yet.
      if (session <= 0) return step.fail(QStringLiteral("the image session was refused"));
      auto created = std::make_unique<TestCapture>(session, w, h);
      target = created.get();
      // The capture is registered before the tool runs, so it stays open for later steps even when
      // runUserTool returns false.
      captures->open.emplace(session, std::move(created));
    }
    // A string payload is passed as its own text; any other JSON value is passed as its serialized
    // text, so {"x":1} reaches the tool as that JSON.
    QString text = payload->is_string() ? qs::platform::qstring(payload->as_string()) : qs::platform::toText(*payload);
    QString toolId = qs::platform::qstring(tool->as_string());
    // The run is recorded and the step finishes whether or not the tool started; "started" in the
    // toolRuns dump tells which.
    bool started = host.runUserTool(toolId, text, session, target);
    captures->runs.push_back(
        Json(JsonObject{{u"tool", qs::platform::json(toolId)}, {u"capture", Json(session)}, {u"started", Json(started)}}));
    step.finish();
  });
  driver.addStep(QStringLiteral("closeCapture"), [&host, captures](const QSStep &step) {
    if (!step.argument().is_number()) return step.fail(QStringLiteral("closeCapture needs a capture number"));
    auto it = captures->open.find(static_cast<int>(step.argument().as_number()));
    if (it == captures->open.end()) return step.fail(QStringLiteral("no such capture"));
    // The identifier is read before erase, because erasing destroys the capture, its window and
    // its session.
    QString context = it->second->pluginContextIdentifier();
    // The controller hears of the closing while the capture still exists; with no controller or no
    // handler the notice is skipped.
    if (host.captureController() && host.captureController()->onPluginContextClosed)
      host.captureController()->onPluginContextClosed(context);
    captures->open.erase(it);
    step.finish();
  });
  driver.addDumpKey(QStringLiteral("captures"), [captures] {
    JsonArray out;
    // Captures are listed in ascending session order, the order of the std::map.
    for (const auto &entry : captures->open) out.push_back(entry.second->state());
    return Json(std::move(out));
  });
  driver.addDumpKey(QStringLiteral("toolRuns"), [captures] { return Json(captures->runs); });

  // First-generation worker runs: "module" a file, "input" the input text, "hostTimeLimit" seconds.
  auto workerRuns = std::make_shared<JsonArray>();
  // This step finishes asynchronously: step.finish runs in the worker's completion, which is
  // queued to the main loop. "hostTimeLimit" is optional; without it the default limits stand.
  driver.addStep(QStringLiteral("runWorker"), [&host, workerRuns](const QSStep &step) {
    const Json &a = step.argument();
    const Json *module = a.find(u"module");
    const Json *input = a.find(u"input");
    const Json *limit = a.find(u"hostTimeLimit");
    if (!module || !module->is_string() || !input || !input->is_string() || (limit && !limit->is_number()))
      return step.fail(QStringLiteral("runWorker needs {\"module\", \"input\", \"hostTimeLimit\"}"));
    QFile file(qs::platform::qstring(module->as_string()));
    if (!file.open(QIODevice::ReadOnly)) return step.fail(QStringLiteral("the module file cannot be read"));
    QSPluginWorkerLimits limits = QSPluginWorkerDefaultLimits();
    if (limit) limits.hostTimeLimit = limit->as_number();
    // The returned worker handle is dropped; the worker's own thread keeps it alive until the run
    // ends.
    QSPluginWorker::start(host.workerPath(), file.readAll(), qs::platform::qstring(input->as_string()).toUtf8(), limits,
                          [step, workerRuns](std::optional<QByteArray> output, std::optional<QSError> error) {
                            // A success records ok true, the output and null error fields. A
                            // failure records null output with the error's domain, code and
                            // message.
                            workerRuns->push_back(Json(JsonObject{
                                {u"ok", Json(!error)},
                                {u"output", output ? qs::platform::json(QString::fromUtf8(*output)) : Json()},
                                {u"domain", error ? qs::platform::json(error->domain) : Json()},
                                {u"code", error ? Json(error->code) : Json()},
                                {u"message", error ? qs::platform::json(error->message) : Json()}}));
                            step.finish();
                          });
  });
  driver.addDumpKey(QStringLiteral("workerRuns"), [workerRuns] { return Json(*workerRuns); });

  // The first-generation package store: "install" prepares, stages and commits the ZIP with the
  // candidate's own manifest; "catalog" reads the catalog.
  auto storeRuns = std::make_shared<JsonArray>();
  // Runs synchronously against a fresh store at "root". An empty or relative root, or an op other
  // than install or catalog, fails the step.
  driver.addStep(QStringLiteral("packageStore"), [storeRuns](const QSStep &step) {
    const Json &a = step.argument();
    QString op = qs::platform::stringOf(a, u"op");
    QString root = qs::platform::stringOf(a, u"root");
    if ((op != QStringLiteral("install") && op != QStringLiteral("catalog")) || root.isEmpty() || !QDir::isAbsolutePath(root))
      return step.fail(QStringLiteral("packageStore needs {\"op\": \"install\" or \"catalog\", \"root\"}"));
    QSPluginPackageStore store(root);
    QSError error;
    bool ok = false;
    Json digest;
    if (op == QStringLiteral("install")) {
      const Json *expected = a.find(u"expectedDigest");
      std::optional<QString> expectedDigest;
      if (expected && expected->is_string()) expectedDigest = qs::platform::qstring(expected->as_string());
      // The digest is recorded as soon as prepareZIP succeeds, so a failed stage or commit still
      // reports it. A manifest that is not valid JSON is passed on as a null Json, and commit runs
      // only after a successful stage.
      if (auto candidate = store.prepareZIP(qs::platform::stringOf(a, u"zip"), &error)) {
        digest = qs::platform::json(candidate->digest);
        std::optional<Json> manifest = qs::platform::parseJson(QString::fromUtf8(candidate->manifestData));
        ok = store.stageCandidate(*candidate, &error) &&
             store.commitCandidate(*candidate, manifest ? *manifest : Json(), expectedDigest, &error);
      }
    }
    Json catalog;
    QSError catalogError;
    // The catalog is read after either op. For install, its failure goes into a separate error, so
    // it neither replaces the install's error nor changes ok. For catalog, reading the entries is
    // the op's result.
    if (auto entries = store.catalog(op == QStringLiteral("catalog") ? &error : &catalogError)) {
      JsonObject members;
      for (const auto &[id, value] : *entries) members.append(qs::platform::units(id), qs::platform::json(value));
      catalog = Json(std::move(members));
      if (op == QStringLiteral("catalog")) ok = true;
    }
    // The error fields are null when ok is true; otherwise they come from error.
    storeRuns->push_back(Json(JsonObject{{u"op", qs::platform::json(op)},
                                         {u"ok", Json(ok)},
                                         {u"digest", digest},
                                         {u"catalog", catalog},
                                         {u"domain", ok ? Json() : qs::platform::json(error.domain)},
                                         {u"code", ok ? Json() : Json(error.code)},
                                         {u"message", ok ? Json() : qs::platform::json(error.message)}}));
    step.finish();
  });
  driver.addDumpKey(QStringLiteral("packageStore"), [storeRuns] { return Json(*storeRuns); });
}
