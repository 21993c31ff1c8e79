// Recording on a desktop as users have it: system sound from a real PulseAudio server (a private
// one with a null sink, its monitor as the recorded source), checked for lip-sync with a window
// that flashes while a click plays; a logout's SIGTERM during a recording; a full drafts disk.
// The files are read with ffprobe and ffmpeg, as another program would.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QThread>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include "blackbox_support.h"

using namespace qs::platform;
using blackbox::at;
using blackbox::hasProgram;
using blackbox::kTestInfo;
using blackbox::num;
using blackbox::PhasedCase;
using blackbox::text;
using blackbox::xdotool;

namespace {

// Every test in this file first checks this: the display support from blackbox plus both ffprobe
// and ffmpeg on the path. Without them the test skips rather than fails.
bool xAvailable() { return blackbox::xAvailable() && hasProgram(QStringLiteral("ffprobe")) && hasProgram(QStringLiteral("ffmpeg")); }

QByteArray output(const QString &program, const QStringList &args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(120000);
  return p.readAllStandardOutput();
}

// A sound server of the test's own: a null sink whose monitor is the default source.
class PrivateSoundServer {
 public:
  // Runs pulseaudio in the foreground with HOME and its runtime path inside the folder and
  // PULSE_SERVER removed from its environment. With -n it loads only the two modules given: an
  // anonymous-auth unix socket at folder/pulse.sock and a null sink named qs_sync_sink at 48000
  // Hz. Its log goes to pulseaudio.log. The constructor does not wait for the server, so ready()
  // must succeed before anything connects.
  explicit PrivateSoundServer(const QString &folder) : folder_(folder) {
    QDir().mkpath(folder_ + QStringLiteral("/runtime"));
    socket_ = folder_ + QStringLiteral("/pulse.sock");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), folder_);
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), folder_ + QStringLiteral("/runtime"));
    env.remove(QStringLiteral("PULSE_SERVER"));
    process_.setProcessEnvironment(env);
    process_.setStandardErrorFile(folder_ + QStringLiteral("/pulseaudio.log"));
    process_.start(QStringLiteral("pulseaudio"),
                   {QStringLiteral("--daemonize=no"), QStringLiteral("-n"), QStringLiteral("--exit-idle-time=-1"),
                    QStringLiteral("--disallow-exit"), QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-target=stderr"),
                    QStringLiteral("-L"), QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=%1").arg(socket_),
                    QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=qs_sync_sink rate=48000")});
  }
  // Sends SIGTERM and allows 5 s, then SIGKILL, then waits again so the daemon is gone before the
  // test returns.
  ~PrivateSoundServer() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(5000);
  }
  // This is the address form that both PULSE_SERVER and pactl accept.
  QString server() const { return QStringLiteral("unix:") + socket_; }
  // Up once a client gets the server's facts.
  bool ready() {
    // Polls at most 200 times, 50 ms apart, and each pactl call may itself take up to 10 s. It
    // succeeds once `pactl info` exits 0 and its output names the null sink. It gives up early if
    // pulseaudio has exited, for example on a bad module argument; the reason is then in
    // pulseaudio.log.
    for (int i = 0; i < 200; ++i) {
      QProcess info;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("PULSE_SERVER"), server());
      info.setProcessEnvironment(env);
      info.start(QStringLiteral("pactl"), {QStringLiteral("info")});
      info.waitForFinished(10000);
      if (info.exitCode() == 0 && info.readAllStandardOutput().contains("qs_sync_sink")) return true;
      if (process_.state() == QProcess::NotRunning) return false;
      QThread::msleep(50);
    }
    return false;
  }

 private:
  // folder_ holds the runtime folder, the socket and the log; socket_ is the path that server()
  // wraps.
  QString folder_, socket_;
  QProcess process_;
};

