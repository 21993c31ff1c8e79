// The desktop's trash in the freedesktop.org layout that file managers share: the user's trash
// under the data folder ("Trash/files" and "Trash/info"). A file or folder is moved there with
// an info record naming where it came from, so a file manager can put it back.
#pragma once

#include <QDateTime>
#include <QString>

namespace qs::platform {

// Moves path (a file or a whole folder, not following a last symbolic link) into the trash of
// dataHome. Only a rename is done: an entry on another file system than the trash is refused,
// never copied. False with the reason on failure; nothing has moved then.
bool moveToTrash(const QString &path, const QString &dataHome, const QDateTime &deletionDate, QString *inTrash,
                 QString *error);

}  // namespace qs::platform
