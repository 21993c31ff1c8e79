// The media engine on the offscreen platform over small generated media: opening, the plan
// rules in their order, preview rates and play requests, seeks and their stale results, the
// close drain, and exports with their destination rules, cancellation and temporary files.
#include "native/video_editor/QSVideoMedia.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <filesystem>

#include "native/video_editor/QSWaitUntil.h"
#include "platform/media/testing/media_fixtures.h"

using namespace qs::platform;
namespace fixtures = qs::platform::media::testing;

// Lets gtest print QString values in failure messages.
inline void PrintTo(const QString &text, std::ostream *out) { *out << text.toStdString(); }

namespace {

QString q(const std::string &s) { return QString::fromStdString(s); }

// Uses EXPECT so a failure shows the open error text; each caller then asserts on the result.
std::unique_ptr<QSVideoMedia> openSource() {
  QSError error;
  auto media = QSVideoMedia::open(q(fixtures::patternFiles().source), &error);
  EXPECT_TRUE(media) << error.message.toStdString();
  return media;
}

// Parameters are start, duration, source start, source end, all in ticks; speed is the source
// length divided by the duration.
Json clip(const char16_t *id, const char16_t *kind, double start, double duration, double sourceStart, double sourceEnd) {
  return Json(JsonObject{{u"id", Json(id)},
                         {u"kind", Json(kind)},
                         {u"linkGroup", Json()},
                         {u"startTicks", Json(start)},
                         {u"sourceStartTicks", Json(sourceStart)},
                         {u"sourceEndTicks", Json(sourceEnd)},
                         {u"durationTicks", Json(duration)}});
}

// A schema-2 plan over the whole 4 s source at speed 1, with its audio.
Json projectPlan(const QSVideoMedia &media) {
  // At timebase 90000, 360000 ticks make 4 s. The source member copies the engine's metadata, so
  // the plan's size and duration checks match exactly.
  return Json(JsonObject{{u"schemaVersion", Json(2)},
                         {u"timebase", Json(90000)},
                         {u"frameRate", Json(JsonObject{{u"num", Json(30)}, {u"den", Json(1)}})},
                         {u"source", media.metadata()},
                         {u"video", Json(JsonArray{clip(u"v1", u"video", 0, 360000, 0, 360000)})},
                         {u"audio", Json(JsonArray{clip(u"a1", u"audio", 0, 360000, 0, 360000)})},
                         {u"muted", Json(0)},
                         {u"outputDurationTicks", Json(360000)},
                         {u"crop", Json()}});
}

// Works on a copy, replacing or adding each member in turn.
Json with(Json value, std::initializer_list<std::pair<std::u16string_view, Json>> members) {
  for (auto &[key, v] : members) value.set(key, v);
  return value;
}

// An empty string means the plan was accepted.
QString applyError(QSVideoMedia &media, const Json &plan) {
  QSError error;
  return media.applyPlan(plan, &error) ? QString() : error.message;
}

// Waits until the current preview item leaves Unknown; false if it never does within the limit.
bool ready(QSVideoMedia &media) {
  return QSWaitUntil([&] { return media.player()->currentItem()->status() != QSPlayerItemStatus::Unknown; }, 10);
}

TEST(QSVideoMedia, OpeningReadsTheSourceOrRefusesIt) {
  auto media = openSource();
  ASSERT_TRUE(media);
  // The fixture source is 4 s, 320×240, with sound.
  EXPECT_EQ(toText(media->metadata()), QStringLiteral(R"({"durationMs":4000,"width":320,"height":240,"hasAudio":true})"));
  EXPECT_DOUBLE_EQ(media->outputDurationMilliseconds(), 4000);

  fixtures::TempFolder folder;
  QFile text(q(folder.file("x.mp4")));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("not a video");
  text.close();
  std::filesystem::copy_file(fixtures::patternFiles().source, folder.file("cut.mp4"));
  // Cuts a real video to half its length, so the file starts correctly but is incomplete.
  std::filesystem::resize_file(folder.file("cut.mp4"), std::filesystem::file_size(folder.file("cut.mp4")) / 2);
  const QString unreadable = QStringLiteral("视频没有可读取的画面或尺寸无效，原始文件未改动。");
  // A text file, the truncated video and the tone fixture are all rejected with the same message
  // and domain.
  for (const std::string &path : {folder.file("x.mp4"), folder.file("cut.mp4"), fixtures::patternFiles().tone}) {
    QSError error;
    EXPECT_FALSE(QSVideoMedia::open(q(path), &error));
    EXPECT_EQ(error.message, unreadable) << path;
    EXPECT_EQ(error.domain, QStringLiteral("QuobiSnap.VideoMedia"));
  }
  QSError error;
  // A relative path is refused before any file is read.
  EXPECT_FALSE(QSVideoMedia::open(QStringLiteral("relative.mp4"), &error));
  EXPECT_EQ(error.message, QStringLiteral("请选择本地视频文件。"));
}

TEST(QSVideoMedia, PlansAreCheckedInTheOrderThatPicksTheirMessage) {
  auto media = openSource();
  ASSERT_TRUE(media);
  const Json plan = projectPlan(*media);
  const QString general = QStringLiteral("多段剪辑计划与原片或支持的时间范围不匹配，已保留当前预览。");
  const QString slow = QStringLiteral("当前版本支持 1–4 倍音频变速；慢放音频会丢失尾部，请先移除该音频片段。");
  auto video = [](double d, double s) {
    return Json(JsonArray{clip(u"v1", u"video", 0, d, 0, s)});
  };
  auto crop = [](int x, int y, int w, int h) {
    return Json(JsonObject{{u"x", Json(x)}, {u"y", Json(y)}, {u"width", Json(w)}, {u"height", Json(h)}});
  };
  // Cases run in order against the same engine; each accepted plan replaces the previous one.
  struct Case {
    const char *name;
    Json plan;
    QString error;
  } cases[] = {
      {"whole source", plan, QString()},
      {"version 3", with(plan, {{u"schemaVersion", Json(3)}}), QStringLiteral("剪辑计划版本不受支持。")},
      {"version null", with(plan, {{u"schemaVersion", Json()}}), QStringLiteral("剪辑计划版本不受支持。")},
      {"not a dictionary", Json(JsonArray{}), QStringLiteral("剪辑计划无效。")},
      {"slowed audio", with(plan, {{u"audio", Json(JsonArray{clip(u"a1", u"audio", 0, 6000, 0, 3000)})}}), slow},
      {"slowed audio after a broken clip decides late",
       with(plan, {{u"audio", Json(JsonArray{clip(u"a1", u"audio", 0, 6000, 0, 3000), clip(u"v1", u"audio", 0, 3000, 0, 3000)})}}),
       general},
      {"quarter speed", with(plan, {{u"video", video(24000, 6000)}, {u"audio", Json(JsonArray{})}}), QString()},
      {"below quarter speed", with(plan, {{u"video", video(24000, 5999)}, {u"audio", Json(JsonArray{})}}), general},
      {"four times", with(plan, {{u"video", video(3000, 12000)}, {u"audio", Json(JsonArray{})}}), QString()},
      {"muted with audio", with(plan, {{u"muted", Json(1)}}), general},
      {"muted without audio", with(plan, {{u"muted", Json(true)}, {u"audio", Json(JsonArray{})}}), QString()},
      {"smallest crop in the corner", with(plan, {{u"crop", crop(318, 238, 2, 2)}}), QString()},
      {"crop past the edge", with(plan, {{u"crop", crop(318, 238, 3, 2)}}), general},
      {"crop key missing", [&] {
         // The crop key is removed entirely rather than set to null.
         Json p = plan;
         p.mutable_object().remove(u"crop");
         return p;
       }(), general},
      {"source width off by one", with(plan, {{u"source", with(media->metadata(), {{u"width", Json(321)}})}}), general},
      {"overlapping video", with(plan, {{u"video", Json(JsonArray{clip(u"v1", u"video", 0, 6000, 0, 6000),
                                                                   clip(u"v2", u"video", 3000, 6000, 6000, 12000)})},
                                        {u"audio", Json(JsonArray{})}}),
       general},
      {"repeated id", with(plan, {{u"audio", Json(JsonArray{clip(u"v1", u"audio", 0, 3000, 0, 3000)})}}), general},
      {"source range past the track", with(plan, {{u"outputDurationTicks", Json(363000)},
                                                  {u"video", video(363000, 363000)},
                                                  {u"audio", Json(JsonArray{})}}),
       general},
      {"legacy plan", Json(JsonObject{{u"segments", Json(JsonArray{Json(JsonObject{{u"sourceStartMs", Json(500)},
                                                                                   {u"sourceEndMs", Json(1000)},
                                                                                   {u"outputStartMs", Json(0)},
                                                                                   {u"outputEndMs", Json(500)}})})},
                                      {u"muted", Json(false)},
                                      {u"outputDurationMs", Json(500)}}),
       QString()},
      {"legacy plan that does not add up", Json(JsonObject{{u"segments", Json(JsonArray{Json(JsonObject{
                                                                              {u"sourceStartMs", Json(500)},
                                                                              {u"sourceEndMs", Json(1000)},
                                                                              {u"outputStartMs", Json(0)},
                                                                              {u"outputEndMs", Json(400)}})})},
                                                           {u"muted", Json(false)},
                                                           {u"outputDurationMs", Json(400)}}),
       QStringLiteral("剪辑计划与原片不匹配，已保留当前预览。")},
  };
  // Each failure is labelled with its case name.
  for (const Case &c : cases) EXPECT_EQ(applyError(*media, c.plan), c.error) << c.name;
  // A refused plan leaves the applied one in place.
  EXPECT_EQ(media->planSchemaVersion(), 1);
  EXPECT_DOUBLE_EQ(media->outputDurationMilliseconds(), 500);
}

TEST(QSVideoMedia, RatesAndPlayRequestsFollowTheItem) {
  auto media = openSource();
  ASSERT_TRUE(media);
  QSError error;
  // Before the first frame is ready, the rate change is refused.
  EXPECT_FALSE(media->setPreviewRate(1.5, &error));  // the first frame has not decoded yet
  EXPECT_EQ(error.message, QStringLiteral("视频仍在准备，请就绪后再调整预览倍率。"));
  std::vector<std::optional<QSError>> results;
  media->playWithCompletion([&](std::optional<QSError> e) { results.push_back(e); });
  EXPECT_TRUE(media->playbackRequested());
  // The second request answers the first with the cancelled code.
  media->playWithCompletion([&](std::optional<QSError> e) { results.push_back(e); });
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0] && results[0]->code == 3072);
  // The observer resumes the deferred request once the item is ready.
  ASSERT_TRUE(QSWaitUntil([&] { return results.size() == 2; }, 10));
  EXPECT_FALSE(results[1]);  // started once the item became ready
  EXPECT_NE(media->player()->rate(), 0);

  // 1.25 is not among the allowed rates.
  EXPECT_FALSE(media->setPreviewRate(1.25, &error));
  EXPECT_EQ(error.message, QStringLiteral("预览倍率请选择 0.5、1、1.5、2 或 3 倍。"));
  EXPECT_TRUE(media->setPreviewRate(3, &error));
  // While playing, a new rate takes effect at once.
  EXPECT_DOUBLE_EQ(media->player()->rate(), 3);  // playing goes on at the new rate
  media->pause();
  EXPECT_FALSE(media->playbackRequested());
  // While paused, the rate is accepted but playback does not start.
  EXPECT_TRUE(media->setPreviewRate(0.5, &error));
  EXPECT_EQ(media->player()->rate(), 0);  // a paused preview stays paused
}

