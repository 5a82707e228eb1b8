/*
 * Computes row and picture sizes for the pixel-format ids and gives CPlanarImage one plane of
 * 32-bit pixels. Create allocates the plane into storage; Attach releases storage and points the
 * view at the caller's block; Clear empties both. Pixels and MutablePixels read through the view,
 * so storage and view change together.
 */
#include "imaging/planar_image.h"

namespace {
constexpr uint32_t kBitsPerPixel[8] = {32, 12, 24, 32, 24, 16, 16, 8};
}

uint32_t BitsPerPixel(uint32_t format) { return format < 8 ? kBitsPerPixel[format] : 0; }

uint32_t RowBytes(uint32_t format, uint32_t width) {
  if (format >= 8) return 0;
  uint64_t bits = static_cast<uint64_t>(kBitsPerPixel[format]) * width;
  uint64_t align = format == PF_I420 ? 16 : 32;
  // Rounds the row up to the alignment in bits, then converts to bytes: BGR24 width 5 gives 120
  // bits, so 128 bits and 16 bytes; I420 width 5 gives 60 bits, so 64 bits and 8 bytes.
  uint64_t bytes = (bits + align - 1) / align * align / 8;
  return bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
}

uint64_t ImageBytes(uint32_t format, uint32_t width, uint32_t height) {
  if (format >= 8) return 0;
  if (format == PF_I420) {
    // Each chroma plane has half the width and half the height, both rounded up: width 5 and
    // height 3 give 3 x 2 = 6 bytes, so 15 + 12 = 27 in all.
    uint64_t chroma = (static_cast<uint64_t>(width) + 1) / 2 * ((static_cast<uint64_t>(height) + 1) / 2);
    return static_cast<uint64_t>(width) * height + 2 * chroma;
  }
  uint64_t bits = static_cast<uint64_t>(kBitsPerPixel[format]) * width;
  return (bits + 31) / 32 * 4 * height;
}

void CPlanarImage::Clear() {
  m_width = 0;
  m_height = 0;
  m_plane.stride = 0;
  m_plane.storage.Release();
  m_plane.view.Set(nullptr, 0);
}

int32_t CPlanarImage::Create(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return kImagingBadArgument;
  // The image is cleared before the size check, so an oversized request leaves the image empty.
  Clear();
  uint64_t bytes = static_cast<uint64_t>(width) * 4 * height;
  if (bytes > UINT32_MAX) return kImagingNoMemory;
  // This fits 32 bits because the product with a height of at least 1 passed the check above.
  uint32_t stride = width * 4;
  uint8_t* data = m_plane.storage.Resize(static_cast<uint32_t>(bytes));
  if (data == nullptr) {
    Clear();
    return kImagingNoMemory;
  }
  m_plane.stride = stride;
  m_plane.view.Set(data, static_cast<uint32_t>(bytes));
  m_width = width;
  m_height = height;
  return 0;
}

int32_t CPlanarImage::Attach(const CMemoryBlock* pixels, uint32_t width, uint32_t height) {
  if (pixels == nullptr) return kImagingNullBlock;
  if (width == 0 || height == 0) return kImagingBadArgument;
  uint64_t bytes = static_cast<uint64_t>(width) * 4 * height;
  if (bytes > pixels->Size()) return kImagingBadArgument;
  m_width = width;
  m_height = height;
  m_plane.storage.Release();
  m_plane.view.Set(pixels->ConstData(), static_cast<uint32_t>(bytes));
  m_plane.stride = width * 4;
  return 0;
}
