// The core's process-wide state. Each package keeps its registries and counters in a state
// struct of its own and reaches it with core_state().get<TheirState>(); core_init replaces the
// whole state with a fresh one, so every registry starts empty and every counter at its start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qs::runtime {

class CoreState {
 public:
  CoreState() = default;
  CoreState(const CoreState &) = delete;
  CoreState &operator=(const CoreState &) = delete;

  // Seed for the core's hashed maps, drawn from the system's entropy at start-up (0 when the
  // source fails). Nothing observable depends on its value.
  uint32_t hash_seed() const { return hash_seed_; }
  void set_hash_seed(uint32_t seed) { hash_seed_ = seed; }

  template <class S>
  S &get() {
    static const size_t slot = next_slot();
    if (slot >= slots_.size()) slots_.resize(slot + 1);
    if (!slots_[slot]) slots_[slot] = std::make_unique<Holder<S>>();
    return static_cast<Holder<S> *>(slots_[slot].get())->value;
  }

 private:
  struct Base {
    virtual ~Base() = default;
  };
  template <class S>
  struct Holder : Base {
    S value{};
  };
  static size_t next_slot();

  std::vector<std::unique_ptr<Base>> slots_;
  uint32_t hash_seed_ = 0;
};

// The live state; created by core_init (or on first use).
CoreState &core_state();

// Replaces the state with a fresh one; core_init and tests use it.
void reset_core_state();

}  // namespace qs::runtime