TEST(QSVideoMedia, SeeksAnswerStaleResultsAndTheCloseWaitsForThem) {
  auto media = openSource();
  ASSERT_TRUE(media);
  ASSERT_TRUE(ready(*media));
  QStringList order;
  // Two valid seeks are followed by two invalid ones; the invalid ones are answered at once.
  media->seekOutputMilliseconds(1000, [&](bool f) { order << QStringLiteral("first %1").arg(f); });
  media->seekOutputMilliseconds(2000, [&](bool f) { order << QStringLiteral("second %1").arg(f); });
  media->seekOutputMilliseconds(-1, [&](bool f) { order << QStringLiteral("negative %1").arg(f); });
  media->seekOutputMilliseconds(4001, [&](bool f) { order << QStringLiteral("beyond %1").arg(f); });
  EXPECT_EQ(order, (QStringList{QStringLiteral("negative 0"), QStringLiteral("beyond 0")}));
  // The first seek is superseded and answered false; the second completes and is answered true.
  ASSERT_TRUE(QSWaitUntil([&] { return order.size() == 4; }, 10));
  EXPECT_EQ(order[2], QStringLiteral("first 0"));
  EXPECT_EQ(order[3], QStringLiteral("second 1"));
  // 2000 ms at 90 ticks per millisecond is 180000 ticks.
  EXPECT_EQ(media->player()->frameTicks(), 180000);
  EXPECT_DOUBLE_EQ(media->currentOutputMilliseconds(), 2000);

  // A close while a seek is in flight: the close blocks run after the seek's, once each, in order.
  order.clear();
  // A seek is in flight when the close starts.
  media->seekOutputMilliseconds(3000, [&](bool f) { order << QStringLiteral("seek %1").arg(f); });
  media->closeWithCompletion([&] { order << QStringLiteral("closed 1"); });
  media->closeWithCompletion([&] { order << QStringLiteral("closed 2"); });
  // After the close, this terminal seek is answered false at once. The in-flight seek is then
  // answered as stale, and only after that do the two close completions run, in order.
  media->seekOutputMilliseconds(100, [&](bool f) { order << QStringLiteral("after close %1").arg(f); });
  ASSERT_TRUE(QSWaitUntil([&] { return order.size() == 4; }, 10));
  EXPECT_EQ(order, (QStringList{QStringLiteral("after close 0"), QStringLiteral("seek 0"), QStringLiteral("closed 1"),
                                         QStringLiteral("closed 2")}));
  // A closed engine reports position 0.
  EXPECT_EQ(media->currentOutputMilliseconds(), 0);
}

