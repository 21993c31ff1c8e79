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

// Paths as the kernel knows them: bytes. decodePath keeps every byte that is not part of valid
// UTF-8 as a lone surrogate U+DC80 to U+DCFF, so a name that is not UTF-8 survives a QString
// (and the JSON of a second launch) and encodePath gives back the very same bytes.
QString decodePath(const QByteArray &bytes);
QByteArray encodePath(const QString &path);

// Reading a file the program did not write itself: opened without blocking (a FIFO or a device
// never stalls the caller), checked to be a regular file, and read once with a bound that holds
// for the bytes actually read, whatever the size the file claims.
enum class FileReadFailure { None, Missing, NotRegular, TooLarge, System };
struct FileRead {
  QByteArray bytes;
  FileReadFailure failure = FileReadFailure::None;
  QString reason;  // the system's words, or what was wrong with the file
  bool ok() const { return failure == FileReadFailure::None; }
};
FileRead readRegularFile(const QString &path, qint64 limit);
// Opens a regular file for reading the same way; the descriptor (close-on-exec, blocking reads
// again) or -1 with the failure.
int openRegularFile(const QString &path, FileReadFailure *failure, QString *reason);

// One line on standard error, prefixed with the program's name.
void logLine(const QString &message);

}  // namespace qs::platform
