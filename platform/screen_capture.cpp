// The screen capture interface; its implementations are x11_screen_capture.cpp and
// fake_screen_capture.cpp.
#include "platform/screen_capture.h"
