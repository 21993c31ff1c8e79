// The program entry: the self-test refusal of the released build, the core first, the two
// headless self-tests, then the application with QSNativeHost as its delegate.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>
#include <QUuid>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <memory>

#include "native/app/QSControllerFactory.h"
#include "native/app/QSNativeHost.h"
#include "native/app/QSRuntimeConfig.h"
#include "native/app/QSSingleInstance.h"
#include "native/app/QSTestDriver.h"
#include "native/canvas/QSSharedViewsDriver.h"
#include "platform/clock.h"
#include "platform/defaults_suite.h"
#include "platform/desktop.h"
#include "platform/fake_screen_capture.h"
#include "platform/files.h"
#include "platform/x11_hot_keys.h"
#include "platform/x11_screen_capture.h"
#include "platform/x11_screen_recorder.h"
#include "platform/notification_center.h"
#include "platform/platform.h"
#include "platform/presenter.h"
#include "platform/process_facts.h"
#include "quobi/core.h"

using namespace qs::platform;

namespace {

void printLine(FILE *stream, const QString &text) {
  QByteArray line = text.toUtf8() + '\n';
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stream);
  std::fflush(stream);
}

// X11 where a display exists (XWayland included); Qt's offscreen platform where none does, so
// the headless self-tests and scripted runs work on machines without a screen.
void choosePlatform() {
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return;
  qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
}

// The two headless self-tests: "--recording-smoke" wins when both are given.
int runHeadlessSelfTest(const QSLaunchFlags &flags, const Environment &env, const QSControllerFactory &factory) {
  QString directory = env.value(QStringLiteral("QUOBISNAP_NATIVE_OUTPUT"));
  if (directory.isNull()) directory = env.tempDir();
  if (flags.recordingSmoke)
    directory += QStringLiteral("/video-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  const auto &run = flags.recordingSmoke ? factory.recordingSmoke : factory.captureSmoke;
  QString name = flags.recordingSmoke ? QStringLiteral("recording") : QStringLiteral("capture");
  QSError error;
  if (run(directory, &error)) {
    printLine(stdout, QStringLiteral("Native %1 editor smoke passed.").arg(name));
    return 0;
  }
  QString logName = flags.recordingSmoke ? QStringLiteral("Recording") : QStringLiteral("Capture");
  // A failure without an error reads as a missing object does.
  logLine(QStringLiteral("%1 editor smoke failed: %2").arg(logName, error.message.isEmpty() ? QStringLiteral("(null)") : error.message));
  printLine(stdout, QStringLiteral("Native %1 editor smoke FAILED.").arg(name));
  return 1;
}

// A second launch names its image by an absolute path: the running instance has its own
// working folder.
QStringList absoluteArguments(QStringList arguments) {
  for (qsizetype i = 0; i + 1 < arguments.size(); ++i)
    if (arguments[i] == QStringLiteral("--open-image")) {
      if (!arguments[i + 1].startsWith(QLatin1Char('/'))) {
        // The folder's own bytes, so a name that is not UTF-8 on the way still matches.
        char *cwd = ::getcwd(nullptr, 0);
        if (cwd) arguments[i + 1] = decodePath(QByteArray(cwd)) + QLatin1Char('/') + arguments[i + 1];
        std::free(cwd);
      }
      break;
    }
  return arguments;
}

}  // namespace

