// Recording drafts on disk: new draft names, and the drafts that can be recovered (folders
// holding "source.mp4"), newest first.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

#include "native/app/controllers/QSHostTypes.h"

// A new random UUID in its 36-character upper-case form.
QString QSNewDraftName();

struct QSDraftCandidate {
  QString directory;
  std::optional<QDateTime> date;  // the folder's modification time; none when unreadable
};

// The recoverable drafts of folder, newest first, undated last. Hidden entries are skipped and
// symbolic links are never candidates. A missing folder has none; a folder that cannot be
// listed answers nothing and sets error to the system's reason.
std::optional<std::vector<QSDraftCandidate>> QSRecoverableDrafts(const QString &folder, QSError *error);
