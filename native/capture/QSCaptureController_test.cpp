// The capture controller on a fake desktop, a manual clock and a scripted presenter: sessions,
// their failures, overlays per display, and normal editors.
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include "native/capture/QSCaptureController.h"
#include "native/capture/QSImageEditorController.h"
#include "platform/clock.h"
#include "platform/defaults_suite.h"
#include "platform/desktop.h"
#include "platform/fake_screen_capture.h"
#include "platform/hot_keys.h"
#include "platform/images.h"
#include "platform/notification_center.h"
#include "platform/platform.h"
#include "platform/presenter.h"
#include "platform/process_facts.h"

using namespace qs::platform;

namespace {

// Parses a fake desktop from JSON. If parsing fails, it records a non-fatal test failure with the
// parser's message and returns an empty FakeDesktop, so the test keeps running and fails at its
// own assertions.
FakeDesktop desktopOf(const char *json) {
  QString error;
  std::optional<FakeDesktop> d = FakeDesktop::parse(*parseJson(QString::fromUtf8(json)), &error);
  EXPECT_TRUE(d) << error.toStdString();
  return d.value_or(FakeDesktop());
}

// Display 1 spans x 0..300 at scale 2, and display 2 spans x 300..500, y 0..100. The window
// belongs to pid 4242, which is also the frontmost application, so that pid is the one expected to
// be reactivated when a session ends.
const char *kTwoDisplays = R"({"displays": [{"id": 1, "frame": [0, 0, 300, 200], "scale": 2, "background": "#102030"},
    {"id": 2, "frame": [300, 0, 200, 100], "background": "#405060"}],
    "windows": [{"id": 77, "pid": 4242, "frame": [10, 20, 100, 50], "fill": "#ff0000"}], "frontmost": 4242})";

// Members are constructed in declaration order. The clock comes before capture, which the
// constructor builds with it, and dir comes before defaults, which stores into dir.path().
class ControllerTest : public ::testing::Test {
 protected:
  // The sources are lambdas that read pointer and modifiers when they are called, so a test
  // changes what the capture sees by assigning those members.
  explicit ControllerTest(const char *desktop = kTwoDisplays) : capture(desktopOf(desktop), clock) {
    capture.pointerSource = [this] { return pointer; };
    capture.modifierSource = [this] { return modifiers; };
  }
  // The controller is built separately from the fixture, so a test can replace the fake desktop
  // before the controller exists.
  void make() {
    controller = std::make_unique<QSCaptureController>(context, capture);
    controller->onStateChange = [this] { ++stateChanges; };
  }
  template <typename F>
  bool settle(F condition, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!condition() && t.elapsed() < ms) {
      QCoreApplication::processEvents();
      QThread::msleep(1);
    }
    return condition();
  }
  // Returns the informative text of the newest alert, or a null QString when no alert has been
  // shown.
  QString lastAlert() const {
    return presenter.alerts().empty() ? QString() : presenter.alerts().back().informative;
  }

  QTemporaryDir dir;
  Environment env;
  BundleFacts bundle;
  ManualClock clock;
  ScriptedPresenter presenter;
  NotificationCenter notifications;
  ProcProcessFacts process;
  Desktop desktop{true};
  ScriptedHotKeyService hotKeys;
  Platform platform{clock, presenter, notifications, process, desktop, bundle, env, hotKeys};
  DefaultsSuite defaults{QStringLiteral("test"), dir.path(), &notifications};
  QSHostContext context{platform, defaults, nullptr};
  FakeScreenCapture capture;
  // The point (400, 50) lies inside display 2 (x 300..500, y 0..100), so that display counts as
  // being under the pointer.
  QPointF pointer{400, 50};
  // Zero means no modifier is held, so the key wait passes at once.
  uint32_t modifiers = 0;
  int stateChanges = 0;
  std::unique_ptr<QSCaptureController> controller;
};

}  // namespace

