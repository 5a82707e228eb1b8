#include "facedetect/window_preparation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/aligned_memory.h"
#include "imaging/rotate_resize.h"

// clang-format off
const uint8_t FaceMask[kWindowPixels] = {
      0,   0,   0,   0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,   0,   0,   0,   0,
      0,   0,   0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,   0,   0,   0,
      0,   0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,   0,   0,
      0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,   0,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
      0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,   0,
      0,   0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,   0,   0,
      0,   0,   0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,   0,   0,   0,
      0,   0,   0,   0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,   0,   0,   0,   0,
};
// clang-format on

namespace {

constexpr uint32_t kMaskedRows = 10;  // rows 0-9 count inside the mask only
constexpr uint32_t kRampEntries = 400;

uint32_t MaskedSum(const uint8_t* w, uint32_t stride, uint32_t c0, uint32_t c1, uint32_t r0, uint32_t r1) {
  uint32_t s = 0;
  for (uint32_t r = r0; r < r1; ++r)
    for (uint32_t c = c0; c < c1; ++c)
      if (FaceMask[r * kWindowSide + c] != 0) s += w[static_cast<size_t>(r) * stride + c];
  return s;
}

}  // namespace

int InitWindowWorkspace(WindowWorkspace* workspace, const uint8_t* mask, uint32_t width, uint32_t height,
                        uint32_t equalizeCount, uint32_t reducedWidth, uint32_t reducedHeight) {
  if (workspace == nullptr) return 0;
  *workspace = WindowWorkspace();
  if (mask == nullptr || width == 0 || height == 0 || equalizeCount == 0 || reducedWidth == 0 || reducedHeight == 0)
    return 0;
  // The histogram's split into masked and whole rows, the ramp and the
  // network inputs are laid out for the detector's shape only.
  if (width != kWindowSide || height != kWindowSide || equalizeCount != kEqualizeCount ||
      reducedWidth != kReducedSide || reducedHeight != kReducedSide)
    return 0;
  const uint32_t bytes = 2 * kWindowPixels + 256 * 2 + 256 + kRampEntries + 2 * 256 * 4 + 64;
  uint8_t* block = static_cast<uint8_t*>(AlignedAllocZeroed64(bytes));
  if (block == nullptr) return 0;
  WindowWorkspace& ws = *workspace;
  ws.block = block;
  // 32-bit tables first, so every area keeps its natural alignment.
  ws.times400 = reinterpret_cast<uint32_t*>(block);
  ws.times64 = ws.times400 + 256;
  ws.histogram = reinterpret_cast<uint16_t*>(ws.times64 + 256);
  ws.windowB = reinterpret_cast<uint8_t*>(ws.histogram + 256);
  ws.windowA = ws.windowB + kWindowPixels;
  ws.equalizeLut = ws.windowA + kWindowPixels;
  ws.ramp = ws.equalizeLut + 256;
  ws.reduced = ws.ramp + kRampEntries;
  for (uint32_t i = 0; i < kRampEntries; ++i)
    ws.ramp[i] = static_cast<uint8_t>(kEqualizeLow + (kEqualizeCount / 2 + (kEqualizeHigh - kEqualizeLow) * i) /
                                                         kEqualizeCount);
  BuildScaleTable(ws.times400, kWindowPixels);
  BuildScaleTable(ws.times64, kReducedSide * kReducedSide);
  ws.mask = mask;
  ws.width = width;
  ws.height = height;
  ws.pixelCount = width * height;
  ws.equalizeCount = equalizeCount;
  ws.reducedWidth = reducedWidth;
  ws.reducedHeight = reducedHeight;
  ws.reducedCount = reducedWidth * reducedHeight;
  return 1;
}

void FreeWindowWorkspace(WindowWorkspace* workspace) {
  if (workspace == nullptr) return;
  AlignedFree64(&workspace->block);
  *workspace = WindowWorkspace();
}

int FitLightingPlane(uint32_t* sum, int32_t* dx, int32_t* dy, const uint8_t* window, uint32_t width,
                     uint32_t height, uint32_t stride) {
  if (sum == nullptr || dx == nullptr || dy == nullptr || window == nullptr) return 0;
  if (width < kWindowSide || height < kWindowSide || width > stride) return 0;
  const uint32_t left = MaskedSum(window, stride, 0, 10, 0, 20);
  const uint32_t right = MaskedSum(window, stride, 10, 20, 0, 20);
  const uint32_t top = MaskedSum(window, stride, 0, 20, 0, 10);
  *sum = left + right;
  *dx = static_cast<int32_t>(left) - static_cast<int32_t>(right);
  *dy = static_cast<int32_t>(top) - static_cast<int32_t>(*sum - top);
  return 1;
}

