// The plug-in manager against the core work under it: one idle pump of a loaded manager against
// a bare "status" request to an open plug-in application; and a cached icon lookup against the
// first decode of a 16 × 16 package icon. Offscreen; only the ratios mean anything.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include "native/app/QSCoreText.h"
#include "native/plugin_manager/QSToolRegistryStore.h"
#include "native/plugin_manager/QSUserPluginManager.h"
#include "platform/defaults_suite.h"
#include "platform/notification_center.h"
#include "native/plugin_manager/QSPluginTestPackages.h"
#include "testing/host_driver.h"

namespace {

// Creates one QApplication on first use and returns it afterwards; argc and argv are static
// because Qt keeps referring to them for the application's lifetime, and the offscreen platform is
// set before construction so no display is needed.
QApplication &application() {
  static int argc = 1;
  static char name[] = "plugin_manager_bench";
  static char *argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication *app = [] {
    auto *a = new QApplication(argc, argv);
    core_init();
    return a;
  }();
  return *app;
}

// The same bytes feed the package icon and the bare decode, so both icon benchmarks decode equal
// data.
std::string iconPNG() { return QSTestPNG(16, 16, Qt::darkGreen); }

// A loaded manager over a fresh store holding the demo package with its icon.
struct Loaded {
  // Members are built in declaration order: the directory exists before the suite takes its path,
  // and the store and manager follow the objects they are given; on destruction the manager goes
  // first, after the destructor body has shut it down.
  QTemporaryDir dir;
  qs::platform::NotificationCenter notifications;
  qs::platform::DefaultsSuite suite{QStringLiteral("bench"), dir.path() + QStringLiteral("/config"), &notifications};
  QSToolRegistryStore store{suite, &notifications};
  std::unique_ptr<QSUserPluginManager> manager;

  // With a package, the demo package with its icon is imported through a stand-in worker that
  // answers the health check.
  explicit Loaded(bool withPackage) {
    application();
    QString worker = QStringLiteral(QS_TRIVIAL_WORKER);
    if (withPackage) {
      worker = dir.path() + QStringLiteral("/worker.sh");
      QFile script(worker);
      script.open(QIODevice::WriteOnly);
      script.write(QByteArray("#!/bin/sh\n") + qs_test::kAnsweringWorker);
      script.close();
      // Without the execute bit the script could not be started as a worker.
      script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    manager = std::make_unique<QSUserPluginManager>(store, dir.path() + QStringLiteral("/store"), worker, &notifications);
    bool done = false;
    // The constructor returns only after loading, and any import, has reported completion or the
    // ten-second wait ran out.
    manager->loadInstalledPlugins([&](std::optional<QSError>) { done = true; });
    wait(done);
    if (withPackage) {
      qs_test::ZipEntry manifest, module, icon;
      manifest.name = "manifest.json";
      manifest.data = qs_test::DemoManifest();
      module.name = "plugin.wasm";
      module.data = "m";
      icon.name = "assets/icon.png";
      icon.data = iconPNG();
      std::string zip = qs_test::BuildZip({manifest, module, icon});
      QString path = dir.path() + QStringLiteral("/demo.zip");
      QFile file(path);
      file.open(QIODevice::WriteOnly);
      file.write(zip.data(), static_cast<qint64>(zip.size()));
      file.close();
      bool imported = false;
      manager->importZIP(path, [&](std::optional<QSError>) { imported = true; });
      wait(imported);
    }
  }
  // The flag is set only by a completion handler, so Qt events keep being processed here in 5 ms
  // slices with 1 ms sleeps; after 10 s it returns whether or not the flag was set.
  static void wait(const bool &flag) {
    QElapsedTimer timer;
    timer.start();
    while (!flag && timer.elapsed() < 10000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::msleep(1);
    }
  }
  // Unlike wait, shutdown is awaited with no time limit, so the members are destroyed only after
  // the manager has reported shutdown.
  ~Loaded() {
    bool closed = false;
    manager->shutdown([&] { closed = true; });
    while (!closed) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::msleep(1);
    }
  }
};

void BM_IdleManagerPump(benchmark::State &state) {
  // Built without a package, so the loop times pumps of a manager with nothing installed.
  Loaded loaded(false);
  for (auto _ : state) loaded.manager->pump();
}
BENCHMARK(BM_IdleManagerPump);

void BM_BareStatusRequest(benchmark::State &state) {
  application();
  // The application opens over an empty archive list and a layout with no groups; the three inputs
  // are released once it has opened.
  CoreString index = QSReleaseString(QString());
  CoreString archives = QSReleaseString(QStringLiteral(R"({"archives":[]})"));
  CoreString layout = QSReleaseString(QStringLiteral(R"({"version":1,"groups":{}})"));
  QString opened = QSTakeString(plugin_application_open(index, archives, layout));
  core_release(index);
  core_release(archives);
  core_release(layout);
  // The numeric "application" member of the reply is the handle every request below uses.
  auto reply = qs::platform::parseJson(opened);
  const qs::platform::Json *id = reply ? qs::platform::member(*reply, u"application") : nullptr;
  if (!id || !id->is_number()) {
    state.SkipWithError("the plug-in application did not open");
    return;
  }
  int32_t application = static_cast<int32_t>(id->as_number());
  CoreString request = QSReleaseString(QStringLiteral(R"({"op":"status"})"));
  // Each answer is released inside the timed loop, so its release counts toward the time.
  for (auto _ : state) {
    CoreString answer = plugin_application_request(application, request);
    benchmark::DoNotOptimize(answer);
    core_release(answer);
  }
  core_release(request);
  plugin_application_close(application);
}
BENCHMARK(BM_BareStatusRequest);

void BM_CachedIcon(benchmark::State &state) {
  Loaded loaded(true);
  // This first lookup runs outside the timed loop, so the loop times only repeat lookups of an
  // icon already loaded.
  if (loaded.manager->iconForPlugin(QStringLiteral("com.example.demo")).isNull()) {
    state.SkipWithError("the icon did not load");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(loaded.manager->iconForPlugin(QStringLiteral("com.example.demo")));
}
BENCHMARK(BM_CachedIcon);

void BM_FirstIconDecode(benchmark::State &state) {
  application();
  QByteArray png = QByteArray::fromStdString(iconPNG());
  // Each iteration decodes the same bytes from scratch into a new image, the cost the cached
  // lookup is set against.
  for (auto _ : state) benchmark::DoNotOptimize(QImage::fromData(png, "PNG"));
}
BENCHMARK(BM_FirstIconDecode);

}  // namespace

// This program prints only the benchmark table and computes no ratios.
BENCHMARK_MAIN();
