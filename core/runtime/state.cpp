#include "runtime/state.h"

#include "quobi/core.h"

namespace qs::runtime {
namespace {
std::unique_ptr<CoreState> g_state;
size_t g_slots = 0;
}  // namespace

size_t CoreState::next_slot() { return g_slots++; }

CoreState &core_state() {
  if (!g_state) g_state = std::make_unique<CoreState>();
  return *g_state;
}

void reset_core_state() { g_state = std::make_unique<CoreState>(); }

}  // namespace qs::runtime

extern "C" void core_init(void) { qs::runtime::reset_core_state(); }
