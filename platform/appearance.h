// Light and dark appearance. The stored choice ("light", "dark" or "system") becomes the
// application's palette; views ask isDark() of their palette and hear the change through the
// notification centre.
#pragma once

#include <QPalette>
#include <QString>

namespace qs::platform {

class NotificationCenter;

// Applies "light", "dark" or "system" (anything else counts as "system"), then posts the
// appearance notification. Answers the choice as applied.
QString applyAppearance(const QString &choice, NotificationCenter *notifications);
QString currentAppearanceChoice();
bool isDark(const QPalette &palette);

}  // namespace qs::platform
