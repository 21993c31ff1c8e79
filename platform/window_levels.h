// Window levels in the numbers the rules use: normal 0, floating 3 (pins), status 25 (control
// bars), overlay 1000 (capture overlays). Windows above level 0 stay on top, and among them a
// higher level stays above a lower one whenever any of them is shown or raised.
#pragma once

class QWidget;

namespace qs::platform {

inline constexpr int kNormalWindowLevel = 0;
inline constexpr int kFloatingWindowLevel = 3;
inline constexpr int kStatusWindowLevel = 25;
inline constexpr int kOverlayWindowLevel = 1000;

void setLevel(QWidget *window, int level);
int levelOf(const QWidget *window);
// Raises the visible leveled windows in level order (lowest first), so the highest ends on top.
void restackLeveledWindows();

// Shows a window opened from owner (a capture overlay, an editor) in front of it with the
// keyboard: one level above a leveled owner. When the window is hidden or closed, the keyboard
// goes back to the owner if it is still shown.
void presentAbove(QWidget *window, QWidget *owner);
// Only the level and the return of the keyboard, for windows that show themselves (dialogs).
void stackAbove(QWidget *window, QWidget *owner);

// The window's number: its X11 window id where there is one, else a stable number of this
// process (Qt's offscreen platform).
unsigned long long windowNumber(QWidget *window);

}  // namespace qs::platform
