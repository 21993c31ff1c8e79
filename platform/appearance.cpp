/*
 * Keeps the application palette in line with a light, dark or system choice and announces each
 * change. applyAppearance reduces the choice to one of those three and stores it in g_choice. It
 * then installs the hand-built dark palette, the style's standard palette, or the desktop palette
 * captured on first use. Last, it posts kAppearanceDidChange with the choice and whether the
 * installed palette is dark.
 */
#include "platform/appearance.h"

#include <QApplication>
#include <QStyle>

#include "platform/json.h"
#include "platform/notification_center.h"

namespace qs::platform {

namespace {

// Read by currentAppearanceChoice; updated only by applyAppearance.
QString g_choice = QStringLiteral("system");

QPalette darkPalette() {
  QPalette p;
  const QColor window(0x2b, 0x2b, 0x2e), base(0x1e, 0x1e, 0x20), text(0xe8, 0xe8, 0xea);
  const QColor button(0x3a, 0x3a, 0x3e), highlight(0x2f, 0x6f, 0xeb), disabled(0x7a, 0x7a, 0x80);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, base);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, disabled);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, button);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::white);
  p.setColor(QPalette::Highlight, highlight);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, QColor(0x6c, 0xa8, 0xff));
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, disabled);
  return p;
}

QPalette lightPalette() { return QApplication::style()->standardPalette(); }

// The desktop's own palette, as it was before the first choice replaced it.
const QPalette &systemPalette() {
  // The static is initialized on the first call, so that call must come before any setPalette or
  // the desktop palette is lost.
  static const QPalette original = QApplication::palette();
  return original;
}

}  // namespace

// Window lightness below 128 of 255 counts as dark.
bool isDark(const QPalette &palette) { return palette.color(QPalette::Window).lightness() < 128; }

QString currentAppearanceChoice() { return g_choice; }

QString applyAppearance(const QString &choice, NotificationCenter *notifications) {
  // Any other string, including an empty or differently cased one, becomes system.
  QString applied = choice == QStringLiteral("light") || choice == QStringLiteral("dark") ? choice : QStringLiteral("system");
  g_choice = applied;
  // Captures the desktop palette before the first setPalette replaces it.
  systemPalette();
  if (applied == QStringLiteral("dark")) {
    QApplication::setPalette(darkPalette());
  } else if (applied == QStringLiteral("light")) {
    QApplication::setPalette(lightPalette());
  } else {
    QApplication::setPalette(systemPalette());
  }
  if (notifications)
    notifications->post(notifications::kAppearanceDidChange, nullptr,
                        Json(JsonObject{{u"appearance", json(applied)}, {u"dark", Json(isDark(QApplication::palette()))}}));
  return applied;
}

}  // namespace qs::platform
