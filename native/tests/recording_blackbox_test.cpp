// Screen recording of the installed program on a 1920 × 1080 X server without a window manager:
// selection with the real pointer and keys (xdotool), the countdown, a recording of a region
// over another client's window checked with ffprobe and ffmpeg, cancels, held keys, recovery
// and a recording killed mid-way.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

#include "blackbox_support.h"

using namespace qs::platform;
// Not the whole namespace: this file's X check asks for ffprobe as well.
using blackbox::at;
using blackbox::hasProgram;
using blackbox::kTestInfo;
using blackbox::num;
using blackbox::PhasedCase;
using blackbox::rect;
using blackbox::text;
using blackbox::xdotool;

namespace {

// The X check also asks for ffprobe because every test probes the recorded file. When the check is
// false, each test skips instead of failing.
bool xAvailable() { return blackbox::xAvailable() && hasProgram(QStringLiteral("ffprobe")); }

// Starts the program, waits up to 60 seconds and returns only its standard output as UTF-8.
// Standard error is dropped, so a tool that fails or runs too long gives the caller an empty or
// partial string.
QString run(const QString &program, const QStringList &args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(60000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

// One run whose script goes through phases: phase n waits for "go<n>", runs its steps, dumps to
// "dump<n>.json" and marks "done<n>".
class RecordingCase : public PhasedCase {
 public:
  // Builds one JSON script from the phases. For example, phases {"A", ""} give go0-wait, A, dump0,
  // done0, then go1-wait, dump1, done1, then the end-wait and quit. The ", " separator goes only
  // before phase n > 0, and an empty phase adds no steps.
  RecordingCase(const QString &name, const QStringList &phases) : PhasedCase(name, kTestInfo, 60) {
    // The default audio source is a tone. The region test expects "tone" and an aac stream from
    // it, and the killed-recording test replaces this value.
    app_.setEnv(QStringLiteral("QUOBISNAP_RECORDING_AUDIO"), QStringLiteral("tone"));
    QString steps = QStringLiteral("[");
    for (int n = 0; n < phases.size(); ++n)
      steps += QStringLiteral(R"(%1{"waitFor": "@/go%2", "timeout": 60}, %3{"dump": "@/dump%2.json"}, {"mark": "@/done%2"})")
                   .arg(n ? QStringLiteral(", ") : QString())
                   .arg(n)
                   .arg(phases[n].isEmpty() ? QString() : phases[n] + QStringLiteral(", "));
    // The quit closes an open editor itself.
    steps += QStringLiteral(R"(, {"waitFor": "@/end", "timeout": 60}, {"quit": true}])");
    // Every "@/" is replaced only after all phases are joined, so phase steps may use it too. All
    // go, dump, done and end paths then point into the directory the test touches and reads.
    app_.setScript(steps.replace(QStringLiteral("@/"), app_.root() + QLatin1Char('/')));
  }
  // Touching "end" releases the script's final wait so it quits, and finish then waits up to 60
  // seconds. The end wait comes after every phase, so call this only once the last phase has run.
  RunResult end() {
    touch(QStringLiteral("end"));
    return app_.finish(60000);
  }
  // Tests expect this directory to be absent or empty after a cancel, and expect each draft path
  // to begin with it.
  QString drafts() const { return app_.dataHome() + QStringLiteral("/Quobi Snap/Test Profiles/") + token() + QStringLiteral("/Drafts"); }
  // The token is the base64 of the preferences identifier with '/' and '+' swapped for '_' and
  // '-', so it can name a directory. It is static so the resume test can build the same profile
  // path under a second app's root.
  static QString token() {
    return QString::fromLatin1(QByteArray("dev.quobisnap.native.test.preferences").toBase64()).replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('+'), QLatin1Char('-'));
  }
};

// ffprobe's view of a file's streams: "codec_type,codec_name,width,height,r_frame_rate" lines.
QStringList streamsOf(const QString &file) {
  // With csv=p=0 each line holds only the values. The tests match lines such as
  // "h264,video,640,360,30/1", with the codec name before the type. SkipEmptyParts drops the
  // trailing newline.
  return run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                         QStringLiteral("stream=codec_type,codec_name,width,height,r_frame_rate"),
                                         QStringLiteral("-of"), QStringLiteral("csv=p=0"), file})
      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A phase's step that waits until the selection (view rectangle of the one panel) is rect: the
// next key goes where the selection took the focus.
QString untilSelected(const QString &rect) {
  // The rectangle is spliced in unquoted, so it must be a JSON array literal such as "[100, 100,
  // 640, 360]". This step sets no timeout of its own.
  return QStringLiteral(R"({"waitUntil": {"path": "recording.selection.0.rect", "equals": %1}})").arg(rect);
}

double durationOf(const QString &file) {
  return run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                         QStringLiteral("format=duration"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), file})
      .trimmed()
      .toDouble();
}

