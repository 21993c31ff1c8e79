// Small blocks for JSON nodes and container storage. A document of a few megabytes holds
// millions of them, and the general allocator spends as long on them as the parse itself.
//
// Blocks come in sizes of 16-byte steps up to 512 bytes, cut from 64 KB slabs that each hold
// one size and belong to one thread. A thread hands out blocks from its current slab of a size
// (first those given back to it, then the part never used) and moves on to another slab of
// that size with free blocks, or to an empty one. A slab whose blocks all came back is empty
// again and is cut from its start once more, for any size: a document read after another was
// dropped lies in memory in the order it is read, as the writer and the next release walk it.
//
// A block freed by a thread that does not own its slab goes to that thread's loose blocks of
// its size, which it hands out like its own; full batches of loose blocks go to lists shared
// by all threads, where threads look before taking a new slab, so a thread that frees what
// another allocated does not hoard them. Such a block stays counted in its slab, which
// therefore never empties while the block is out. When a thread ends, its free blocks and
// loose blocks go to the shared lists, its empty slabs to a shared stock, and its other slabs
// are left to the blocks still out in them. Memory is never given back: what is kept is the
// most the JSON values ever held at once. Under the address sanitizer every block is its own
// allocation, so that it still sees every use after free and every leak.
#include <cstddef>
#include <atomic>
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
constexpr size_t kChunkSlabs = 16;  // slabs come in chunks of 1 MB, aligned to a slab
constexpr size_t kSlabHeader = 64;
// Loose blocks a thread keeps per size before handing a batch to the shared lists.
constexpr uint32_t kBatch = 128;

struct Block {
  Block *next;        // within a list of free blocks
  Block *next_batch;  // in the shared lists: the first block of the next batch
};

struct ThreadCache;

struct Slab {
  // Other threads read it to learn that the slab is not theirs; nullptr once the owner ended.
  std::atomic<ThreadCache *> owner;
  Slab *prev;          // in the owner's list of slabs of one size with free blocks
  Slab *next;          // in that list, or in a list of empty slabs
  Slab *next_owned;    // every slab the owner holds
  Block *free;         // blocks the owner gave back
  char *bump;          // start of the part never handed out
  uint32_t live;       // blocks handed out and not given back to this slab
  uint32_t cls;
  bool listed;         // in the owner's list of slabs with free blocks
};
static_assert(sizeof(Slab) <= kSlabHeader);

inline size_t class_of(size_t bytes) { return (bytes - 1) / kStep; }
inline size_t size_of(size_t cls) { return (cls + 1) * kStep; }
inline Slab *slab_of(const void *p) {
  return reinterpret_cast<Slab *>(reinterpret_cast<uintptr_t>(p) & ~(uintptr_t{kSlabBytes} - 1));
}
inline char *slab_start(Slab *s) { return reinterpret_cast<char *>(s) + kSlabHeader; }
inline char *slab_end(Slab *s) { return reinterpret_cast<char *>(s) + kSlabBytes; }

struct Shared {
  std::mutex lock;
  Block *batches[kClasses];
  Slab *empty;  // slabs left empty by ended threads
};
constinit Shared shared{};

struct ThreadCache {
  Slab *current[kClasses];
  Slab *partial[kClasses];  // slabs of each size with free blocks, other than the current one
  Block *loose[kClasses];
  uint32_t loose_count[kClasses];
  Slab *empty;
  Slab *owned;
  bool registered;
  bool finished;  // the thread is ending: its blocks are gone to the shared lists
};
constinit thread_local ThreadCache cache{};

// With the shared lock held.
void push_batch_locked(size_t cls, Block *head) {
  head->next_batch = shared.batches[cls];
  shared.batches[cls] = head;
}

void push_batch(size_t cls, Block *head) {
  std::lock_guard<std::mutex> hold(shared.lock);
  push_batch_locked(cls, head);
}

// The blocks of [from, to) as one chain, or nullptr when none fits.
Block *chain(char *from, char *to, size_t size) {
  Block *head = nullptr;
  Block **tail = &head;
  for (char *p = from; p + size <= to; p += size) {
    auto *block = reinterpret_cast<Block *>(p);
    *tail = block;
    tail = &block->next;
  }
  *tail = nullptr;
  return head;
}

// Memory for new slabs, aligned so that a block finds its slab's header.
Slab *new_slabs(size_t n) {
  auto *memory = static_cast<char *>(::operator new(kSlabBytes * n, std::align_val_t{kSlabBytes}));
  return reinterpret_cast<Slab *>(memory);
}

void unlink_partial(Slab *s) {
  if (s->prev != nullptr) s->prev->next = s->next;
  else cache.partial[s->cls] = s->next;
  if (s->next != nullptr) s->next->prev = s->prev;
  s->listed = false;
}

void link_partial(Slab *s) {
  s->prev = nullptr;
  s->next = cache.partial[s->cls];
  if (s->next != nullptr) s->next->prev = s;
  cache.partial[s->cls] = s;
  s->listed = true;
}

