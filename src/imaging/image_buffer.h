// 8-bit and 24-bit pixel planes with aligned rows, the working pictures of
// face detection, face tracking and drawing. Owned pixels come from and go
// back to a CAlignedAllocator; borrowed pixels are never released.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/aligned_memory.h"

// Fields common to both buffers. Owners may also set them up by hand over
// outside pixels (borrowed = true).
struct ImageBufferFields {
  int32_t width = 0;
  int32_t height = 0;
  uint32_t rowBytes = 0;
  uint32_t alignment = 0;
  uint8_t* pixels = nullptr;
  bool borrowed = false;
  CAlignedAllocator* allocator = nullptr;
};

// Create/Release shared by both buffers.
template <uint32_t kBytesPerPixel>
class CImageBufferBase : public ImageBufferFields {
public:
  explicit CImageBufferBase(CAlignedAllocator* owner) { allocator = owner; }
  CImageBufferBase(const CImageBufferBase&) = delete;
  CImageBufferBase& operator=(const CImageBufferBase&) = delete;
  virtual ~CImageBufferBase() { Release(); }

  int32_t Release();
  // Always 0; a failed allocation (or sizes that do not fit 32 bits) leaves
  // the size fields set and the pixels null, which users test.
  int32_t Create(int32_t w, int32_t h, uint32_t align);

  uint8_t* Row(int32_t y) const { return pixels + static_cast<ptrdiff_t>(y) * rowBytes; }
};

extern template class CImageBufferBase<1>;
extern template class CImageBufferBase<3>;

class CImageBuffer : public CImageBufferBase<1> {
public:
  explicit CImageBuffer(CAlignedAllocator* owner = nullptr) : CImageBufferBase(owner) {}

  int32_t Fill(const uint8_t& value);
  // 2 when either buffer has no pixels; otherwise copies the overlap of the
  // source placed with its top-left pixel at (dx, dy).
  int32_t CopyFrom(const CImageBuffer& source, int32_t dx, int32_t dy);
  CImageBuffer& CreateCopy(const CImageBuffer& source);
};

// Three bytes per pixel: blue, green, red.
class CImageBuffer24 : public CImageBufferBase<3> {
public:
  explicit CImageBuffer24(CAlignedAllocator* owner = nullptr) : CImageBufferBase(owner) {}
};

// gray = (77 R + 148 G + 29 B + 128) >> 8; the weights add up to 254, so
// white gives 253.
void BgrToGray8(const CImageBuffer24& source, CImageBuffer& target);
void BgrToYCbCrPlanes(const CImageBuffer24& source, CImageBuffer& y, CImageBuffer& cb,
                      CImageBuffer& cr);
void GrayToBgr(const CImageBuffer& source, CImageBuffer24& target);