// One decoded frame (the n-th) as BGRA bytes.
QByteArray frameOf(const QString &file, int n) {
  QProcess p;
  // The comma in select is escaped because a comma separates filters in a filtergraph. -vsync 0
  // stops the selected frame being duplicated, and -frames:v 1 stops after it. If the video has no
  // frame n, the output is empty.
  p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file, QStringLiteral("-vf"),
                                     QStringLiteral("select=eq(n\\,%1)").arg(n), QStringLiteral("-vsync"), QStringLiteral("0"),
                                     QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
                                     QStringLiteral("-pix_fmt"), QStringLiteral("bgra"), QStringLiteral("-")});
  p.waitForFinished(60000);
  // Raw BGRA output holds width × height × 4 bytes for one frame, which the callers assert before
  // reading pixels.
  return p.readAllStandardOutput();
}

// The byte index is (y × width + x) × 4, computed in qsizetype so large frames cannot overflow
// int. For example, (320, 180) in a 640-wide frame gives (115200 + 320) × 4 = 462080. Bytes run B,
// G, R, A, so red is c(2) and blue is c(0). Each channel may differ by up to 17 to allow for
// encoding loss, and an index past the end returns false.
bool nearColour(const QByteArray &bgra, int width, int x, int y, int r, int g, int b) {
  qsizetype i = (static_cast<qsizetype>(y) * width + x) * 4;
  if (i + 3 >= bgra.size()) return false;
  auto c = [&](int k) { return static_cast<unsigned char>(bgra[i + k]); };
  return std::abs(c(2) - r) <= 17 && std::abs(c(1) - g) <= 17 && std::abs(c(0) - b) <= 17;
}

}  // namespace

