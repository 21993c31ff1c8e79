// File helpers every store of the shell shares.
#pragma once

#include <QByteArray>
#include <QString>

namespace qs::platform {

// Writes bytes to a new file beside path, flushes it to disk and renames it onto path, so a
// reader sees the old file or the whole new one, never a part. False with a reason on failure
// (the path and what went wrong, in Chinese); path is then unchanged and no temporary file is
// left behind.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// What an errno means, in the program's language (Chinese), for messages that also name the file.
QString fileErrorText(int error);

// mkdir -p; true when the folder exists afterwards.
bool makeFolders(const QString &path, QString *error = nullptr);

// One line on standard error, prefixed with the program's name.
void logLine(const QString &message);

}  // namespace qs::platform
