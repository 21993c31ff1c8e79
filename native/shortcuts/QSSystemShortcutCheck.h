// Whether a combination meant for a global hot key is already one of the desktop's own
// shortcuts. The desktop's shortcuts are what it already holds: the combination is taken and
// released at once, and a refusal is a conflict. A desktop that publishes a list of its
// shortcuts (the scripted service does) is checked against that list first.
#pragma once

#include <QString>
#include <cstdint>

namespace qs::platform {
class HotKeyService;
}

// The message to show for a conflict; a null string when there is none. Main thread only.
QString QSSystemShortcutConflict(qs::platform::HotKeyService &hotKeys, uint16_t keyCode, uint32_t modifiers);