// Nothing to resume, Escape while selecting, and keys held through the start.
TEST(RecordingBlackbox, CancelsHeldKeysAndNothingToResume) {
  if (!xAvailable()) GTEST_SKIP() << "needs an X display, xdotool and ffprobe";
  // Phase 0 opens the resume item with nothing to resume. Phase 1 starts a selection. Phase 2
  // waits for idle after Escape. Phase 3 starts a selection while Shift is held and waits for it
  // to fall back to idle.
  RecordingCase c(QStringLiteral("recording-cancels"),
                  {QStringLiteral(R"({"menu": "继续编辑上次录屏…"})"),
                   QStringLiteral(R"({"menu": "开始录屏…"}, {"waitRecording": "selecting", "timeout": 30})"),
                   QStringLiteral(R"({"waitRecording": "idle", "timeout": 10})"),
                   QStringLiteral(R"({"menu": "开始录屏…"}, {"waitRecording": "idle", "timeout": 10})")});
  // The pointer is parked at a known place before the program starts.
  xdotool({QStringLiteral("mousemove"), QStringLiteral("500"), QStringLiteral("500")});
  c.app().start({});
  Json d0 = c.phase(0);
  // This is an ASSERT because the next line indexes element 0.
  ASSERT_EQ(at(d0, u"alerts").as_array().size(), 1u) << toText(d0).toStdString();
  const Json &alert = at(d0, u"alerts").as_array()[0];
  EXPECT_EQ(text(at(alert, u"message")), QStringLiteral("没有可恢复的录屏"));
  EXPECT_EQ(text(at(alert, u"informative")), QStringLiteral("结束录屏后可以编辑；关闭编辑器会保留草稿。"));

  Json d1 = c.phase(1);
  // The dumps report recording phases as numbers. The waitRecording steps show 1 while selecting,
  // 0 when idle and 4 while recording.
  EXPECT_EQ(num(at(at(d1, u"recording"), u"phase")), 1);
  EXPECT_EQ(text(at(at(d1, u"statusItem"), u"toolTip")), QStringLiteral("拖拽框选或单击窗口，回车开始录制"));
  EXPECT_EQ(at(at(d1, u"recording"), u"selection").as_array().size(), 1u);
  EXPECT_TRUE(at(d1, u"scriptErrors").as_array().empty()) << toText(at(d1, u"scriptErrors")).toStdString();
  // Escape is sent only after phase 1's dump has shown the selection is up. Phase 2's wait for
  // idle then confirms the cancel.
  xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
  Json d2 = c.phase(2);
  EXPECT_EQ(num(at(at(d2, u"recording"), u"phase")), 0);
  // Alerts build up over the run. Escape adds none, so the count stays at 1, and phase 3 expects
  // 2.
  EXPECT_EQ(at(d2, u"alerts").as_array().size(), 1u);
  EXPECT_FALSE(QFileInfo::exists(c.drafts()));

  // The X server lets go of keys pressed through the test extension when their client leaves,
  // so one xdotool holds Shift down, starts the phase and stays connected until it is stopped.
  QProcess holder;
  // xdotool presses Shift, then runs touch on go3 and sleep 120 as one command with --args 2
  // arguments, waiting for it with --sync. The program therefore sees phase 3 begin with Shift
  // already down.
  holder.start(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("shift"), QStringLiteral("exec"),
                                           QStringLiteral("--sync"), QStringLiteral("--args"), QStringLiteral("2"),
                                           QStringLiteral("touch"), c.app().path(QStringLiteral("go3")),
                                           QStringLiteral("sleep"), QStringLiteral("120"), QStringLiteral("keyup"),
                                           QStringLiteral("shift")});
  ASSERT_TRUE(holder.waitForStarted());
  // The test waits for done3 directly because the holder, not phase(), touches go3.
  ASSERT_TRUE(c.waitFile(QStringLiteral("done3")));
  Json d3 = c.app().readJson(QStringLiteral("dump3.json")).value_or(Json());
  // The holder is stopped before the assertions, so a failed ASSERT cannot return with Shift still
  // pressed. The keyup that follows is sent anyway.
  holder.kill();
  holder.waitForFinished();
  xdotool({QStringLiteral("keyup"), QStringLiteral("shift")});
  // The held key adds a second alert after the "nothing to resume" one.
  ASSERT_EQ(at(d3, u"alerts").as_array().size(), 2u);
  const Json &held = at(d3, u"alerts").as_array()[1];
  EXPECT_EQ(text(at(held, u"message")), QStringLiteral("录屏未能完成"));
  EXPECT_EQ(text(at(held, u"informative")), QStringLiteral("请松开快捷键后再试一次。"));
  EXPECT_FALSE(QFileInfo::exists(c.drafts()));
  RunResult r = c.end();
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
}

