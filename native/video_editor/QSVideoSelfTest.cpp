/*
 * Builds a recording and its legacy edit document in a scratch folder, then drives a real editor
 * over them and checks each result. QSVideoEditorSmoke runs the steps in order. A synthetic video
 * and a sine tone are combined into source.mp4. The legacy commands produce edit.json through a
 * core video session. The editor opened on the folder must then present it as schema version 2
 * before any edit-v2.json exists. Controls are pressed through QSPressControl, exports are checked
 * by exportPass, and QSWaitUntil keeps the event loop turning during every asynchronous step; a
 * failing step returns false at once.
 */
#include "native/video_editor/QSVideoSelfTest.h"

#include <QDir>
#include <QFile>
#include <atomic>
#include <thread>

#include "native/canvas/QSSharedCanvas.h"
#include "native/video_editor/QSVideoDraft.h"
#include "native/video_editor/QSVideoEditor.h"
#include "native/video_editor/QSWaitUntil.h"
#include "platform/files.h"
#include "platform/media/exporter.h"
#include "platform/media/probe.h"
#include "platform/media/synthetic.h"
#include "platform/presenter.h"
#include "quobi/core.h"

using namespace qs::platform;

namespace {

// Applied in order to one session. The 500–3500 ms trim keeps 3000 ms, and the two 500 ms cuts
// inside it leave 2000 ms, the duration exportPass expects. The crop gives the 160 × 100 frame it
// checks.
const char *const kLegacyCommands[] = {
    R"({"type":"trim","trim":{"startMs":500,"endMs":3500}})",
    R"({"type":"cut","cut":{"startMs":1000,"endMs":1500}})",
    R"({"type":"cut","cut":{"startMs":2000,"endMs":2500}})",
    R"({"type":"crop","crop":{"x":20,"y":30,"width":160,"height":100}})",
};

// Uses Qt's file name encoding so the std::string paths handed to the media layer name the same
// files Qt opens.
std::string nativePath(const QString &path) { return QFile::encodeName(path).toStdString(); }

// Returns nullopt rather than an empty array when the file can't be opened, so an unreadable file
// never compares equal to recorded bytes.
std::optional<QByteArray> bytesOf(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return file.readAll();
}

// A member of the editor's state (a copy: the state is a new value each time).
Json stateMember(const QSVideoEditor &editor, std::initializer_list<std::u16string_view> path) {
  Json at = editor.state();
  for (std::u16string_view key : path) {
    const Json *next = at.find(key);
    // A missing key at any depth yields a null Json, which callers test with is_null or read as
    // false or 0.
    if (!next) return Json();
    // Copied first because next points inside at; assigning *next straight to at would overwrite
    // the value it is reading from.
    Json copy = *next;
    at = std::move(copy);
  }
  return at;
}

// The export of source.mp4 runs on a thread; the wait keeps the event loop turning.
bool composeSource(const QString &directory, QSError *error) {
  media::Composition composition;
  std::string reason;
  // Four seconds of the raw video paired with the tone; the tone written by QSVideoEditorSmoke is
  // 192000 samples at 48000 Hz, the same four seconds.
  if (!media::videoWithAudioComposition(nativePath(directory + QStringLiteral("/raw.mp4")),
                                        nativePath(directory + QStringLiteral("/tone.caf")), 4 * media::kTicksPerSecond,
                                        &composition, &reason)) {
    *error = QSVideoError(QStringLiteral("无法创建视频导出任务。"));
    return false;
  }
  media::ExportControl control;
  std::atomic<bool> ended{false};
  media::ExportOutcome outcome = media::ExportOutcome::Failed;
  // outcome and reason are written by the thread and read only after join, which orders those
  // writes before the reads; ended is atomic because the wait polls it while the thread runs.
  std::thread exporter([&] {
    outcome = media::exportComposition(composition, nativePath(directory + QStringLiteral("/source.mp4")), control, &reason);
    ended = true;
  });
  bool inTime = QSWaitUntil([&] { return ended.load(); }, 90);
  // On timeout the export is asked to cancel before join, so join does not wait for the rest of
  // the export.
  if (!inTime) control.cancel = true;
  exporter.join();
  if (!inTime) {
    *error = QSVideoError(QStringLiteral("导出超时。"));
    return false;
  }
  if (outcome != media::ExportOutcome::Done) {
    *error = QSVideoError(reason.empty() ? QStringLiteral("导出未完成。") : QString::fromStdString(reason));
    return false;
  }
  return true;
}

// Writes edit.json from the four legacy commands; its bytes in written.
bool writeLegacyDraft(const QString &directory, const QSJson &metadata, QByteArray *written, QSError *error) {
  const QString refused = QStringLiteral("无法准备旧草稿测试数据。");
  CoreString source = QSVideoString(QSVideoJSON(metadata));
  CoreString empty = QSVideoString(QString());
  // A session number in an ok reply is required before any command is sent.
  QSJson reply = QSVideoDecode(video_open(source, empty));
  core_release(source);
  core_release(empty);
  const Json *session = reply.find(u"session");
  const Json *ok = reply.find(u"ok");
  if (!ok || !ok->as_bool() || !session || !session->is_number()) {
    *error = QSVideoError(refused);
    return false;
  }
  const int32_t handle = static_cast<int32_t>(session->as_number());
  for (const char *command : kLegacyCommands) {
    CoreString text = QSVideoString(QString::fromUtf8(command));
    // reply is overwritten each time, so after the loop it holds the last command's reply, whose
    // document field is what gets written.
    reply = QSVideoDecode(video_command(handle, text));
    core_release(text);
    ok = reply.find(u"ok");
    if (!ok || !ok->as_bool()) {
      // The session is disposed on every exit once open has succeeded.
      video_dispose(handle);
      *error = QSVideoError(refused);
      return false;
    }
  }
  video_dispose(handle);
  const Json *document = reply.find(u"document");
  *written = toUtf8(document ? *document : Json());
  QString reason;
  // The caller keeps the written bytes to check later that edit.json was never rewritten by the
  // editor.
  if (!writeFileAtomically(directory + QStringLiteral("/edit.json"), *written, &reason)) {
    *error = QSVideoError(reason);
    return false;
  }
  return true;
}

size_t videoClips(const QSVideoEditor &editor) {
  Json clips = stateMember(editor, {u"plan", u"video"});
  // Counts the entries of plan.video; a missing or non-array member counts as 0.
  return clips.is_array() ? clips.as_array().size() : 0;
}

// One export pass through the editor's own export path, then the checks of the file.
bool exportPass(QSVideoEditor &editor, const QString &path, bool audible, QSError *error) {
  // Waits up to 10 s for media sync and no pending seek so the export does not start mid-seek; the
  // result is ignored and the export proceeds either way.
  QSWaitUntil([&] { return editor.mediaSynchronized() && !editor.pendingSeek(); }, 10);
  bool ended = false;
  std::optional<QSError> failure;
  // Only completion and the error matter here; the path passed to the callback is ignored.
  editor.exportToURL(path, false, [&](std::optional<QString>, std::optional<QSError> e) {
    ended = true;
    failure = std::move(e);
  });
  if (!QSWaitUntil([&] { return ended; }, 60)) {
    *error = QSVideoError(QStringLiteral("正式适配器导出超时。"));
    return false;
  }
  if (failure) {
    *error = *failure;
    return false;
  }
  media::FileFacts facts;
  std::string reason;
  // Expected shape: 2000 ms within 120 ms from the trim and cuts, 160 × 100 from the crop, and one
  // audio track only for the audible pass.
  bool shaped = media::readFileFacts(nativePath(path), &facts, &reason) && facts.source.hasVideo &&
                std::abs(facts.durationMs - 2000) <= 120 && facts.source.naturalWidth == 160 &&
                facts.source.naturalHeight == 100 && facts.source.audio.size() == (audible ? 1u : 0u);
  if (!shaped) {
    *error = QSVideoError(QStringLiteral("正式导出时长、裁画面或音轨不一致。"));
    return false;
  }
  media::Image first;
  // Decoding stops after the first frame because the callback returns false.
  bool decoded = media::decodeFrames(
      nativePath(path),
      [&](int64_t, int64_t, const media::Image &image) {
        first = image;
        return false;
      },
      &reason);
  if (!decoded) {
    *error = QSVideoError(QString::fromStdString(reason));
    return false;
  }
  // The size guard keeps pixel (80, 50) in bounds. Its first two channels must lie within 17 of 80
  // and 100. Those values come from the test pattern under the crop's 20, 30 origin, so a shifted
  // origin fails here.
  if (first.width < 81 || first.height < 51 || std::abs(first.pixel(80, 50)[0] - 80) > 17 ||
      std::abs(first.pixel(80, 50)[1] - 100) > 17) {
    *error = QSVideoError(QStringLiteral("正式导出裁剪原点不正确。"));
    return false;
  }
  return true;
}

}  // namespace