void SubtractLightingPlane(uint8_t* windowB, const uint8_t* window, uint32_t stride, int32_t sum, int32_t dx,
                           int32_t dy, PlaneStartOrder order) {
  const double mean = sum * (1.0 / 360.0);
  const double gx = dx * (1.0 / 1800.0);
  const double gy = dy * (1.0 / 1800.0);
  const double edge = kWindowSide - 1;
  const double start = order == PlaneStartOrder::Fpu ? edge * gx + edge * gy + 2 * mean
                                                     : 2 * mean + edge * gy + edge * gx;
  // 64-bit plane values: exact for any 32-bit sum and gradients.
  const int64_t stepX = static_cast<int64_t>(std::trunc(65536 * gx));
  const int64_t stepY = static_cast<int64_t>(std::trunc(65536 * gy));
  const int64_t corner = static_cast<int64_t>(std::trunc(32768 * start)) - int64_t{kWindowSide - 1} * stepX;
  for (uint32_t j = 0; j < kWindowSide; ++j) {
    const int64_t rowRight = corner - int64_t{j} * stepY;  // V(19, j)
    const uint8_t* in = window + static_cast<size_t>(j) * stride;
    uint8_t* out = windowB + j * kWindowSide;
    for (uint32_t i = 0; i < kWindowSide; ++i) {
      const int64_t v = rowRight + int64_t{kWindowSide - 1 - i} * stepX;
      const int32_t level = v < 1 ? 0 : v >= 255 * 65536 ? 255 : static_cast<int32_t>(v >> 16);
      out[i] = static_cast<uint8_t>(std::clamp(in[i] - level + 128, 0, 255));
    }
  }
}

void MaskedHistogram(uint16_t* histogram, const uint8_t* pixels, const uint8_t* mask, uint32_t rows) {
  for (uint32_t i = 0; i < rows * kWindowSide; ++i) histogram[pixels[i]] += mask[i] != 0 ? 1 : 0;
}

void AddHistogram(uint16_t* histogram, const uint8_t* pixels, uint32_t rows) {
  for (uint32_t i = 0; i < rows * kWindowSide; ++i) ++histogram[pixels[i]];
}

void BuildEqualizeLut(uint8_t* table, const uint16_t* histogram, const uint8_t* ramp) {
  uint32_t cum = 0;
  for (uint32_t v = 0; v < 256; ++v) {
    cum += histogram[v];
    table[v] = ramp[std::min(cum, kRampEntries - 1)];
  }
}

void ApplyLut(uint8_t* dst, const uint8_t* src, uint32_t count, const uint8_t* table) {
  for (uint32_t i = 0; i < count; ++i) dst[i] = table[src[i]];
}

uint32_t SumRect(const uint8_t* pixels, uint32_t count) {
  uint32_t s = 0;
  for (uint32_t i = 0; i < count; ++i) s += pixels[i];
  return s;
}

void ToCenteredFloats(float* out, const uint8_t* pixels, uint32_t count, const uint32_t* scale, uint32_t sum) {
  for (uint32_t i = 0; i < count; ++i)
    out[i] = static_cast<float>(static_cast<int32_t>(scale[pixels[i]]) - static_cast<int32_t>(sum));
}

void BuildScaleTable(uint32_t* table, uint32_t factor) {
  for (uint32_t v = 0; v < 256; ++v) table[v] = v * factor;
}

