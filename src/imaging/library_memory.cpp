#include "imaging/library_memory.h"

#include <Magick++.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/platform.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace {

// The library hands its blocks from thread to thread under its own locks,
// OpenMP locks that ThreadSanitizer does not see; what it does see is a
// block taken on one thread and released on another with nothing between.
// A block is released only after it was taken, and only once the one who
// took it handed it on: that much these tell the sanitizer, for the
// library's blocks alone, so that a race on the engine's own memory still
// shows.
#if defined(__SANITIZE_THREAD__)
void* Handed(void* block) {
  if (block != nullptr) __tsan_release(block);
  return block;
}
void Taken(void* block) {
  if (block != nullptr) __tsan_acquire(block);
}
#else
void* Handed(void* block) { return block; }
void Taken(void*) {}
#endif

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

// The aligned blocks taken during runs (CLibraryRun), with their sizes and
// runs, and the runs that failed, under g_blocksLock. The library takes its
// pixel caches and the buffers it counts against its memory limit as
// aligned blocks.
struct RunBlock {
  size_t size;
  uint64_t run;
};
std::unordered_map<void*, RunBlock>& RunBlocks() {
  static std::unordered_map<void*, RunBlock> blocks;
  return blocks;
}
std::unordered_set<uint64_t>& FailedRuns() {
  static std::unordered_set<uint64_t> runs;
  return runs;
}
// Bytes of the aligned blocks refused to each run (none to be had).
std::unordered_map<uint64_t, uint64_t>& RefusedBytes() {
  static std::unordered_map<uint64_t, uint64_t> bytes;
  return bytes;
}
std::atomic<uint64_t> g_lastRun{0};
thread_local uint64_t t_run = 0;
std::atomic<size_t> g_failBlocksFrom{0};

void NoteRunBlock(void* block, size_t size) {
  try {
    const std::lock_guard<std::mutex> hold(g_blocksLock);
    RunBlocks().emplace(block, RunBlock{size, t_run});
  } catch (...) {
    // Unnoted, the block is only not released should its run lose it.
  }
}

void NoteRefusedBlock(size_t size) {
  try {
    const std::lock_guard<std::mutex> hold(g_blocksLock);
    RefusedBytes()[t_run] += size;
  } catch (...) {
    // Unnoted, a count the library keeps for it stays kept.
  }
}

void ForgetRunBlock(void* block) {
  const std::lock_guard<std::mutex> hold(g_blocksLock);
  RunBlocks().erase(block);
}

// Aligned blocks not taken here came from posix_memalign, as the library's
// own do.
void ReleaseAligned(void* block) {
  if (block == nullptr) return;
  ForgetRunBlock(block);
  ReleaseBlock(block, std::free);
}

void* AcquireAligned(const size_t size, const size_t alignment) {
  const size_t failFrom = g_failBlocksFrom.load(std::memory_order_relaxed);
  void* block = nullptr;
  if (failFrom != 0 && size >= failFrom) {
    // Refused, as when the address space runs short.
  } else if (IsLargeMemorySize(size)) {
    // Large blocks start on a page, far beyond the cache line asked for.
    block = AcquireLarge(size);
  } else if (posix_memalign(&block, alignment, size) != 0) {
    block = nullptr;
  }
  if (t_run != 0) {
    if (block != nullptr) {
      NoteRunBlock(block, size);
    } else {
      NoteRefusedBlock(size);
    }
  }
  return block;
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

// The functions the library calls.
void* LibraryAcquire(size_t size) { return Handed(Acquire(size)); }
void* LibraryResize(void* block, size_t size) {
  Taken(block);
  return Handed(Resize(block, size));
}
void LibraryDestroy(void* block) {
  Taken(block);
  Destroy(block);
}
void* LibraryAcquireAligned(size_t size, size_t alignment) { return Handed(AcquireAligned(size, alignment)); }
void LibraryReleaseAligned(void* block) {
  Taken(block);
  ReleaseAligned(block);
}

}  // namespace

void RouteLibraryMemory() {
  MagickCore::GetMagickMemoryMethods(&g_heapAcquire, &g_heapResize, &g_heapDestroy);
  MagickCore::SetMagickAlignedMemoryMethods(LibraryAcquireAligned, LibraryReleaseAligned);
  MagickCore::SetMagickMemoryMethods(LibraryAcquire, LibraryResize, LibraryDestroy);
}

CLibraryRun::CLibraryRun() : m_id(++g_lastRun), m_outer(t_run) { t_run = m_id; }

CLibraryRun::~CLibraryRun() { t_run = m_outer; }

void CLibraryRun::Failed() {
  try {
    const std::lock_guard<std::mutex> hold(g_blocksLock);
    FailedRuns().insert(m_id);
  } catch (...) {
    // Unnoted, what the run lost stays lost, as without this.
  }
}

LostLibraryMemory ReleaseLostLibraryBlocks() {
  std::vector<std::pair<void*, size_t>> lost;
  LostLibraryMemory found;
  {
    const std::lock_guard<std::mutex> hold(g_blocksLock);
    try {
      for (const uint64_t run : FailedRuns()) {
        const auto refused = RefusedBytes().find(run);
        if (refused != RefusedBytes().end()) found.refused += refused->second;
      }
      if (!FailedRuns().empty()) {
        for (const auto& [block, noted] : RunBlocks()) {
          if (FailedRuns().count(noted.run) != 0) lost.emplace_back(block, noted.size);
        }
      }
    } catch (...) {
      lost.clear();  // kept as lost, as without this
    }
    RunBlocks().clear();
    FailedRuns().clear();
    RefusedBytes().clear();
  }
  for (const auto& [block, size] : lost) {
    ReleaseBlock(block, std::free);
    found.released += size;
  }
  return found;
}

void FailLibraryBlocksFrom(size_t bytes) { g_failBlocksFrom = bytes; }
