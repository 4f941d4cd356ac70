#pragma once

// Counts the allocations of the thread that asks for it. It replaces the program's operator
// new (both forms that the library's containers and algorithms call) and delete: include it
// in one file of a test program only.

#include <cstdlib>
#include <new>

namespace Calverin {
namespace Testing {

inline thread_local bool tCountingAllocations = false;
inline thread_local std::size_t tAllocations = 0;

// How many allocations `work` makes on this thread.
template <typename Work>
std::size_t AllocationsOf(Work&& work) {
  tAllocations = 0;
  tCountingAllocations = true;
  work();
  tCountingAllocations = false;
  return tAllocations;
}

}  // namespace Testing
}  // namespace Calverin

void* operator new(std::size_t size) {
  if (Calverin::Testing::tCountingAllocations) ++Calverin::Testing::tAllocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (Calverin::Testing::tCountingAllocations) ++Calverin::Testing::tAllocations;
  return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
