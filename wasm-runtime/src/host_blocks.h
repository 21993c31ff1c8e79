// The plug-in's host memory: zero-filled blocks addressed by 64-bit offsets, alive until the
// call ends. Offsets start at 1 and each block is followed by one unused offset, so that no
// two blocks touch and 0 is never an offset.
#ifndef QUOBI_WASM_HOST_BLOCKS_H
#define QUOBI_WASM_HOST_BLOCKS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qs::wasm {

class HostBlocks {
 public:
  // What a block costs against the memory budget beyond its bytes, for its bookkeeping.
  static constexpr uint64_t kBlockOverhead = 32;

  // Adds a block of `size` zero bytes and answers its offset.
  uint64_t Add(uint64_t size);
  void Clear();

  // The byte at `offset` when it lies inside a block, else nullptr.
  uint8_t* At(uint64_t offset);
  // The bytes [offset, offset + length) when they lie inside one block, else nullptr
  // (`*ok` tells an empty range inside a block from a refusal).
  const uint8_t* Range(uint64_t offset, uint64_t length, bool* ok) const;
  // The bytes from `offset` to the end of its block, or false.
  bool Tail(uint64_t offset, const uint8_t** data, uint64_t* length) const;

 private:
  struct Block {
    uint64_t offset;
    uint64_t size;
    uint64_t arena;  // position of the first byte in `bytes_`
  };
  const Block* Find(uint64_t offset) const;

  std::vector<Block> blocks_;  // by offset
  std::vector<uint8_t> bytes_;
  uint64_t next_ = 1;
};

}  // namespace qs::wasm

#endif