QSPressResult QSPressControl(QSVideoEditor &editor, const QString &identifier) {
  // Rendering first makes the frame description match the current state.
  editor.render();
  QSSharedCanvasView *canvas = editor.canvas();
  std::optional<Json> frame = canvas ? canvas->frameDescription() : std::nullopt;
  const Json *semantics = frame ? frame->find(u"semantics") : nullptr;
  // Missing covers a missing canvas, a missing frame and a frame without a semantics array alike.
  if (!semantics || !semantics->is_array()) return QSPressResult::Missing;
  for (const Json &entry : semantics->as_array()) {
    if (stringOf(entry, u"id") != identifier) continue;
    const Json *enabled = entry.find(u"enabled");
    // Only an explicit false disables; a missing or non-bool enabled counts as enabled.
    if (enabled && enabled->is_bool() && !enabled->as_bool()) return QSPressResult::Disabled;
    auto n = [&](std::u16string_view key) { return entry.find(key) ? entry.find(key)->as_number() : 0.0; };
    // Example: x 10, width 40, y 5, height 20 give a press at (30, 15); missing geometry keys read
    // as 0.
    const double x = n(u"x") + n(u"width") / 2, y = n(u"y") + n(u"height") / 2;
    // A down then an up at the same point form the click; the callback is checked before each
    // event.
    for (const char16_t *type : {u"pointerDown", u"pointerUp"})
      if (canvas->onEvent())
        canvas->onEvent()(Json(JsonObject{{u"type", Json(type)}, {u"x", Json(x)}, {u"y", Json(y)}}));
    return QSPressResult::Pressed;
  }
  return QSPressResult::Missing;
}