class DesktopRecordingCase : public PhasedCase {
 public:
  // Each phase n becomes a waitFor on "@/go<n>", then the phase's own steps, then a dump to
  // "@/dump<n>.json" and a mark "@/done<n>". For phases {A, ""} the result is [{waitFor go0}, A,
  // {dump dump0}, {mark done0}, {waitFor go1}, {dump dump1}, {mark done1}]. An empty phase adds no
  // steps and no stray comma.
  DesktopRecordingCase(const QString &name, const QStringList &phases, bool quitAtEnd = true)
      : PhasedCase(name, kTestInfo, 90) {
    QString steps = QStringLiteral("[");
    for (int n = 0; n < phases.size(); ++n)
      steps += QStringLiteral(R"(%1{"waitFor": "@/go%2", "timeout": 90}, %3{"dump": "@/dump%2.json"}, {"mark": "@/done%2"})")
                   .arg(n ? QStringLiteral(", ") : QString())
                   .arg(n)
                   .arg(phases[n].isEmpty() ? QString() : phases[n] + QStringLiteral(", "));
    // When quitAtEnd is false, the script ends after its last phase with the application still
    // running. The logout test relies on this and ends the application with a signal instead.
    if (quitAtEnd) steps += QStringLiteral(R"(, {"waitFor": "@/end", "timeout": 90}, {"quit": true})");
    steps += QLatin1Char(']');
    // The replacement happens after the whole script is built, so "@/" in both the template and
    // the phase steps (such as "@/exported.mp4") becomes the case's root folder. Every file the
    // script names therefore lies under that folder.
    app_.setScript(steps.replace(QStringLiteral("@/"), app_.root() + QLatin1Char('/')));
  }
  // Touching "end" releases the final waitFor added when quitAtEnd is true. The method then allows
  // 90 s for the application to quit.
  RunResult end() {
    touch(QStringLiteral("end"));
    return app_.finish(90000);
  }
  // This folder is the one the full-disk test mounts a small tmpfs over before the application
  // starts.
  QString drafts() const { return app_.dataHome() + QStringLiteral("/Quobi Snap/Test Profiles/") + token() + QStringLiteral("/Drafts"); }
  // Base64 of the fixed identity string, with '/' changed to '_' and '+' to '-' so the result can
  // be a single folder name. Any '=' padding is kept.
  static QString token() {
    return QString::fromLatin1(QByteArray("dev.quobisnap.native.test.preferences").toBase64())
        .replace(QLatin1Char('/'), QLatin1Char('_'))
        .replace(QLatin1Char('+'), QLatin1Char('-'));
  }
  // The flashing window and its sound start now; the clicks begin after go().
  bool startFlashes(const QString &rect, int periodMs, int count, const QString &soundServer) {
    // The helper's clicks go to the private server given here, the same one the application
    // records from.
    flasher_.setProcessEnvironment([&] {
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("PULSE_SERVER"), soundServer);
      return env;
    }());
    // The helper's stderr shows up in the test's own output; its stdout stays unread.
    flasher_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The helper comes from QS_FLASH_CLICK. It receives the ready-file path, the window rectangle,
    // the period in milliseconds and the number of flashes. Its other files, "flash-ready.go" and
    // "flash-ready.late", are named after that path.
    flasher_.start(qEnvironmentVariable("QS_FLASH_CLICK"),
                   {path(QStringLiteral("flash-ready")), rect, QString::number(periodMs), QString::number(count)});
    // False when the helper never writes its ready file within waitFile's limit.
    return waitFile(QStringLiteral("flash-ready"));
  }
  void go() { touch(QStringLiteral("flash-ready.go")); }
  // How much later than its click each flash was drawn (the helper's own delay, in seconds).
  std::vector<double> lateness() {
    std::vector<double> out;
    // Reads one delay per non-blank line. A missing file gives an empty vector, which the sync
    // test then rejects with its check for six values.
    QFile f(path(QStringLiteral("flash-ready.late")));
    if (f.open(QIODevice::ReadOnly))
      for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty()) out.push_back(line.toDouble());
    return out;
  }
  // The flashes last as long as they were asked to: that duration is the behaviour.
  bool flashesEnded(int timeoutMs) { return flasher_.waitForFinished(timeoutMs) && flasher_.exitCode() == 0; }

  // Drags a region with the real pointer and confirms it with Return.
  static void selectRegion(int x0, int y0, int x1, int y1) {
    // The midpoint move gives the drag some motion between press and release instead of a single
    // jump. All of it is sent as one xdotool invocation.
    xdotool({QStringLiteral("mousemove"), QString::number(x0), QString::number(y0), QStringLiteral("mousedown"), QStringLiteral("1"),
             QStringLiteral("mousemove"), QString::number((x0 + x1) / 2), QString::number((y0 + y1) / 2),
             QStringLiteral("mousemove"), QString::number(x1), QString::number(y1), QStringLiteral("mouseup"), QStringLiteral("1")});
    // Leaves 300 ms between the button release and the Return that confirms the region.
    QThread::msleep(300);
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
  }

 private:
  // The helper process is owned by the case and goes away with it.
  QProcess flasher_;
};