// Display 1 is 300×200 points at scale 2, so its frozen image is 600×400 pixels. Pixel (40, 60) is
// point (20, 30), which lies inside the window's rect (10..110, 20..70), so it must be the
// window's red. The overlay's window geometry stays in points.
TEST_F(ControllerTest, OneOverlayPerDisplayTheOneUnderThePointerLast) {
  make();
  controller->capture();
  EXPECT_TRUE(controller->busy());
  ASSERT_TRUE(settle([&] { return !controller->overlays().empty(); }));
  ASSERT_EQ(controller->overlays().size(), 2u);
  const auto &first = controller->overlays()[0];
  EXPECT_EQ(first.editor->image().size(), QSize(600, 400));
  EXPECT_EQ(first.shownIndex, 0);
  EXPECT_EQ(controller->overlays()[1].shownIndex, 1);  // under the pointer: shown last
  ASSERT_EQ(first.snapshot.windows.size(), 1u);
  EXPECT_EQ(first.snapshot.windows[0].rect, QRectF(10, 20, 100, 50));
  EXPECT_EQ(first.editor->editorWindow()->geometry(), QRect(0, 0, 300, 200));
  std::optional<QImage> frozen = decodeImage(first.snapshot.png(), ImageLimits{32768, 80000000});
  ASSERT_TRUE(frozen);
  EXPECT_EQ(frozen->pixel(40, 60), qRgb(255, 0, 0));
  EXPECT_FALSE(controller->snapshotsPending());

  // Closing one overlay by itself ends the session, closes the other, reactivates the
  // application that was in front.
  controller->overlays()[1].editor->cancel();
  // The cancel ends the whole session synchronously. No settle is needed before checking.
  EXPECT_FALSE(controller->busy());
  EXPECT_TRUE(controller->overlays().empty());
  EXPECT_EQ(capture.reactivated(), std::vector<int64_t>{4242});
}

// Each pass ends the session a different way. Pass 0 cancels an overlay. Pass 1 holds a modifier
// past the two-second key wait. Pass 2 emits a display change. In every pass the settings window
// must be hidden during the session and come back with its old geometry afterwards.
TEST_F(ControllerTest, WindowsHiddenForTheGrabComeBackWhenTheSessionEnds) {
  make();
  QWidget settings;
  settings.setGeometry(40, 40, 120, 80);
  settings.show();
  // Ended by an overlay, by a failure (held keys), and by a display change.
  for (int ending = 0; ending < 3; ++ending) {
    SCOPED_TRACE(ending);
    // A nonzero value keeps the key wait waiting. Only pass 1 uses it.
    modifiers = ending == 1 ? 0x100000 : 0;
    controller->capture();
    EXPECT_FALSE(settings.isVisible());
    if (ending == 1) {
      // Advancing 2.1 s passes the two-second limit, which fails the session.
      clock.advance(2.1);
    } else {
      ASSERT_TRUE(settle([&] { return !controller->overlays().empty(); }));
      EXPECT_FALSE(settings.isVisible());
      if (ending == 0) controller->overlays()[0].editor->cancel();
      else emit capture.displaysChanged();
    }
    EXPECT_FALSE(controller->busy());
    EXPECT_TRUE(settings.isVisible());
    EXPECT_EQ(settings.geometry(), QRect(40, 40, 120, 80));
  }
}

// Advancing 1.9 s stays under the limit. The second command adds no alert of its own. The further
// 0.2 s (2.1 s in total) produces exactly one alert, and no screenshot is ever requested.
TEST_F(ControllerTest, HeldKeysEndTheSessionAfterTwoSeconds) {
  make();
  modifiers = 0x100000;
  controller->capture();
  clock.advance(1.9);
  EXPECT_TRUE(presenter.alerts().empty());
  controller->capture();  // a second command during a pending session does nothing
  clock.advance(0.2);
  ASSERT_EQ(presenter.alerts().size(), 1u);
  EXPECT_EQ(presenter.alerts()[0].message, QStringLiteral("截图未完成"));
  EXPECT_EQ(lastAlert(), QStringLiteral("请松开快捷键后再试一次。"));
  EXPECT_EQ(presenter.alerts()[0].buttons, QStringList{QStringLiteral("知道了")});
  EXPECT_FALSE(controller->busy());
  EXPECT_EQ(capture.screenshotRequests(), 0);
}