void flush_thread() noexcept {
  for (Slab *s = cache.owned; s != nullptr; s = s->next_owned) {
    s->owner.store(nullptr, std::memory_order_relaxed);
    if (s->live == 0) continue;  // empty: handed over whole below
    if (s->free != nullptr) push_batch(s->cls, s->free);
    if (Block *rest = chain(s->bump, slab_end(s), size_of(s->cls))) push_batch(s->cls, rest);
  }
  std::lock_guard<std::mutex> hold(shared.lock);
  // Empty slabs are the current ones left empty and those on the empty list.
  for (size_t cls = 0; cls < kClasses; ++cls) {
    if (Slab *s = cache.current[cls]; s != nullptr && s->live == 0) {
      s->next = shared.empty;
      shared.empty = s;
    }
    if (cache.loose[cls] != nullptr) push_batch_locked(cls, cache.loose[cls]);
  }
  while (Slab *s = cache.empty) {
    cache.empty = s->next;
    s->next = shared.empty;
    shared.empty = s;
  }
  cache = ThreadCache{};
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
  if (head == nullptr) {
    Slab *s = new (new_slabs(1)) Slab{};  // a slab of no thread's
    head = chain(slab_start(s), slab_end(s), size_of(cls));
  } else {
    shared.batches[cls] = head->next_batch;
  }
  if (head->next != nullptr) push_batch_locked(cls, head->next);
  return head;
}

// Makes a slab the thread's own and empty.
void own_slab(Slab *s) {
  s->owner.store(&cache, std::memory_order_relaxed);
  s->live = 0;
  s->next_owned = cache.owned;
  cache.owned = s;
}

// An empty slab of the thread's, or one left by an ended thread, or one of a new chunk.
Slab *take_empty_slab() {
  if (Slab *s = cache.empty) {
    cache.empty = s->next;
    return s;
  }
  Slab *s = nullptr;
  {
    std::lock_guard<std::mutex> hold(shared.lock);
    if ((s = shared.empty) != nullptr) shared.empty = s->next;
  }
  if (s != nullptr) {
    own_slab(s);
    return s;
  }
  auto *chunk = reinterpret_cast<char *>(new_slabs(kChunkSlabs));
  for (size_t i = 0; i < kChunkSlabs; ++i) {
    Slab *fresh = new (chunk + i * kSlabBytes) Slab{};
    own_slab(fresh);
    if (i == 0) {
      s = fresh;
    } else {
      fresh->next = cache.empty;
      cache.empty = fresh;
    }
  }
  return s;
}

void start_slab(Slab *s, size_t cls) {
  s->cls = static_cast<uint32_t>(cls);
  s->free = nullptr;
  s->bump = slab_start(s);
  s->prev = s->next = nullptr;
  s->listed = false;
}

void *allocate_slow(size_t cls) {
  if (cache.finished) return allocate_shared(cls);
  if (!cache.registered) {
    static thread_local ThreadEnd end;
    (void)end;
    cache.registered = true;
  }
  // The current slab is used up. Another of this size with free blocks comes first.
  if (Slab *s = cache.partial[cls]) {
    unlink_partial(s);
    cache.current[cls] = s;
    Block *block = s->free;
    s->free = block->next;
    ++s->live;
    return block;
  }
  // Then loose blocks, the thread's own or a batch from the shared lists.
  if (cache.loose[cls] == nullptr) {
    std::lock_guard<std::mutex> hold(shared.lock);
    if (Block *head = shared.batches[cls]) {
      shared.batches[cls] = head->next_batch;
      cache.loose[cls] = head;
      cache.loose_count[cls] = kBatch;  // a batch from a thread's end may hold fewer; that is harmless
    }
  }
  if (Block *block = cache.loose[cls]) {
    cache.loose[cls] = block->next;
    if (cache.loose_count[cls] > 0) --cache.loose_count[cls];
    return block;
  }
  Slab *s = take_empty_slab();
  start_slab(s, cls);
  cache.current[cls] = s;
  s->bump += size_of(cls);
  s->live = 1;
  return slab_start(s);
}

// A slab whose blocks all came back: the current one starts over from its beginning, any
// other becomes an empty slab for any size.
void slab_emptied(Slab *s) {
  if (cache.current[s->cls] == s) {
    s->free = nullptr;
    s->bump = slab_start(s);
    return;
  }
  if (s->listed) unlink_partial(s);
  s->next = cache.empty;
  cache.empty = s;
}

}  // namespace

void *pool_allocate(size_t bytes) {
  if (bytes > kLargest || bytes == 0) return ::operator new(bytes);
  const size_t cls = class_of(bytes);
  if (Slab *s = cache.current[cls]) {
    if (Block *block = s->free) {
      s->free = block->next;
      // The next free block is wanted soon, and free blocks may lie scattered: fetch it now.
      __builtin_prefetch(s->free, 1);
      ++s->live;
      return block;
    }
    const size_t size = size_of(cls);
    if (s->bump + size <= slab_end(s)) {
      void *block = s->bump;
      s->bump += size;
      ++s->live;
      return block;
    }
  }
  return allocate_slow(cls);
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
  Slab *s = slab_of(p);
  if (s->owner.load(std::memory_order_relaxed) == &cache) {
    block->next = s->free;
    s->free = block;
    if (--s->live == 0) {
      slab_emptied(s);
    } else if (!s->listed && cache.current[cls] != s) {
      link_partial(s);
    }
    return;
  }
  block->next = cache.loose[cls];
  cache.loose[cls] = block;
  if (++cache.loose_count[cls] < kBatch) return;
  push_batch(cls, cache.loose[cls]);
  cache.loose[cls] = nullptr;
  cache.loose_count[cls] = 0;
}

#endif

}  // namespace qs::shared::protocol::detail