// A region over another client's window, recorded for about three seconds with the tone.
TEST(RecordingBlackbox, ARegionIsRecordedCheckedAndOpened) {
  if (!xAvailable()) GTEST_SKIP() << "needs an X display, xdotool and ffprobe";
  // The countdown is read while it shows 3; the recording is stopped when the program's own
  // clock says three seconds.
  RecordingCase c(QStringLiteral("recording-region"),
                  {QStringLiteral(R"({"menu": "开始录屏…"}, {"waitRecording": "selecting", "timeout": 30})"),
                   untilSelected(QStringLiteral("[100, 100, 640, 360]")),
                   QStringLiteral(R"({"waitRecording": "countingDown", "timeout": 10},
                                     {"waitUntil": {"path": "statusItem.title", "equals": " 3…"}, "timeout": 10})"),
                   QStringLiteral(R"({"waitRecording": "recording", "timeout": 30},
                                     {"waitUntil": {"path": "statusItem.title", "equals": " ● 00:03"}})"),
                   QStringLiteral(R"({"menu": "停止录屏并编辑"}, {"waitRecording": "idle", "timeout": 60}, {"editorIdle": 30})")});
  // The other client's window covers exactly the region the drag selects, and it is filled with
  // the colour the frame check expects later.
  ASSERT_TRUE(c.startWindows({QStringLiteral("100,100,640,360,c02040")}));
  xdotool({QStringLiteral("mousemove"), QStringLiteral("900"), QStringLiteral("700")});
  c.app().start({});
  Json d0 = c.phase(0);
  ASSERT_EQ(num(at(at(d0, u"recording"), u"phase")), 1) << toText(d0).toStdString();
  // The drag runs from (100, 100) to (740, 460) through a middle point, so there is motion between
  // press and release. The size is 740 − 100 = 640 by 460 − 100 = 360, which matches phase 1's
  // wait.
  xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("100"), QStringLiteral("mousedown"),
           QStringLiteral("1"), QStringLiteral("mousemove"), QStringLiteral("400"), QStringLiteral("300"),
           QStringLiteral("mousemove"), QStringLiteral("740"), QStringLiteral("460"), QStringLiteral("mouseup"),
           QStringLiteral("1")});
  c.phase(1);
  // Return is sent only once phase 1 has confirmed the selection, because the selection holds the
  // key focus.
  xdotool({QStringLiteral("key"), QStringLiteral("Return")});
  Json d1 = c.phase(2);
  EXPECT_TRUE(at(d1, u"scriptErrors").as_array().empty()) << toText(at(d1, u"scriptErrors")).toStdString();
  const Json &rec1 = at(d1, u"recording");
  EXPECT_EQ(num(at(at(rec1, u"plan"), u"width")), 640) << toText(rec1).toStdString();
  EXPECT_EQ(num(at(at(rec1, u"plan"), u"height")), 360);
  EXPECT_EQ(at(at(rec1, u"plan"), u"systemAudio"), Json(true));
  // The countdown is centred on the 1920 × 1080 screen: 840 + 240/2 = 960 and 436 + 208/2 = 540.
  EXPECT_EQ(at(at(rec1, u"countdown"), u"geometry"), rect(840, 436, 240, 208));
  EXPECT_EQ(text(at(at(d1, u"statusItem"), u"title")), QStringLiteral(" 3…"));
  EXPECT_EQ(text(at(rec1, u"audioSource")), QStringLiteral("tone"));

  Json d2 = c.phase(3);
  QString title = text(at(at(d2, u"statusItem"), u"title"));
  // Only the prefix is checked, so the clock may already have moved past 00:03 when the dump is
  // taken.
  EXPECT_TRUE(title.startsWith(QStringLiteral(" ● 00:0"))) << title.toStdString();
  EXPECT_TRUE(text(at(at(d2, u"statusItem"), u"toolTip")).endsWith(QStringLiteral(" · 含系统声音")));
  QString draft = text(at(at(d2, u"recording"), u"draft"));
  EXPECT_TRUE(draft.startsWith(c.drafts() + QLatin1Char('/'))) << draft.toStdString();

  Json d3 = c.phase(4);
  EXPECT_EQ(num(at(at(d3, u"recording"), u"phase")), 0) << toText(d3).toStdString();
  // The editor opens the same draft directory the recording wrote.
  EXPECT_EQ(text(at(at(d3, u"recording"), u"editorDraft")), draft);
  EXPECT_TRUE(at(d3, u"scriptErrors").as_array().empty()) << toText(at(d3, u"scriptErrors")).toStdString();
  EXPECT_TRUE(at(d3, u"alerts").as_array().empty()) << toText(at(d3, u"alerts")).toStdString();
  RunResult r = c.end();
  EXPECT_EQ(r.status, 0) << r.err.toStdString();

  // The source is probed only after the program has exited, so the file is finished.
  QString source = draft + QStringLiteral("/source.mp4");
  QStringList streams = streamsOf(source);
  EXPECT_TRUE(streams.contains(QStringLiteral("h264,video,640,360,30/1"))) << streams.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(std::any_of(streams.begin(), streams.end(), [](const QString &s) { return s.startsWith(QStringLiteral("aac,audio")); }));
  double duration = durationOf(source);
  // The recording stops through the menu once the clock reads 00:03, which allows about 0.7
  // seconds of slack.
  EXPECT_NEAR(duration, 3.0, 0.7);
  // Frame 10 is about a third of a second in. The centre pixel (320, 180) lies inside the captured
  // window and must show its colour.
  QByteArray frame = frameOf(source, 10);
  ASSERT_EQ(frame.size(), 640 * 360 * 4);
  EXPECT_TRUE(nearColour(frame, 640, 320, 180, 0xc0, 0x20, 0x40));
}

