/*
 * Implements allocation, release and pixel conversions for the 8-bit and 24-bit image buffers.
 * Create and Release share CreateFields and ReleaseFields over the common fields, and pixels are
 * freed only when the buffer owns them and has an allocator. Both template instantiations are made
 * here. The conversion helpers first create their targets at the source size with rows aligned to
 * 4 bytes. They write no pixels when either side has none.
 */
#include "imaging/image_buffer.h"

#include <algorithm>
#include <cstring>

namespace {

void ReleaseFields(ImageBufferFields& b) {
  // Borrowed pixels are not freed, and nothing is freed without an allocator; every field is reset
  // either way.
  if (!b.borrowed && b.pixels != nullptr && b.allocator != nullptr) b.allocator->Free(b.pixels);
  b.width = 0;
  b.height = 0;
  b.rowBytes = 0;
  b.alignment = 0;
  b.pixels = nullptr;
  b.borrowed = false;
}

// Shared by both buffers: bytesPerPixel 1 or 3. Sizes that are negative,
// an alignment that is not a power of two, or a block beyond 32 bits count
// as a failed allocation.
void CreateFields(ImageBufferFields& b, int32_t w, int32_t h, uint32_t align, uint32_t bytesPerPixel) {
  ReleaseFields(b);
  // Size and alignment are stored before the checks, so a refused request keeps them while pixels
  // stays null and rowBytes 0.
  b.width = w;
  b.height = h;
  b.alignment = align;
  if (w < 0 || h < 0 || align == 0 || (align & (align - 1)) != 0) return;
  // The row rounds up to the alignment: 5 pixels of 3 bytes with alignment 4 gives (15 + 3) & ~3 =
  // 16 bytes.
  uint64_t row = (static_cast<uint64_t>(w) * bytesPerPixel + align - 1) & ~static_cast<uint64_t>(align - 1);
  uint64_t total = row * static_cast<uint64_t>(h);
  if (row > UINT32_MAX || total > UINT32_MAX) return;
  b.rowBytes = static_cast<uint32_t>(row);
  // Without an allocator the buffer gets its row size but no pixels.
  if (b.allocator != nullptr) {
    b.pixels = static_cast<uint8_t*>(b.allocator->Alloc(static_cast<uint32_t>(total), align));
  }
}

bool HasPixels(const ImageBufferFields& b) { return b.pixels != nullptr; }

}  // namespace

template <uint32_t kBytesPerPixel>
int32_t CImageBufferBase<kBytesPerPixel>::Release() {
  ReleaseFields(*this);
  return 0;
}

template <uint32_t kBytesPerPixel>
int32_t CImageBufferBase<kBytesPerPixel>::Create(int32_t w, int32_t h, uint32_t align) {
  CreateFields(*this, w, h, align, kBytesPerPixel);
  // Create returns 0 even when allocation fails; the failure shows only as null pixels.
  return 0;
}

template class CImageBufferBase<1>;
template class CImageBufferBase<3>;

int32_t CImageBuffer::Fill(const uint8_t& value) {
  if (pixels == nullptr || width <= 0) return 0;
  // Each row sets width bytes; row padding is left as it was.
  for (int32_t y = 0; y < height; ++y) std::memset(Row(y), value, static_cast<size_t>(width));
  return 0;
}

int32_t CImageBuffer::CopyFrom(const CImageBuffer& source, int32_t dx, int32_t dy) {
  if (!HasPixels(*this) || !HasPixels(source)) return 2;
  // 64-bit bounds so offsets near the int32 limits cannot wrap.
  int64_t x0 = std::max<int64_t>(dx, 0);
  int64_t x1 = std::min<int64_t>(width, static_cast<int64_t>(source.width) + dx);
  int64_t y0 = std::max<int64_t>(dy, 0);
  int64_t y1 = std::min<int64_t>(height, static_cast<int64_t>(source.height) + dy);
  if (x0 >= x1 || y0 >= y1) return 0;
  int64_t sx = x0 - dx;
  for (int64_t y = y0; y < y1; ++y) {
    const uint8_t* from = source.Row(static_cast<int32_t>(y - dy)) + sx;
    // memmove keeps the copy correct when source and target share pixels and the ranges overlap.
    std::memmove(Row(static_cast<int32_t>(y)) + x0, from, static_cast<size_t>(x1 - x0));
  }
  return 0;
}

CImageBuffer& CImageBuffer::CreateCopy(const CImageBuffer& source) {
  // A self-copy is skipped, since Create would release the source's pixels before they were read.
  if (&source == this) return *this;
  Create(source.width, source.height, 4);
  CopyFrom(source, 0, 0);
  return *this;
}

void BgrToGray8(const CImageBuffer24& source, CImageBuffer& target) {
  target.Create(source.width, source.height, 4);
  if (!HasPixels(source) || !HasPixels(target)) return;
  for (int32_t y = 0; y < source.height; ++y) {
    const uint8_t* in = source.Row(y);
    uint8_t* out = target.Row(y);
    for (int32_t x = 0; x < source.width; ++x, in += 3) {
      // The weights sum to 256, so white stays white: (254 * 255 + 128) >> 8 = 255.
      out[x] = static_cast<uint8_t>((77 * in[2] + 148 * in[1] + 29 * in[0] + 128) >> 8);
    }
  }
}

void BgrToYCbCrPlanes(const CImageBuffer24& source, CImageBuffer& y, CImageBuffer& cb,
                      CImageBuffer& cr) {
  y.Create(source.width, source.height, 4);
  cb.Create(source.width, source.height, 4);
  cr.Create(source.width, source.height, 4);
  if (!HasPixels(source) || !HasPixels(y) || !HasPixels(cb) || !HasPixels(cr)) return;
  for (int32_t row = 0; row < source.height; ++row) {
    const uint8_t* in = source.Row(row);
    uint8_t* outY = y.Row(row);
    uint8_t* outCb = cb.Row(row);
    uint8_t* outCr = cr.Row(row);
    for (int32_t x = 0; x < source.width; ++x, in += 3) {
      int b = in[0], g = in[1], r = in[2];
      // C++ division truncates toward zero, as the chroma formulas want.
      outY[x] = static_cast<uint8_t>((77 * r + 148 * g + 29 * b + 128) / 256);
      // Pure red gives (-38 * 255 + 128) / 256 = -37, so Cb is 91; the clamp keeps the result
      // within one byte.
      outCb[x] = static_cast<uint8_t>(std::clamp(128 + (112 * b - 38 * r - 74 * g + 128) / 256, 0, 255));
      outCr[x] = static_cast<uint8_t>(std::clamp(128 + (112 * r - 94 * g - 18 * b + 128) / 256, 0, 255));
    }
  }
}

void GrayToBgr(const CImageBuffer& source, CImageBuffer24& target) {
  target.Create(source.width, source.height, 4);
  if (!HasPixels(source) || !HasPixels(target)) return;
  for (int32_t y = 0; y < source.height; ++y) {
    const uint8_t* in = source.Row(y);
    uint8_t* out = target.Row(y);
    for (int32_t x = 0; x < source.width; ++x) {
      // Each gray value is copied into all three bytes of the pixel.
      out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
    }
  }
}
