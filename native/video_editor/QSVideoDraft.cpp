/*
 * Reads and writes the video editor's draft files and turns core media plans into plan documents.
 * QSReadDraft opens a draft without following a final link, bounds its size, decodes UTF-8 and
 * checks its schemaVersion. QSOpenDraft reads edit-v2.json, falls back to edit.json only when the
 * former is missing, and has the core open a throw-away project from the draft before closing it
 * again. QSWriteDraft replaces edit-v2.json atomically, and QSExecutionPlan checks a plan against
 * the source metadata before building a JSON plan from its clip values.
 */
#include "native/video_editor/QSVideoDraft.h"

#include <QFile>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "quobi/core.h"
#include "shared/protocol/utf.h"

using namespace qs::platform;

namespace {

// Keeps only the last path component, so the message names the file and not its folder.
QString damaged(const QString &path) {
  return QStringLiteral("%1 无法读取或格式损坏，未回退或覆盖。原片和编辑文件已保留。").arg(path.section(QLatin1Char('/'), -1));
}

// The core reads a draft document of at most 524,288 UTF-16 units, which UTF-8 spends at most
// three bytes each on: a longer file cannot be a draft the editor opens.
constexpr qint64 kMaxDraftBytes = 3 * 524288;

// The whole of a regular file, read without following a final link and never past the bound,
// whatever size the file claims.
std::optional<QByteArray> readRegularFile(const QByteArray &path) {
  // O_NOFOLLOW makes the open fail on a final symbolic link and O_NONBLOCK keeps it from waiting
  // on a FIFO; fstat then turns away anything that is not a regular file.
  int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  QByteArray bytes;
  // The size fstat gives is only a first check; the loop below also stops once more than
  // kMaxDraftBytes has been read, whatever the file held at fstat.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxDraftBytes;
  char buffer[65536];
  while (ok) {
    // Checked before each read, so at most one buffer beyond the bound is read before failing; a
    // file of exactly kMaxDraftBytes still passes because its final read returns 0.
    if (bytes.size() > kMaxDraftBytes) {
      ok = false;
      break;
    }
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried; any other error fails, and end of file succeeds.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    bytes.append(buffer, n);
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return bytes;
}

}  // namespace

QSError QSVideoError(const QString &text) {
  // Every video error shares this domain and code 1, so ack reports these as failures rather than
  // cancellations.
  return QSError{QStringLiteral("QuobiSnap.Video"), 1, text.isEmpty() ? QStringLiteral("视频处理失败。") : text};
}

QSJson QSVideoDecode(CoreString text) {
  // A parse failure and a non-object reply both become the same failure object, so callers always
  // get an object to look up.
  std::optional<Json> value = parseJson(QSTakeString(text));
  if (value && value->is_object()) return *value;
  return Json(JsonObject{{u"ok", Json(false)},
                         {u"error", Json(JsonObject{{u"message", json("共享编辑器返回了无效数据。")}})}});
}

QSDraftFile QSReadDraft(const QString &path, int expectedVersion) {
  QSDraftFile result;
  QByteArray name = encodePath(path);
  struct stat st{};
  // lstat tells a missing file apart from one that cannot be checked: ENOENT answers empty text
  // with found false, any other failure answers found with an error and no text.
  if (::lstat(name.constData(), &st) != 0) {
    if (errno == ENOENT) {
      result.text = QString();
      return result;
    }
    result.found = true;
    result.error = QSVideoError(QStringLiteral("无法检查编辑草稿。原片和编辑文件已保留。"));
    return result;
  }
  result.found = true;
  // The damage error is set up front and every early return below keeps it; only a fully checked
  // file clears it.
  result.error = QSVideoError(damaged(path));
  std::optional<QByteArray> bytes = readRegularFile(name);
  // An empty file counts as damaged, not as missing.
  if (!bytes || bytes->isEmpty()) return result;
  std::u16string units;
  if (!qs::shared::protocol::utf8_to_utf16(std::string_view(bytes->constData(), static_cast<size_t>(bytes->size())), units)
           .ok())
    return result;
  QString text = qstring(units);
  std::optional<Json> document = parseJson(text);
  const Json *version = document && document->is_object() ? document->find(u"schemaVersion") : nullptr;
  // The version must be a number equal to expectedVersion; a version 1 document read for version 2
  // is refused as damaged.
  if (!version || !version->is_number() || version->as_number() != expectedVersion) return result;
  result.text = text;
  result.error = QSError();
  return result;
}

std::optional<QSOpenedDraft> QSOpenDraft(const QString &directory, const QSJson &metadata, QSError *error) {
  QSOpenedDraft opened;
  QSDraftFile current = QSReadDraft(directory + QStringLiteral("/edit-v2.json"), 2);
  // No text means the current draft exists but could not be used; opening stops there and
  // edit.json is never tried.
  if (!current.text) {
    if (error) *error = current.error;
    return std::nullopt;
  }
  // A missing current draft marks the opening as unsaved; its text stays empty unless edit.json
  // supplies one.
  opened.initialUnsaved = !current.found;
  opened.initialDraft = *current.text;
  if (!current.found) {
    // Only an absent current draft lets the legacy one speak; a damaged one never does.
    QSDraftFile legacy = QSReadDraft(directory + QStringLiteral("/edit.json"), 1);
    if (!legacy.text) {
      if (error) *error = legacy.error;
      return std::nullopt;
    }
    opened.initialDraft = *legacy.text;
  }
  CoreString source = QSVideoString(QSVideoJSON(metadata));
  CoreString draft = QSVideoString(opened.initialDraft);
  // The core opens a project from the source metadata and the draft; the decoded reply is kept in
  // initialState for the caller whether or not it succeeded.
  opened.initialState = QSVideoDecode(video_project_open(source, draft));
  core_release(source);
  core_release(draft);
  const Json *ok = opened.initialState.find(u"ok");
  if (ok && ok->is_bool() && ok->as_bool()) {
    // The project only proves that the core takes the draft.
    const Json *session = opened.initialState.find(u"session");
    // Only a numeric session is closed; initialState stays with the result so QSVideoEditor::state
    // can answer before its own session opens.
    if (session && session->is_number()) video_project_close(static_cast<int32_t>(session->as_number()));
    return opened;
  }
  // The core's error message is used when present, else a generic one; nothing is written to the
  // draft folder on this path.
  QString message = stringOf(opened.initialState.find(u"error") ? *opened.initialState.find(u"error") : Json(), u"message");
  if (error)
    *error = QSVideoError(QStringLiteral("%1 原片和编辑草稿已保留。").arg(message.isEmpty() ? QStringLiteral("无法恢复编辑。") : message));
  return std::nullopt;
}

bool QSWriteDraft(const QString &directory, const QString &document, QSError *error) {
  QString reason;
  // toUtf8 writes the bytes QSReadDraft later decodes as UTF-8; writeFileAtomically fills reason
  // on failure, which is appended to the message.
  if (writeFileAtomically(directory + QStringLiteral("/edit-v2.json"), document.toUtf8(), &reason)) return true;
  if (error) *error = QSVideoError(QStringLiteral("草稿保存失败，编辑仍保留在内存中。%1").arg(reason));
  return false;
}

std::optional<QSJson> QSExecutionPlan(int32_t plan, const QSJson &metadata) {
  if (plan <= 0) return std::nullopt;
  // metadata must hold numeric width, height and durationMs, as the lookups below are used without
  // checks.
  auto integer = [&](std::u16string_view key) { return static_cast<int64_t>(metadata.find(key)->as_number()); };
  // The plan is rejected unless its width, height and duration equal the source's exactly.
  if (video_media_plan_value(plan, 0) != integer(u"width") || video_media_plan_value(plan, 1) != integer(u"height") ||
      video_media_plan_number(plan, 1) != metadata.find(u"durationMs")->as_number())
    return std::nullopt;
  JsonArray tracks[2];
  for (int track = 0; track < 2; ++track) {
    // Plan value 2 gives the video clip count and value 3 the audio one; a negative count or one
    // over 256 rejects the whole plan.
    int32_t count = video_media_plan_value(plan, track == 0 ? 2 : 3);
    if (count < 0 || count > 256) return std::nullopt;
    for (int32_t i = 0; i < count; ++i) {
      // Clip fields 0 to 3 fill startTicks, sourceStartTicks, sourceEndTicks and durationTicks in
      // that order; ids come from track and index, so the second audio clip is port-1-1.
      auto number = [&](int field) { return Json(video_media_plan_clip_number(plan, track, i, field)); };
      tracks[track].push_back(Json(JsonObject{
          {u"id", json(QStringLiteral("port-%1-%2").arg(track).arg(i))},
          {u"kind", Json(track == 0 ? u"video" : u"audio")},
          {u"linkGroup", Json()},
          {u"startTicks", number(0)},
          {u"sourceStartTicks", number(1)},
          {u"sourceEndTicks", number(2)},
          {u"durationTicks", number(3)},
      }));
    }
  }
  // Timebase and frame rate are fixed at 90000 and 30/1; muted is 1 only when plan value 5 equals
  // 1.
  return Json(JsonObject{
      {u"schemaVersion", Json(2)},
      {u"timebase", Json(90000)},
      {u"frameRate", Json(JsonObject{{u"num", Json(30)}, {u"den", Json(1)}})},
      {u"source", metadata},
      {u"video", Json(std::move(tracks[0]))},
      {u"audio", Json(std::move(tracks[1]))},
      {u"muted", Json(video_media_plan_value(plan, 5) == 1 ? 1 : 0)},
      {u"outputDurationTicks", Json(video_media_plan_number(plan, 0))},
      {u"crop", Json(JsonObject{{u"x", Json(video_media_plan_number(plan, 2))},
                                {u"y", Json(video_media_plan_number(plan, 3))},
                                {u"width", Json(video_media_plan_number(plan, 4))},
                                {u"height", Json(video_media_plan_number(plan, 5))}})},
  });
}
