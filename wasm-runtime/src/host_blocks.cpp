/*
 * Stores every block's bytes end to end in one arena vector and keeps a Block record per block.
 * Offsets only grow, so blocks_ stays sorted by offset and Find can binary-search it. At, Range
 * and Tail resolve an offset to the block that starts at or before it, then bound it by that
 * block's size. Pointers they return stay valid only until the next Add or Clear, since resizing
 * bytes_ may move it.
 */
#include "host_blocks.h"

#include <algorithm>

namespace qs::wasm {

uint64_t HostBlocks::Add(uint64_t size) {
  Block block{next_, size, bytes_.size()};
  bytes_.resize(bytes_.size() + size, 0);
  blocks_.push_back(block);
  // Example: Add(4) gets 1 and moves next_ to 6; Add(0) gets 6 and moves it to 7; Add(2) gets 7.
  next_ += size + 1;
  return block.offset;
}

void HostBlocks::Clear() {
  blocks_.clear();
  bytes_.clear();
  bytes_.shrink_to_fit();
  // Offsets start again at 1, so a cleared set hands out the same offsets as a new one.
  next_ = 1;
}

// The last block that starts at or before `offset`, or nullptr.
const HostBlocks::Block* HostBlocks::Find(uint64_t offset) const {
  // upper_bound finds the first block starting after `offset`; the one before it is the candidate.
  auto it = std::upper_bound(blocks_.begin(), blocks_.end(), offset,
                             [](uint64_t value, const Block& b) { return value < b.offset; });
  if (it == blocks_.begin()) return nullptr;
  return &*(it - 1);
}

uint8_t* HostBlocks::At(uint64_t offset) {
  const Block* block = Find(offset);
  // An offset in the gap after a block, or anywhere in an empty block, is outside it.
  if (block == nullptr || offset - block->offset >= block->size) return nullptr;
  return bytes_.data() + block->arena + (offset - block->offset);
}

const uint8_t* HostBlocks::Range(uint64_t offset, uint64_t length, bool* ok) const {
  *ok = false;
  const Block* block = Find(offset);
  if (block == nullptr) return nullptr;
  uint64_t start = offset - block->offset;
  // Allows start == size for an empty range at a block's end; comparing length with size - start
  // avoids overflowing offset + length.
  if (start > block->size || length > block->size - start) return nullptr;
  *ok = true;
  return bytes_.data() + block->arena + start;
}

bool HostBlocks::Tail(uint64_t offset, const uint8_t** data, uint64_t* length) const {
  const Block* block = Find(offset);
  if (block == nullptr || offset - block->offset > block->size) return false;
  uint64_t start = offset - block->offset;
  *data = bytes_.data() + block->arena + start;
  *length = block->size - start;
  return true;
}

}  // namespace qs::wasm
