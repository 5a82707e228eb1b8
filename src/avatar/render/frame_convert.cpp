// The device's own output conversions: the four pairs the renderer's image
// types need. They keep the byte layouts of the imaging converters so the
// two can be swapped.
#include "avatar/render/frame_convert.h"

#include <cstring>
#include <vector>

namespace {

void BgraRowToBgr(const uint8_t* s, uint8_t* d, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x) {
    d[3 * x] = s[4 * x];
    d[3 * x + 1] = s[4 * x + 1];
    d[3 * x + 2] = s[4 * x + 2];
  }
}

uint32_t PaddedBgrRow(uint32_t width) { return (3 * width + 3) & ~3u; }

void BgraToBgr(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height, uint32_t) {
  for (uint32_t y = 0; y < height; ++y)
    BgraRowToBgr(source + static_cast<size_t>(y) * 4 * width, destination + static_cast<size_t>(y) * PaddedBgrRow(width),
                 width);
}

void BgraToBgrFlipped(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height,
                      uint32_t stride) {
  for (uint32_t y = 0; y < height; ++y)
    BgraRowToBgr(source + static_cast<size_t>(height - 1 - y) * stride,
                 destination + static_cast<size_t>(y) * PaddedBgrRow(width), width);
}

void CopyPixels(const uint8_t* source, uint8_t* destination, uint32_t, uint32_t height, uint32_t stride) {
  std::memcpy(destination, source, static_cast<size_t>(height) * stride);
}

void CopyPixelsFlipped(const uint8_t* source, uint8_t* destination, uint32_t, uint32_t height, uint32_t stride) {
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(destination + static_cast<size_t>(y) * stride, source + static_cast<size_t>(height - 1 - y) * stride,
                stride);
}

// AYUV bytes are Cr, Cb, Y, A.
void AyuvToI420(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height, uint32_t stride) {
  if (source == nullptr || destination == nullptr || width == 0 || height == 0 || width > stride / 4) return;
  const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  uint8_t* yPlane = destination;
  uint8_t* cbPlane = yPlane + static_cast<size_t>(width) * height;
  uint8_t* crPlane = cbPlane + static_cast<size_t>(cw) * ch;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = source + static_cast<size_t>(y) * stride;
    uint8_t* out = yPlane + static_cast<size_t>(y) * width;
    for (uint32_t x = 0; x < width; ++x) out[x] = row[4 * x + 2];
  }
  for (uint32_t cy = 0; cy < ch; ++cy) {
    const uint32_t y0 = 2 * cy, y1 = (y0 + 1 < height) ? y0 + 1 : y0;
    const uint8_t* r0 = source + static_cast<size_t>(y0) * stride;
    const uint8_t* r1 = source + static_cast<size_t>(y1) * stride;
    for (uint32_t cx = 0; cx < cw; ++cx) {
      const uint32_t x0 = 2 * cx, x1 = (x0 + 1 < width) ? x0 + 1 : x0;
      const uint32_t n = (x1 != x0 ? 2u : 1u) * (y1 != y0 ? 2u : 1u);
      const uint32_t shift = n == 4 ? 2 : (n == 2 ? 1 : 0);
      uint32_t cb = r0[4 * x0 + 1], cr = r0[4 * x0];
      if (x1 != x0) cb += r0[4 * x1 + 1], cr += r0[4 * x1];
      if (y1 != y0) {
        cb += r1[4 * x0 + 1], cr += r1[4 * x0];
        if (x1 != x0) cb += r1[4 * x1 + 1], cr += r1[4 * x1];
      }
      cbPlane[static_cast<size_t>(cy) * cw + cx] = static_cast<uint8_t>(cb >> shift);
      crPlane[static_cast<size_t>(cy) * cw + cx] = static_cast<uint8_t>(cr >> shift);
    }
  }
}

struct ConverterRow {
  uint32_t source;
  uint32_t target;
  FrameConverterRoutine routine;
  FrameConverterRoutine flipped;
};

// Ids: 0 BGRA32, 1 I420, 3 AYUV32, 4 BGR24.
const ConverterRow kConverters[] = {
    {3, 1, AyuvToI420, nullptr},
    {0, 4, BgraToBgr, BgraToBgrFlipped},
    {0, 0, CopyPixels, CopyPixelsFlipped},
    {3, 3, CopyPixels, CopyPixelsFlipped},
};

}  // namespace

bool SelectFrameConverter(uint32_t sourceFormat, uint32_t targetFormat, uint32_t width, uint32_t height,
                          uint32_t sourceStride, bool flip, FrameConverterPlan* plan) {
  if (plan == nullptr) return false;
  for (const ConverterRow& row : kConverters) {
    if (row.source != sourceFormat || row.target != targetFormat) continue;
    FrameConverterRoutine routine = flip ? row.flipped : row.routine;
    if (routine == nullptr) return false;
    plan->routine = routine;
    plan->width = width;
    plan->height = height;
    plan->sourceStride = sourceStride;
    return true;
  }
  return false;
}

bool RunFrameConverter(const uint8_t* source, uint8_t* destination, const FrameConverterPlan* plan) {
  if (plan == nullptr || plan->routine == nullptr || source == nullptr || destination == nullptr) return false;
  plan->routine(source, destination, plan->width, plan->height, plan->sourceStride);
  return true;
}

void ResizeFrame32(uint8_t* destination, const uint8_t* source, uint32_t dw, uint32_t dh, uint32_t sw,
                   uint32_t sh) {
  if (destination == nullptr || source == nullptr || dw == 0 || dh == 0 || sw == 0 || sh == 0) return;
  std::vector<uint32_t> xs(dw), ys(dh);
  for (uint32_t i = 0; i < dw; ++i) xs[i] = static_cast<uint32_t>((uint64_t{i} * ((sw - 1) * 256ull)) / dw);
  for (uint32_t j = 0; j < dh; ++j) ys[j] = static_cast<uint32_t>((uint64_t{j} * ((sh - 1) * 256ull)) / dh);
  xs[dw - 1] &= ~255u;
  ys[dh - 1] &= ~255u;
  const size_t srcRow = static_cast<size_t>(sw) * 4;
  for (uint32_t j = 0; j < dh; ++j) {
    const uint32_t Y = ys[j] >> 8, fy = ys[j] & 255;
    const uint8_t* r0 = source + Y * srcRow;
    const uint8_t* r1 = fy != 0 ? r0 + srcRow : r0;
    uint8_t* out = destination + static_cast<size_t>(j) * dw * 4;
    for (uint32_t i = 0; i < dw; ++i) {
      const uint32_t X = xs[i] >> 8, fx = xs[i] & 255;
      const uint32_t x1 = fx != 0 ? X + 1 : X;
      for (int k = 0; k < 4; ++k) {
        const uint32_t p00 = r0[4 * X + k], p10 = r0[4 * x1 + k], p01 = r1[4 * X + k], p11 = r1[4 * x1 + k];
        out[4 * i + k] = static_cast<uint8_t>((p00 * (256 - fx) * (256 - fy) + p10 * fx * (256 - fy) +
                                               p01 * (256 - fx) * fy + p11 * fx * fy) >> 16);
      }
    }
  }
}