bool QSMakeSyntheticVideo(const QString &path, QSError *error) {
  std::string reason;
  // 120 frames of 320 × 240, each painted from its frame index by the test pattern.
  if (media::writeSyntheticVideo(nativePath(path), 320, 240, 120,
                                 [](int f, uint8_t *p, int stride) { media::paintTestPattern(f, p, stride, 320, 240); },
                                 &reason))
    return true;
  // Unlike the helpers above, error may be null here.
  if (error) *error = QSVideoError(reason.empty() ? QStringLiteral("合成视频未完成。") : QString::fromStdString(reason));
  return false;
}

bool QSVideoEditorSmoke(const QString &directoryPath, QSError *error) {
  QSError ignored;
  // Every later step can write *error unconditionally, even when the caller passed null.
  if (!error) error = &ignored;
  *error = QSError{QString(), 0, QString()};
  const QString directory = QDir(directoryPath).absolutePath();
  QString reason;
  if (!makeFolders(directory, &reason)) {
    *error = QSVideoError(reason);
    return false;
  }
  // 2-4: the draft's recording.
  if (!QSMakeSyntheticVideo(directory + QStringLiteral("/raw.mp4"), error)) return false;
  std::string why;
  // 192000 mono samples at 48000 Hz: four seconds of a 440 Hz tone at amplitude 0.04, matching the
  // composition length.
  if (!media::writeFloatCaf(nativePath(directory + QStringLiteral("/tone.caf")), 48000, 1,
                            media::sineTone(48000, 1, 192000, 440, 0.04), &why)) {
    *error = QSVideoError(QString::fromStdString(why));
    return false;
  }
  if (!composeSource(directory, error)) return false;
  // 5-7: the legacy edit document.
  const QString sourcePath = directory + QStringLiteral("/source.mp4");
  std::optional<QByteArray> sourceBytes = bytesOf(sourcePath);
  // The source is probed for its metadata and then closed and released before any editor opens the
  // folder. sourceBytes is kept to prove later that the source was left untouched.
  std::unique_ptr<QSVideoMedia> probe = QSVideoMedia::open(sourcePath, error);
  if (!probe || !sourceBytes) return false;
  QSJson metadata = probe->metadata();
  probe->close();
  probe.reset();
  QByteArray legacyBytes;
  if (!writeLegacyDraft(directory, metadata, &legacyBytes, error)) return false;

  // 8-9: the editor, built but never shown.
  ScriptedPresenter presenter;
  std::shared_ptr<QSVideoEditor> editor = QSVideoEditor::open(directory, presenter, error);
  if (!editor) return false;
  // Opening must not create a window, must not write edit-v2.json, and must show schemaVersion 2
  // for the legacy draft.
  if (editor->window() || QFile::exists(directory + QStringLiteral("/edit-v2.json")) ||
      stateMember(*editor, {u"document", u"schemaVersion"}).as_number() != 2) {
    *error = QSError();
    return false;
  }
  editor->buildWindow();
  // Snapshot taken before the split; undo must bring the plan back to exactly this value.
  const Json rememberedPlan = stateMember(*editor, {u"plan"});
  bool seeked = false;
  // Places playback at 250 ms of output time before the split, waiting up to 10 s for the seek to
  // finish.
  editor->media()->seekOutputMilliseconds(250, [&](bool finished) { seeked = finished; });
  QSWaitUntil([&] { return seeked; }, 10);

  // 10: split and undo through the controls; the draft follows.
  auto inputFailed = [&] {
    *error = editor->lastError() ? *editor->lastError()
                                 : QSVideoError(QStringLiteral("正式共享编辑器输入、撤销或草稿写入检查失败。"));
    return false;
  };
  editor->tick();
  // The split must raise plan.video to 4 clips.
  if (QSPressControl(*editor, QStringLiteral("project-split")) != QSPressResult::Pressed || videoClips(*editor) != 4)
    return inputFailed();
  if (QSPressControl(*editor, QStringLiteral("undo")) != QSPressResult::Pressed) return inputFailed();
  // The null check stops two absent plans from comparing equal. Undo must restore the plan
  // exactly, leave no dirty draft, and keep the window hidden.
  if (rememberedPlan.is_null() || !(stateMember(*editor, {u"plan"}) == rememberedPlan) || editor->draftDirty() ||
      editor->window()->isVisible())
    return inputFailed();

  // 11: an audible and a muted export.
  if (!exportPass(*editor, directory + QStringLiteral("/audible.mp4"), true, error)) return false;
  // After mute the document must report muted, and the next export must then carry no audio track.
  if (QSPressControl(*editor, QStringLiteral("project-mute")) != QSPressResult::Pressed ||
      !stateMember(*editor, {u"document", u"muted"}).as_bool()) {
    *error = QSError();
    return false;
  }
  if (!exportPass(*editor, directory + QStringLiteral("/muted.mp4"), false, error)) return false;

  // 12: the draft reopens as it was left; the source and the legacy document are untouched.
  const QString protectedFailed = QStringLiteral("v2草稿恢复或原片保护检查失败。");
  // A second editor on the same folder reads only what the first one persisted.
  std::shared_ptr<QSVideoEditor> reopened = QSVideoEditor::open(directory, presenter, error);
  if (!reopened) return false;
  const Json first = stateMember(*editor, {u"plan"});
  // Besides the plan, source.mp4 and edit.json must be byte-identical to what was recorded before
  // the editor opened.
  if (first.is_null() || !(first == stateMember(*reopened, {u"plan"})) || bytesOf(sourcePath) != sourceBytes ||
      bytesOf(directory + QStringLiteral("/edit.json")) != legacyBytes) {
    *error = QSVideoError(protectedFailed);
    return false;
  }
  // Released before the first editor is closed.
  reopened.reset();

  // 13: the close button.
  editor->windowShouldClose();
  // Closing finishes through the event loop, so closed is polled for up to 10 s.
  bool closed = QSWaitUntil([&] { return editor->closed(); }, 10);
  *error = QSError();
  return closed;
}