// Each failed check of an exported file has its own text.
TEST(QSVideoMedia, ExportChecksNameTheirCause) {
  auto media = openSource();
  ASSERT_TRUE(media);
  QSError error;
  ASSERT_TRUE(media->applyPlan(projectPlan(*media), &error)) << error.message.toStdString();
  fixtures::TempFolder folder;
  QFile garbage(q(folder.file("garbage.mp4")));
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  // 4096 bytes of one letter cannot be read as media.
  garbage.write(QByteArray(4096, 'x'));
  garbage.close();
  std::optional<QSError> unreadable = media->validateExport(garbage.fileName());
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(unreadable->message, QStringLiteral("无法读取导出结果。"));
  // The source itself has the plan's size, duration and audio: it passes.
  EXPECT_FALSE(media->validateExport(media->sourcePath()));
  // A file of the wrong length is another cause.
  std::optional<QSError> tone = media->validateExport(q(fixtures::patternFiles().tone));
  ASSERT_TRUE(tone);
  EXPECT_EQ(tone->message, QStringLiteral("导出结果与剪辑计划不一致，未替换目标文件。"));
}

// The preview rates are asked of the media layer: the sound's tempo filter takes the offered
// rates; beyond what it takes, a rate is refused.
TEST(QSVideoMedia, PreviewRatesAreAskedOfTheMediaLayer) {
  auto media = openSource();
  ASSERT_TRUE(media);
  QSError error;
  ASSERT_TRUE(media->applyPlan(projectPlan(*media), &error)) << error.message.toStdString();
  ASSERT_TRUE(ready(*media));
  // With sound, the rates the tempo filter takes are available, but 0.25 and 200 are not.
  EXPECT_TRUE(media->player()->canPlaySlowForward());
  EXPECT_TRUE(media->player()->canPlayFastForward());
  EXPECT_FALSE(media->player()->canPlayAt(0.25));
  EXPECT_FALSE(media->player()->canPlayAt(200));
  // Without sound nothing limits the rate.
  Json muted = with(projectPlan(*media), {{u"audio", Json(JsonArray{})}, {u"muted", Json(1)}});
  ASSERT_TRUE(media->applyPlan(muted, &error)) << error.message.toStdString();
  EXPECT_TRUE(media->player()->canPlayAt(0.25));
}

