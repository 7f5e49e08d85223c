// Replacing malloc as glibc allows: malloc, free, calloc and realloc, plus the
// aligned forms so that none bypasses the count. The blocks come from glibc's
// own allocator through its __libc_* entry points, so malloc_usable_size
// works on them. Compiled with -fno-builtin: the compiler must not turn the
// bodies below back into calls of the functions they define.
#include "tests/support/counting_allocator.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <new>

extern "C" {
// These are glibc's own allocator functions. The replacements below call them so that they do not
// call back into themselves.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

// counting gates only the three region counters. live_bytes and live_blocks are updated on every
// call, even outside a measured region.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> frees{0};
std::atomic<long long> bytes_allocated{0};
std::atomic<long long> live_bytes{0};
std::atomic<long> live_blocks{0};

// A null block is a failed allocation and is not counted. The size is malloc_usable_size, which
// can exceed the requested size, so bytes add up what the heap actually handed out.
void note_allocation(void* block) {
  if (block == nullptr) return;
  const auto size = static_cast<long long>(malloc_usable_size(block));
  live_bytes.fetch_add(size, std::memory_order_relaxed);
  live_blocks.fetch_add(1, std::memory_order_relaxed);
  if (counting.load(std::memory_order_relaxed)) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    bytes_allocated.fetch_add(size, std::memory_order_relaxed);
  }
}

// The size must be read before the block goes back to glibc, which is why free calls this before
// __libc_free.
void note_free(void* block) {
  if (block == nullptr) return;
  live_bytes.fetch_sub(static_cast<long long>(malloc_usable_size(block)), std::memory_order_relaxed);
  live_blocks.fetch_sub(1, std::memory_order_relaxed);
  if (counting.load(std::memory_order_relaxed)) frees.fetch_add(1, std::memory_order_relaxed);
}

// memalign, aligned_alloc, valloc, pvalloc and aligned operator new all end here, so each is
// counted once through __libc_memalign.
void* aligned_block(std::size_t alignment, std::size_t size) {
  void* block = __libc_memalign(alignment, size);
  note_allocation(block);
  return block;
}

std::size_t page_size() {
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Size 0 becomes 1 so that operator new still returns a non-null, distinct pointer. Going through
// std::malloc, the replacement below, counts the block once, and a null result is turned into
// bad_alloc.
void* new_block(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* new_aligned_block(std::size_t size, std::align_val_t alignment) {
  void* block = aligned_block(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
  void* block = __libc_malloc(size);
  note_allocation(block);
  return block;
}

void free(void* block) noexcept {
  note_free(block);
  __libc_free(block);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  void* block = __libc_calloc(count, size);
  note_allocation(block);
  return block;
}

// A null block behaves as malloc: one allocation and no free.
void* realloc(void* block, std::size_t size) noexcept {
  if (block == nullptr) return malloc(size);
  // The old block is gone on success (or when size is 0); on failure it stays.
  const auto old_size = static_cast<long long>(malloc_usable_size(block));
  void* moved = __libc_realloc(block, size);
  // On failure with a nonzero size the old block is still allocated, so nothing is counted.
  if (moved == nullptr && size != 0) return nullptr;
  // A successful realloc counts as one free of the old block plus one allocation of the result,
  // even when the block grew in place. Example: a 24-byte block grown to 40 usable bytes adds 16
  // to live_bytes. With size 0, moved is null, so the old block counts as freed and no allocation
  // is added.
  live_bytes.fetch_sub(old_size, std::memory_order_relaxed);
  live_blocks.fetch_sub(1, std::memory_order_relaxed);
  if (counting.load(std::memory_order_relaxed)) frees.fetch_add(1, std::memory_order_relaxed);
  note_allocation(moved);
  return moved;
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  return aligned_block(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  return aligned_block(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept {
  // Example: with 8-byte pointers, alignment 4 is too small and alignment 24 fails the
  // power-of-two test (24 & 23 is 16), so both return EINVAL. On any failure *result is left
  // unwritten.
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* block = aligned_block(alignment, size);
  if (block == nullptr) return ENOMEM;
  *result = block;
  return 0;
}

void* valloc(std::size_t size) noexcept {
  return aligned_block(page_size(), size);
}

void* pvalloc(std::size_t size) noexcept {
  const std::size_t page = page_size();
  // Rounds up to whole pages: with 4096-byte pages, a size of 5000 becomes 8192.
  return aligned_block(page, (size + page - 1) / page * page);
}

}  // extern "C"

void* operator new(std::size_t size) {
  return new_block(size);
}
void* operator new[](std::size_t size) {
  return new_block(size);
}
// The nothrow forms report failure as null instead of throwing, and still count through the
// replaced malloc.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return new_aligned_block(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return new_aligned_block(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return aligned_block(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return aligned_block(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
}

// Every form of delete, sized or aligned, ends in free. The size and alignment arguments are not
// needed, because glibc's free also releases blocks from memalign.
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(block);
}

// Resets only the three region counters, then turns counting on; the live totals keep running
// across regions.
AllocationCounter::AllocationCounter() {
  assert(!counting.load() && "measured regions do not nest");
  allocations = 0;
  frees = 0;
  bytes_allocated = 0;
  counting = true;
}

AllocationCounter::~AllocationCounter() {
  counting = false;
}

// Can be read while the region is still open; each field is loaded separately.
HeapCounts AllocationCounter::counts() const {
  HeapCounts counts;
  counts.allocations = allocations.load();
  counts.frees = frees.load();
  counts.bytes = bytes_allocated.load();
  return counts;
}

// Totals since the program started, including blocks allocated before main and any still held by
// static objects.
LiveHeap live_heap() {
  return {live_bytes.load(), live_blocks.load()};
}
