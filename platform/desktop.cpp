#include "platform/desktop.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>

namespace qs::platform {

bool Desktop::openUrl(const QString &url) {
  opened_ << url;
  if (recordOnly_) return true;
  return QDesktopServices::openUrl(QUrl(url));
}

void Desktop::beep() {
  ++beeps_;
  QApplication::beep();
}

}  // namespace qs::platform
