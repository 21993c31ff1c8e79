// C interface of the core self-check.
#include "app/selfcheck/core_check.h"
#include "quobi/core.h"

extern "C" int32_t preview_core_check(void) { return qs::app::selfcheck::preview_core_check(); }
