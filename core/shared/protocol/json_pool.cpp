// Small blocks for JSON nodes and container storage. A document of a few megabytes holds
// millions of them, and the general allocator spends as long on them as the parse itself.
//
// Blocks come in sizes of 16-byte steps up to 512 bytes. Each thread keeps, per size, a list
// of free blocks and a region of a slab still to hand out; full batches of free blocks go to
// lists shared by all threads, so a thread that frees what another one allocated does not
// hoard them. Slabs are never given back: the memory kept is the most the JSON values ever
// held at once. Under the address sanitizer every block is its own allocation, so that it
// still sees every use after free and every leak.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

#include "shared/protocol/json.h"

#if defined(__SANITIZE_ADDRESS__)
#define QS_JSON_POOL_PLAIN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define QS_JSON_POOL_PLAIN 1
#endif
#endif

namespace qs::shared::protocol::detail {

#if defined(QS_JSON_POOL_PLAIN)

void *pool_allocate(size_t bytes) { return ::operator new(bytes); }
void pool_release(void *block, size_t) noexcept { ::operator delete(block); }

#else

namespace {

constexpr size_t kStep = 16;
constexpr size_t kClasses = 32;
constexpr size_t kLargest = kStep * kClasses;
constexpr size_t kSlabBytes = 64 * 1024;
// Free blocks a thread keeps per size before handing a batch to the shared lists.
constexpr uint32_t kBatch = 128;

struct Block {
  Block *next;        // within a list of free blocks
  Block *next_batch;  // in the shared lists: the first block of the next batch
};

struct Shared {
  std::mutex lock;
  Block *batches[kClasses];
};
constinit Shared shared{};

struct ThreadCache {
  Block *current[kClasses];
  uint32_t count[kClasses];
  Block *spare[kClasses];  // a full batch kept back, so that a thread alternating between
                           // allocating and freeing around a boundary does not lock each time
  char *bump[kClasses];
  char *bump_end[kClasses];
  bool registered;
  bool finished;  // the thread is ending: its lists are gone to the shared ones
};
constinit thread_local ThreadCache cache{};

inline size_t class_of(size_t bytes) { return (bytes - 1) / kStep; }
inline size_t size_of(size_t cls) { return (cls + 1) * kStep; }

// With the shared lock held.
void push_batch_locked(size_t cls, Block *head) {
  head->next_batch = shared.batches[cls];
  shared.batches[cls] = head;
}

void push_batch(size_t cls, Block *head) {
  std::lock_guard<std::mutex> hold(shared.lock);
  push_batch_locked(cls, head);
}

// A fresh slab, cut into one chain of blocks.
Block *new_slab_chain(size_t cls) {
  const size_t size = size_of(cls);
  char *slab = static_cast<char *>(::operator new(kSlabBytes));
  const size_t n = kSlabBytes / size;
  for (size_t i = 0; i + 1 < n; ++i) reinterpret_cast<Block *>(slab + i * size)->next = reinterpret_cast<Block *>(slab + (i + 1) * size);
  reinterpret_cast<Block *>(slab + (n - 1) * size)->next = nullptr;
  return reinterpret_cast<Block *>(slab);
}

void flush_thread() noexcept {
  for (size_t cls = 0; cls < kClasses; ++cls) {
    Block *lists[2] = {cache.current[cls], cache.spare[cls]};
    for (Block *list : lists) {
      if (list != nullptr) push_batch(cls, list);
    }
    // What is left of the slab becomes a chain too.
    const size_t size = size_of(cls);
    Block *chain = nullptr;
    for (char *p = cache.bump[cls]; p + size <= cache.bump_end[cls]; p += size) {
      auto *block = reinterpret_cast<Block *>(p);
      block->next = chain;
      chain = block;
    }
    if (chain != nullptr) push_batch(cls, chain);
    cache.current[cls] = nullptr;
    cache.spare[cls] = nullptr;
    cache.count[cls] = 0;
    cache.bump[cls] = cache.bump_end[cls] = nullptr;
  }
}

struct ThreadEnd {
  ~ThreadEnd() {
    flush_thread();
    cache.finished = true;
  }
};

// After the thread's end, its blocks come from and go to the shared lists one at a time.
void *allocate_shared(size_t cls) {
  std::lock_guard<std::mutex> hold(shared.lock);
  Block *head = shared.batches[cls];
  if (head == nullptr) head = new_slab_chain(cls);
  else shared.batches[cls] = head->next_batch;
  if (head->next != nullptr) push_batch_locked(cls, head->next);
  return head;
}

void *allocate_slow(size_t cls) {
  if (cache.finished) return allocate_shared(cls);
  if (!cache.registered) {
    static thread_local ThreadEnd end;
    (void)end;
    cache.registered = true;
  }
  if (cache.spare[cls] != nullptr) {
    cache.current[cls] = cache.spare[cls];
    cache.spare[cls] = nullptr;
    cache.count[cls] = kBatch;
  } else {
    const size_t size = size_of(cls);
    if (cache.bump[cls] + size <= cache.bump_end[cls] && cache.bump[cls] != nullptr) {
      void *block = cache.bump[cls];
      cache.bump[cls] += size;
      return block;
    }
    {
      std::lock_guard<std::mutex> hold(shared.lock);
      Block *head = shared.batches[cls];
      if (head != nullptr) {
        shared.batches[cls] = head->next_batch;
        cache.current[cls] = head;
        cache.count[cls] = kBatch;  // a batch from a thread's end may hold fewer; that is harmless
      }
    }
    if (cache.current[cls] == nullptr) {
      char *slab = static_cast<char *>(::operator new(kSlabBytes));
      cache.bump[cls] = slab + size;
      cache.bump_end[cls] = slab + kSlabBytes;
      return slab;
    }
  }
  Block *block = cache.current[cls];
  cache.current[cls] = block->next;
  --cache.count[cls];
  return block;
}

}  // namespace

void *pool_allocate(size_t bytes) {
  if (bytes > kLargest || bytes == 0) return ::operator new(bytes);
  const size_t cls = class_of(bytes);
  Block *block = cache.current[cls];
  if (block == nullptr) return allocate_slow(cls);
  Block *next = block->next;
  cache.current[cls] = next;
  // The next block of this size is wanted soon, and free blocks lie scattered: fetch it now.
  __builtin_prefetch(next, 1);
  if (cache.count[cls] > 0) --cache.count[cls];
  return block;
}

void pool_release(void *p, size_t bytes) noexcept {
  if (bytes > kLargest || bytes == 0) {
    ::operator delete(p);
    return;
  }
  const size_t cls = class_of(bytes);
  auto *block = static_cast<Block *>(p);
  if (cache.finished) {
    block->next = nullptr;
    push_batch(cls, block);
    return;
  }
  block->next = cache.current[cls];
  cache.current[cls] = block;
  if (++cache.count[cls] < kBatch) return;
  if (cache.spare[cls] != nullptr) push_batch(cls, cache.spare[cls]);
  cache.spare[cls] = cache.current[cls];
  cache.current[cls] = nullptr;
  cache.count[cls] = 0;
}

#endif

}  // namespace qs::shared::protocol::detail
