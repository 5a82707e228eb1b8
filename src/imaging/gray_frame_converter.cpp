/*
 * Converts raw BGR, BGRA or I420 camera frames into an 8-bit luma picture fitted into the tracking
 * size. The constructor fixes the scale, the scaled size and the black margin once, then allocates
 * the buffers. Convert wraps the frame bytes in a view and writes luma into frameLuma when the
 * frame is scaled, or straight into scaledLuma otherwise. It then resamples into scaledLuma and,
 * when there is a margin, copies the scaled rows into the black-filled output. The three free
 * functions work out the bytes one frame takes in each layout a host may hand over.
 */
#include "imaging/gray_frame_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/cvipl/resample.h"
#include "imaging/planar_image.h"

uint32_t CameraFrameBytes(uint32_t kind, uint32_t width, uint32_t height) {
  uint64_t row = 0;
  switch (kind) {
    // BGR rows are padded up to a multiple of 4 bytes, so width 5 gives 15 bytes rounded to 16.
    case CAMERA_FRAME_BGR24: row = (3ull * width + 3) & ~3ull; break;
    case CAMERA_FRAME_BGRA32: row = 4ull * width; break;
    // 12 bits a pixel rounded up to 16 bits, so each luma row of w bytes is
    // followed by its share of the chroma planes.
    case CAMERA_FRAME_I420: row = ((12ull * width + 15) / 16) * 2; break;
    default: return 0;
  }
  // The product is taken in 64 bits, so a frame past 32 bits is refused with 0 instead of
  // wrapping.
  const uint64_t bytes = row * height;
  return bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
}

CameraFrameLayouts CameraFrameSizes(uint32_t kind, uint32_t width, uint32_t height) {
  CameraFrameLayouts layouts;
  if (width == 0 || height == 0) return layouts;
  uint64_t packed = 0;
  switch (kind) {
    case CAMERA_FRAME_BGR24: packed = 3ull * width * height; break;
    case CAMERA_FRAME_BGRA32: packed = 4ull * width * height; break;
    case CAMERA_FRAME_I420: packed = ImageBytes(PF_I420, width, height); break;
    default: return layouts;
  }
  // If either size fails, both fields stay 0, so a caller never gets one layout without the other.
  const uint32_t rowAligned = CameraFrameBytes(kind, width, height);
  if (rowAligned == 0 || packed > UINT32_MAX) return layouts;
  layouts.rowAligned = rowAligned;
  layouts.packed = static_cast<uint32_t>(packed);
  return layouts;
}

uint32_t CameraBufferFrameBytes(const CameraFrameLayouts& layouts, uint32_t count) {
  if (layouts.rowAligned == 0 || layouts.packed == 0 || count == 0) return 0;
  // BGR 5 x 2 gives rowAligned 32 and packed 30. A count of 30 gives 30, 64 gives 32 and 90 gives
  // 30. A count of 960 divides by both and gives 32, because rowAligned is tested first.
  if (count == layouts.rowAligned || count == layouts.packed) return count;
  if (count % layouts.rowAligned == 0) return layouts.rowAligned;
  if (count % layouts.packed == 0) return layouts.packed;
  return 0;
}

namespace {

template <int kBytes, typename Image>
void ToGray(const Image& source, cvipl::CImage8& destination) {
  // Only the overlap of the two sizes is converted; pixels of a larger destination outside it keep
  // their values.
  const int32_t w = source.Width() < destination.Width() ? source.Width() : destination.Width();
  const int32_t h = source.Height() < destination.Height() ? source.Height() : destination.Height();
  // Rows in memory order: both pictures are stored bottom row first.
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* in = source.Rows()[y];
    uint8_t* out = destination.Rows()[y];
    // Bytes 0, 1 and 2 of each pixel are read as blue, green and red; the fourth byte of a 32-bit
    // pixel is skipped.
    for (int32_t x = 0; x < w; ++x) out[x] = StudioLuma(in[kBytes * x], in[kBytes * x + 1], in[kBytes * x + 2]);
  }
}

void CopyGray(const cvipl::CImage8& source, cvipl::CImage8& destination) {
  const int32_t w = source.Width() < destination.Width() ? source.Width() : destination.Width();
  const int32_t h = source.Height() < destination.Height() ? source.Height() : destination.Height();
  for (int32_t y = 0; y < h; ++y) std::memcpy(destination.Rows()[y], source.Rows()[y], static_cast<size_t>(w));
}

}  // namespace

void CGrayFrameConverter::BgrToGray(const cvipl::CImage24& source, cvipl::CImage8& destination) {
  ToGray<3>(source, destination);
}

void CGrayFrameConverter::BgraToGray(const cvipl::CImage32& source, cvipl::CImage8& destination) {
  ToGray<4>(source, destination);
}

