/*
 * A top-level window with only a title and close button, whose close runs a one-shot callback.
 */
#include "native/settings/QSPreferencesWindow.h"

#include <QCloseEvent>

QSPreferencesWindow::QSPreferencesWindow(QWidget *parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("preferencesWindow"));
}

void QSPreferencesWindow::closeEvent(QCloseEvent *event) {
  event->accept();
  // onClose is cleared before it runs, so a re-entrant close calls nothing.
  if (std::function<void()> closing = std::move(onClose)) {
    onClose = nullptr;
    closing();
  }
}
