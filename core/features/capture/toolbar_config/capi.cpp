// C interface of toolbar reconfiguration.
#include "features/capture/toolbar_config/toolbar_config.h"
#include "quobi/core.h"
#include "runtime/boundary.h"

namespace config = qs::features::capture::toolbar_config;

// Passes the id straight through: the staged configuration's id, or 0 when the prepare was refused
// and the previous configuration stays.
extern "C" int32_t capture_toolbar_config_prepare(int32_t toolbar, int32_t snapshot) {
  return config::toolbar_config_prepare(toolbar, snapshot);
}

// Booleans cross the C boundary as 1 for true and 0 for false.
extern "C" int32_t capture_toolbar_config_ready(int32_t toolbar, int32_t configuration) {
  return config::toolbar_config_ready(toolbar, configuration) ? 1 : 0;
}

// The request text reaches the parser as a view of the caller's string, so it must outlive this
// call.
extern "C" int32_t capture_toolbar_config_commit_many(CoreString request) {
  return config::toolbar_config_commit_many(qs::runtime::view(request)) ? 1 : 0;
}

extern "C" int32_t capture_toolbar_config_close(int32_t configuration) {
  return config::toolbar_config_close(configuration) ? 1 : 0;
}