int PrepareWindow(WindowWorkspace* workspace, NetBuffers* buffers, const uint8_t* window, uint32_t width,
                  uint32_t height, uint32_t stride, uint32_t x, uint32_t y, int32_t sum, int32_t dx, int32_t dy,
                  double* pos, double* neg, PlaneStartOrder order) {
  if (workspace == nullptr || workspace->block == nullptr || buffers == nullptr || buffers->block == nullptr)
    return 0;
  if (window == nullptr || pos == nullptr || neg == nullptr) return 0;
  if (workspace->reducedWidth == 0 || workspace->reducedCount == 0) return 0;
  if (buffers->main.inputCapacity < kWindowPixels || buffers->coarse.inputCapacity < kReducedSide * kReducedSide)
    return 0;
  if (width == 0 || height == 0 || width > stride) return 0;
  if (uint64_t{x} + kWindowSide > width || uint64_t{y} + kWindowSide > height) return 0;
  WindowWorkspace& ws = *workspace;
  const uint8_t* w0 = window + static_cast<size_t>(y) * stride + x;
  SubtractLightingPlane(ws.windowB, w0, stride, sum, dx, dy, order);
  std::memset(ws.histogram, 0, 256 * sizeof(uint16_t));
  MaskedHistogram(ws.histogram, ws.windowB, ws.mask, kMaskedRows);
  AddHistogram(ws.histogram, ws.windowB + kMaskedRows * kWindowSide, kWindowSide - kMaskedRows);
  BuildEqualizeLut(ws.equalizeLut, ws.histogram, ws.ramp);
  ApplyLut(ws.windowA, ws.windowB, kWindowPixels, ws.equalizeLut);
  // The coordinate tables lie over the full input, which is written after.
  ResizeBilinear(ws.reduced, ws.windowA, kReducedSide, kReducedSide, kReducedSide, kWindowSide, kWindowSide,
                 kWindowSide, buffers->xTable, buffers->yTable);
  const uint32_t sum64 = SumRect(ws.reduced, ws.reducedCount);
  ToCenteredFloats(buffers->coarse.input, ws.reduced, ws.reducedCount, ws.times64, sum64);
  const uint32_t sum400 = SumRect(ws.windowA, kWindowPixels);
  ToCenteredFloats(buffers->main.input, ws.windowA, kWindowPixels, ws.times400, sum400);
  const int32_t above = static_cast<int32_t>(kWindowPixels * kEqualizeHigh) - static_cast<int32_t>(sum400);
  const int32_t below = static_cast<int32_t>(sum400) - static_cast<int32_t>(kWindowPixels * kEqualizeLow);
  *pos = above > 0 ? 255.0 / above : 0.0;
  *neg = below > 0 ? 255.0 / below : 0.0;
  return 1;
}

int PrepareWindowMmx(WindowWorkspace* workspace, NetBuffers* buffers, const uint8_t* window, uint32_t width,
                     uint32_t height, uint32_t stride, uint32_t x, uint32_t y, int32_t sum, int32_t dx, int32_t dy,
                     double* pos, double* neg) {
  return PrepareWindow(workspace, buffers, window, width, height, stride, x, y, sum, dx, dy, pos, neg,
                       PlaneStartOrder::Simd);
}

int PrepareWindowSse(WindowWorkspace* workspace, NetBuffers* buffers, const uint8_t* window, uint32_t width,
                     uint32_t height, uint32_t stride, uint32_t x, uint32_t y, int32_t sum, int32_t dx, int32_t dy,
                     double* pos, double* neg) {
  return PrepareWindowMmx(workspace, buffers, window, width, height, stride, x, y, sum, dx, dy, pos, neg);
}

int PrepareWindowSse2(WindowWorkspace* workspace, NetBuffers* buffers, const uint8_t* window, uint32_t width,
                      uint32_t height, uint32_t stride, uint32_t x, uint32_t y, int32_t sum, int32_t dx, int32_t dy,
                      double* pos, double* neg) {
  return PrepareWindowMmx(workspace, buffers, window, width, height, stride, x, y, sum, dx, dy, pos, neg);
}

void ExtractSubWindow(float* dst, const float* full, uint32_t width, uint32_t height, uint32_t strideBytes,
                      uint32_t x, uint32_t y, uint32_t w, uint32_t h, float posFactor, float negFactor) {
  if (dst == nullptr || full == nullptr || w == 0 || h == 0 || strideBytes % 4 != 0) return;
  const uint32_t stride = strideBytes / 4;
  if (width > stride || uint64_t{x} + w > width || uint64_t{y} + h > height) return;
  for (uint32_t r = 0; r < h; ++r) {
    const float* in = full + static_cast<size_t>(y + r) * stride + x;
    for (uint32_t c = 0; c < w; ++c) {
      const float v = in[c];
      *dst++ = v <= 0.0f ? v * negFactor : v * posFactor;
    }
  }
}
