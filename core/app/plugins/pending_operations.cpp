// Imports, publications, tool changes, removals and plug-in calls are not built yet; until
// they are, their operations refuse with one error that names no rule of theirs.
#include "app/plugins/operations.h"

namespace qs::app::plugins {
namespace {

Result<Value> not_available() {
  return CoreError{u"unavailable_operation", u"This plugin application operation is not available yet"};
}

}  // namespace

Result<Value> prepare_install(DesktopPlugins &, const Value &) { return not_available(); }
Result<Value> health_complete(DesktopPlugins &, const Value &) { return not_available(); }
Result<Value> reserve_install(DesktopPlugins &, const Value &) { return not_available(); }
Result<Value> reserve_tool_change(DesktopPlugins &, const Value &) { return not_available(); }
Result<Value> reserve_uninstall(DesktopPlugins &, const Value &) { return not_available(); }
Result<Value> publish_complete(DesktopPlugins &, const Value &) { return not_available(); }
Result<Value> cancel_install(DesktopPlugins &, const Value &) { return not_available(); }
Result<Value> start_call(DesktopPlugins &, const Value &) { return not_available(); }
Result<Value> finish_call(DesktopPlugins &, const Value &) { return not_available(); }

}  // namespace qs::app::plugins
