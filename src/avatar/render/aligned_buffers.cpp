#include "avatar/render/aligned_buffers.h"

#include <cstring>

#include "imaging/imaging.h"

namespace {

// Bytes before rounding of each one-dimensional kind.
enum class Kind { Vec3f, Vec3s, Record32, Record8, U32, Byte };

uint64_t RawBytes(Kind kind, uint32_t count) {
  const uint64_t n = count;
  switch (kind) {
    case Kind::Vec3f: return (n + 3) / 4 * 48;
    case Kind::Vec3s: return (n + 3) / 4 * 24;
    case Kind::Record32: return n * 32;
    case Kind::Record8: return n * 8;
    case Kind::U32: return n * 4;
    case Kind::Byte: return n;
  }
  return 0;
}

// Rounded up to 64; 0 when the result would not fit 32 bits.
uint32_t Capacity(uint64_t raw) {
  const uint64_t rounded = (raw + 63) & ~uint64_t{63};
  return rounded > UINT32_MAX ? 0 : static_cast<uint32_t>(rounded);
}

uint32_t Size(Kind kind, uint32_t count) { return count == 0 ? 0 : Capacity(RawBytes(kind, count)); }

uint32_t Alloc(Kind kind, AlignedBuffer* buffer, uint32_t count) {
  if (buffer == nullptr) return 0;
  *buffer = AlignedBuffer();
  const uint32_t capacity = Size(kind, count);
  if (capacity == 0) return 0;
  void* block = AlignedAllocZeroed64(capacity);
  if (block == nullptr) return 0;
  buffer->owned = block;
  buffer->data = block;
  buffer->capacity = capacity;
  buffer->count = count;
  return capacity;
}

uint32_t Attach(Kind kind, void* block, uint32_t bytes, AlignedBuffer* buffer, uint32_t count) {
  if (buffer == nullptr) return 0;
  // Byte arrays forget their old place even when no block comes; the
  // other kinds keep it.
  if (kind == Kind::Byte) *buffer = AlignedBuffer();
  if (block == nullptr) return 0;
  *buffer = AlignedBuffer();
  const uint32_t capacity = Size(kind, count);
  if (capacity == 0 || capacity > bytes) return 0;
  std::memset(block, 0, capacity);
  buffer->data = block;
  buffer->capacity = capacity;
  buffer->count = count;
  return capacity;
}

void Free(AlignedBuffer* buffer) {
  if (buffer == nullptr) return;
  if (buffer->owned != nullptr) AlignedFree64(&buffer->owned);
  *buffer = AlignedBuffer();
}

}  // namespace

uint32_t Vec3fSoaSize(uint32_t count) { return Size(Kind::Vec3f, count); }
uint32_t Vec3fSoaAlloc(AlignedBuffer* buffer, uint32_t count) { return Alloc(Kind::Vec3f, buffer, count); }
uint32_t Vec3fSoaAttach(void* block, uint32_t bytes, AlignedBuffer* buffer, uint32_t count) {
  return Attach(Kind::Vec3f, block, bytes, buffer, count);
}
void Vec3fSoaFree(AlignedBuffer* buffer) { Free(buffer); }

uint32_t Vec3sSoaSize(uint32_t count) { return Size(Kind::Vec3s, count); }
uint32_t Vec3sSoaAlloc(AlignedBuffer* buffer, uint32_t count) { return Alloc(Kind::Vec3s, buffer, count); }
uint32_t Vec3sSoaAttach(void* block, uint32_t bytes, AlignedBuffer* buffer, uint32_t count) {
  return Attach(Kind::Vec3s, block, bytes, buffer, count);
}
void Vec3sSoaFree(AlignedBuffer* buffer) { Free(buffer); }

uint32_t Record32Size(uint32_t count) { return Size(Kind::Record32, count); }
uint32_t Record32Alloc(AlignedBuffer* buffer, uint32_t count) { return Alloc(Kind::Record32, buffer, count); }
uint32_t Record32Attach(void* block, uint32_t bytes, AlignedBuffer* buffer, uint32_t count) {
  return Attach(Kind::Record32, block, bytes, buffer, count);
}
void Record32Free(AlignedBuffer* buffer) { Free(buffer); }

uint32_t Record8Size(uint32_t count) { return Size(Kind::Record8, count); }
uint32_t Record8Alloc(AlignedBuffer* buffer, uint32_t count) { return Alloc(Kind::Record8, buffer, count); }
uint32_t Record8Attach(void* block, uint32_t bytes, AlignedBuffer* buffer, uint32_t count) {
  return Attach(Kind::Record8, block, bytes, buffer, count);
}
void Record8Free(AlignedBuffer* buffer) { Free(buffer); }

uint32_t U32ArraySize(uint32_t count) { return Size(Kind::U32, count); }
uint32_t U32ArrayAlloc(AlignedBuffer* buffer, uint32_t count) { return Alloc(Kind::U32, buffer, count); }
uint32_t U32ArrayAttach(void* block, uint32_t bytes, AlignedBuffer* buffer, uint32_t count) {
  return Attach(Kind::U32, block, bytes, buffer, count);
}
void U32ArrayFree(AlignedBuffer* buffer) { Free(buffer); }

uint32_t ByteArraySize(uint32_t count) { return Size(Kind::Byte, count); }
uint32_t ByteArrayAlloc(AlignedBuffer* buffer, uint32_t count) { return Alloc(Kind::Byte, buffer, count); }
uint32_t ByteArrayAttach(void* block, uint32_t bytes, AlignedBuffer* buffer, uint32_t count) {
  return Attach(Kind::Byte, block, bytes, buffer, count);
}
void ByteArrayFree(AlignedBuffer* buffer) { Free(buffer); }

uint32_t Image32Stride(uint32_t width) {
  // Rows of whole 16-byte units; 0 when a row would not fit 32 bits.
  const uint64_t stride = (uint64_t{width} * 4 + 15) / 16 * 4;
  return stride * 4 > UINT32_MAX ? 0 : static_cast<uint32_t>(stride);
}

uint32_t Image32Size(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return 0;
  return Capacity(uint64_t{Image32Stride(width)} * height * 4);
}

uint32_t Image32Alloc(AlignedImage* image, uint32_t width, uint32_t height) {
  if (image == nullptr) return 0;
  *image = AlignedImage();
  const uint32_t capacity = Image32Size(width, height);
  if (capacity == 0) return 0;
  void* block = AlignedAllocZeroed64(capacity);
  if (block == nullptr) return 0;
  image->owned = block;
  image->data = block;
  image->capacity = capacity;
  image->width = width;
  image->height = height;
  image->stride = Image32Stride(width);
  return capacity;
}

uint32_t Image32Attach(void* block, uint32_t bytes, AlignedImage* image, uint32_t width, uint32_t height) {
  if (image == nullptr) return 0;
  *image = AlignedImage();
  if (block == nullptr) return 0;
  const uint32_t capacity = Image32Size(width, height);
  if (capacity == 0 || capacity > bytes) return 0;
  std::memset(block, 0, capacity);
  image->data = block;
  image->capacity = capacity;
  image->width = width;
  image->height = height;
  image->stride = Image32Stride(width);
  return capacity;
}

void Image32Free(AlignedImage* image) {
  if (image == nullptr) return;
  if (image->owned != nullptr) AlignedFree64(&image->owned);
  *image = AlignedImage();
}