// The control bar of a bottom-right selection, its audio switch, the countdown's cancel button,
// and a recording of another client's window picked with a click.
TEST(RecordingBlackbox, TheBarTheCountdownButtonAndAWindowRecording) {
  if (!xAvailable()) GTEST_SKIP() << "needs an X display, xdotool and ffprobe";
  // Phases: 0 selecting, 1 bar shown, 2 audio off, 3 window picked, 4 counting down, 5 idle after
  // the cancel button, 6 selecting again, 7 window picked, 8 record to 00:01, stop and edit.
  RecordingCase c(QStringLiteral("recording-window"),
                  {QStringLiteral(R"({"menu": "开始录屏…"}, {"waitRecording": "selecting", "timeout": 30})"),
                   QStringLiteral(R"({"waitUntil": {"path": "recording.selection.0.bar", "exists": true}})"),
                   QStringLiteral(R"({"waitUntil": {"path": "recording.selection.0.includesAudio", "equals": false}})"),
                   untilSelected(QStringLiteral("[200, 200, 320, 240]")),
                   QStringLiteral(R"({"waitRecording": "countingDown", "timeout": 10})"),
                   QStringLiteral(R"({"waitRecording": "idle", "timeout": 10})"),
                   QStringLiteral(R"({"menu": "开始录屏…"}, {"waitRecording": "selecting", "timeout": 30})"),
                   untilSelected(QStringLiteral("[200, 200, 320, 240]")),
                   QStringLiteral(R"({"waitRecording": "recording", "timeout": 30},
                                     {"waitUntil": {"path": "statusItem.title", "equals": " ● 00:01"}}, {"menu": "停止录屏并编辑"},
                                     {"waitRecording": "idle", "timeout": 60}, {"editorIdle": 30})")});
  ASSERT_TRUE(c.startWindows({QStringLiteral("200,200,320,240,20c040")}));
  xdotool({QStringLiteral("mousemove"), QStringLiteral("900"), QStringLiteral("700")});
  c.app().start({});
  ASSERT_EQ(num(at(at(c.phase(0), u"recording"), u"phase")), 1);
  // The drag runs from (1500, 900) to (1915, 1075): a 415 × 175 region 5 pixels from the screen's
  // right and bottom edges.
  xdotool({QStringLiteral("mousemove"), QStringLiteral("1500"), QStringLiteral("900"), QStringLiteral("mousedown"),
           QStringLiteral("1"), QStringLiteral("mousemove"), QStringLiteral("1700"), QStringLiteral("1000"),
           QStringLiteral("mousemove"), QStringLiteral("1915"), QStringLiteral("1075"), QStringLiteral("mouseup"),
           QStringLiteral("1")});
  c.phase(1);
  // The audio switch sits 6 points into the bar.
  xdotool({QStringLiteral("mousemove"), QStringLiteral("1756"), QStringLiteral("1045"), QStringLiteral("click"), QStringLiteral("1")});
  Json d1 = c.phase(2);
  const Json &selection = at(at(d1, u"recording"), u"selection").as_array().at(0);
  EXPECT_EQ(at(selection, u"rect"), rect(1500, 900, 415, 175)) << toText(selection).toStdString();
  EXPECT_EQ(at(selection, u"bar"), rect(1734, 1023, 180, 44));
  EXPECT_EQ(at(selection, u"includesAudio"), Json(false));

  // A click on the other client's window selects it; Return counts down; the button cancels.
  xdotool({QStringLiteral("mousemove"), QStringLiteral("300"), QStringLiteral("300"), QStringLiteral("click"), QStringLiteral("1")});
  c.phase(3);
  xdotool({QStringLiteral("key"), QStringLiteral("Return")});
  Json d2 = c.phase(4);
  const Json &plan = at(at(d2, u"recording"), u"plan");
  EXPECT_EQ(num(at(plan, u"width")), 320) << toText(at(d2, u"recording")).toStdString();
  EXPECT_EQ(num(at(plan, u"height")), 240);
  // The audio switch turned off earlier carries into the plan.
  EXPECT_EQ(at(plan, u"systemAudio"), Json(false));
  // The click falls at the screen's horizontal centre, 40 pixels above the bottom of the countdown
  // panel seen in the region test (436 + 208 = 644).
  xdotool({QStringLiteral("mousemove"), QStringLiteral("960"), QStringLiteral("604"), QStringLiteral("click"), QStringLiteral("1")});
  Json d3 = c.phase(5);
  EXPECT_EQ(num(at(at(d3, u"recording"), u"phase")), 0);
  EXPECT_TRUE(at(d3, u"alerts").as_array().empty());
  // A cancelled countdown leaves the drafts directory absent or empty.
  EXPECT_FALSE(QFileInfo::exists(c.drafts()) && !QDir(c.drafts()).isEmpty(QDir::NoDotAndDotDot | QDir::AllEntries));

  // A fresh selection starts, and phase 7 picks the same window again.
  ASSERT_EQ(num(at(at(c.phase(6), u"recording"), u"phase")), 1);
  xdotool({QStringLiteral("mousemove"), QStringLiteral("300"), QStringLiteral("300"), QStringLiteral("click"), QStringLiteral("1")});
  c.phase(7);
  xdotool({QStringLiteral("key"), QStringLiteral("Return")});
  Json d5 = c.phase(8);
  EXPECT_TRUE(at(d5, u"scriptErrors").as_array().empty()) << toText(at(d5, u"scriptErrors")).toStdString();
  QString draft = text(at(at(d5, u"recording"), u"editorDraft"));
  ASSERT_FALSE(draft.isEmpty()) << toText(d5).toStdString();
  RunResult r = c.end();
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  QString source = draft + QStringLiteral("/source.mp4");
  QStringList streams = streamsOf(source);
  EXPECT_TRUE(streams.contains(QStringLiteral("h264,video,320,240,30/1"))) << streams.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(streams.size(), 2);  // a new selection starts with system audio on
  QByteArray frame = frameOf(source, 5);
  ASSERT_EQ(frame.size(), 320 * 240 * 4);
  // Frame pixel (40, 40) sits at screen (240, 240), inside the green window.
  EXPECT_TRUE(nearColour(frame, 320, 40, 40, 0x20, 0xc0, 0x40));
}

// A recording killed while it runs stays readable and is what "--resume-recording" opens.
TEST(RecordingBlackbox, AKilledRecordingStaysReadableAndResumes) {
  if (!xAvailable()) GTEST_SKIP() << "needs an X display, xdotool and ffprobe";
  RecordingCase c(QStringLiteral("recording-killed"),
                  {QStringLiteral(R"({"menu": "开始录屏…"}, {"waitRecording": "selecting", "timeout": 30})"),
                   untilSelected(QStringLiteral("[200, 200, 320, 240]")),
                   QStringLiteral(R"({"waitRecording": "recording", "timeout": 30},
                                     {"waitUntil": {"path": "statusItem.title", "equals": " ● 00:03"}})")});
  // The tone set by the constructor is replaced with "none". The dump then reports no audio
  // capture and the silent tooltip suffix.
  c.app().unsetEnv(QStringLiteral("QUOBISNAP_RECORDING_AUDIO"));
  c.app().setEnv(QStringLiteral("QUOBISNAP_RECORDING_AUDIO"), QStringLiteral("none"));
  xdotool({QStringLiteral("mousemove"), QStringLiteral("900"), QStringLiteral("700")});
  c.app().start({});
  Json d0 = c.phase(0);
  ASSERT_EQ(num(at(at(d0, u"recording"), u"phase")), 1) << toText(d0).toStdString();
  xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("200"), QStringLiteral("mousedown"),
           QStringLiteral("1"), QStringLiteral("mousemove"), QStringLiteral("400"), QStringLiteral("300"),
           QStringLiteral("mousemove"), QStringLiteral("520"), QStringLiteral("440"), QStringLiteral("mouseup"),
           QStringLiteral("1")});
  c.phase(1);
  xdotool({QStringLiteral("key"), QStringLiteral("Return")});
  Json d1 = c.phase(2);
  // Phase 4 means recording. The clock has reached 00:03 before the kill.
  ASSERT_EQ(num(at(at(d1, u"recording"), u"phase")), 4) << toText(d1).toStdString();
  EXPECT_EQ(at(at(d1, u"recording"), u"captureAudio"), Json(false));
  EXPECT_TRUE(text(at(at(d1, u"statusItem"), u"toolTip")).endsWith(QStringLiteral(" · 无声")));
  QString draft = text(at(at(d1, u"recording"), u"draft"));
  ::kill(static_cast<pid_t>(c.app().process().processId()), SIGKILL);
  // Collects the killed process, waiting up to 10 seconds.
  c.app().finish(10000);

  QString source = draft + QStringLiteral("/source.mp4");
  QStringList streams = streamsOf(source);
  // Even after SIGKILL, the file must still give its video stream. Frame 30 must also decode,
  // which needs at least 31 frames, about one second at 30 fps.
  EXPECT_TRUE(streams.contains(QStringLiteral("h264,video,320,240,30/1"))) << streams.join(QLatin1Char('|')).toStdString();
  EXPECT_FALSE(frameOf(source, 30).isEmpty());

  // A second app gets its own root. The killed run's drafts are moved into it so resume finds them
  // under the same profile token.
  BlackboxApp again(QStringLiteral("recording-killed-resume"), kTestInfo);
  // The profile's parent directory is created first, because QDir::rename does not create missing
  // parents.
  QDir().mkpath(again.path(QStringLiteral("data/Quobi Snap/Test Profiles/") + RecordingCase::token()));
  ASSERT_TRUE(QDir().rename(c.drafts(), again.path(QStringLiteral("data/Quobi Snap/Test Profiles/") + RecordingCase::token() + QStringLiteral("/Drafts"))));
  QString dump = again.path(QStringLiteral("dump.json"));
  // No phases here: the script waits for the editor, dumps once and quits.
  again.setScript(QStringLiteral(R"([{"editorIdle": 30}, {"dump": "%1"}, {"quit": true}])").arg(dump));
  RunResult r = again.run({QStringLiteral("--resume-recording")}, 60000);
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  Json d = again.readJson(QStringLiteral("dump.json")).value_or(Json());
  QString moved = text(at(at(d, u"recording"), u"editorDraft"));
  // The parent directory has moved, so only the draft directory's own name is compared.
  EXPECT_TRUE(moved.endsWith(QFileInfo(draft).fileName())) << toText(at(d, u"recording")).toStdString();
}

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