// Times (s) at which the middle of the picture turns bright, and at which a click starts.
struct Onsets {
  // Each value is on the file's timeline, in seconds. videoSeconds and audioSeconds are where each
  // track ends.
  std::vector<double> flashes, clicks;
  double videoSeconds = 0, audioSeconds = 0;
};

double streamStart(const QString &file, const char *stream) {
  QByteArray s = output(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                                     QString::fromLatin1(stream), QStringLiteral("-show_entries"),
                                                     QStringLiteral("stream=start_time"), QStringLiteral("-of"),
                                                     QStringLiteral("csv=p=0"), file})
                     .trimmed();
  bool ok = false;
  double v = s.toDouble(&ok);
  return ok ? v : 0;
}

// Finds rising edges of brightness in the video and the starts of loud runs in the audio. Both are
// placed on the same timeline so expectInSync can pair them by index.
Onsets onsetsOf(const QString &file) {
  Onsets o;
  // One grey value per frame: the mean of the middle quarter of the picture.
  QByteArray luma = output(QStringLiteral("ffmpeg"),
                           {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file, QStringLiteral("-map"),
                            QStringLiteral("0:v:0"), QStringLiteral("-vf"),
                            QStringLiteral("crop=iw/4:ih/4:iw*3/8:ih*3/8,scale=1:1:flags=area,format=gray"),
                            QStringLiteral("-fps_mode"), QStringLiteral("passthrough"), QStringLiteral("-f"),
                            QStringLiteral("rawvideo"), QStringLiteral("-")});
  // The crop takes a quarter of each side at 3/8 offsets; a 1600-wide picture gives 400 columns
  // starting at x 600. Area scaling to 1×1 averages them into one grey byte. Passthrough keeps
  // exactly one output frame per decoded frame, so byte i belongs to the i-th pts_time listed
  // here.
  QList<QByteArray> times = output(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                                               QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                                               QStringLiteral("frame=pts_time"), QStringLiteral("-of"),
                                                               QStringLiteral("csv=p=0"), file})
                                .split('\n');
  // The trailing newline leaves an empty entry, which would otherwise count as a frame.
  times.removeAll(QByteArray());
  // Taking the shorter of the two lists means a mismatch between luma bytes and timestamps never
  // indexes past either one.
  const qsizetype frames = std::min<qsizetype>(luma.size(), times.size());
  // A flash is a crossing from 128 or below to above 128. Because the scan starts at frame 1, a
  // picture that is already bright in its first frame is not counted as a flash.
  for (qsizetype i = 1; i < frames; ++i)
    if (static_cast<unsigned char>(luma[i]) > 128 && static_cast<unsigned char>(luma[i - 1]) <= 128)
      o.flashes.push_back(times[i].trimmed().toDouble());
  // The end is the last pts plus one frame length, estimated from the first two frames. For
  // example, pts 0, 0.0333, … 11.9667 gives 12.0 s. At least two frames are needed.
  if (frames > 1) o.videoSeconds = times[frames - 1].trimmed().toDouble() + (times[1].toDouble() - times[0].toDouble());

  // Decodes the first audio track as mono 32-bit float at 48 kHz, four bytes per sample.
  QByteArray pcm = output(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file,
                                                      QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-ac"), QStringLiteral("1"),
                                                      QStringLiteral("-ar"), QStringLiteral("48000"), QStringLiteral("-f"),
                                                      QStringLiteral("f32le"), QStringLiteral("-")});
  // The raw samples start at the stream's first sample, so its start_time is added to put click
  // times on the same timeline as the video's pts_time.
  const double audioStart = streamStart(file, "a:0");
  const auto *samples = reinterpret_cast<const float *>(pcm.constData());
  const qsizetype count = pcm.size() / 4;
  // Starting at -48000 makes the first loud sample always count, since i minus -48000 is more than
  // 24000 for any i of 0 or above.
  qsizetype lastLoud = -48000;
  for (qsizetype i = 0; i < count; ++i) {
    if (std::fabs(samples[i]) < 0.2f) continue;
    // A click starts at a sample with magnitude at least 0.2 that comes more than 24000 samples
    // (0.5 s) after the previous loud sample. Later loud samples of the same click only move
    // lastLoud. With clicks 2 s (96000 samples) apart, a loud sample at 96000 adds audioStart +
    // 2.0.
    if (i - lastLoud > 24000) o.clicks.push_back(audioStart + static_cast<double>(i) / 48000.0);
    lastLoud = i;
  }
  // The audio ends at its start plus the sample count over 48000.
  o.audioSeconds = audioStart + static_cast<double>(count) / 48000.0;
  return o;
}

