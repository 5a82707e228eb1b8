// Pixel-format ids and the planar image handed between picture decoding,
// the avatar assets and the renderer.
#pragma once

#include <cstdint>

#include "imaging/imaging_status.h"
#include "imaging/memory_block.h"

enum PixelFormat : uint32_t {
  PF_BGRA32 = 0,
  PF_I420 = 1,
  PF_24BPP = 2,
  PF_AYUV32 = 3,
  PF_BGR24 = 4,
  PF_16BPP_5 = 5,
  PF_16BPP_6 = 6,
  PF_GRAY8 = 7,
};

uint32_t BitsPerPixel(uint32_t format);
// Bytes of one row: padded to 16 bits for I420, to 32 bits for the others;
// 0 for an unknown id (or a width whose row would not fit 32 bits).
uint32_t RowBytes(uint32_t format, uint32_t width);
// Bytes of a whole picture. For I420 the chroma planes are rounded up on
// both axes, so odd sizes are covered. 0 for an unknown id.
uint64_t ImageBytes(uint32_t format, uint32_t width, uint32_t height);

struct CImagePlane {
  CMemoryBlockView view;     // the pixels in use
  COwnedMemoryBlock storage; // owned pixels; empty when attached
  uint32_t stride = 0;
};

class CPlanarImage {
public:
  CPlanarImage() = default;
  ~CPlanarImage() { Clear(); }
  CPlanarImage(const CPlanarImage&) = delete;
  CPlanarImage& operator=(const CPlanarImage&) = delete;

  void Clear();
  // Owned plane of 4 x width bytes per row. -22 for a zero side (image
  // unchanged), -12 when it cannot be allocated (image cleared).
  int32_t Create(uint32_t width, uint32_t height);
  // Refers to the block's bytes as width x height 32-bit pixels.
  int32_t Attach(const CMemoryBlock* pixels, uint32_t width, uint32_t height);
  // Fills the image from pixels of another format (converted to the
  // Cr, Cb, Y, A layout). The stride must be 4 x width and the block must hold
  // stride x height bytes. -1001 null block, -22/-12 from Create, -2302 when
  // no conversion exists or the arguments are refused.
  int32_t CreateFromPixels(PixelFormat sourceFormat, const CMemoryBlock* pixels, uint32_t width, uint32_t height,
                           uint32_t sourceStride, bool flip);
  // Decodes picture bytes (the raster formats the image library reads) into
  // one plane of 32-bit blue, green, red, opacity pixels. Width and height 0
  // keep the picture's size (reduced when it is above kMaxPictureArea or
  // its decode would need more than kMaxDecodeBytes, see image_codec.h);
  // both non-zero rescale. Flip off leaves the picture's bottom row in plane
  // row 0, flip on its top row.
  // -1001 null block (image unchanged), -2301 not a picture (image cleared),
  // -2302 no conversion, -12 out of memory.
  int32_t Decode(const CMemoryBlock* encoded, uint32_t width, uint32_t height, bool flip);
  // Older form with an explicit target format; only PF_BGRA32 is produced.
  int32_t Decode(const CMemoryBlock* encoded, uint32_t format, uint32_t width, uint32_t height, bool flip) {
    return format == PF_BGRA32 ? Decode(encoded, width, height, flip) : kPictureNotConverted;
  }

  uint32_t Width() const { return m_width; }
  uint32_t Height() const { return m_height; }
  uint32_t Stride() const { return m_plane.stride; }
  uint32_t PlaneSize() const { return m_plane.view.Size(); }
  const uint8_t* Pixels() const { return m_plane.view.ConstData(); }
  uint8_t* MutablePixels() { return m_plane.view.Data(); }
  bool IsEmpty() const { return m_width == 0 && m_height == 0; }
  CImagePlane& Plane() { return m_plane; }
  const CImagePlane& Plane() const { return m_plane; }

private:
  uint32_t m_width = 0;
  uint32_t m_height = 0;
  CImagePlane m_plane;
};
