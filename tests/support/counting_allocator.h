// Counts heap use of the whole program. The executable that links
// counting_allocator.cpp replaces malloc and its relatives (which libstdc++'s
// operator new and jsoncpp's string copies end in) and operator new/delete.
// Allocations are counted only inside a measured region; the bytes held live
// are tracked all the time. Not for sanitizer builds: they bring their own
// allocator.
#pragma once

#include <cstddef>

struct HeapCounts {
  long allocations = 0;  // malloc, calloc, realloc, aligned forms, operator new
  long frees = 0;        // free, operator delete, realloc of a block
  long long bytes = 0;   // usable bytes of the blocks allocated
};

// Counts while it lives; regions do not nest.
class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  HeapCounts counts() const;
};

// Usable bytes (as malloc_usable_size reports them) and blocks allocated and
// not yet freed, over the life of the program.
struct LiveHeap {
  long long bytes;
  long blocks;
};
LiveHeap live_heap();

// The heap use of one action.
template <typename F>
HeapCounts count_allocations(F&& action) {
  AllocationCounter counter;
  action();
  return counter.counts();
}