// Every flash has its click within 60 ms, the first and the last alike; both tracks end together.
// A flash the helper drew late (a busy machine) is expected that much after its click.
void expectInSync(const QString &file, int flashes, const std::vector<double> &late) {
  Onsets o = onsetsOf(file);
  SCOPED_TRACE(file.toStdString());
  // Extra flashes are tolerated here, but the next check requires one click per flash so that
  // pairing by index is meaningful.
  ASSERT_GE(static_cast<int>(o.flashes.size()), flashes);
  ASSERT_EQ(o.clicks.size(), o.flashes.size());
  for (size_t i = 0; i < o.flashes.size(); ++i) {
    // A missing lateness value counts as no delay. For example, a click at 4.00 s, a delay of 0.03
    // s and a flash at 4.05 s give |4.03 − 4.05| = 0.02 s, which passes.
    const double helperDelay = i < late.size() ? late[i] : 0.0;
    EXPECT_NEAR(o.clicks[i] + helperDelay, o.flashes[i], 0.060)
        << "flash " << i << " at " << o.flashes[i] << " s, drawn " << helperDelay << " s late";
  }
  // Allows up to 100 ms between the ends of the two tracks.
  EXPECT_NEAR(o.audioSeconds, o.videoSeconds, 0.100);
}

}  // namespace