CGrayFrameConverter::CGrayFrameConverter(uint32_t frameKind, uint32_t fw, uint32_t fh, uint32_t tw, uint32_t th)
    : kind(frameKind), frameWidth(fw), frameHeight(fh) {
  // Any of these makes the constructor return with usable still false, so Convert answers null.
  if (fw == 0 || fh == 0 || tw == 0 || th == 0 || fw > kMaxCameraFrameSide || fh > kMaxCameraFrameSide || tw > 65536 ||
      th > 65536)
    return;
  const double frameAspect = static_cast<double>(fw) / fh;
  const double trackingAspect = static_cast<double>(tw) / th;
  // A frame 640 x 480 (aspect 1.33) against tracking 320 x 320 (aspect 1.0) is wide. The scale is
  // 0.5, the scaled picture is 320 x 240, and the margin is 80 rows.
  wide = frameAspect >= trackingAspect;
  const float scale = wide ? static_cast<float>(static_cast<double>(tw) / fw)
                           : static_cast<float>(static_cast<double>(th) / fh);
  int64_t sw = static_cast<int64_t>(static_cast<double>(fw) * scale + 0.5);
  int64_t sh = static_cast<int64_t>(static_cast<double>(fh) * scale + 0.5);
  // The single-precision scale may round a side one pixel past the
  // tracking size; the picture must fit. A frame far thinner than the
  // tracking picture keeps one row (or column) rather than none.
  sw = std::clamp<int64_t>(sw, 1, tw);
  sh = std::clamp<int64_t>(sh, 1, th);
  // The margin lies only across the side that does not fill the tracking picture.
  margin = wide ? static_cast<int32_t>(th - sh) : static_cast<int32_t>(tw - sw);
  const CameraFrameLayouts layouts = CameraFrameSizes(kind, fw, fh);
  frameBytes = layouts.rowAligned;
  packedBytes = layouts.packed;
  if (frameBytes == 0) return;
  try {
    // The black fill happens once here. Convert only overwrites the same inner area, so the bands
    // stay black.
    if (margin != 0) {
      output.ResetCreate(static_cast<int32_t>(tw), static_cast<int32_t>(th));
      const uint8_t black = 0;
      output.Fill(&black);
    }
    scaledLuma.ResetCreate(static_cast<int32_t>(sw), static_cast<int32_t>(sh));
    // With a scale of exactly 1, luma goes straight into scaledLuma and no full-size buffer is
    // kept. Convert detects this from frameLuma having no data.
    if (scale != 1.0f) frameLuma.ResetCreate(static_cast<int32_t>(fw), static_cast<int32_t>(fh));
  } catch (const cvipl::Error&) {
    return;
  }
  // An allocation that yields no data without throwing is caught here as well, so usable stays
  // false.
  if (scaledLuma.Data() == nullptr || (margin != 0 && output.Data() == nullptr) ||
      (scale != 1.0f && frameLuma.Data() == nullptr))
    return;
  usable = true;
}

CGrayFrameConverter::~CGrayFrameConverter() {
  frameLuma.Reset();
  scaledLuma.Reset();
  output.Reset();
}

// The stride follows whichever buffer Convert returns: output when there is a margin, scaledLuma
// otherwise.
int32_t CGrayFrameConverter::Stride() const { return margin != 0 ? output.Stride() : scaledLuma.Stride(); }

const uint8_t* CGrayFrameConverter::Convert(const uint8_t* frame, uint32_t* count) {
  if (count == nullptr || kind > CAMERA_FRAME_I420 || !usable || frame == nullptr) return nullptr;
  // Exactly one packed frame; else the first row-aligned one.
  const bool packed = *count == packedBytes && packedBytes != frameBytes;
  if (!packed && *count < frameBytes) return nullptr;
  *count = packed ? packedBytes : frameBytes;
  const bool scales = frameLuma.Data() != nullptr;
  cvipl::CImage8& target = scales ? frameLuma : scaledLuma;
  const int32_t w = scales ? static_cast<int32_t>(frameWidth) : scaledLuma.Width();
  const int32_t h = scales ? static_cast<int32_t>(frameHeight) : scaledLuma.Height();
  uint8_t* data = const_cast<uint8_t*>(frame);  // wrapped read-only
  if (kind == CAMERA_FRAME_BGR24) {
    // Row padding is (-3w) & 3 bytes: width 5 gives 1, so each row takes 16 bytes. Packed frames
    // have none.
    cvipl::CRgbImage view(w, h, packed ? 0 : (-3 * w) & 3, data);
    BgrToGray(view, target);
  } else if (kind == CAMERA_FRAME_BGRA32) {
    cvipl::CRgbaImage view(w, h, 0, data);
    BgraToGray(view, target);
  } else {
    cvipl::CGrayImage view(w, h, 0, data);
    CopyGray(view, target);
  }
  // The full-size luma is resampled down into scaledLuma's size.
  if (scales) cvipl::CropScaleBilinear(scaledLuma, frameLuma, 0.0, 0.0, frameWidth, frameHeight);
  if (margin == 0) return scaledLuma.Data();
  // With margin 5 the scaled picture starts 3 rows (or columns) in, which leaves 3 before it and 2
  // after it.
  const int32_t offset = (margin + 1) / 2;
  // Wide: the scaled rows go below and above equal black bands; narrow:
  // each row is placed between black columns.
  const int32_t rowOffset = wide ? offset : 0;
  const int32_t columnOffset = wide ? 0 : offset;
  // Only the scaled rows are written; the band rows and columns keep the black set at
  // construction.
  for (int32_t y = 0; y < scaledLuma.Height(); ++y)
    std::memcpy(output.Rows()[y + rowOffset] + columnOffset, scaledLuma.Rows()[y],
                static_cast<size_t>(scaledLuma.Width()));
  return output.Data();
}