int main(int argc, char **argv) {
  QStringList arguments;
  // Arguments as bytes: an image path that is not UTF-8 still names its file.
  for (int i = 1; i < argc; ++i) arguments << decodePath(QByteArray(argv[i]));
  QSLaunchFlags flags = QSLaunchFlags::parse(arguments);
  BundleFacts bundle = BundleFacts::load(BundleFacts::currentExecutable());
  Environment env = Environment::system();

  if (flags.anySelfTest() && bundle.isReleasedIdentity()) {
    std::fputs(kQSSelfTestRefusal, stderr);
    std::fputc('\n', stderr);
    return 2;
  }

  core_init();

  choosePlatform();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("quobi-snap"));
  QApplication::setApplicationDisplayName(QStringLiteral("Quobi Snap"));
  QApplication::setDesktopFileName(QStringLiteral("quobi-snap"));
  QApplication::setQuitOnLastWindowClosed(false);
  // Qt's own dialogs (files, colours, message buttons) speak the program's language.
  QTranslator qtTranslation;
  if (qtTranslation.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(&qtTranslation);
  QSControllerFactory factory = QSApplicationControllers();

  if (flags.recordingSmoke || flags.captureSmoke) return runHeadlessSelfTest(flags, env, factory);

  // Test features are honoured only in a test identity.
  QString script = env.value(QStringLiteral("QUOBISNAP_UI_SCRIPT"));
  std::optional<Json> steps;
  if (!script.isNull() && !bundle.isReleasedIdentity()) steps = QSTestDriver::readScript(script);
  bool scripted = steps.has_value();
  if (bundle.isReleasedIdentity()) {
    for (const char *name : {"QUOBISNAP_UI_SCRIPT", "QUOBISNAP_FAKE_DESKTOP", "QUOBISNAP_RECORDING_AUDIO"})
      if (!env.value(QString::fromLatin1(name)).isNull())
        logLine(QStringLiteral("%1 is ignored: this is the released build.").arg(QString::fromLatin1(name)));
  }

  // A quit request that arrives during start-up waits in the signal pipe for the event loop.
  QSTerminationSignals signals_;

  // One instance per settings suite; "--smoke" runs on its own.
  std::unique_ptr<QSSingleInstance> instance;
  if (!flags.smoke) {
    QString suiteFile = DefaultsSuite(QSRuntimeDefaultsDomain(bundle, env), QSSuiteFolder(env)).filePath();
    QString socket = QSSingleInstance::socketPath(env.runtimeDir(), suiteFile);
    instance = std::make_unique<QSSingleInstance>(QSSingleInstance::lockPath(env.runtimeDir(), suiteFile), socket);
    QString error;
    switch (instance->claim(&error)) {
      case QSSingleInstance::Claim::HeldElsewhere:
        if (QSSingleInstance::forward(socket, absoluteArguments(arguments))) return 0;
        printLine(stderr, QStringLiteral("quobi-snap: Quobi Snap is already running with these settings but did not "
                                         "answer; nothing was started. Try again, or end the running one."));
        return 1;
      case QSSingleInstance::Claim::Unavailable:
        // Without the lock nothing tells instances apart; running beats refusing to start.
        logLine(QStringLiteral("Cannot tell whether another instance runs: %1").arg(error));
        instance.reset();
        break;
      case QSSingleInstance::Claim::Holder:
        instance->listen();
        break;
    }
  }

  SystemClock clock;
  QtPresenter qtPresenter;
  ScriptedPresenter scriptedPresenter;
  NotificationCenter notifications;
  ProcProcessFacts process;
  Desktop desktop(!bundle.isReleasedIdentity());
  X11HotKeyService hotKeys;
  Platform platform{clock,   scripted ? static_cast<Presenter &>(scriptedPresenter) : qtPresenter,
                    notifications, process, desktop, bundle, env, hotKeys};
  // The fake desktop of a test identity stands in for the screens; a malformed one is logged
  // and the real screens are used.
  std::unique_ptr<ScreenCapture> screenCapture;
  QString fakeDesktop = env.value(QStringLiteral("QUOBISNAP_FAKE_DESKTOP"));
  if (!fakeDesktop.isNull() && !bundle.isReleasedIdentity()) {
    QString error;
    if (std::optional<FakeDesktop> described = FakeDesktop::read(fakeDesktop, &error))
      screenCapture = std::make_unique<FakeScreenCapture>(std::move(*described), clock);
    else
      logLine(QStringLiteral("The fake desktop %1 is not used: %2").arg(fakeDesktop, error));
  }
  if (!screenCapture) screenCapture = std::make_unique<X11ScreenCapture>();
  platform.screenCapture = screenCapture.get();
  // System audio of recordings: the sound server, or in a test identity a tone or nothing.
  QString audio = QStringLiteral("pulse");
  QString audioSetting = env.value(QStringLiteral("QUOBISNAP_RECORDING_AUDIO"));
  if (!audioSetting.isNull() && !bundle.isReleasedIdentity()) {
    if (audioSetting == QStringLiteral("tone") || audioSetting == QStringLiteral("none"))
      audio = audioSetting;
    else
      logLine(QStringLiteral("QUOBISNAP_RECORDING_AUDIO=%1 is not a known setting; it is ignored.").arg(audioSetting));
  }
  X11ScreenRecorder screenRecorder(audio);
  platform.screenRecorder = &screenRecorder;

  std::unique_ptr<QSTestDriver> driver;
  if (scripted) {
    driver = std::make_unique<QSTestDriver>(platform, scriptedPresenter);
    driver->setSteps(std::move(*steps));
    QSRegisterSharedViewSteps(*driver);
  }

  QSNativeHost host(platform, factory, flags, driver.get());
  if (instance)
    QObject::connect(instance.get(), &QSSingleInstance::launched, &host,
                     [&host](const QStringList &args) { host.handleSecondLaunch(args); });
  QObject::connect(&signals_, &QSTerminationSignals::quitRequested, &host,
                   [&host] { host.terminate(QStringLiteral("system")); });
  QObject::connect(&signals_, &QSTerminationSignals::sessionEnding, &host,
                   [&host] { host.endSession(QStringLiteral("system")); });
  QMetaObject::invokeMethod(&host, [&host] { host.applicationDidFinishLaunching(); }, Qt::QueuedConnection);
  return app.exec();
}
