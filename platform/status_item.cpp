#include "platform/status_item.h"

#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

#include "platform/files.h"

namespace qs::platform {

StatusItem::StatusItem(QObject *parent) : QObject(parent) {}

StatusItem::~StatusItem() { remove(); }

bool StatusItem::trayAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void StatusItem::setIcon(const QIcon &icon) {
  icon_ = icon;
  refreshIcon();
}

void StatusItem::setMenu(QMenu *menu) {
  menu_ = menu;
  if (tray_) tray_->setContextMenu(menu);
}

void StatusItem::setTitle(const QString &title) {
  title_ = title;
  refreshIcon();
}

void StatusItem::setToolTip(const QString &toolTip) {
  toolTip_ = toolTip;
  if (tray_) tray_->setToolTip(toolTip);
}

void StatusItem::refreshIcon() {
  if (!tray_) return;
  // A tray shows only an icon: with no icon at all, the title or the program's name is drawn
  // into it, so the item is never blank.
  if (!icon_.isNull()) {
    tray_->setIcon(icon_);
    return;
  }
  QPixmap pixmap(44, 44);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setPen(Qt::white);
  QFont font = p.font();
  font.setPixelSize(14);
  p.setFont(font);
  p.drawText(pixmap.rect(), Qt::AlignCenter | Qt::TextWordWrap, title_.trimmed().isEmpty() ? QStringLiteral("QS") : title_.trimmed());
  p.end();
  tray_->setIcon(QIcon(pixmap));
}

void StatusItem::show() {
  if (removed_) return;
  if (!trayAvailable() && !loggedNoTray_) {
    loggedNoTray_ = true;
    logLine(QStringLiteral("No system tray is available; the status menu stays reachable through the hot keys and "
                           "a second launch (quobi-snap --capture, quobi-snap --preferences)."));
  }
  if (!tray_) {
    tray_ = new QSystemTrayIcon(this);
    tray_->setContextMenu(menu_);
    tray_->setToolTip(toolTip_);
    // A left click opens the same menu as a right click, as a status item does.
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger && menu_) menu_->popup(QCursor::pos());
    });
  }
  refreshIcon();
  tray_->show();
}

void StatusItem::remove() {
  if (removed_) return;
  removed_ = true;
  if (tray_) {
    tray_->hide();
    tray_->setContextMenu(nullptr);
    delete tray_;
    tray_ = nullptr;
  }
}

}  // namespace qs::platform
