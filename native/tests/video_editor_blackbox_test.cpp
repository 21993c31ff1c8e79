// The video editor in the installed program: the recording editor self-test, drafts opened
// through the test driver (new, migrated, damaged), the waveform, the picture at the end, exports
// through the save panel checked with ffprobe and ffmpeg, and closing or quitting while an
// export runs. Media are generated small, at run time.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>

#include "blackbox_support.h"
#include "platform/media/exporter.h"
#include "platform/media/synthetic.h"

using namespace qs::platform;
using namespace blackbox;
namespace media = qs::platform::media;

namespace {

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one in the byte-for-byte checks below.
QByteArray bytesOf(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A draft folder whose source.mp4 shows the test pattern (red = 2 × frame) over a 440 Hz tone.
void makeDraft(const QString &folder, int width, int height, int frames, int channels, double amplitude) {
  // The folder name goes through QFile::encodeName because the media writers take std::string
  // paths; a failing ASSERT here returns from this helper only, and the calling test goes on.
  QDir().mkpath(folder);
  std::string dir = QFile::encodeName(folder).toStdString(), error;
  // The clip length in media ticks sets both how many tone samples are written and how long the
  // joined composition is, so video and audio end together.
  const int64_t ticks = int64_t(frames) * media::kTicksPerFrame;
  ASSERT_TRUE(media::writeSyntheticVideo(
      dir + "/pattern.mp4", width, height, frames,
      [=](int f, uint8_t *p, int stride) { media::paintTestPattern(f, p, stride, width, height); }, &error))
      << error;
  // Multiplying by 48000 before dividing by kTicksPerSecond keeps the integer division from
  // dropping whole seconds' worth of samples.
  const int64_t samples = ticks * 48000 / media::kTicksPerSecond;
  ASSERT_TRUE(media::writeFloatCaf(dir + "/tone.caf", 48000, channels,
                                   media::sineTone(48000, channels, samples, 440, amplitude), &error));
  // The pattern video and the tone are joined into one composition and exported with a default
  // ExportControl; only ExportOutcome::Done counts as success.
  media::Composition both;
  media::ExportControl control;
  ASSERT_TRUE(media::videoWithAudioComposition(dir + "/pattern.mp4", dir + "/tone.caf", ticks, &both, &error)) << error;
  ASSERT_EQ(media::exportComposition(both, dir + "/source.mp4", control, &error), media::ExportOutcome::Done) << error;
  // Of the three files this helper writes, only source.mp4 is left, which is the file the draft
  // tests open and copy.
  QFile::remove(folder + QStringLiteral("/pattern.mp4"));
  QFile::remove(folder + QStringLiteral("/tone.caf"));
}

// -count_frames makes ffprobe decode every frame so nb_read_frames is filled; if ffprobe does not
// finish or prints no valid JSON, a null Json is returned.
Json probe(const QString &file) {
  QProcess p;
  p.start(QStringLiteral("ffprobe"), {"-v", "error", "-count_frames", "-show_entries",
                                      "stream=codec_type,codec_name,width,height,nb_read_frames:format=duration", "-of",
                                      "json", file});
  EXPECT_TRUE(p.waitForFinished(60000));
  return parseJson(QString::fromUtf8(p.readAllStandardOutput())).value_or(Json());
}

// One summary per file: audio counts audio streams, and the remaining fields come from the
// non-audio stream.
struct Streams {
  QString videoCodec;
  int width = 0, height = 0, frames = 0, audio = 0;
  double seconds = 0;
};

Streams streamsOf(const QString &file) {
  Json info = probe(file);
  Streams out;
  // Any stream that is not audio is read as the video stream; with several, the last one wins.
  for (const Json &stream : at(info, u"streams").as_array()) {
    if (text(at(stream, u"codec_type")) == QStringLiteral("audio")) {
      ++out.audio;
      continue;
    }
    out.videoCodec = text(at(stream, u"codec_name"));
    out.width = int(at(stream, u"width").as_number());
    out.height = int(at(stream, u"height").as_number());
    out.frames = text(at(stream, u"nb_read_frames")).toInt();
  }
  out.seconds = text(at(at(info, u"format"), u"duration")).toDouble();
  return out;
}

// Frame n of the file as BGRA bytes through ffmpeg, with its width.
QByteArray frameOf(const QString &file, int n) {
  QProcess p;
  p.start(QStringLiteral("ffmpeg"), {"-v", "error", "-i", file, "-vf", QStringLiteral("select=eq(n\\,%1)").arg(n), "-vsync",
                                     "0", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
  EXPECT_TRUE(p.waitForFinished(60000));
  return p.readAllStandardOutput();
}

// Offset is (y × width + x) × 4, so for (80, 50) in a 160-wide frame it is 32320; byte 0 is blue,
// 1 green, 2 red.
const uint8_t *pixel(const QByteArray &bgra, int width, int x, int y) {
  return reinterpret_cast<const uint8_t *>(bgra.constData()) + (y * width + x) * 4;
}

// Yields a null Json when the dump has no i-th video editor.
Json editorOf(const Json &dump, size_t i = 0) {
  const Json &editors = at(dump, u"videoEditors");
  return editors.is_array() && editors.as_array().size() > i ? editors.as_array()[i] : Json();
}

// Runs the script with no extra arguments and reads the dump.json it writes; a missing dump
// becomes an empty object.
Json runScript(BlackboxApp &app, const QString &script, int timeoutMs = 120000) {
  blackbox::runScript(app, {}, script, timeoutMs);
  return app.readJson(QStringLiteral("dump.json")).value_or(Json(JsonObject()));
}

// Looks only in this folder, including hidden files, for leftover .QuobiSnap-media-* temporaries.
bool noTemporaryFiles(const QString &folder) {
  return QDir(folder).entryList({QStringLiteral(".QuobiSnap-media-*")}, QDir::Hidden | QDir::Files).isEmpty();
}

// With DISPLAY unset and the output root redirected, --recording-smoke must pass and leave exactly
// one video-* folder.
TEST(VideoSelfTest, PassesWithoutADisplayAndLeavesItsSevenFiles) {
  BlackboxApp app(QStringLiteral("video-smoke"), kTestInfo);
  app.unsetEnv(QStringLiteral("DISPLAY"));
  app.setEnv(QStringLiteral("QUOBISNAP_NATIVE_OUTPUT"), app.path(QStringLiteral("out")));
  RunResult r = app.run({"--recording-smoke"}, 180000);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.status, 0) << s(r.err);
  EXPECT_EQ(s(r.out), "Native recording editor smoke passed.\n");
  QStringList folders = QDir(app.path(QStringLiteral("out"))).entryList({QStringLiteral("video-*")}, QDir::Dirs);
  ASSERT_EQ(folders.size(), 1);
  const QString dir = app.path(QStringLiteral("out/") + folders[0]);
  QStringList files = QDir(dir).entryList(QDir::Files | QDir::Hidden);
  // Sorted so the joined list does not depend on directory order.
  files.sort();
  EXPECT_EQ(files.join(QLatin1Char(' ')),
            QStringLiteral("audible.mp4 edit-v2.json edit.json muted.mp4 raw.mp4 source.mp4 tone.caf"));

  Streams raw = streamsOf(dir + QStringLiteral("/raw.mp4"));
  EXPECT_EQ(s(raw.videoCodec), "h264");
  EXPECT_EQ(raw.width, 320);
  EXPECT_EQ(raw.height, 240);
  EXPECT_EQ(raw.frames, 120);
  EXPECT_EQ(raw.audio, 0);
  Streams audible = streamsOf(dir + QStringLiteral("/audible.mp4"));
  EXPECT_EQ(s(audible.videoCodec), "h264");
  EXPECT_EQ(audible.width, 160);
  EXPECT_EQ(audible.height, 100);
  EXPECT_NEAR(audible.seconds, 2.0, 0.12);
  EXPECT_EQ(audible.audio, 1);
  QByteArray first = frameOf(dir + QStringLiteral("/audible.mp4"), 0);
  ASSERT_EQ(first.size(), 160 * 100 * 4);
  // The centre pixel of the first frame must match the pattern's blue and green values; 17 levels
  // of slack absorb h264 loss.
  EXPECT_NEAR(pixel(first, 160, 80, 50)[0], 80, 17);
  EXPECT_NEAR(pixel(first, 160, 80, 50)[1], 100, 17);
  EXPECT_EQ(streamsOf(dir + QStringLiteral("/muted.mp4")).audio, 0);
}

// A plain file named out stands where the output folder should be, so the self-test must report
// failure with status 1.
TEST(VideoSelfTest, FailsWhenTheOutputRootIsAFile) {
  BlackboxApp app(QStringLiteral("video-smoke-file"), kTestInfo);
  writeFile(app.path(QStringLiteral("out")), "a file");
  app.setEnv(QStringLiteral("QUOBISNAP_NATIVE_OUTPUT"), app.path(QStringLiteral("out")));
  RunResult r = app.run({"--recording-smoke"});
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(s(r.out), "Native recording editor smoke FAILED.\n");
  EXPECT_TRUE(r.err.contains(QStringLiteral("Recording editor smoke failed: "))) << s(r.err);
}

// 300 frames of 320×240 with a stereo tone at amplitude 0.04.
TEST(VideoEditorDriver, ANewDraftSavesItselfShowsItsWaveformAndTheLastFrameAtTheEnd) {
  BlackboxApp app(QStringLiteral("video-new-draft"), kTestInfo);
  makeDraft(app.path(QStringLiteral("draft")), 320, 240, 300, 2, 0.04);
  Json dump = runScript(app, QStringLiteral(R"([{"openDraft": "@/draft"}, {"editorIdle": 60}, {"editorPress": "end"},
      {"editorIdle": 30}, {"grab": "@/end.png"}, {"dump": "@/dump.json"}, {"quit": true}])"));
  EXPECT_EQ(toText(at(dump, u"scriptErrors")), QStringLiteral("[]"));
  Json editor = editorOf(dump);
  // Not dirty after idling means the new draft has saved itself; the saved edit-v2.json is then
  // checked for schema 2.
  EXPECT_FALSE(at(editor, u"dirty").as_bool());
  EXPECT_TRUE(at(editor, u"mediaSynchronized").as_bool());
  EXPECT_TRUE(at(editor, u"visible").as_bool());
  auto draft = parseJson(QString::fromUtf8(bytesOf(app.path(QStringLiteral("draft/edit-v2.json")))));
  ASSERT_TRUE(draft.has_value());
  EXPECT_EQ(at(*draft, u"schemaVersion").as_number(), 2);

  const Json &waveform = at(editor, u"waveform");
  EXPECT_EQ(s(text(at(waveform, u"state"))), "done");
  std::vector<double> peaks;
  for (const Json &p : at(waveform, u"peaks").as_array()) peaks.push_back(p.as_number());
  // nth_element puts the median at index 500, so silent or loud spots at the edges of the waveform
  // do not move the value compared with the tone's 0.04 amplitude.
  ASSERT_EQ(peaks.size(), 1000u);
  std::nth_element(peaks.begin(), peaks.begin() + 500, peaks.end());
  EXPECT_NEAR(peaks[500], 0.04, 0.005);

  // At the end the preview shows the last frame (299: red 2 × 299 mod 256).
  EXPECT_NEAR(at(at(editor, u"player"), u"outputMs").as_number(), 9999, 1);
  QImage grab(app.path(QStringLiteral("end.png")));
  const Json &rect = at(editor, u"videoRect");
  ASSERT_EQ(rect.as_array().size(), 4u);
  // videoRect is [x, y, width, height]; its centre is the sampled point. Frame 299 has red 2 × 299
  // = 598, and 598 mod 256 = 86.
  QPoint centre(int(rect.as_array()[0].as_number() + rect.as_array()[2].as_number() / 2),
                int(rect.as_array()[1].as_number() + rect.as_array()[3].as_number() / 2));
  ASSERT_FALSE(grab.isNull());
  EXPECT_NEAR(qRed(grab.pixel(centre)), 86, 17);
}

// Three broken drafts are opened first, then a good folder holding only the legacy edit.json.
TEST(VideoEditorDriver, DraftsThatDoNotOpenChangeNothingAndALegacyDraftMigrates) {
  BlackboxApp app(QStringLiteral("video-drafts"), kTestInfo);
  const QString base = app.path(QStringLiteral("good"));
  makeDraft(base, 64, 48, 30, 1, 0.1);
  const QByteArray legacy = R"({"schemaVersion":1,"source":{"durationMs":1000,"width":64,"height":48},"trim":{"startMs":0,"endMs":1000},"cuts":[],"crop":null,"muted":false,"preset":"share"})";
  // current null means no edit-v2.json is written; truncate keeps only the first half of
  // source.mp4's bytes.
  struct Draft {
    const char *name;
    const char *current;  // edit-v2.json, or null
    bool truncate;
    const char *message;
  } drafts[] = {
      {"boolean", R"({"schemaVersion":true})", false, "edit-v2.json 无法读取或格式损坏，未回退或覆盖。原片和编辑文件已保留。"},
      {"corrupt", "{\"schemaVersion\":2", false, "edit-v2.json 无法读取或格式损坏，未回退或覆盖。原片和编辑文件已保留。"},
      {"truncated", nullptr, true, "视频没有可读取的画面或尺寸无效，原始文件未改动。"},
  };
  // One openDraft per broken draft, in table order, then the good one; the alert checks index
  // drafts by that order.
  QString script = QStringLiteral("[");
  for (const Draft &d : drafts) {
    const QString dir = app.path(QString::fromLatin1(d.name));
    QDir().mkpath(dir);
    QByteArray source = bytesOf(base + QStringLiteral("/source.mp4"));
    writeFile(dir + QStringLiteral("/source.mp4"), d.truncate ? source.left(source.size() / 2) : source);
    writeFile(dir + QStringLiteral("/edit.json"), legacy);
    if (d.current) writeFile(dir + QStringLiteral("/edit-v2.json"), d.current);
    script += QStringLiteral(R"({"openDraft": "@/%1"}, )").arg(QString::fromLatin1(d.name));
  }
  // The legacy document alone opens, migrated; it stays as it was.
  writeFile(base + QStringLiteral("/edit.json"), legacy);
  script += QStringLiteral(R"({"openDraft": "@/good"}, {"editorIdle": 30}, {"dump": "@/dump.json"}, {"quit": true}])");
  // Every file of each broken folder is snapshotted before the run and compared byte for byte
  // after it, so a failed open must write nothing.
  QMap<QString, QByteArray> before;
  for (const Draft &d : drafts)
    for (const QString &file : QDir(app.path(QString::fromLatin1(d.name))).entryList(QDir::Files))
      before[QString::fromLatin1(d.name) + QLatin1Char('/') + file] = bytesOf(app.path(QString::fromLatin1(d.name)) + '/' + file);

  Json dump = runScript(app, script);
  const auto &alerts = at(dump, u"alerts").as_array();
  // Exactly one alert per broken draft, with no alert from the good draft.
  ASSERT_EQ(alerts.size(), 3u) << s(toText(at(dump, u"alerts")));
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s(text(at(alerts[i], u"message"))), "无法打开录屏");
    EXPECT_EQ(s(text(at(alerts[i], u"informative"))), drafts[i].message);
  }
  for (auto it = before.begin(); it != before.end(); ++it) EXPECT_EQ(bytesOf(app.path(it.key())), it.value()) << s(it.key());
  // edit-v2.json exists afterwards only where the test wrote one, so the truncated draft is not
  // migrated.
  for (const Draft &d : drafts)
    EXPECT_EQ(QFileInfo::exists(app.path(QString::fromLatin1(d.name) + QStringLiteral("/edit-v2.json"))), d.current != nullptr);
  // Only the good draft yields an editor.
  EXPECT_EQ(at(dump, u"videoEditors").as_array().size(), 1u);
  // Migration leaves edit.json as it was and writes edit-v2.json beside it.
  EXPECT_EQ(bytesOf(base + QStringLiteral("/edit.json")), legacy);
  auto migrated = parseJson(QString::fromUtf8(bytesOf(base + QStringLiteral("/edit-v2.json"))));
  ASSERT_TRUE(migrated.has_value());
  EXPECT_EQ(at(*migrated, u"schemaVersion").as_number(), 2);
}

// Two cuts, a 2× clip, a gap and an odd crop: v1 shows source 0–1 s at 0–1 s, v2 source 1.5–2.5 s
// at 2× over 1–1.5 s, black until 2 s, v3 source 3.5–5.5 s at 2–4 s; each with its linked audio.
const char *const kEditedDraft = R"({"schemaVersion":2,"timebase":90000,"frameRate":{"num":30,"den":1},
  "source":{"durationMs":6000,"width":320,"height":240,"hasAudio":true},
  "clips":[
    {"id":"v1","kind":"video","sourceStartTicks":0,"sourceEndTicks":90000,"startTicks":0,"durationTicks":90000,"linkGroup":"g7"},
    {"id":"v2","kind":"video","sourceStartTicks":135000,"sourceEndTicks":225000,"startTicks":90000,"durationTicks":45000,"linkGroup":"g8"},
    {"id":"v3","kind":"video","sourceStartTicks":315000,"sourceEndTicks":495000,"startTicks":180000,"durationTicks":180000,"linkGroup":"g9"},
    {"id":"a4","kind":"audio","sourceStartTicks":0,"sourceEndTicks":90000,"startTicks":0,"durationTicks":90000,"linkGroup":"g7"},
    {"id":"a5","kind":"audio","sourceStartTicks":135000,"sourceEndTicks":225000,"startTicks":90000,"durationTicks":45000,"linkGroup":"g8"},
    {"id":"a6","kind":"audio","sourceStartTicks":315000,"sourceEndTicks":495000,"startTicks":180000,"durationTicks":180000,"linkGroup":"g9"}],
  "crop":{"x":20,"y":30,"width":161,"height":101},"muted":false,"preset":"share","nextId":10,"revision":0})";

