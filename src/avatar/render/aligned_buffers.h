// Typed arrays in 64-byte aligned blocks for the warp path. A small
// descriptor says where the array lies and whether it owns its block; the
// vector kinds keep x, y and z in groups of four lanes so that one 128-bit
// operation handles four vectors.
#pragma once

#include <cstdint>

struct AlignedBuffer {
  void* owned = nullptr;  // the aligned block when the buffer owns it
  void* data = nullptr;
  uint32_t capacity = 0;  // bytes, a multiple of 64
  uint32_t count = 0;     // elements
};

struct AlignedImage {
  void* owned = nullptr;
  void* data = nullptr;
  uint32_t capacity = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;  // pixels per row; a row is a multiple of 16 bytes
};

// Scalar index of component c (0 x, 1 y, 2 z) of vector i in a
// structure-of-arrays buffer; c = 0 gives the vector's SoA offset.
constexpr uint32_t SoaIndex(uint32_t i, uint32_t c) { return (i / 4) * 12 + c * 4 + i % 4; }
constexpr uint32_t SoaOffset(uint32_t i) { return SoaIndex(i, 0); }

// Each kind: Size (capacity for a count, 0 for 0 or a size beyond 32 bits),
// Alloc (zero-filled block of its own), Attach (inside the caller's block,
// zero-filled) and Free. Alloc and Attach return the capacity or 0.

// Three f32 per vector, groups of four: 4 x, 4 y, 4 z.
uint32_t Vec3fSoaSize(uint32_t count);
uint32_t Vec3fSoaAlloc(AlignedBuffer* buffer, uint32_t count);
uint32_t Vec3fSoaAttach(void* block, uint32_t bytes, AlignedBuffer* buffer, uint32_t count);
void Vec3fSoaFree(AlignedBuffer* buffer);

// Three i16 per vector, groups of four.
uint32_t Vec3sSoaSize(uint32_t count);
uint32_t Vec3sSoaAlloc(AlignedBuffer* buffer, uint32_t count);
uint32_t Vec3sSoaAttach(void* block, uint32_t bytes, AlignedBuffer* buffer, uint32_t count);
void Vec3sSoaFree(AlignedBuffer* buffer);

// 32-byte records.
uint32_t Record32Size(uint32_t count);
uint32_t Record32Alloc(AlignedBuffer* buffer, uint32_t count);
uint32_t Record32Attach(void* block, uint32_t bytes, AlignedBuffer* buffer, uint32_t count);
void Record32Free(AlignedBuffer* buffer);

// 8-byte records.
uint32_t Record8Size(uint32_t count);
uint32_t Record8Alloc(AlignedBuffer* buffer, uint32_t count);
uint32_t Record8Attach(void* block, uint32_t bytes, AlignedBuffer* buffer, uint32_t count);
void Record8Free(AlignedBuffer* buffer);

uint32_t U32ArraySize(uint32_t count);
uint32_t U32ArrayAlloc(AlignedBuffer* buffer, uint32_t count);
uint32_t U32ArrayAttach(void* block, uint32_t bytes, AlignedBuffer* buffer, uint32_t count);
void U32ArrayFree(AlignedBuffer* buffer);

uint32_t ByteArraySize(uint32_t count);
uint32_t ByteArrayAlloc(AlignedBuffer* buffer, uint32_t count);
uint32_t ByteArrayAttach(void* block, uint32_t bytes, AlignedBuffer* buffer, uint32_t count);
void ByteArrayFree(AlignedBuffer* buffer);

// 32-bit pixels, height rows of stride pixels.
uint32_t Image32Stride(uint32_t width);
uint32_t Image32Size(uint32_t width, uint32_t height);
uint32_t Image32Alloc(AlignedImage* image, uint32_t width, uint32_t height);
uint32_t Image32Attach(void* block, uint32_t bytes, AlignedImage* image, uint32_t width, uint32_t height);
void Image32Free(AlignedImage* image);
