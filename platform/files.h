// File helpers every store of the shell shares.
#pragma once

#include <QByteArray>
#include <QString>

namespace qs::platform {

// Writes bytes to a new file beside path, flushes it to disk and renames it onto path, so a
// reader sees the old file or the whole new one, never a part. False with a reason on failure;
// path is then unchanged and no temporary file is left behind.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// mkdir -p; true when the folder exists afterwards.
bool makeFolders(const QString &path, QString *error = nullptr);

// One line on standard error, prefixed with the program's name.
void logLine(const QString &message);

}  // namespace qs::platform
