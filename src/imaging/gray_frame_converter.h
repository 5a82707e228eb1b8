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
  CAMERA_FRAME_BGR24 = 0,   // rows of 3w bytes padded to a multiple of 4
  CAMERA_FRAME_BGRA32 = 1,  // rows of 4w bytes
  CAMERA_FRAME_I420 = 2,    // planar 4:2:0; only the leading luma plane is read
};

// Studio-range luma, 16 (black) to 235 (white).
inline uint8_t StudioLuma(uint32_t b, uint32_t g, uint32_t r) {
  return static_cast<uint8_t>((2104 * r + 4130 * g + 802 * b + 135168) >> 13);
}

class CGrayFrameConverter {
public:
  // A converter that can never convert (Convert answers null) for a kind
  // outside 0 to 2, a size of 0, a frame of more than 4 GiB, or a frame
  // that would shrink to nothing.
  CGrayFrameConverter(uint32_t kind, uint32_t frameWidth, uint32_t frameHeight, uint32_t trackingWidth,
                      uint32_t trackingHeight);
  CGrayFrameConverter(const CGrayFrameConverter&) = delete;
  CGrayFrameConverter& operator=(const CGrayFrameConverter&) = delete;
  ~CGrayFrameConverter();

  // The tracking-size picture (rows Stride() apart), valid until the next
  // call; null, *count unchanged, when *count is below the frame bytes or
  // the converter is unusable. Otherwise *count = frame bytes.
  const uint8_t* Convert(const uint8_t* frame, uint32_t* count);

  uint32_t FrameBytes() const { return frameBytes; }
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
  cvipl::CGrayImage frameLuma;
  cvipl::CGrayImage scaledLuma;
  cvipl::CGrayImage output;
  bool wide = false;
  int32_t margin = 0;
  uint32_t frameWidth = 0;
  uint32_t frameHeight = 0;
  bool usable = false;
};

// Bytes of one frame of the kind, 0 for an unknown kind or one beyond 32
// bits.
uint32_t CameraFrameBytes(uint32_t kind, uint32_t width, uint32_t height);