// Seeks made while the preview plays at 2× are answered every time, although the play clock
// asks for frames every 10 ms.
TEST(QSVideoMedia, EverySeekDuringPlaybackIsAnswered) {
  auto media = openSource();
  ASSERT_TRUE(media);
  QSError error;
  ASSERT_TRUE(media->applyPlan(projectPlan(*media), &error)) << error.message.toStdString();
  ASSERT_TRUE(ready(*media));
  ASSERT_TRUE(media->setPreviewRate(2, &error));
  bool started = false;
  media->playWithCompletion([&](std::optional<QSError> e) { started = !e; });
  ASSERT_TRUE(QSWaitUntil([&] { return started; }, 10));
  int answered = 0, finished = 0;
  for (int i = 0; i < 100; ++i) {
    bool done = false;
    // (i × 373) mod 3900 spreads the targets over 0–3899 ms, inside the 4000 ms output.
    media->seekOutputMilliseconds((i * 373) % 3900, [&](bool f) {
      done = true;
      finished += f;
    });
    ASSERT_TRUE(QSWaitUntil([&] { return done; }, 10)) << "seek " << i << " unanswered";
    ++answered;
    // If playback has stopped, for example at the end, it is started again so the next seek also
    // happens during play.
    if (media->player()->rate() == 0) media->playWithCompletion([](std::optional<QSError>) {});
  }
  EXPECT_EQ(answered, 100);
  EXPECT_EQ(finished, 100);
  EXPECT_EQ(media->pendingSeeks(), 0);
}

