// Waiting without blocking the main thread's work: the event loop turns in 10 ms slices until
// the condition holds or the time is up, so queued completions and timers are served meanwhile.
#pragma once

#include <functional>

// The condition's value at the end.
bool QSWaitUntil(const std::function<bool()> &condition, double seconds);
