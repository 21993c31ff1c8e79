// Main-thread rules: state that belongs to the main thread is guarded by a check that stops
// the program with the rule's own message when another thread reaches it (a programming error,
// never a condition to recover from).
#pragma once

namespace qs::platform {

bool isMainThread();
// Prints the message and aborts when called off the main thread.
void requireMainThread(const char *message);

}  // namespace qs::platform
