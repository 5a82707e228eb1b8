#include "platform/large_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t RoundToHugePages(size_t size) { return (size + kHugePage - 1) & ~(kHugePage - 1); }

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

}  // namespace

bool IsLargeMemorySize(size_t size) { return !kSanitized && size >= kLargeMemoryBytes; }

void* AcquireLargeMemory(size_t size) {
  if (size == 0) return nullptr;
  if (!IsLargeMemorySize(size)) return std::malloc(size);
  const size_t length = RoundToHugePages(size);
  if (length < size || length > SIZE_MAX - kHugePage) return nullptr;
  // One huge page more than needed, so that a start on a huge-page boundary
  // lies within it; the ends outside the block go back at once.
  void* mapped = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  if (aligned > start) munmap(mapped, aligned - start);
  const uintptr_t end = start + length + kHugePage;
  if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  void* block = reinterpret_cast<void*>(aligned);
  // Advice only: where the system offers no huge pages the block works as
  // well in small ones.
  (void)madvise(block, length, MADV_HUGEPAGE);
  return block;
}

void ReleaseLargeMemory(void* block, size_t size) {
  if (block == nullptr) return;
  if (!IsLargeMemorySize(size)) {
    std::free(block);
    return;
  }
  munmap(block, RoundToHugePages(size));
}