// Exports the edited draft three times: to a link to the source (refused), to OUT.MP4, and over an
// existing out.mp4.
TEST(VideoEditorDriver, ExportsThroughThePanelWriteTheEditExactly) {
  BlackboxApp app(QStringLiteral("video-export"), kTestInfo);
  const QString dir = app.path(QStringLiteral("draft"));
  // 180 frames give the 6000 ms source that kEditedDraft describes.
  makeDraft(dir, 320, 240, 180, 1, 0.1);
  writeFile(dir + QStringLiteral("/edit-v2.json"), kEditedDraft);
  // The link resolves to source.mp4, so exporting to it must be refused as overwriting the
  // original.
  QFile::link(dir + QStringLiteral("/source.mp4"), app.path(QStringLiteral("link.mp4")));
  writeFile(app.path(QStringLiteral("out.mp4")), "an older file");
  Json dump = runScript(app, QStringLiteral(R"([{"openDraft": "@/draft"}, {"editorIdle": 60},
      {"panel": "@/link.mp4"}, {"editorPress": "export"}, {"editorIdle": 60}, {"dump": "@/refused.json"},
      {"panel": "@/OUT.MP4"}, {"editorPress": "export"}, {"editorIdle": 120},
      {"panel": "@/out.mp4"}, {"editorPress": "export"}, {"editorIdle": 120},
      {"dump": "@/dump.json"}, {"quit": true}])"),
                        300000);
  EXPECT_EQ(toText(at(dump, u"scriptErrors")), QStringLiteral("[]"));
  Json refused = app.readJson(QStringLiteral("refused.json")).value_or(Json());
  EXPECT_EQ(s(text(at(editorOf(refused), u"lastError"))), "请选择新的 MP4 保存位置，不能覆盖原片。");
  const auto &panels = at(dump, u"panels").as_array();
  // One save panel per export press, the refused one included.
  ASSERT_EQ(panels.size(), 3u);
  EXPECT_EQ(s(text(at(panels[0], u"prompt"))), "保存视频");
  // The proposed name is quobisnap_, eight digits, an underscore, six digits and .mp4.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^quobisnap_\\d{8}_\\d{6}\\.mp4$"))
                  .match(text(at(panels[0], u"proposedName")))
                  .hasMatch());

  EXPECT_TRUE(QFileInfo::exists(app.path(QStringLiteral("OUT.MP4"))));
  const QString out = app.path(QStringLiteral("out.mp4"));
  Streams streams = streamsOf(out);
  // The odd 161×101 crop is kept as is; the timeline ends at 360000 ticks, 4 s at 90000 per
  // second, so 4 s × 30 fps = 120 frames.
  EXPECT_EQ(streams.width, 161);
  EXPECT_EQ(streams.height, 101);
  EXPECT_EQ(streams.frames, 120);
  EXPECT_NEAR(streams.seconds, 4.0, 0.12);
  EXPECT_EQ(streams.audio, 1);
  // Output 10 is at 0.333 s in v1, source frame 10, red 20. Output 35 is at 1.167 s in v2, source
  // 1.5 + 2 × 0.167 = 1.833 s, frame 55, red 110. Output 50 at 1.667 s falls in the gap. Output 70
  // at 2.333 s in v3 is source 3.833 s, frame 115, red 230.
  struct Frame {
    int output;
    int red;  // -1: black
  } frames[] = {{10, 20}, {35, 110}, {50, -1}, {70, 230}};
  for (const Frame &f : frames) {
    QByteArray bgra = frameOf(out, f.output);
    ASSERT_EQ(bgra.size(), 161 * 101 * 4) << f.output;
    // Centre (80, 50) of the crop at (20, 30) is source column 100, row 80.
    const uint8_t *p = pixel(bgra, 161, 80, 50);
    if (f.red < 0) {
      // Black allows each channel up to 24 for encoder noise.
      EXPECT_LE(std::max({p[0], p[1], p[2]}), 24) << f.output;
    } else {
      EXPECT_NEAR(p[2], f.red, 12) << f.output;
      EXPECT_NEAR(p[0], 80, 17) << f.output;   // blue = source row 80
      EXPECT_NEAR(p[1], 100, 17) << f.output;  // green = source column 100
    }
  }
  // No temporary export file may remain after the three exports, the refused one included.
  EXPECT_TRUE(noTemporaryFiles(app.root()));
}

