/*
 * Tests the boundary objects, the handle registry and the process-wide state. Boundary objects are
 * checked through the 32-bit count stored just before their data and the zero unit after it.
 * Constants must survive any number of releases. The registry tests pin how handle numbers are
 * handed out, refused and never reused, and the state test shows core_init restarting every
 * registry's counter.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "quobi/core.h"
#include "runtime/boundary.h"
#include "runtime/registry.h"
#include "runtime/state.h"

namespace qs::runtime {
namespace {

// Reads the element count kept in the four bytes just before an object's first element; memcpy
// avoids an unaligned or aliasing read.
int32_t count_word(const void *p) {
  int32_t n;
  std::memcpy(&n, static_cast<const char *>(p) - 4, 4);
  return n;
}

TEST(Boundary, ObjectsCarryTheirCountAndTerminator) {
  CoreString s = make_text(u"ab");
  EXPECT_EQ(count_word(s), 2);
  EXPECT_EQ(s[2], 0);
  core_release(s);

  CoreString made = core_make_string(3);
  EXPECT_EQ(count_word(made), 3);
  EXPECT_EQ(made[3], 0);
  core_release(made);

  CoreBytes b = core_make_bytes(0);
  EXPECT_EQ(count_word(b), 0);
  EXPECT_EQ(b[0], 0);
  core_release(b);

  CoreDoubleArray d = make_doubles({1.5, 2.5});
  // Double arrays start on an 8-byte boundary even though a 4-byte count comes before them.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % 8, 0u);
  EXPECT_EQ(count_word(d), 2);
  EXPECT_EQ(d[1], 2.5);
  core_release(d);

  const int32_t six[] = {2, 2, 30, 1, 0, -3};
  CoreInt32Array i = make_int32s(six);
  EXPECT_EQ(count_word(i), 6);
  EXPECT_EQ(i[5], -3);
  core_release(i);
}

TEST(Boundary, ConstantsSurviveAnyNumberOfReleases) {
  CoreString e = empty_text();
  for (int i = 0; i < 3; ++i) core_release(e);
  EXPECT_EQ(count_word(e), 0);
  EXPECT_EQ(e[0], 0);
  static CoreString p = make_permanent_text(u"x");  // permanent: stays reachable for the process
  for (int i = 0; i < 3; ++i) core_release(p);
  EXPECT_EQ(view(p), u"x");
  // Releasing a null pointer is accepted and does nothing visible.
  core_release(nullptr);
}

TEST(BoundaryDeathTest, NegativeCountsStopTheProcess) {
  EXPECT_DEATH(core_make_string(-1), "");
  EXPECT_DEATH(core_make_bytes(-1), "");
}

struct Thing {
  int value = 0;
};

TEST(Registry, NumbersCapsAndNeutralAnswers) {
  // Numbering starts at 1, with at most two live objects.
  Registry<Thing> r(1, 2);
  EXPECT_EQ(r.emplace(), 1);
  EXPECT_EQ(r.emplace(), 2);
  EXPECT_EQ(r.emplace(), 0);  // cap
  EXPECT_EQ(r.next(), 3);     // the refusal used no number
  EXPECT_TRUE(r.close(1));
  EXPECT_FALSE(r.close(1));
  EXPECT_EQ(r.get(1), nullptr);
  EXPECT_EQ(r.get(0), nullptr);
  EXPECT_EQ(r.get(-4), nullptr);
  EXPECT_EQ(r.emplace(), 3);  // never a reused number
}

TEST(Registry, RefusesAtTheLastNumberEvenWhenEmpty) {
  Registry<Thing> r;
  // One below the limit, so exactly one more open is allowed.
  r.preset_counter_for_testing(2147483646);
  EXPECT_EQ(r.emplace(), 2147483646);
  EXPECT_TRUE(r.close(2147483646));
  // The counter now equals the limit, so opens and reserves are refused even with no live objects.
  EXPECT_EQ(r.emplace(), 0);
  EXPECT_EQ(r.reserve(), 0);
  EXPECT_EQ(r.next(), 2147483647);
}

TEST(Registry, ReserveUsesTheNumberBeforeTheObjectExists) {
  Registry<Thing> r;
  int32_t h = r.reserve();
  EXPECT_EQ(h, 1);
  EXPECT_EQ(r.emplace(), 2);  // a failed open after reserve leaves a gap
  r.attach(h, std::make_shared<Thing>());
  EXPECT_EQ(r.size(), 2u);
}

// A state struct needs no registration: core_state().get<CounterState>() builds it on first use.
struct CounterState {
  Registry<Thing> things{1, 0};
};

TEST(CoreState, InitStartsEveryRegistryAfresh) {
  core_init();
  EXPECT_EQ(core_state().get<CounterState>().things.emplace(), 1);
  EXPECT_EQ(core_state().get<CounterState>().things.emplace(), 2);
  // The fresh state builds CounterState again, so its registry counts from 1 once more.
  core_init();
  EXPECT_EQ(core_state().get<CounterState>().things.emplace(), 1);
}

}  // namespace
}  // namespace qs::runtime
