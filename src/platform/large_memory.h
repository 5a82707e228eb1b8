// Memory for large buffers (decoded pictures, the image library's pixel
// caches) taken from the system in whole pages and marked for huge pages
// where the system offers them on request. Touching a fresh buffer in
// 4 KB pages costs a page fault per page; on virtual machines those faults
// cost more than decoding the picture (128 MB took 1.5-2 s where huge
// pages took 0.02 s). Smaller blocks, and every block in sanitizer builds
// (whose checks cover only the heap), come from malloc.
#pragma once

#include <cstddef>
#include <new>

// Blocks of at least this many bytes come from the system's pages.
constexpr size_t kLargeMemoryBytes = size_t{4} << 20;

// `size` bytes, zeroed when they come from the system's pages, else
// uninitialised; null when there is no memory (or size is 0).
void* AcquireLargeMemory(size_t size);
// Releases a block of AcquireLargeMemory, given the same size; null is
// ignored.
void ReleaseLargeMemory(void* block, size_t size);
// Whether a block of this size comes from the system's pages.
bool IsLargeMemorySize(size_t size);

// A standard allocator over AcquireLargeMemory, for containers that may
// grow to the size of a picture.
template <typename T>
struct LargeMemoryAllocator {
  using value_type = T;
  LargeMemoryAllocator() = default;
  template <typename U>
  LargeMemoryAllocator(const LargeMemoryAllocator<U>&) {}  // NOLINT: converts as allocators do
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* block = AcquireLargeMemory(n * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t n) { ReleaseLargeMemory(block, n * sizeof(T)); }
  template <typename U>
  bool operator==(const LargeMemoryAllocator<U>&) const {
    return true;
  }
  template <typename U>
  bool operator!=(const LargeMemoryAllocator<U>&) const {
    return false;
  }
};