// Held through a shared pointer so the callback can fill it after the helper lambda returns;
// exportingInside records exporting() as seen inside the callback.
struct ExportResult {
  bool done = false;
  std::optional<QString> written;
  std::optional<QSError> error;
  bool exportingInside = true;
};

TEST(QSVideoMedia, ExportsReplaceTheDestinationOnlyWhenCheckedAndLeaveNoTemporaryFile) {
  auto media = openSource();
  ASSERT_TRUE(media);
  fixtures::TempFolder folder;
  const QString dir = q(folder.path());
  auto exportTo = [&](const QString &path) {
    auto result = std::make_shared<ExportResult>();
    QSVideoMedia *m = media.get();
    media->exportTo(path, [result, m](std::optional<QString> written, std::optional<QSError> error) {
      result->done = true;
      result->written = written;
      result->error = error;
      result->exportingInside = m->exporting();
    });
    return result;
  };
  const QString before = QStringLiteral("请先应用剪辑计划，并等待当前媒体任务完成。");
  // Before any plan is applied, exportTo answers at once with the refusal.
  auto early = exportTo(dir + QStringLiteral("/early.mp4"));
  ASSERT_TRUE(early->done);
  EXPECT_EQ(early->error->message, before);

  QSError error;
  // The odd crop of 161×101 must come out as the exported frame size.
  Json plan = with(projectPlan(*media), {{u"crop", Json(JsonObject{{u"x", Json(20)}, {u"y", Json(30)}, {u"width", Json(161)},
                                                                    {u"height", Json(101)}})}});
  ASSERT_TRUE(media->applyPlan(plan, &error)) << error.message.toStdString();

  // Destinations that are the source, or not MP4, are refused before any work.
  std::filesystem::create_symlink(fixtures::patternFiles().source, folder.file("link.mp4"));
  std::filesystem::create_hard_link(fixtures::patternFiles().source, folder.file("hard.mp4"));
  for (const QString &refused : {media->sourcePath(), dir + QStringLiteral("/link.mp4"), dir + QStringLiteral("/hard.mp4"),
                                 dir + QStringLiteral("/out.mov")}) {
    auto r = exportTo(refused);
    ASSERT_TRUE(r->done);
    EXPECT_EQ(r->error->message, QStringLiteral("请选择新的 MP4 保存位置，不能覆盖原片。")) << refused.toStdString();
  }

  // An export over an existing file replaces it; the temporary file is gone.
  const QString out = dir + QStringLiteral("/OUT.MP4");
  QFile old(out);
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("old");
  old.close();
  auto first = exportTo(out);
  EXPECT_TRUE(media->exporting());
  // A second export while the first runs is refused at once.
  auto second = exportTo(dir + QStringLiteral("/second.mp4"));
  ASSERT_TRUE(second->done);
  EXPECT_EQ(second->error->message, before);
  double lastProgress = 0;
  bool monotonic = true;
  ASSERT_TRUE(QSWaitUntil(
      [&] {
        double p = media->exportProgress();
        // Progress must never decrease before completion.
        monotonic = monotonic && (first->done || p >= lastProgress);
        lastProgress = std::max(lastProgress, p);
        return first->done;
      },
      60));
  EXPECT_TRUE(monotonic);
  EXPECT_FALSE(first->error) << first->error->message.toStdString();
  EXPECT_EQ(first->written, out);
  // The job is already released when the callback runs.
  EXPECT_FALSE(first->exportingInside);
  media::FileFacts facts = fixtures::factsOf(QFile::encodeName(out).toStdString());
  EXPECT_EQ(facts.source.naturalWidth, 161);
  EXPECT_EQ(facts.source.naturalHeight, 101);
  EXPECT_EQ(facts.source.audio.size(), 1u);

  // A cancelled export keeps the old destination.
  QByteArray kept = [&] {
    QFile f(out);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }();
  auto cancelled = exportTo(out);
  // Cancelled right after starting; the error carries the cancelled code and message.
  media->cancelExport();
  ASSERT_TRUE(QSWaitUntil([&] { return cancelled->done; }, 60));
  ASSERT_TRUE(cancelled->error);
  EXPECT_EQ(cancelled->error->code, 3072);
  EXPECT_EQ(cancelled->error->message, QStringLiteral("导出已取消，原片和目标文件未改动。"));
  QFile again(out);
  ASSERT_TRUE(again.open(QIODevice::ReadOnly));
  EXPECT_EQ(again.readAll(), kept);
  // No hidden temporary file with the export prefix remains in the folder.
  EXPECT_TRUE(QDir(dir).entryList({QStringLiteral(".QuobiSnap-media-*")}, QDir::Hidden | QDir::Files).isEmpty());
}

}  // namespace
