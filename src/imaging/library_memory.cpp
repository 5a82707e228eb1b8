#include "imaging/library_memory.h"

#include <Magick++.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/platform.h"

namespace {

// The large blocks handed out, with their sizes: the library releases a
// block without its size, and may release blocks it took before these
// functions were installed, or that came from elsewhere; those (and every
// small block) are the heap's.
std::mutex g_blocksLock;
std::unordered_map<void*, size_t>& LargeBlocks() {
  static std::unordered_map<void*, size_t> blocks;
  return blocks;
}

void* AcquireLarge(size_t size) {
  void* block = AcquireLargeMemory(size);
  if (block == nullptr) return nullptr;
  try {
    const std::lock_guard<std::mutex> hold(g_blocksLock);
    LargeBlocks().emplace(block, size);
  } catch (...) {
    ReleaseLargeMemory(block, size);
    return nullptr;
  }
  return block;
}

// The size of a large block handed out here, taken off the list; 0 for any
// other block.
size_t ForgetLarge(void* block) {
  const std::lock_guard<std::mutex> hold(g_blocksLock);
  const auto found = LargeBlocks().find(block);
  if (found == LargeBlocks().end()) return 0;
  const size_t size = found->second;
  LargeBlocks().erase(found);
  return size;
}

size_t SizeOfLarge(void* block) {
  const std::lock_guard<std::mutex> hold(g_blocksLock);
  const auto found = LargeBlocks().find(block);
  return found == LargeBlocks().end() ? 0 : found->second;
}

// A large block here goes back to the pages; any other to `heap`.
void ReleaseBlock(void* block, void (*heap)(void*)) {
  if (block == nullptr) return;
  const size_t size = ForgetLarge(block);
  if (size != 0) {
    ReleaseLargeMemory(block, size);
  } else {
    heap(block);
  }
}

// Aligned blocks not taken here came from posix_memalign, as the library's
// own do.
void ReleaseAligned(void* block) { ReleaseBlock(block, std::free); }

void* AcquireAligned(const size_t size, const size_t alignment) {
  // Large blocks start on a page, far beyond the cache line asked for.
  if (IsLargeMemorySize(size)) return AcquireLarge(size);
  void* block = nullptr;
  return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}

// The library's plain memory functions before these (the C library's,
// unless a host set its own): small blocks, and blocks taken before, stay
// theirs.
MagickCore::AcquireMemoryHandler g_heapAcquire = std::malloc;
MagickCore::ResizeMemoryHandler g_heapResize = std::realloc;
MagickCore::DestroyMemoryHandler g_heapDestroy = std::free;

void* Acquire(size_t size) { return IsLargeMemorySize(size) ? AcquireLarge(size) : g_heapAcquire(size); }

void Destroy(void* block) { ReleaseBlock(block, g_heapDestroy); }

void* Resize(void* block, size_t size) {
  if (block == nullptr) return Acquire(size);
  const size_t old = SizeOfLarge(block);
  // A heap block stays the heap's, however large it grows.
  if (old == 0) return g_heapResize(block, size);
  void* moved = Acquire(size);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, std::min(old, size));
  Destroy(block);
  return moved;
}

}  // namespace

void RouteLibraryMemory() {
  MagickCore::GetMagickMemoryMethods(&g_heapAcquire, &g_heapResize, &g_heapDestroy);
  MagickCore::SetMagickAlignedMemoryMethods(AcquireAligned, ReleaseAligned);
  MagickCore::SetMagickMemoryMethods(Acquire, Resize, Destroy);
}
