/*
 * Implements two aligned heaps over malloc. Each block sits inside an oversized malloc, with a
 * Header holding the raw pointer and the requested size just below the returned address; free,
 * size and realloc read that header back. The variable heap takes an alignment per call and wipes
 * blocks on free. The 64-byte heap rejects size 0 and works through a slot pointer that free and
 * realloc clear or replace.
 */
#include "imaging/aligned_memory.h"

#include <cstdlib>
#include <cstring>

namespace {

struct Header {
  void* raw;
  uintptr_t size;
};
static_assert(sizeof(Header) == kAlignedHeaderSize);

Header* HeaderOf(void* block) { return static_cast<Header*>(block) - 1; }

// Places a block of size bytes aligned to alignment inside a fresh malloc
// with room for the header below it. Null when the sizes overflow or malloc
// fails.
void* PlaceAligned(uint32_t size, uint32_t alignment) {
  // Alignment must be a non-zero power of two, since the rounding below masks with alignment - 1.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  size_t total = static_cast<size_t>(size) + alignment + kAlignedHeaderSize;
  void* raw = std::malloc(total);
  if (raw == nullptr) return nullptr;
  // Rounding up from raw plus the header leaves a header's room below the block, and the extra
  // alignment bytes keep its end inside the malloc. For example, raw 4104, header 16 and alignment
  // 64 give 4183, rounded down to block 4160 with its header at 4144.
  uintptr_t base = reinterpret_cast<uintptr_t>(raw) + kAlignedHeaderSize + alignment - 1;
  void* block = reinterpret_cast<void*>(base & ~static_cast<uintptr_t>(alignment - 1));
  Header* header = HeaderOf(block);
  header->raw = raw;
  header->size = size;
  return block;
}

}  // namespace

void* AlignedAlloc(uint32_t size, uint32_t alignment) { return PlaceAligned(size, alignment); }

void* AlignedAllocZeroed(uint32_t size, uint32_t alignment) {
  void* block = AlignedAlloc(size, alignment);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

void AlignedFree(void* block) {
  Header* header = HeaderOf(block);
  // The block's requested size is wiped before the raw malloc is released.
  std::memset(block, 0, header->size);
  std::free(header->raw);
}

void* AlignedRealloc(void* block, uint32_t size, uint32_t alignment) {
  void* fresh = AlignedAlloc(size, alignment);
  if (fresh == nullptr) return nullptr;
  uint32_t oldSize = AlignedBlockSize(block);
  // Only the smaller of the old and new sizes is copied. If the new allocation failed above, the
  // old block stays valid.
  std::memcpy(fresh, block, oldSize < size ? oldSize : size);
  AlignedFree(block);
  return fresh;
}

uint32_t AlignedBlockSize(void* block) { return static_cast<uint32_t>(HeaderOf(block)->size); }

void* AlignedAlloc64(uint32_t size) {
  if (size == 0) return nullptr;
  return PlaceAligned(size, 64);
}

void* AlignedAllocZeroed64(uint32_t size) {
  void* block = AlignedAlloc64(size);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

uint32_t AlignedSize64(void* block) { return block == nullptr ? 0 : static_cast<uint32_t>(HeaderOf(block)->size); }

void AlignedFree64(void** slot) {
  if (slot == nullptr || *slot == nullptr) return;
  Header* header = HeaderOf(*slot);
  void* raw = header->raw;
  // The slot is set to null, so a second free through the same slot returns early.
  if (raw == nullptr) return;
  header->raw = nullptr;
  header->size = 0;
  *slot = nullptr;
  std::free(raw);
}

void* AlignedRealloc64(void** slot, uint32_t size) {
  if (slot == nullptr) return nullptr;
  if (size == 0) {
    AlignedFree64(slot);
    return nullptr;
  }
  void* fresh = AlignedAlloc64(size);
  if (fresh == nullptr) return nullptr;
  // The old contents are copied before the old block is freed. When the new allocation fails, the
  // slot keeps its old block.
  if (*slot != nullptr) {
    uint32_t oldSize = AlignedSize64(*slot);
    std::memcpy(fresh, *slot, oldSize < size ? oldSize : size);
    AlignedFree64(slot);
  }
  *slot = fresh;
  return fresh;
}