// The first export is kept through a quit and a close; the second is stopped by a close.
TEST(VideoEditorDriver, ClosingOrQuittingWhileAnExportRuns) {
  BlackboxApp app(QStringLiteral("video-close-export"), kTestInfo);
  // A 1280×720, 240-frame draft makes the export long enough to interrupt.
  makeDraft(app.path(QStringLiteral("draft")), 1280, 720, 240, 1, 0.1);
  // Both targets already exist, so whether each export replaced its file shows whether it ran to
  // the end.
  writeFile(app.path(QStringLiteral("kept.mp4")), "kept");
  writeFile(app.path(QStringLiteral("stopped.mp4")), "stopped");
  Json dump = runScript(app, QStringLiteral(R"([{"openDraft": "@/draft"}, {"editorIdle": 60},
      {"panel": "@/kept.mp4"}, {"editorPress": "export"}, {"waitUntil": {"path": "videoEditors.0.exporting", "equals": true}},
      {"dump": "@/running.json"},
      {"quit": true}, {"alert": 0}, {"editorClose": true}, {"editorIdle": 180},
      {"panel": "@/stopped.mp4"}, {"editorPress": "export"}, {"waitUntil": {"path": "videoEditors.0.exporting", "equals": true}},
      {"alert": 1}, {"editorClose": true},
      {"waitUntil": {"path": "videoEditors.0.closed", "equals": true}}, {"dump": "@/dump.json"}, {"quit": true}])"),
                        400000);
  EXPECT_EQ(toText(at(dump, u"scriptErrors")), QStringLiteral("[]"));
  Json running = app.readJson(QStringLiteral("running.json")).value_or(Json());
  // If the export had already ended, the quit and close would meet no running export and the case
  // would prove nothing.
  ASSERT_TRUE(at(editorOf(running), u"exporting").as_bool()) << "the export ended too soon to test";

  // The quit produces the first alert; each close while exporting produces one of the other two.
  const auto &alerts = at(dump, u"alerts").as_array();
  ASSERT_EQ(alerts.size(), 3u) << s(toText(at(dump, u"alerts")));
  EXPECT_EQ(s(text(at(alerts[0], u"message"))), "录屏草稿尚未保存");
  EXPECT_EQ(s(text(at(alerts[0], u"informative"))), "请先结束保存视频。");
  for (size_t i : {1, 2}) {
    EXPECT_EQ(s(text(at(alerts[i], u"message"))), "正在保存视频");
    EXPECT_EQ(toText(at(alerts[i], u"buttons")), QStringLiteral(R"(["继续保存","停止保存并关闭"])"));
  }
  // "继续保存" kept the export: the file was replaced.
  EXPECT_EQ(streamsOf(app.path(QStringLiteral("kept.mp4"))).width, 1280);
  // "停止保存并关闭" stopped it and closed the editor: the old file stays.
  EXPECT_EQ(bytesOf(app.path(QStringLiteral("stopped.mp4"))), QByteArray("stopped"));
  // The editor must report itself closed after the second close.
  EXPECT_TRUE(at(editorOf(dump), u"closed").as_bool());
  // Stopping an export must also remove its temporary file.
  EXPECT_TRUE(noTemporaryFiles(app.root()));
}

}  // namespace