// With permission denied, the first command only requests access, with no alert and no session.
// Each later command shows the three-button help alert. Answer 0 opens the capture's settings
// address and answer 1 opens a file URL. The request count stays at 1 across all three commands.
TEST_F(ControllerTest, PermissionIsAskedOnceThenHelpIsShown) {
  FakeDesktop d = desktopOf(kTwoDisplays);
  d.permission = FakeDesktop::Permission::Denied;
  capture.replace(d);
  make();
  controller->capture();
  EXPECT_TRUE(presenter.alerts().empty());
  EXPECT_FALSE(controller->busy());
  presenter.queueAlertAnswer(0);
  controller->capture();
  ASSERT_EQ(presenter.alerts().size(), 1u);
  EXPECT_EQ(presenter.alerts()[0].message, QStringLiteral("屏幕录制权限尚未生效"));
  EXPECT_EQ(presenter.alerts()[0].buttons.size(), 3);
  EXPECT_EQ(desktop.openedUrls(), QStringList{capture.permissionSettingsAddress()});
  presenter.queueAlertAnswer(1);
  controller->capture();
  EXPECT_TRUE(desktop.openedUrls().back().startsWith(QStringLiteral("file://")));
  EXPECT_EQ(capture.permissionRequests(), 1);

  // Denied, then granted by the request: the capture goes on.
  d.permission = FakeDesktop::Permission::DeniedThenGranted;
  // A second capture and controller share the clock and context. Permission is granted by the
  // request, so the session continues and is busy at once.
  FakeScreenCapture granting(d, clock);
  QSCaptureController second(context, granting);
  second.capture();
  EXPECT_TRUE(second.busy());
}

// After latency.reset(), screenshots never arrive: two requests are made, one per display. The
// watchdog stays silent at 14.9 s and fires once 15.1 s have passed.
TEST_F(ControllerTest, TheWatchdogADisplayChangeAndAMissingDisplayFailTheSession) {
  FakeDesktop never = desktopOf(kTwoDisplays);
  never.latency.reset();
  capture.replace(never);
  make();
  controller->capture();
  settle([&] { return capture.screenshotRequests() == 2; });
  clock.advance(14.9);
  EXPECT_TRUE(presenter.alerts().empty());
  clock.advance(0.2);
  EXPECT_EQ(lastAlert(), QStringLiteral("读取屏幕超时，请重新截图。"));

  capture.replace(desktopOf(kTwoDisplays));
  controller->capture();
  ASSERT_TRUE(settle([&] { return !controller->overlays().empty(); }));
  // Replacing the desktop while the overlays are shown counts as a display change. It closes every
  // overlay and reports the change.
  capture.replace(desktopOf(kTwoDisplays));
  EXPECT_EQ(lastAlert(), QStringLiteral("显示器配置已变化，请重新截图。"));
  EXPECT_TRUE(controller->overlays().empty());

  FakeDesktop missing = desktopOf(kTwoDisplays);
  missing.displays[1].capturable = false;
  capture.replace(missing);
  controller->capture();
  settle([&] { return !controller->busy(); });
  EXPECT_EQ(lastAlert(), QStringLiteral("显示器已断开或暂时无法采集，请重新截图。"));

  // At scale 2 this display is 32768×2442 pixels. The controller refuses it before requesting any
  // screenshot, so the request count is unchanged.
  FakeDesktop huge = desktopOf(R"({"displays": [{"id": 1, "frame": [0, 0, 16384, 1221], "scale": 2}]})");
  capture.replace(huge);
  int requests = capture.screenshotRequests();
  controller->capture();
  settle([&] { return !controller->busy(); });
  EXPECT_EQ(lastAlert(), QStringLiteral("屏幕尺寸无法处理，请调整显示器分辨率后重试。"));
  EXPECT_EQ(capture.screenshotRequests(), requests);

  // With no displays, the alert appears synchronously, without a settle.
  capture.replace(desktopOf(R"({"displays": []})"));
  controller->capture();
  EXPECT_EQ(lastAlert(), QStringLiteral("没有可用的显示器。"));
}

