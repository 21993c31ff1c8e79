// The recording controller on a fake desktop, a manual clock, a scripted presenter and a
// scripted recording stream whose callbacks the tests fire in any order.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QRegularExpression>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include "native/app/QSCoreText.h"
#include "native/recording/QSRecordingController.h"
#include "native/recording/QSRecordingCountdownView.h"
#include "native/recording/QSRecordingDrafts.h"
#include "native/recording/QSRecordingSelectionView.h"
#include "native/video_editor/QSVideoEditor.h"
#include "platform/clock.h"
#include "platform/defaults_suite.h"
#include "platform/desktop.h"
#include "platform/fake_screen_capture.h"
#include "platform/hot_keys.h"
#include "platform/media/testing/media_fixtures.h"
#include "platform/notification_center.h"
#include "platform/platform.h"
#include "platform/presenter.h"
#include "platform/process_facts.h"

using namespace qs::platform;

namespace {

// A RecordingStream that stores its completions instead of running them, so each test decides when
// start and stop finish and in what order relative to the output callbacks.
struct ScriptedStream final : RecordingStream {
  RecordingFilter filter;
  RecordingSettings settings;
  QString output;
  // When set, addOutput copies this error out and returns false, and output stays empty.
  std::optional<Error> refuseOutput;
  // Only the latest start completion is kept. A test calls it directly, with nullopt for success
  // or an Error for failure.
  Completion startDone;
  // Every stop completion waits here in call order until acknowledgeStops, so tests can inspect
  // the controller while a stop is outstanding.
  std::vector<Completion> stops;
  bool addOutput(const QString &path, Error *error) override {
    if (refuseOutput) {
      *error = *refuseOutput;
      return false;
    }
    output = path;
    return true;
  }
  void start(Completion done) override { startDone = std::move(done); }
  void stop(Completion done) override { stops.push_back(std::move(done)); }
  // Finishes every pending stop.
  void acknowledgeStops(std::optional<Error> error = std::nullopt) {
    // Swapping into a local first means a completion that calls stop again adds to a fresh list
    // rather than the one being walked. Such a stop stays pending until the next acknowledge.
    std::vector<Completion> pending;
    pending.swap(stops);
    for (Completion &c : pending)
      if (c) c(error);
  }
};

// Hands out ScriptedStreams and keeps each one, so a test reaches the stream the controller made
// through streams.back(). refuseOutput is copied into a stream when it is created, so changing it
// later affects only later streams.
struct ScriptedRecorder final : ScreenRecorder {
  std::vector<std::shared_ptr<ScriptedStream>> streams;
  std::optional<Error> refuseOutput;
  // WindowsAndSilentRecordings sets this to "none" and then expects capturesAudio to be false.
  QString audio = QStringLiteral("tone");
  std::shared_ptr<RecordingStream> makeStream(const RecordingFilter &filter, const RecordingSettings &settings) override {
    auto s = std::make_shared<ScriptedStream>();
    s->filter = filter;
    s->settings = settings;
    s->refuseOutput = refuseOutput;
    streams.push_back(s);
    return s;
  }
  QString audioSource() const override { return audio; }
};

// A parse failure is reported as a nonfatal test failure carrying the parser's message. A default
// FakeDesktop is returned so the fixture can still be built.
FakeDesktop desktopOf(const char *json) {
  QString error;
  std::optional<FakeDesktop> d = FakeDesktop::parse(*parseJson(QString::fromUtf8(json)), &error);
  EXPECT_TRUE(d) << error.toStdString();
  return d.value_or(FakeDesktop());
}

// Display 1 is 400×300 points at scale 2; display 2 is 300×200 and lies to its right. Window 77 of
// the frontmost process 4242 sits on display 1. The tests lean on these numbers: the first view's
// backdrop is 400×300 × 2 = 800×600 pixels.
const char *kTwoDisplays = R"({"displays": [{"id": 1, "frame": [0, 0, 400, 300], "scale": 2, "background": "#102030"},
    {"id": 2, "frame": [400, 0, 300, 200], "background": "#405060"}],
    "windows": [{"id": 77, "pid": 4242, "frame": [10, 20, 100, 50], "fill": "#ff0000"}], "frontmost": 4242})";

