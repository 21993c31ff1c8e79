/*
 * Keeps the single live CoreState and the slot counter that gives each state type its index;
 * core_init replaces the state and seeds it from getrandom.
 */
#include "runtime/state.h"

#include <sys/random.h>

#include "quobi/core.h"

namespace qs::runtime {
namespace {
std::unique_ptr<CoreState> g_state;
// Not reset by reset_core_state, so each state type keeps the same slot index across every
// core_init.
size_t g_slots = 0;
}  // namespace

size_t CoreState::next_slot() { return g_slots++; }

CoreState &core_state() {
  if (!g_state) g_state = std::make_unique<CoreState>();
  return *g_state;
}

void reset_core_state() { g_state = std::make_unique<CoreState>(); }

}  // namespace qs::runtime

extern "C" void core_init(void) {
  qs::runtime::reset_core_state();
  uint32_t seed = 0;
  if (getrandom(&seed, sizeof(seed), 0) != static_cast<ssize_t>(sizeof(seed))) seed = 0;
  qs::runtime::core_state().set_hash_seed(seed);
}
