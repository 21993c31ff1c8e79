/*
 * Checks, on three blocks including an empty one, that offsets are distinct and nonzero, that At,
 * Range and Tail refuse anything outside a single block, and that Clear drops all blocks and
 * restarts numbering.
 */
#include "host_blocks.h"

#include <gtest/gtest.h>

namespace qs::wasm {
namespace {

TEST(HostBlocksTest, OffsetsAndBounds) {
  HostBlocks blocks;
  uint64_t a = blocks.Add(4);
  // A zero-size block still gets its own offset, but At finds no byte in it.
  uint64_t empty = blocks.Add(0);
  uint64_t b = blocks.Add(2);
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, empty);
  EXPECT_NE(empty, b);

  // Inside a block only.
  EXPECT_EQ(blocks.At(0), nullptr);
  ASSERT_NE(blocks.At(a), nullptr);
  EXPECT_EQ(*blocks.At(a + 3), 0);
  EXPECT_EQ(blocks.At(a + 4), nullptr);
  EXPECT_EQ(blocks.At(empty), nullptr);
  EXPECT_NE(blocks.At(b + 1), nullptr);
  EXPECT_EQ(blocks.At(b + 2), nullptr);
  // The largest offset falls in no block: Find picks the last block and the size check refuses it.
  EXPECT_EQ(blocks.At(UINT64_MAX), nullptr);
  *blocks.At(a + 1) = 'x';

  // Ranges stay inside one block; empty ranges may sit at a block's end.
  bool ok = false;
  const uint8_t* range = blocks.Range(a + 1, 3, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(range[0], 'x');
  blocks.Range(a + 1, 4, &ok);
  EXPECT_FALSE(ok);
  blocks.Range(a, UINT64_MAX, &ok);
  EXPECT_FALSE(ok);
  // Eight bytes from a would span a, the gap, the empty block and b, so the range is refused.
  blocks.Range(a, 2 + 4 + 2, &ok);
  EXPECT_FALSE(ok);
  // An empty range inside an empty block is accepted, which is what `ok` separates from a refusal.
  blocks.Range(empty, 0, &ok);
  EXPECT_TRUE(ok);
  blocks.Range(0, 0, &ok);
  EXPECT_FALSE(ok);

  const uint8_t* tail = nullptr;
  uint64_t length = 0;
  ASSERT_TRUE(blocks.Tail(a + 1, &tail, &length));
  EXPECT_EQ(length, 3u);
  EXPECT_FALSE(blocks.Tail(0, &tail, &length));

  blocks.Clear();
  EXPECT_EQ(blocks.At(a), nullptr);
  // After Clear, the first block again gets the offset the first block had.
  EXPECT_EQ(blocks.Add(1), a);
}

}  // namespace
}  // namespace qs::wasm