void mouse(QWidget *w, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
  // Only press and release name the left button as the event's button. Moves report NoButton
  // there, while the buttons argument says whether a button is held.
  Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// The view sees a held-button move through the midpoint before the end point, then the release at
// the end.
void drag(QWidget *w, QPointF from, QPointF to) {
  mouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton);
  mouse(w, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
  mouse(w, QEvent::MouseMove, to, Qt::LeftButton);
  mouse(w, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

// Press and release at the same point with no move between them.
void click(QWidget *w, QPointF at) {
  mouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton);
  mouse(w, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

class RecordingTest : public ::testing::Test {
 protected:
  // The fixture's fields are built in declaration order, so dir, env, clock and platform exist
  // before capture. Pointer and modifiers are read through lambdas, so a test changes the fields
  // and the fake sees the new values on its next read. The controller is made last, once platform
  // points at the fake capture and the recorder.
  RecordingTest() : capture(desktopOf(kTwoDisplays), clock) {
    capture.pointerSource = [this] { return pointer; };
    capture.modifierSource = [this] { return modifiers; };
    platform.screenCapture = &capture;
    platform.screenRecorder = &recorder;
    controller = std::make_unique<QSRecordingController>(context);
    // Counts each state-change callback.
    controller->onStateChange = [this] { ++stateChanges; };
  }
  ~RecordingTest() override {
    // The controller goes first, while the fakes it uses are still alive; members are destroyed
    // only after this body runs. Flushing DeferredDelete then destroys any widgets queued with
    // deleteLater before the next test.
    controller.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  template <typename F>
  bool settle(F condition, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!condition() && t.elapsed() < ms) {
      clock.advance(0);
      QCoreApplication::processEvents();
      QThread::msleep(1);
    }
    return condition();
  }
  // Starts a recording and waits for the panels.
  std::vector<QSRecordingSelectionView *> select() {
    controller->startRecording();
    // A failed wait is only a nonfatal failure, and the current views, possibly none, are still
    // returned.
    EXPECT_TRUE(settle([&] { return controller->selecting() && !controller->selectionPreparing(); }));
    return controller->selectionViews();
  }
  // Selects 100 × 50 points on the first (scale 2) display, confirms, counts down and starts.
  ScriptedStream *startCapture() {
    // Returns nullptr when no panel appeared or no stream was made; callers ASSERT on it.
    std::vector<QSRecordingSelectionView *> views = select();
    if (views.empty()) return nullptr;
    // 150→250 by 100→150 is a 100×50-point region on display 1, which at scale 2 is 200×100
    // pixels.
    drag(views[0], QPointF(150, 100), QPointF(250, 150));
    views[0]->confirm();
    // 3.6 s covers the 3 s countdown and the short delay before the stream is made. The first test
    // sees no stream at 3.05 s and one at 3.3 s.
    clock.advance(3.6);
    return recorder.streams.empty() ? nullptr : recorder.streams.back().get();
  }
  // Subfolder names only. A missing drafts directory gives an empty list.
  QStringList drafts() const { return QDir(controller->draftsDirectory()).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }
  // The informative text of the newest alert, or an empty string if there is none.
  QString lastAlert() const { return presenter.alerts().empty() ? QString() : presenter.alerts().back().informative; }
  void putSource(const QString &draft) {
    // In a void helper, a failing ASSERT returns from the helper only, not from the calling test.
    ASSERT_TRUE(QFile::copy(QString::fromStdString(qs::platform::media::testing::patternFiles().source),
                            draft + QStringLiteral("/source.mp4")));
  }

  // dir is declared first, so its path exists before env and defaults use it, and it is removed
  // last.
  QTemporaryDir dir;
  // Both variables point into the temporary directory, so paths derived from them fall inside it.
  Environment env{QHash<QString, QString>{{QStringLiteral("XDG_DATA_HOME"), dir.path() + QStringLiteral("/data")},
                                          {QStringLiteral("HOME"), dir.path()}}};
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
  ScriptedRecorder recorder;
  // A nonzero modifiers value keeps the controller waiting for keys to be released (see
  // SelectionFailuresTearDownWithOneAlert).
  QPointF pointer{100, 50};
  uint32_t modifiers = 0;
  int stateChanges = 0;
  std::unique_ptr<QSRecordingController> controller;
};

}  // namespace

// The whole happy path: selection, confirmation, a three-second countdown, a delayed stream start,
// recording, stop, and the editor opening on the draft.
TEST_F(RecordingTest, ARecordingRunsFromTheSelectionToTheOpenEditor) {
  std::vector<QSRecordingSelectionView *> views = select();
  EXPECT_EQ(controller->statusText(), QStringLiteral("拖拽框选或单击窗口，回车开始录制"));
  EXPECT_EQ(controller->stopActionTitle(), QStringLiteral("取消录屏"));
  EXPECT_TRUE(controller->captureInProgress());
  ASSERT_EQ(views.size(), 2u);
  controller->startRecording();  // busy: a beep, nothing else
  EXPECT_EQ(desktop.beeps(), 1);
  EXPECT_EQ(controller->selectionViews().size(), 2u);
  // 400×300 points at scale 2.
  EXPECT_EQ(views[0]->backdrop.size(), QSize(800, 600));
  // Window 77 lies on display 1, so that panel lists it.
  ASSERT_EQ(views[0]->windowCandidates().size(), 1u);

  // A drag on the second display clears nothing there yet; one on the first clears the second.
  drag(views[1], QPointF(10, 10), QPointF(60, 60));
  EXPECT_TRUE(views[1]->selected());
  drag(views[0], QPointF(150, 100), QPointF(250, 150));
  EXPECT_FALSE(views[1]->selected());
  ASSERT_TRUE(views[0]->selected());
  // The selection is in points; the plan checked below is in pixels, 100 × 2 = 200 and 50 × 2 =
  // 100.
  EXPECT_EQ(views[0]->selection(), QRectF(150, 100, 100, 50));
  EXPECT_FALSE(views[0]->selectedWindowId());
  views[0]->confirm();

  ASSERT_TRUE(controller->capturePlan());
  EXPECT_TRUE(member(*controller->capturePlan(), u"ok")->as_bool());
  EXPECT_EQ(member(*controller->capturePlan(), u"width")->as_number(), 200);
  EXPECT_EQ(member(*controller->capturePlan(), u"height")->as_number(), 100);
  EXPECT_TRUE(controller->countingDown());
  ASSERT_TRUE(controller->countdownView());
  EXPECT_EQ(controller->countdownView()->text(), QStringLiteral("3"));
  // A 240×208 panel on a 400×300 display: (400 − 240) / 2 = 80 and (300 − 208) / 2 = 46.
  EXPECT_EQ(controller->countdownPanel()->geometry(), QRect(80, 46, 240, 208));  // centred on the first display
  EXPECT_EQ(controller->statusItemTitle(), QStringLiteral(" 3…"));
  EXPECT_EQ(controller->statusText(), QStringLiteral("3 秒后开始录屏"));
  clock.advance(1.05);
  EXPECT_EQ(controller->statusItemTitle(), QStringLiteral(" 2…"));
  // 3.05 s in total: the countdown is over, its panel is gone, and the controller is starting.
  clock.advance(2.0);
  EXPECT_TRUE(controller->starting());
  EXPECT_FALSE(controller->countdownView());
  EXPECT_EQ(controller->statusItemTitle(), QStringLiteral(" 准备…"));
  EXPECT_TRUE(recorder.streams.empty());  // 0.2 s later
  // 3.3 s in total, past the delay, so the stream now exists.
  clock.advance(0.25);
  ASSERT_EQ(recorder.streams.size(), 1u);
  ScriptedStream *s = recorder.streams[0].get();
  EXPECT_EQ(s->settings.width, 200);
  EXPECT_EQ(s->settings.height, 100);
  EXPECT_EQ(s->settings.framesPerSecond, 30);
  EXPECT_EQ(s->settings.sourceRect, QRectF(150, 100, 100, 50));
  EXPECT_TRUE(s->settings.capturesAudio);
  EXPECT_EQ(s->settings.streamName, QStringLiteral("Quobi Snap 录屏"));
  EXPECT_FALSE(s->filter.windowId);
  QStringList names = drafts();
  ASSERT_EQ(names.size(), 1);
  // The draft folder is named like an uppercase UUID.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")).match(names[0]).hasMatch());
  EXPECT_EQ(s->output, controller->draft() + QStringLiteral("/source.mp4"));

  s->startDone(std::nullopt);
  // The source file is placed before onOutputStarted so the draft holds real media the editor can
  // open.
  putSource(controller->draft());
  s->onOutputStarted();
  EXPECT_TRUE(controller->recording());
  EXPECT_EQ(controller->statusText(), QStringLiteral("录制中 00:00 · 含系统声音"));
  controller->startRecording();  // the recording takes the system's sound: no beep now
  EXPECT_EQ(desktop.beeps(), 1);
  // Two seconds on the manual clock show as 00:02 in the status title.
  clock.advance(2.0);
  EXPECT_EQ(controller->statusItemTitle(), QStringLiteral(" ● 00:02"));
  EXPECT_EQ(controller->stopActionTitle(), QStringLiteral("停止录屏并编辑"));

  std::optional<QSError> answer;
  // The answer arrives synchronously, which the ASSERT right after the call depends on.
  controller->requestTermination([&](std::optional<QSError> e) { answer = e; });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->message, QStringLiteral("请先结束录屏。"));

  controller->stopRecording();
  EXPECT_TRUE(controller->stopping());
  EXPECT_EQ(controller->statusText(), QStringLiteral("正在保存录屏，请稍候…"));
  EXPECT_EQ(controller->stopActionTitle(), QStringLiteral("正在结束录屏…"));
  // The draft path is read before the stop completes, to compare with the editor's directory
  // later.
  QString draft = controller->draft();
  // Acknowledging the stop alone does not finish it; the controller also waits for the file to
  // end.
  s->acknowledgeStops();
  QCoreApplication::processEvents();
  EXPECT_TRUE(controller->stopping());  // the file is not complete yet
  s->onOutputFinished();
  EXPECT_FALSE(controller->captureInProgress());
  ASSERT_TRUE(controller->editor());
  EXPECT_EQ(controller->editor()->directory(), draft);
  EXPECT_EQ(controller->statusText(), QStringLiteral("正在编辑录屏"));
  EXPECT_TRUE(presenter.alerts().empty());
  // While the editor is open a new recording brings it forward instead.
  controller->startRecording();
  EXPECT_FALSE(controller->captureInProgress());
  // Thirty seconds is past the 15 s start bound and the 20 s saving bound, and still no alert
  // appears.
  clock.advance(30);
  EXPECT_TRUE(presenter.alerts().empty());
}

// Five cancel paths in turn. Each ends the capture with no alert, and the last one checks that the
// draft is removed only after both the stop and the file end.
TEST_F(RecordingTest, CancelsEndWithoutAlertOrDraft) {
  // Escape on a panel.
  std::vector<QSRecordingSelectionView *> views = select();
  ASSERT_FALSE(views.empty());
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(views[0], &escape);
  EXPECT_FALSE(controller->captureInProgress());
  EXPECT_EQ(controller->statusText(), QStringLiteral("Quobi Snap"));
  EXPECT_TRUE(controller->selectionViews().empty());

  // The countdown's button.
  views = select();
  drag(views[0], QPointF(10, 10), QPointF(100, 100));
  views[0]->confirm();
  ASSERT_TRUE(controller->countdownView());
  controller->countdownView()->actionButton()->click();
  EXPECT_FALSE(controller->captureInProgress());

  // A display change while counting down.
  views = select();
  drag(views[0], QPointF(10, 10), QPointF(100, 100));
  views[0]->confirm();
  controller->screenParametersChanged();
  EXPECT_FALSE(controller->captureInProgress());

  // Stop in the 0.2 s between the countdown and the capture.
  views = select();
  drag(views[0], QPointF(10, 10), QPointF(100, 100));
  views[0]->confirm();
  // 3.05 s puts the controller in the gap between the countdown and making the stream.
  clock.advance(3.05);
  ASSERT_TRUE(controller->starting());
  controller->stopRecording();
  EXPECT_FALSE(controller->captureInProgress());
  // A further second still makes no stream, so the stop also cancelled the pending start.
  clock.advance(1);
  EXPECT_TRUE(recorder.streams.empty());

  // Stop while the capture starts: the draft goes once the stream stopped and the file ended.
  ScriptedStream *s = startCapture();
  ASSERT_TRUE(s);
  controller->stopRecording();
  s->startDone(std::nullopt);
  // By now at least one stop is pending on the stream.
  ASSERT_FALSE(s->stops.empty());
  s->acknowledgeStops();
  QCoreApplication::processEvents();
  // The stop is acknowledged, but the draft remains until the file ends.
  EXPECT_EQ(drafts().size(), 1);
  s->onOutputFinished();
  EXPECT_FALSE(controller->captureInProgress());
  EXPECT_TRUE(drafts().isEmpty());
  EXPECT_FALSE(controller->editor());
  EXPECT_TRUE(presenter.alerts().empty());
}

TEST_F(RecordingTest, SelectionFailuresTearDownWithOneAlert) {
  // Keys held past the 40 polls.
  modifiers = 0x20000;
  controller->startRecording();
  clock.advance(1.9);
  EXPECT_TRUE(presenter.alerts().empty());
  clock.advance(0.2);
  ASSERT_EQ(presenter.alerts().size(), 1u);
  EXPECT_EQ(presenter.alerts()[0].message, QStringLiteral("录屏未能完成"));
  EXPECT_EQ(lastAlert(), QStringLiteral("请松开快捷键后再试一次。"));
  EXPECT_FALSE(controller->captureInProgress());
  modifiers = 0;

  // Sizes: 16,385 points at scale 2 are refused before the core is asked; 16,384 pass.
  struct Case {
    QRectF rect;
    bool accepted;
  };
  // 16,384 points at scale 2 is 32,768 pixels and passes; 16,385 points is 32,770 and is refused.
  for (Case c : {Case{QRectF(0, 0, 16385, 10), false}, Case{QRectF(0, 0, 16384, 10), true}}) {
    std::vector<QSRecordingSelectionView *> views = select();
    ASSERT_FALSE(views.empty());
    // Calls the confirm callback directly, with no window, audio on and the case's rectangle,
    // skipping mouse input.
    views[0]->onConfirm(std::nullopt, true, c.rect);
    EXPECT_EQ(controller->countingDown(), c.accepted);
    if (c.accepted)
      controller->stopRecording();
    else
      EXPECT_EQ(lastAlert(), QStringLiteral("所选内容没有可录制的画面，请重新选择。"));
  }

  // A late snapshot after Escape changes nothing; a display that never answers hits the watchdog.
  FakeDesktop slow = desktopOf(kTwoDisplays);
  slow.latency = std::nullopt;
  capture.replace(slow);
  size_t alerts = presenter.alerts().size();
  controller->startRecording();
  // Still selecting at 14.9 s; the alert comes by 15.1 s.
  clock.advance(14.9);
  EXPECT_TRUE(controller->selecting());
  clock.advance(0.2);
  ASSERT_EQ(presenter.alerts().size(), alerts + 1);
  EXPECT_EQ(lastAlert(), QStringLiteral("读取屏幕超时，请重新录屏。"));
  EXPECT_FALSE(controller->captureInProgress());
  // No recording began, so no draft folder was made.
  EXPECT_TRUE(drafts().isEmpty());
}

TEST_F(RecordingTest, CaptureFailuresKeepOnlyDraftsWithASource) {
  // No output start within 15 s: the draft without a source goes.
  ScriptedStream *s = startCapture();
  ASSERT_TRUE(s);
  s->startDone(std::nullopt);
  // 15.1 s after the start completed with no output start, the controller asks for exactly one
  // stop.
  clock.advance(15.1);
  ASSERT_EQ(s->stops.size(), 1u);
  s->acknowledgeStops();
  QCoreApplication::processEvents();
  s->onOutputFinished();
  EXPECT_EQ(lastAlert(), QStringLiteral("录屏启动超时。请检查屏幕录制权限，然后重试。"));
  EXPECT_FALSE(controller->captureInProgress());
  EXPECT_TRUE(drafts().isEmpty());

  // A refused screen read at start shows the permission text at once.
  s = startCapture();
  ASSERT_TRUE(s);
  // A user-declined start shows the permission text at once, with no stop to acknowledge first.
  s->startDone(Error{kScreenStreamErrorDomain, kStreamUserDeclinedCode, QStringLiteral("declined")});
  EXPECT_TRUE(lastAlert().startsWith(QStringLiteral("未获得屏幕录制权限。")));
  EXPECT_FALSE(controller->captureInProgress());
  EXPECT_TRUE(drafts().isEmpty());

  // A write failure after the source began: the first error wins, the draft stays.
  s = startCapture();
  ASSERT_TRUE(s);
  s->startDone(std::nullopt);
  putSource(controller->draft());
  s->onOutputStarted();
  size_t alerts = presenter.alerts().size();
  s->onOutputFailed(Error{kScreenStreamErrorDomain, 1, QStringLiteral("录屏文件写入失败：磁盘已满")});
  // A second error follows the first; the capture is already over.
  s->onStopped(Error{kScreenStreamErrorDomain, 1, QStringLiteral("second")});
  EXPECT_FALSE(controller->captureInProgress());
  s->acknowledgeStops();
  QCoreApplication::processEvents();
  // The single new alert, counted after the stop is acknowledged, carries the first error's text.
  ASSERT_EQ(presenter.alerts().size(), alerts + 1);
  EXPECT_EQ(lastAlert(), QStringLiteral("录屏文件写入失败：磁盘已满"));
  // The draft is kept because it holds a source.
  EXPECT_EQ(drafts().size(), 1);

  // The draft folder cannot be made: a plain file stands where it should be.
  QDir(controller->draftsDirectory()).removeRecursively();
  QFile blocker(controller->draftsDirectory());
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  size_t streams = recorder.streams.size();
  std::vector<QSRecordingSelectionView *> views = select();
  drag(views[0], QPointF(10, 10), QPointF(100, 100));
  views[0]->confirm();
  clock.advance(3.6);
  // No stream was made for this attempt.
  EXPECT_EQ(recorder.streams.size(), streams);
  EXPECT_TRUE(lastAlert().startsWith(QStringLiteral("无法创建录屏草稿目录"))) << lastAlert().toStdString();
  EXPECT_FALSE(controller->captureInProgress());
}

TEST_F(RecordingTest, StoppedStreamsAndUnendingStopsAreBounded) {
  // The window went away: the recording ends normally and opens.
  ScriptedStream *s = startCapture();
  ASSERT_TRUE(s);
  s->startDone(std::nullopt);
  putSource(controller->draft());
  s->onOutputStarted();
  // A stop by the source is treated as a normal end: the controller goes to stopping, and the file
  // end opens the editor.
  s->onStopped(Error{kScreenStreamErrorDomain, kStreamStoppedBySourceCode, QStringLiteral("gone")});
  EXPECT_TRUE(controller->stopping());
  s->onOutputFinished();
  EXPECT_FALSE(controller->captureInProgress());
  ASSERT_TRUE(controller->editor());
  controller->editor()->windowShouldClose();
  QCoreApplication::processEvents();
  // Closing the editor may finish through posted events, so the test waits until the controller is
  // no longer busy.
  ASSERT_TRUE(settle([&] { return !controller->busy(); }));

  // A stop that is never acknowledged: after 20 s the saving timeout, the draft stays.
  s = startCapture();
  ASSERT_TRUE(s);
  s->startDone(std::nullopt);
  putSource(controller->draft());
  s->onOutputStarted();
  controller->stopRecording();
  // Still stopping at 19.9 s; the saving timeout has fired by 20.1 s.
  clock.advance(19.9);
  EXPECT_TRUE(controller->stopping());
  clock.advance(0.2);
  EXPECT_FALSE(controller->captureInProgress());
  EXPECT_EQ(lastAlert(), QStringLiteral("录屏保存超时，已有文件保留在草稿目录。请稍后尝试继续编辑。"));
  // The first part's draft and this one both hold a source, so both stay.
  EXPECT_EQ(drafts().size(), 2);

  // A pending failure whose stream never stops: the same bound, the first error's text.
  s = startCapture();
  ASSERT_TRUE(s);
  s->startDone(std::nullopt);
  // No source is put in this draft.
  s->onOutputStarted();
  size_t alerts = presenter.alerts().size();
  s->onOutputFailed(Error{kScreenStreamErrorDomain, 1, QStringLiteral("录屏文件写入失败")});
  clock.advance(19.9);
  // The failure alone does not end the capture while the stream has not stopped.
  EXPECT_TRUE(controller->captureInProgress());
  clock.advance(0.2);
  EXPECT_FALSE(controller->captureInProgress());
  ASSERT_EQ(presenter.alerts().size(), alerts + 1);
  EXPECT_EQ(lastAlert(), QStringLiteral("录屏文件写入失败"));
  // Late callbacks of that stream change nothing.
  s->acknowledgeStops();
  s->onOutputFinished();
  QCoreApplication::processEvents();
  EXPECT_EQ(presenter.alerts().size(), alerts + 1);
}

TEST_F(RecordingTest, WindowsAndSilentRecordings) {
  // A click on the window candidate records that window alone, without a region.
  recorder.audio = QStringLiteral("none");
  std::vector<QSRecordingSelectionView *> views = select();
  ASSERT_FALSE(views.empty());
  // (30, 30) lies inside window 77, which spans (10, 20) to (110, 70).
  mouse(views[0], QEvent::MouseMove, QPointF(30, 30), Qt::NoButton);
  click(views[0], QPointF(30, 30));
  EXPECT_EQ(views[0]->selectedWindowId(), std::optional<quint64>(77));
  // The selection becomes the window's frame in points.
  EXPECT_EQ(views[0]->selection(), QRectF(10, 20, 100, 50));
  // Keypad Enter confirms the same way the first test's confirm call does.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier);
  QApplication::sendEvent(views[0], &enter);
  // No system-audio source: video only, and the texts say so.
  EXPECT_FALSE(controller->captureAudio());
  // The window is 100 points wide × scale 2.
  EXPECT_EQ(member(*controller->capturePlan(), u"width")->as_number(), 200);
  clock.advance(3.6);
  ASSERT_EQ(recorder.streams.size(), 1u);
  ScriptedStream *s = recorder.streams[0].get();
  EXPECT_EQ(s->filter.windowId, std::optional<uint64_t>(77));
  // A window capture is identified by the filter's window id and leaves the source rectangle
  // empty.
  EXPECT_TRUE(s->settings.sourceRect.isEmpty());
  EXPECT_FALSE(s->settings.capturesAudio);
  s->startDone(std::nullopt);
  s->onOutputStarted();
  EXPECT_EQ(controller->statusText(), QStringLiteral("录制中 00:00 · 无声"));
  controller->stopRecording();
  s->acknowledgeStops();
  s->onOutputFinished();
  QCoreApplication::processEvents();
  // No source was put in the draft, so the editor cannot open it and an alert is shown.
  EXPECT_EQ(presenter.alerts().back().message, QStringLiteral("无法打开录屏"));  // no source was written
}

// A standalone 800×600 view with one window candidate, id 5, covering (100, 100) to (300, 200),
// and no controller.
TEST(QSRecordingSelectionView, BarPlacementClicksAndTheAudioSwitch) {
  QSRecordingSelectionView view(QRectF(0, 0, 800, 600));
  view.setWindowCandidates({QSWindowCandidate{5, QRectF(100, 100, 200, 100)}});
  int begins = 0, cancels = 0, confirms = 0;
  view.onBeginSelection = [&] { ++begins; };
  view.onCancel = [&] { ++cancels; };
  view.onConfirm = [&](std::optional<quint64>, bool, QRectF) { ++confirms; };
  view.confirm();  // nothing selected yet
  EXPECT_EQ(confirms, 0);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&view, &escape);
  EXPECT_EQ(cancels, 1);

  // A 2-point move is a click: the desktop where no window lies selects the whole display.
  mouse(&view, QEvent::MouseMove, QPointF(500, 500), Qt::NoButton);
  // (500, 500) lies outside the candidate, and the move to (502, 500) is small enough to count as
  // a click.
  mouse(&view, QEvent::MouseButtonPress, QPointF(500, 500), Qt::LeftButton);
  mouse(&view, QEvent::MouseMove, QPointF(502, 500), Qt::LeftButton);
  mouse(&view, QEvent::MouseButtonRelease, QPointF(502, 500), Qt::NoButton);
  EXPECT_EQ(view.selection(), QRectF(0, 0, 800, 600));
  EXPECT_FALSE(view.selectedWindowId());
  ASSERT_TRUE(view.controlBarFrame());
  // x = 800 − 6 − 180 = 614; y = 548 leaves 8 points below the 44-point-high bar.
  EXPECT_EQ(*view.controlBarFrame(), QRectF(614, 548, 180, 44));  // inside the bottom, 6 from the right

  // A drag that starts on a window is a region; a selection near the bottom keeps the bar inside.
  drag(&view, QPointF(120, 500), QPointF(420, 580));
  EXPECT_EQ(view.selection(), QRectF(120, 500, 300, 80));
  EXPECT_FALSE(view.selectedWindowId());
  EXPECT_EQ(*view.controlBarFrame(), QRectF(240, 528, 180, 44));
  drag(&view, QPointF(100, 100), QPointF(200, 200));
  // There is room below: y = 200 + 8 = 208, and x = 200 − 180 = 20.
  EXPECT_EQ(*view.controlBarFrame(), QRectF(20, 208, 180, 44));  // below it
  // The border moves it; a press inside starts a new region.
  drag(&view, QPointF(100, 120), QPointF(130, 120));
  EXPECT_EQ(view.selection(), QRectF(130, 100, 100, 100));
  // (180, 150) is inside the moved selection, and the drag there starts a new 10×10 region.
  drag(&view, QPointF(180, 150), QPointF(190, 160));
  EXPECT_EQ(view.selection(), QRectF(180, 150, 10, 10));
  // One begin per press sequence: the click, three drags, and the border move.
  EXPECT_EQ(begins, 5);

  EXPECT_TRUE(view.includesAudio());
  EXPECT_EQ(view.audioButton()->accessibleDescription(), QStringLiteral("开"));
  view.audioButton()->click();
  EXPECT_FALSE(view.includesAudio());
  EXPECT_EQ(view.audioButton()->toolTip(), QStringLiteral("录制系统声音：已关闭，点击开启"));
  EXPECT_EQ(view.audioButton()->accessibleDescription(), QStringLiteral("关"));
  // A selection exists, so the record button confirms exactly once.
  view.recordButton()->click();
  EXPECT_EQ(confirms, 1);
}

TEST_F(RecordingTest, RecoveryOpensTheNewestDraftThatOpensAndTouchesNothingElse) {
  // No drafts folder at all.
  controller->resumeLastDraft();
  ASSERT_EQ(presenter.alerts().size(), 1u);
  EXPECT_EQ(presenter.alerts()[0].message, QStringLiteral("没有可恢复的录屏"));
  EXPECT_EQ(lastAlert(), QStringLiteral("结束录屏后可以编辑；关闭编辑器会保留草稿。"));

  QString root = controller->draftsDirectory();
  // Times are set after putSource, since copying a file in changes the folder's own times.
  // utimensat sets both access and modification time to age seconds ago.
  auto make = [&](const QString &name, bool source, qint64 age) {
    QString path = root + QLatin1Char('/') + name;
    QDir().mkpath(path);
    if (source) putSource(path);
    QDateTime when = QDateTime::currentDateTime().addSecs(-age);
    std::string p = path.toStdString();
    struct timespec times[2] = {{when.toSecsSinceEpoch(), 0}, {when.toSecsSinceEpoch(), 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    return path;
  };
  QString older = make(QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001"), true, 300);
  // This draft is newer but has no source file, so it is not a candidate.
  make(QStringLiteral("AAAAAAAA-0000-0000-0000-000000000002"), false, 10);  // newer, no source
  make(QStringLiteral(".hidden"), true, 1);
  // Holds a source.mp4 that is not media; it is still listed as a candidate.
  QString broken = make(QStringLiteral("AAAAAAAA-0000-0000-0000-000000000003"), false, 100);
  QFile junk(broken + QStringLiteral("/source.mp4"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not a movie");
  junk.close();
  QFile plain(root + QStringLiteral("/AAAAAAAA-0000-0000-0000-000000000004"));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  // The link points at a real draft, yet it is not among the candidates found below.
  ASSERT_EQ(::symlink(older.toLocal8Bit().constData(), (root + QStringLiteral("/AAAAAAAA-0000-0000-0000-000000000005")).toLocal8Bit().constData()), 0);

  QSError error;
  std::optional<std::vector<QSDraftCandidate>> found = QSRecoverableDrafts(root, &error);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 2u);
  // Newest first: the broken draft, 100 s old, comes before the one 300 s old. Only folders with a
  // source file are counted; the hidden folder, the plain file and the link are left out.
  EXPECT_EQ((*found)[0].directory, broken);
  EXPECT_EQ((*found)[1].directory, older);

  // The broken draft is tried first. The editor ends up on older, and the broken folder is left
  // exactly as it was.
  controller->resumeLastDraft();
  ASSERT_TRUE(controller->editor());
  EXPECT_EQ(controller->editor()->directory(), older);
  EXPECT_EQ(QDir(broken).entryList(QDir::Files), QStringList{QStringLiteral("source.mp4")});
  controller->resumeLastDraft();  // brings the same editor forward
  EXPECT_EQ(controller->openedEditors().size(), 0u);  // no driver: nothing kept for a dump

  // A drafts "folder" that cannot be listed names the reason.
  QSError listing;
  // A file given as the root cannot be listed, so the call fails and the error names the reason.
  EXPECT_FALSE(QSRecoverableDrafts(older + QStringLiteral("/source.mp4"), &listing));
  EXPECT_TRUE(listing.message.contains(QStringLiteral("无法读取录屏草稿目录"))) << listing.message.toStdString();
}
