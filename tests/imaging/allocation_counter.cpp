// The process's malloc family and page mappings replaced by counting
// forwarders to the C library's own (which it exports for this).
#include "imaging/allocation_counter.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VOX_COUNT_ALLOCATIONS 0
#else
#define VOX_COUNT_ALLOCATIONS 1
#endif

namespace {

constinit std::atomic<uint64_t> g_allocations{0};
constinit std::atomic<int64_t> g_liveBytes{0};
constinit std::atomic<int64_t> g_peakBytes{0};
constinit std::atomic<int64_t> g_startBytes{0};

[[maybe_unused]] void Took(size_t bytes) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  const int64_t live = g_liveBytes.fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed) +
                       static_cast<int64_t>(bytes);
  int64_t peak = g_peakBytes.load(std::memory_order_relaxed);
  while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
}

[[maybe_unused]] void Gave(size_t bytes) {
  g_liveBytes.fetch_sub(static_cast<int64_t>(bytes), std::memory_order_relaxed);
}

}  // namespace

#if VOX_COUNT_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t size) {
  void* block = __libc_malloc(size);
  if (block != nullptr) Took(malloc_usable_size(block));
  return block;
}

void* calloc(size_t count, size_t size) {
  void* block = __libc_calloc(count, size);
  if (block != nullptr) Took(malloc_usable_size(block));
  return block;
}

void* realloc(void* block, size_t size) {
  const size_t before = block != nullptr ? malloc_usable_size(block) : 0;
  void* moved = __libc_realloc(block, size);
  if (moved != nullptr || size == 0) Gave(before);
  if (moved != nullptr) Took(malloc_usable_size(moved));
  return moved;
}

void free(void* block) {
  if (block == nullptr) return;
  Gave(malloc_usable_size(block));
  __libc_free(block);
}

void* memalign(size_t alignment, size_t size) {
  void* block = __libc_memalign(alignment, size);
  if (block != nullptr) Took(malloc_usable_size(block));
  return block;
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* block = memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}

void* mmap(void* address, size_t length, int protection, int flags, int file, off_t offset) {
  void* mapped = reinterpret_cast<void*>(syscall(SYS_mmap, address, length, protection, flags, file, offset));
  if (mapped != MAP_FAILED && (flags & MAP_ANONYMOUS) != 0) Took(length);
  return mapped;
}

void* mmap64(void* address, size_t length, int protection, int flags, int file, off_t offset) {
  return mmap(address, length, protection, flags, file, offset);
}

// Unmapping a file's pages counts them off too; only anonymous ones were
// counted on, and the tests map no files while counting.
int munmap(void* address, size_t length) {
  const int result = static_cast<int>(syscall(SYS_munmap, address, length));
  if (result == 0) Gave(length);
  return result;
}
}  // extern "C"
#endif

bool AllocationsCounted() { return VOX_COUNT_ALLOCATIONS != 0; }

void StartCountingAllocations() {
  g_allocations.store(0);
  const int64_t live = g_liveBytes.load();
  g_startBytes.store(live);
  g_peakBytes.store(live);
}

AllocationCount CountedAllocations() {
  AllocationCount count;
  count.allocations = g_allocations.load();
  const int64_t peak = g_peakBytes.load() - g_startBytes.load();
  count.peakBytes = peak > 0 ? static_cast<uint64_t>(peak) : 0;
  return count;
}
