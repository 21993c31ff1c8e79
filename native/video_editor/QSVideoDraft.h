// The draft folder as the video editor reads and writes it, media plans as the media engine
// takes them, and the small conversions between Qt strings, JSON and core texts. Main thread;
// no state.
#pragma once

#include <QString>
#include <optional>

#include "native/app/QSCoreText.h"
#include "native/app/controllers/QSHostTypes.h"

// "QuobiSnap.Video", code 1, with the text; "视频处理失败。" when there is none.
QSError QSVideoError(const QString &text = QString());
// A core text as a JSON object, the text released; a reply that is not an object reads as
// {"ok":false,"error":{"message":"共享编辑器返回了无效数据。"}}.
QSJson QSVideoDecode(CoreString text);
// A new core text the caller releases (the shell's one conversion).
inline CoreString QSVideoString(const QString &text) { return QSReleaseString(text); }
inline QString QSVideoJSON(const QSJson &value) { return qs::platform::toText(value); }

struct QSDraftFile {
  std::optional<QString> text;  // nothing when the file cannot be used
  bool found = false;
  QSError error;  // set when text is nothing
};
// Reads one draft file without following a final link: missing answers the empty text, found
// NO; anything but a regular UTF-8 file holding a JSON object whose "schemaVersion" is the
// expected number answers nothing with the file's damage message.
QSDraftFile QSReadDraft(const QString &path, int expectedVersion);

struct QSOpenedDraft {
  QString initialDraft;
  bool initialUnsaved = false;
  QSJson initialState;
};
// "edit-v2.json", else "edit.json", proven against the core with a throw-away project.
std::optional<QSOpenedDraft> QSOpenDraft(const QString &directory, const QSJson &metadata, QSError *error);

// Replaces "edit-v2.json" whole: temporary file, flush to disk, rename, flush of the folder.
bool QSWriteDraft(const QString &directory, const QString &document, QSError *error);

// The plan dictionary of a core media plan for the source of metadata; nothing when the handle
// is not positive, the plan does not match the source or a track has more than 256 clips.
std::optional<QSJson> QSExecutionPlan(int32_t plan, const QSJson &metadata);
