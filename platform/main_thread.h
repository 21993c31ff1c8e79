// Main-thread rules: UI objects and the core's frame and field calls live on the thread that
// runs the application's event loop. Breaking such a rule is a programming error that stops
// the program with the rule's own message.
#pragma once

namespace qs::platform {

bool onMainThread();
// Stops the program with the message unless the caller runs on the main thread.
void requireMainThread(const char *rule);

}  // namespace qs::platform
