// Aligned heaps. Each block keeps two pointer-sized words just below the
// address handed out: the raw malloc pointer, then the size asked for.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of bookkeeping below every aligned block (two pointer-sized words).
constexpr size_t kAlignedHeaderSize = 2 * sizeof(void*);

// Variable-alignment heap; blocks are wiped before they are released.
void* AlignedAlloc(uint32_t size, uint32_t alignment);
void* AlignedAllocZeroed(uint32_t size, uint32_t alignment);
void AlignedFree(void* block);
void* AlignedRealloc(void* block, uint32_t size, uint32_t alignment);
uint32_t AlignedBlockSize(void* block);

// 64-byte heap.
void* AlignedAlloc64(uint32_t size);
void* AlignedAllocZeroed64(uint32_t size);
uint32_t AlignedSize64(void* block);
void AlignedFree64(void** slot);
void* AlignedRealloc64(void** slot, uint32_t size);

constexpr uint32_t RoundUp32(uint32_t n) { return (n + 31) & ~31u; }
constexpr uint32_t RoundUp64(uint32_t n) { return (n + 63) & ~63u; }
constexpr uint32_t Bytes4RoundUp64(uint32_t n) { return (4 * n + 63) & ~63u; }
constexpr uint32_t Bytes8RoundUp64(uint32_t n) { return (8 * n + 63) & ~63u; }

// Allocator object over the variable-alignment heap; any instance serves any
// block.
class CAlignedAllocator {
public:
  virtual void* Alloc(uint32_t size, uint32_t alignment) { return AlignedAlloc(size, alignment); }
  virtual void Free(void* block) { AlignedFree(block); }
  virtual ~CAlignedAllocator() = default;
  virtual void* AllocZeroed(uint32_t size, uint32_t alignment) { return AlignedAllocZeroed(size, alignment); }
  virtual void* Realloc(void* block, uint32_t size, uint32_t alignment) {
    return AlignedRealloc(block, size, alignment);
  }
  virtual uint32_t Size(void* block) { return AlignedBlockSize(block); }
};
