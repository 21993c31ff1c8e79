/*
 * Each address is recorded before anything is asked of the desktop, so openedUrls lists every
 * request. In record-only mode nothing reaches the desktop and both calls answer true. beep counts
 * each call.
 */
#include "platform/desktop.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace qs::platform {

bool Desktop::openUrl(const QString &url) {
  opened_ << url;
  if (recordOnly_) return true;
  return QDesktopServices::openUrl(QUrl(url));
}

bool Desktop::revealFile(const QString &path) {
  QUrl file = QUrl::fromLocalFile(path);
  opened_ << file.toString();
  if (recordOnly_) return true;
  // The file managers' common interface selects the file; without one, open its folder.
  if (QProcess::startDetached(QStringLiteral("dbus-send"),
                              {QStringLiteral("--session"), QStringLiteral("--dest=org.freedesktop.FileManager1"),
                               QStringLiteral("--type=method_call"), QStringLiteral("/org/freedesktop/FileManager1"),
                               QStringLiteral("org.freedesktop.FileManager1.ShowItems"),
                               QStringLiteral("array:string:") + file.toString(), QStringLiteral("string:")}))
    return true;
  // Opens the folder that holds the file, without selecting the file.
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

void Desktop::beep() {
  ++beeps_;
  QApplication::beep();
}

}  // namespace qs::platform