// A region with system sound from a real server, a click with every flash: in sync in the
// recording and in its export.
TEST(RecordingDesktopBlackbox, SoundStaysWithThePicture) {
  // The sync test also needs pulseaudio and pactl, because it records a real server rather than a
  // generated tone.
  if (!xAvailable() || !hasProgram(QStringLiteral("pulseaudio")) || !hasProgram(QStringLiteral("pactl")))
    GTEST_SKIP() << "needs an X display, xdotool, ffmpeg and PulseAudio";
  // Phase 0 opens the recording menu and waits for selection. Phase 1 waits until recording. Phase
  // 2 stops, waits for idle and the editor, sets the export path to exported.mp4, presses export
  // and waits up to 300 s for the editor.
  DesktopRecordingCase c(QStringLiteral("recording-sync"),
                         {QStringLiteral(R"({"menu": "开始录屏…"}, {"waitRecording": "selecting", "timeout": 30})"),
                          QStringLiteral(R"({"waitRecording": "recording", "timeout": 30})"),
                          QStringLiteral(R"({"menu": "停止录屏并编辑"}, {"waitRecording": "idle", "timeout": 60}, {"editorIdle": 60},
                                            {"panel": "@/exported.mp4"}, {"editorPress": "export"}, {"editorIdle": 300})")});
  PrivateSoundServer sound(c.path(QStringLiteral("pulse")));
  // Both the application and the flash helper need the server before they start.
  ASSERT_TRUE(sound.ready()) << "the private sound server did not start";
  c.app().setEnv(QStringLiteral("PULSE_SERVER"), sound.server());
  c.app().setEnv(QStringLiteral("QUOBISNAP_RECORDING_AUDIO"), QString());
  // The variable ends up unset in the application's environment, unlike the tone and none values
  // the other tests give it. The dump then has to report the pulse source.
  c.app().unsetEnv(QStringLiteral("QUOBISNAP_RECORDING_AUDIO"));
  // Parks the pointer at (1900, 1060), outside the region selected later, which spans 100–1700 by
  // 100–1000.
  xdotool({QStringLiteral("mousemove"), QStringLiteral("1900"), QStringLiteral("1060")});
  // A player that already runs: its window in the middle of the screen, its stream steady.
  ASSERT_TRUE(c.startFlashes(QStringLiteral("500,325,800,450"), 2000, 6, sound.server()));
  c.app().start({});
  Json d0 = c.phase(0);
  ASSERT_EQ(num(at(at(d0, u"recording"), u"phase")), 1);
  // A 1600×900 region.
  DesktopRecordingCase::selectRegion(100, 100, 1700, 1000);
  Json d1 = c.phase(1);
  ASSERT_EQ(num(at(at(d1, u"recording"), u"phase")), 4) << toText(at(d1, u"recording")).toStdString();
  // The dump must name the pulse source, not a tone.
  EXPECT_EQ(text(at(at(d1, u"recording"), u"audioSource")), QStringLiteral("pulse"));
  // The draft folder is known while recording; its source.mp4 is checked after the application
  // quits.
  const QString draft = text(at(at(d1, u"recording"), u"draft"));
  // A flash and a click every 2 s for 12 s, in the middle of the region.
  c.go();
  // Six flashes 2 s apart need about 12 s, well inside the 30 s allowed.
  ASSERT_TRUE(c.flashesEnded(30000));
  Json d2 = c.phase(2);
  EXPECT_TRUE(at(d2, u"alerts").as_array().empty()) << toText(at(d2, u"alerts")).toStdString();
  RunResult r = c.end();
  EXPECT_EQ(r.status, 0) << r.err.toStdString();

  const std::vector<double> late = c.lateness();
  // One delay per flash. The same values apply to the draft and to the export, because export must
  // keep the timing.
  ASSERT_EQ(late.size(), 6u);
  expectInSync(draft + QStringLiteral("/source.mp4"), 6, late);
  ASSERT_TRUE(QFileInfo::exists(c.path(QStringLiteral("exported.mp4"))));
  expectInSync(c.path(QStringLiteral("exported.mp4")), 6, late);
}

// A logout sends SIGTERM while a recording runs: the recording stops cleanly, the program is gone
// within 5 s without an alert or an editor, and the draft opens at the next start.
TEST(RecordingDesktopBlackbox, ALogoutEndsTheRecordingAndKeepsItsDraft) {
  // This test uses a generated tone, so it runs without a sound server.
  if (!xAvailable()) GTEST_SKIP() << "needs an X display, xdotool and ffmpeg";
  // Phase 1 waits until recording and then 2 s more. quitAtEnd is false because the run ends with
  // SIGTERM, not with the script.
  DesktopRecordingCase c(QStringLiteral("recording-logout"),
                         {QStringLiteral(R"({"menu": "开始录屏…"}, {"waitRecording": "selecting", "timeout": 30})"),
                          QStringLiteral(R"({"waitRecording": "recording", "timeout": 30}, {"wait": 2})")},
                         false);
  c.app().setEnv(QStringLiteral("QUOBISNAP_RECORDING_AUDIO"), QStringLiteral("tone"));
  xdotool({QStringLiteral("mousemove"), QStringLiteral("900"), QStringLiteral("700")});
  c.app().start({});
  Json d0 = c.phase(0);
  ASSERT_EQ(num(at(at(d0, u"recording"), u"phase")), 1);
  // A 640×360 region.
  DesktopRecordingCase::selectRegion(200, 200, 840, 560);
  Json d1 = c.phase(1);
  ASSERT_EQ(num(at(at(d1, u"recording"), u"phase")), 4) << toText(at(d1, u"recording")).toStdString();
  const QString draft = text(at(at(d1, u"recording"), u"draft"));
  // The timer starts before the signal, so it measures the whole time from SIGTERM to exit.
  QElapsedTimer took;
  took.start();
  ::kill(static_cast<pid_t>(c.app().process().processId()), SIGTERM);
  // The 10 s cap keeps a stuck process from hanging the test. The 5 s promise is checked
  // separately so that a slow exit is reported as a failure.
  RunResult r = c.app().finish(10000);
  EXPECT_LT(took.elapsed(), 5000);
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  const QString source = draft + QStringLiteral("/source.mp4");
  ASSERT_TRUE(QFileInfo::exists(source));
  // Finished, not cut: the file has its index and lasts about the two seconds recorded.
  QByteArray duration = output(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                                          QStringLiteral("format=duration"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), source});
  // About 2 s were recorded; more than 1.5 s shows the file was not cut short.
  EXPECT_GT(duration.trimmed().toDouble(), 1.5) << duration.toStdString();

  // The second run only waits for the editor, dumps resumed.json and quits.
  c.app().setScript(QStringLiteral(R"([{"editorIdle": 30}, {"dump": "%1"}, {"quit": true}])").arg(c.path(QStringLiteral("resumed.json"))));
  // Starts again with --resume-recording.
  RunResult again = c.app().run({QStringLiteral("--resume-recording")}, 60000);
  EXPECT_EQ(again.status, 0) << again.err.toStdString();
  Json resumed = c.app().readJson(QStringLiteral("resumed.json")).value_or(Json());
  // The resumed editor must show the same draft folder the first run reported.
  EXPECT_EQ(text(at(at(resumed, u"recording"), u"editorDraft")), draft) << toText(at(resumed, u"recording")).toStdString();
}

// The drafts folder on a 2 MB disk that fills during the recording: the alert, then "继续编辑上次
// 录屏…" opens what was written.
TEST(RecordingDesktopBlackbox, AFullDiskKeepsWhatWasWritten) {
  if (!xAvailable()) GTEST_SKIP() << "needs an X display, xdotool and ffmpeg";
  // Phase 1 waits until recording and then up to 90 s for idle: the recording is expected to stop
  // by itself once the disk is full. Phase 2 reopens the last recording from the menu.
  DesktopRecordingCase c(QStringLiteral("recording-full-disk"),
                         {QStringLiteral(R"({"menu": "开始录屏…"}, {"waitRecording": "selecting", "timeout": 30})"),
                          QStringLiteral(R"({"waitRecording": "recording", "timeout": 30}, {"waitRecording": "idle", "timeout": 90})"),
                          QStringLiteral(R"({"menu": "继续编辑上次录屏…"}, {"editorIdle": 30})")});
  const QString drafts = c.drafts();
  QDir().mkpath(drafts);
  // mount(2) needs the right privileges, so without them the test skips instead of failing.
  if (::mount("tmpfs", QFile::encodeName(drafts).constData(), "tmpfs", 0, "size=2m") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  // Runs on every exit from the test, including failed ASSERTs. MNT_DETACH detaches the mount even
  // while a file on it is still open.
  struct Unmount {
    QByteArray path;
    ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
  } unmount{QFile::encodeName(drafts)};
  // Most of the disk is taken already, so the recording fills the rest in a few seconds.
  {
    QFile filler(drafts + QStringLiteral("/.filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    // 1792 KiB of the 2048 KiB disk, leaving 256 KiB for the recording.
    filler.write(QByteArray(1792 * 1024, '\0'));
  }
  c.app().setEnv(QStringLiteral("QUOBISNAP_RECORDING_AUDIO"), QStringLiteral("tone"));
  xdotool({QStringLiteral("mousemove"), QStringLiteral("900"), QStringLiteral("700")});
  c.app().start({});
  Json d0 = c.phase(0);
  ASSERT_EQ(num(at(at(d0, u"recording"), u"phase")), 1);
  DesktopRecordingCase::selectRegion(100, 100, 1700, 1000);
  Json d1 = c.phase(1);
  ASSERT_EQ(num(at(at(d1, u"recording"), u"phase")), 0) << toText(at(d1, u"recording")).toStdString();
  // Exactly one alert, and its informative text carries the system's "No space left on device"
  // message.
  ASSERT_EQ(at(d1, u"alerts").as_array().size(), 1u) << toText(at(d1, u"alerts")).toStdString();
  const Json &alert = at(d1, u"alerts").as_array()[0];
  EXPECT_EQ(text(at(alert, u"message")), QStringLiteral("录屏未能完成"));
  EXPECT_TRUE(text(at(alert, u"informative")).contains(QStringLiteral("No space left on device"))) << toText(alert).toStdString();
  Json d2 = c.phase(2);
  // After the reopen the dump still holds one alert.
  EXPECT_EQ(at(d2, u"alerts").as_array().size(), 1u) << toText(at(d2, u"alerts")).toStdString();
  const QString opened = text(at(at(d2, u"recording"), u"editorDraft"));
  // The opened draft is inside the small disk's drafts folder.
  EXPECT_TRUE(opened.startsWith(drafts + QLatin1Char('/'))) << toText(at(d2, u"recording")).toStdString();
  RunResult r = c.end();
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  // What was written plays: its first frame decodes.
  QByteArray frame = output(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                                                       opened + QStringLiteral("/source.mp4"), QStringLiteral("-frames:v"), QStringLiteral("1"),
                                                       QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                                                       QStringLiteral("gray"), QStringLiteral("-")});
  // Gray output is one byte per pixel, so a full first frame of the 1600×900 region selected above
  // is 1440000 bytes.
  EXPECT_EQ(frame.size(), 1600 * 900);
}

// A decorated window under a window manager, picked with a click: the recording holds the whole
// window as the picker highlighted it, title bar and borders, at that size, without black bars.
TEST(RecordingDesktopBlackbox, AWindowIsRecordedWithItsFrame) {
  // Also needs openbox to frame the window, and xprop and xwininfo to read that frame.
  if (!xAvailable() || !hasProgram(QStringLiteral("openbox")) || !hasProgram(QStringLiteral("xprop")) ||
      !hasProgram(QStringLiteral("xwininfo")))
    GTEST_SKIP() << "needs an X display, xdotool, ffmpeg, openbox and the X utilities";
  auto xprop = [](const QStringList &args) { return QString::fromUtf8(output(QStringLiteral("xprop"), args)); };
  // Phase 1 records for 1.5 s, stops, and waits for the editor.
  DesktopRecordingCase c(QStringLiteral("recording-decorated"),
                         {QStringLiteral(R"({"menu": "开始录屏…"}, {"waitRecording": "selecting", "timeout": 30})"),
                          QStringLiteral(R"({"waitRecording": "recording", "timeout": 30}, {"wait": 1.5}, {"menu": "停止录屏并编辑"},
                                            {"waitRecording": "idle", "timeout": 60}, {"editorIdle": 30})")});
  // The window is up and painted before the manager starts, which then takes it over and frames it.
  QProcess window;
  // The helper from QS_COLOR_WINDOWS draws a window at 300,200 of 640×360 in the colour c02040,
  // which is checked at the end.
  window.start(qEnvironmentVariable("QS_COLOR_WINDOWS"), {c.path(QStringLiteral("window-ready")), QStringLiteral("300,200,640,360,c02040")});
  ASSERT_TRUE(c.waitFile(QStringLiteral("window-ready")));
  // The guard kills the helper's window when the test leaves this scope. It is declared before the
  // manager's guard, so it is destroyed after it and the manager stops first.
  struct Kill {
    QProcess &p;
    ~Kill() {
      p.kill();
      p.waitForFinished(5000);
    }
  } killWindow{window};
  QProcess manager;
  // --sm-disable keeps openbox from connecting to a session manager.
  manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
  ASSERT_TRUE(manager.waitForStarted());
  struct Stop {
    QProcess &p;
    ~Stop() {
      p.terminate();
      if (!p.waitForFinished(5000)) p.kill();
      p.waitForFinished(5000);
    }
  } stopManager{manager};
  // The window manager counts as up once the root window has _NET_SUPPORTING_WM_CHECK. The loop
  // polls up to 1200 × 50 ms = 60 s.
  auto managed = [&] { return xprop({QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")}).contains(QStringLiteral("window id")); };
  for (int i = 0; i < 1200 && !managed(); ++i) QThread::msleep(50);
  ASSERT_TRUE(managed()) << "openbox did not take the screen";

  // --sync waits until a window of the helper's process exists; the first id listed is used.
  const QString id = QString::fromUtf8(output(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--pid"),
                                                                            QString::number(window.processId())}))
                         .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                         .value(0);
  ASSERT_FALSE(id.isEmpty());
  // The manager announces its frame: left, right, top, bottom.
  QList<int> extents;
  // Polls up to 60 s for _NET_FRAME_EXTENTS and parses the values after '='. Anything other than
  // four numbers means the manager has not framed the window yet.
  for (int i = 0; i < 1200 && extents.size() != 4; ++i) {
    QString e = xprop({QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")});
    extents.clear();
    if (e.contains(QLatin1Char('=')))
      for (const QString &v : e.section(QLatin1Char('='), 1).split(QLatin1Char(','))) extents << v.trimmed().toInt();
    if (extents.size() != 4) QThread::msleep(50);
  }
  ASSERT_EQ(extents.size(), 4);
  // The third value is the top extent; zero would mean no title bar.
  ASSERT_GT(extents[2], 0) << "the window has no title bar";
  QString info = QString::fromUtf8(output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}));
  auto field = [&](const char *name) {
    return info.section(QString::fromLatin1(name), 1).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
  };
  // The client rectangle is read from xwininfo's absolute position, width and height.
  const QRect client(field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"), field("Height:"));
  // The frame is the client grown by the extents. For example, a client of 640×360 with extents
  // 1,1,20,1 becomes a frame of 642×381, starting 1 px to the left of the client and 20 px above
  // it.
  const QRect frame = client.adjusted(-extents[0], -extents[2], extents[1], extents[3]);

  xdotool({QStringLiteral("mousemove"), QStringLiteral("1800"), QStringLiteral("1000")});
  // No audio, so only the picture is checked.
  c.app().setEnv(QStringLiteral("QUOBISNAP_RECORDING_AUDIO"), QStringLiteral("none"));
  c.app().start({});
  ASSERT_EQ(num(at(at(c.phase(0), u"recording"), u"phase")), 1);
  // The click at the client's centre picks the window, and Return confirms it.
  xdotool({QStringLiteral("mousemove"), QString::number(client.center().x()), QString::number(client.center().y()),
           QStringLiteral("click"), QStringLiteral("1")});
  QThread::msleep(300);
  xdotool({QStringLiteral("key"), QStringLiteral("Return")});
  Json d1 = c.phase(1);
  // Phase 1 ends in the editor, so its dump carries the opened draft.
  const QString draft = text(at(at(d1, u"recording"), u"editorDraft"));
  ASSERT_FALSE(draft.isEmpty()) << toText(at(d1, u"recording")).toStdString();
  RunResult r = c.end();
  EXPECT_EQ(r.status, 0) << r.err.toStdString();

  const QString source = draft + QStringLiteral("/source.mp4");
  QStringList size = QString::fromUtf8(output(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                                                            QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                                                            QStringLiteral("stream=width,height"), QStringLiteral("-of"),
                                                                            QStringLiteral("csv=p=0"), source}))
                         .trimmed()
                         .split(QLatin1Char(','));
  ASSERT_EQ(size.size(), 2);
  const int w = size[0].toInt(), h = size[1].toInt();
  // The size of the frame (even: the encoder's pictures have even sides).
  EXPECT_EQ(w, frame.width() & ~1) << "frame " << frame.width() << "×" << frame.height();
  EXPECT_EQ(h, frame.height() & ~1);
  // select=eq(n,10) takes the eleventh decoded frame, after the start. BGRA gives four bytes per
  // pixel in blue, green, red, alpha order.
  QByteArray picture = output(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), source,
                                                         QStringLiteral("-vf"), QStringLiteral("select=eq(n\\,10)"), QStringLiteral("-fps_mode"),
                                                         QStringLiteral("passthrough"), QStringLiteral("-frames:v"), QStringLiteral("1"),
                                                         QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                                                         QStringLiteral("bgra"), QStringLiteral("-")});
  ASSERT_EQ(picture.size(), w * h * 4);
  auto pixel = [&](int x, int y) { return reinterpret_cast<const uint8_t *>(picture.constData()) + (static_cast<qsizetype>(y) * w + x) * 4; };
  // No black row or column at any edge: the picture fills the frame.
  auto blackShare = [&](bool row, int at) {
    int black = 0, n = row ? w : h;
    for (int i = 0; i < n; ++i) {
      const uint8_t *p = row ? pixel(i, at) : pixel(at, i);
      black += p[0] < 12 && p[1] < 12 && p[2] < 12;
    }
    return static_cast<double>(black) / n;
  };
  // The top two rows, the bottom two rows and the outer columns must each be less than half black.
  for (auto [row, index] : {std::pair{true, 0}, std::pair{true, 1}, std::pair{true, h - 1}, std::pair{true, h - 2},
                            std::pair{false, 0}, std::pair{false, w - 1}})
    EXPECT_LT(blackShare(row, index), 0.5) << (row ? "row " : "column ") << index;
  // The client area sits inside, below the title bar, in its own colour.
  const uint8_t *inside = pixel(extents[0] + 100, extents[2] + 100);  // away from the pointer
  // Byte 2 is red, 1 green and 0 blue in BGRA. Each must be within 17 of the window's colour c0,
  // 20, 40.
  EXPECT_NEAR(inside[2], 0xc0, 17);
  EXPECT_NEAR(inside[1], 0x20, 17);
  EXPECT_NEAR(inside[0], 0x40, 17);
}

// InitGoogleTest takes its own flags out of argc/argv first, so the application object sees only
// the rest.
int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
