// Turns one raw camera frame into the face tracker's picture: 8-bit luma at
// the tracking size, scaled to fit with the aspect ratio kept and centred on
// black. Camera frames of every kind are stored bottom row first, and so is
// the result (the order the face tracker finds upright faces in); a host
// whose frames come top row first flips them before handing them over.
#pragma once

#include <cstdint>

#include "imaging/cvipl/image.h"

// Frame kinds (the input video formats of the interface).
enum CameraFrameKind : uint32_t {
  CAMERA_FRAME_BGR24 = 0,   // rows of 3w bytes, padded to a multiple of 4 or packed
  CAMERA_FRAME_BGRA32 = 1,  // rows of 4w bytes
  CAMERA_FRAME_I420 = 2,    // planar 4:2:0; only the leading luma plane is read
};

// Largest frame side a converter takes; keeps every buffer within 32 bits.
inline constexpr uint32_t kMaxCameraFrameSide = 16384;

// The byte counts of one frame in the two layouts hosts hand over.
// rowAligned: the engine's own layout, BGR rows padded to a multiple of 4
// bytes (as bitmaps keep them), 4:2:0 rows of 12w bits rounded up to 16 bits.
// packed: BGR rows of exactly 3w bytes, 4:2:0 as whole planes, w x h luma
// and two ceil(w/2) x ceil(h/2) chroma planes (what V4L2, libyuv and Y4M
// give). Both are the same for 32-bit frames, for widths that are a multiple
// of 4 and, in 4:2:0, for odd widths with even heights. 0 and 0 for an
// unknown kind, an empty side or a frame beyond 32 bits.
struct CameraFrameLayouts {
  uint32_t rowAligned = 0;
  uint32_t packed = 0;
};
CameraFrameLayouts CameraFrameSizes(uint32_t kind, uint32_t width, uint32_t height);

// The bytes of one frame in a buffer of count bytes that holds one or more
// whole frames of one layout: an exact frame of either layout first, then
// whole multiples, the row-aligned layout first where both would fit. 0 when
// the buffer holds no whole number of frames.
uint32_t CameraBufferFrameBytes(const CameraFrameLayouts& layouts, uint32_t count);

// Studio-range luma, 16 (black) to 235 (white).
inline uint8_t StudioLuma(uint32_t b, uint32_t g, uint32_t r) {
  return static_cast<uint8_t>((2104 * r + 4130 * g + 802 * b + 135168) >> 13);
}

class CGrayFrameConverter {
public:
  // A converter that can never convert (Convert answers null) for a kind
  // outside 0 to 2, a side of 0 or above kMaxCameraFrameSide. A frame much
  // thinner than the tracking picture still keeps one row (or column).
  CGrayFrameConverter(uint32_t kind, uint32_t frameWidth, uint32_t frameHeight, uint32_t trackingWidth,
                      uint32_t trackingHeight);
  CGrayFrameConverter(const CGrayFrameConverter&) = delete;
  CGrayFrameConverter& operator=(const CGrayFrameConverter&) = delete;
  ~CGrayFrameConverter();

  // The tracking-size picture (rows Stride() apart), valid until the next
  // call. *count is the bytes at frame: exactly one packed frame is read as
  // such; otherwise the first row-aligned frame is read when *count holds
  // one. *count becomes the bytes of the frame read; null, *count unchanged,
  // when there is none or the converter is unusable.
  const uint8_t* Convert(const uint8_t* frame, uint32_t* count);

  // Bytes of a row-aligned frame, and of a packed one.
  uint32_t FrameBytes() const { return frameBytes; }
  uint32_t PackedFrameBytes() const { return packedBytes; }
  // Both, or 0 and 0 when the converter cannot convert.
  CameraFrameLayouts Layouts() const {
    return usable ? CameraFrameLayouts{frameBytes, packedBytes} : CameraFrameLayouts{};
  }
  // Row distance of the picture Convert returns.
  int32_t Stride() const;
  bool Wide() const { return wide; }
  int32_t Margin() const { return margin; }
  int32_t ScaledWidth() const { return scaledLuma.Width(); }
  int32_t ScaledHeight() const { return scaledLuma.Height(); }
  bool Scales() const { return frameLuma.Data() != nullptr; }

  // Luma of a 24- or 32-bit picture into a gray one of the same size, row
  // for row.
  static void BgrToGray(const cvipl::CImage24& source, cvipl::CImage8& destination);
  static void BgraToGray(const cvipl::CImage32& source, cvipl::CImage8& destination);

private:
  uint32_t kind;
  uint32_t frameBytes = 0;
  uint32_t packedBytes = 0;
  cvipl::CGrayImage frameLuma;
  cvipl::CGrayImage scaledLuma;
  cvipl::CGrayImage output;
  bool wide = false;
  int32_t margin = 0;
  uint32_t frameWidth = 0;
  uint32_t frameHeight = 0;
  bool usable = false;
};

// Bytes of one row-aligned frame of the kind, 0 for an unknown kind or one
// beyond 32 bits.
uint32_t CameraFrameBytes(uint32_t kind, uint32_t width, uint32_t height);