// A file written from only these header bytes is refused with the image-editor error domain and
// message.
TEST_F(ControllerTest, ImagesOpenInOneNormalEditor) {
  make();
  QString big = dir.path() + QStringLiteral("/big.png");
  QFile f(big);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  QByteArray header("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x80\x00\x00\x00\x09\x8a\x08\x06\x00\x00\x00", 29);
  f.write(header);
  f.close();
  QSError error;
  EXPECT_FALSE(controller->showEditorForPNGFile(big, &error));
  EXPECT_EQ(error.message, QStringLiteral("截图无法读取，或图片尺寸过大。"));
  EXPECT_EQ(error.domain, QStringLiteral("dev.quobisnap.image-editor"));

  QImage image(100, 80, QImage::Format_RGB32);
  image.fill(Qt::blue);
  QString ok = dir.path() + QStringLiteral("/ok.png");
  ASSERT_TRUE(image.save(ok));
  ASSERT_TRUE(controller->showEditorForPNGFile(ok, &error));
  ASSERT_TRUE(controller->editor());
  EXPECT_EQ(controller->editor()->window()->windowTitle(), QStringLiteral("Quobi Snap · 标注截图"));
  // Another file while it is open: the same editor, the file ignored.
  EXPECT_TRUE(controller->showEditorForPNGFile(big, &error));
  EXPECT_EQ(controller->editor()->image().size(), QSize(100, 80));
  // The capture command brings it forward instead of capturing.
  controller->capture();
  EXPECT_EQ(capture.screenshotRequests(), 0);
  controller->editor()->cancel();
  EXPECT_FALSE(controller->busy());
}

// Creation succeeds 16 times and fails on the 17th with an explanatory message. Releasing one
// editor lets the next creation succeed.
TEST(QSImageEditorController, RefusedCreationsSayWhyAndLeaveNothingOpen) {
  QImage image(100, 80, QImage::Format_RGB32);
  image.fill(Qt::white);
  std::vector<std::unique_ptr<QSImageEditorController>> open;
  QSError error;
  for (int i = 0; i < 16; ++i) {
    auto editor = QSImageEditorController::createFromImage(image, &error);
    if (!editor) break;
    open.push_back(std::move(editor));
  }
  ASSERT_EQ(open.size(), 16u);
  EXPECT_FALSE(QSImageEditorController::createFromImage(image, &error));
  EXPECT_EQ(error.message, QStringLiteral("无法创建标注样式，请关闭其他编辑窗口后重试。"));
  open.pop_back();
  auto again = QSImageEditorController::createFromImage(image, &error);
  ASSERT_TRUE(again);
  open.clear();  // the first region opens a session of its own before it closes the old one

  // Regions are made whole, cut at the image, and the same region twice changes nothing.
  ASSERT_TRUE(again->setCaptureRegion(QRectF(10.4, 10.6, 20.2, 20.2)));
  const Json *viewport = again->document().find(u"viewport");
  ASSERT_TRUE(viewport);
  EXPECT_EQ(*viewport, *parseJson(QStringLiteral(R"({"x": 10, "y": 10, "width": 21, "height": 21})"))) << toText(*viewport).toStdString();
  double revision = again->document().find(u"revision")->as_number();
  EXPECT_TRUE(again->setCaptureRegion(QRectF(10, 10, 21, 21)));
  EXPECT_EQ(again->document().find(u"revision")->as_number(), revision);
  EXPECT_TRUE(again->setCaptureRegion(QRectF(80, 20, 50, 50)));
  EXPECT_EQ(*again->document().find(u"viewport"), *parseJson(QStringLiteral(R"({"x": 80, "y": 20, "width": 20, "height": 50})")));

  // Closing calls the plug-in context first, then onClose once.
  QStringList order;
  again->onPluginContextClosed = [&](const QString &) { order << QStringLiteral("context"); };
  again->onClose = [&] { order << QStringLiteral("close"); };
  // The second cancel adds nothing. The plug-in context is called before onClose, each exactly
  // once, and imageSession reads 0 afterwards.
  again->cancel();
  again->cancel();
  EXPECT_EQ(order, (QStringList{QStringLiteral("context"), QStringLiteral("close")}));
  EXPECT_EQ(again->imageSession(), 0);
}
