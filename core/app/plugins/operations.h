// The thirteen operations of the plug-in application, in the order in which requests are
// matched against their names. Each reads its fields from the request object and answers its
// reply object ("ok" last) or its refusal.
#pragma once

#include "app/plugins/application.h"

namespace qs::app::plugins {

using Operation = Result<Value> (*)(DesktopPlugins &application, const Value &request);

// Imports and publications.
Result<Value> prepare_install(DesktopPlugins &application, const Value &request);
Result<Value> health_complete(DesktopPlugins &application, const Value &request);
Result<Value> reserve_install(DesktopPlugins &application, const Value &request);
Result<Value> reserve_tool_change(DesktopPlugins &application, const Value &request);
Result<Value> reserve_uninstall(DesktopPlugins &application, const Value &request);
Result<Value> publish_complete(DesktopPlugins &application, const Value &request);
Result<Value> cancel_install(DesktopPlugins &application, const Value &request);
// Plug-in calls.
Result<Value> start_call(DesktopPlugins &application, const Value &request);
Result<Value> finish_call(DesktopPlugins &application, const Value &request);
// Activity and the registry.
Result<Value> close_capture(DesktopPlugins &application, const Value &request);
Result<Value> begin_close(DesktopPlugins &application, const Value &request);
Result<Value> registry(DesktopPlugins &application, const Value &request);
Result<Value> status(DesktopPlugins &application, const Value &request);

}  // namespace qs::app::plugins
