// Turns a 20 x 20 candidate window into the networks' inputs: removes its
// lighting plane, equalises its histogram into 32..223, and forms the full
// input (400 values), the 8 x 8 coarse input (64 values) and the two
// contrast factors the part-face inputs are scaled by. Everything up to the
// final conversion is integer work, so every processor build gives the same
// inputs; the one place builds may differ is the order in which the plane's
// start term is summed.
#pragma once

#include <cstdint>

#include "facedetect/detector_networks.h"

constexpr uint32_t kWindowSide = 20;
constexpr uint32_t kWindowPixels = 400;
constexpr uint32_t kReducedSide = 8;
constexpr uint32_t kEqualizeCount = 380;
constexpr uint32_t kEqualizeLow = 32;
constexpr uint32_t kEqualizeHigh = 223;

// 20 x 20: 255 inside, 0 outside; a square with ten pixels cut off at each
// corner (360 pixels set).
extern const uint8_t FaceMask[kWindowPixels];

// Per-search scratch in one 64-byte aligned block.
struct WindowWorkspace {
  void* block = nullptr;
  uint8_t* windowB = nullptr;       // after the lighting plane, dense 20 x 20
  uint8_t* windowA = nullptr;       // equalised, dense 20 x 20
  uint16_t* histogram = nullptr;    // 256 counters
  uint8_t* equalizeLut = nullptr;   // 256 entries
  uint8_t* ramp = nullptr;          // 400 entries: 32 + (190 + 191 i) / 380
  uint32_t* times400 = nullptr;     // 256 entries: 400 v
  uint32_t* times64 = nullptr;      // 256 entries: 64 v
  uint8_t* reduced = nullptr;       // 8 x 8
  uint8_t* maskBits = nullptr;      // rows 0-9 of the mask as 1 and 0
  const uint8_t* mask = nullptr;
  uint32_t width = 0, height = 0, pixelCount = 0;
  uint32_t equalizeCount = 0;
  uint32_t reducedWidth = 0, reducedHeight = 0, reducedCount = 0;
  uint32_t sum400 = 0;  // of the last prepared window A
};
// 1, or 0 (nothing held) for a null mask, a zero size or count, a shape
// other than the detector's 20 x 20 / 380 / 8 x 8, or no memory.
int InitWindowWorkspace(WindowWorkspace* workspace, const uint8_t* mask, uint32_t width, uint32_t height,
                        uint32_t equalizeCount, uint32_t reducedWidth, uint32_t reducedHeight);
void FreeWindowWorkspace(WindowWorkspace* workspace);

// Over the 360 mask pixels of the top-left 20 x 20: sum, dx = columns 0-9
// minus columns 10-19, dy = rows 0-9 minus rows 10-19. 0 for a null
// pointer, a side below 20 or a width beyond the stride.
int FitLightingPlane(uint32_t* sum, int32_t* dx, int32_t* dy, const uint8_t* window, uint32_t width,
                     uint32_t height, uint32_t stride);

// Where the plane's start term 2 mean + 19 gy + 19 gx is summed from: the
// double-precision build adds 19 gx + 19 gy + 2 mean, the vector builds
// 2 mean + 19 gy + 19 gx; the two can differ in the last bit.
enum class PlaneStartOrder { Fpu, Simd };

// Lighting plane V(i, j) in 16.16 of column i, row j, level 0..255 of it,
// and window B = clamp(window - level + 128).
void SubtractLightingPlane(uint8_t* windowB, const uint8_t* window, uint32_t stride, int32_t sum, int32_t dx,
                           int32_t dy, PlaneStartOrder order);
// Counters of the pixels of `rows` rows whose mask byte is set (mask rows
// 20 bytes apart); AddHistogram counts every pixel.
void MaskedHistogram(uint16_t* histogram, const uint8_t* pixels, const uint8_t* mask, uint32_t rows);
void AddHistogram(uint16_t* histogram, const uint8_t* pixels, uint32_t rows);
// table[v] = ramp[number of counted pixels <= v].
void BuildEqualizeLut(uint8_t* table, const uint16_t* histogram, const uint8_t* ramp);
void ApplyLut(uint8_t* dst, const uint8_t* src, uint32_t count, const uint8_t* table);
uint32_t SumRect(const uint8_t* pixels, uint32_t count);
// out[k] = scale[p[k]] - sum, exactly, as floats.
void ToCenteredFloats(float* out, const uint8_t* pixels, uint32_t count, const uint32_t* scale, uint32_t sum);
void BuildScaleTable(uint32_t* table, uint32_t factor);

// What PrepareWindow writes: everything, or all but the full input, which
// WriteFullInput adds later (the search needs it only for windows the
// coarse network passes).
enum class PrepareParts { All, AllButFullInput };

// Prepares the 20 x 20 window at (x, y) of a picture of width x height
// (rows `stride` bytes apart): writes the full input into buffers.main's
// input area, the coarse input into the part input area, and pos and neg.
// 0 without writing when the workspace or buffers are missing, a size is 0,
// the width exceeds the stride or the window does not fit. dx and dy are
// taken whole (32 bits).
int PrepareWindow(WindowWorkspace* workspace, NetBuffers* buffers, const uint8_t* window, uint32_t width,
                  uint32_t height, uint32_t stride, uint32_t x, uint32_t y, int32_t sum, int32_t dx, int32_t dy,
                  double* pos, double* neg, PlaneStartOrder order = PlaneStartOrder::Fpu,
                  PrepareParts parts = PrepareParts::All);
// The full input of the window last prepared with AllButFullInput.
void WriteFullInput(WindowWorkspace* workspace, NetBuffers* buffers);
// The builds' names: the vector builds sum the start term in their order.
int PrepareWindowMmx(WindowWorkspace* workspace, NetBuffers* buffers, const uint8_t* window, uint32_t width,
                     uint32_t height, uint32_t stride, uint32_t x, uint32_t y, int32_t sum, int32_t dx, int32_t dy,
                     double* pos, double* neg);
int PrepareWindowSse(WindowWorkspace* workspace, NetBuffers* buffers, const uint8_t* window, uint32_t width,
                     uint32_t height, uint32_t stride, uint32_t x, uint32_t y, int32_t sum, int32_t dx, int32_t dy,
                     double* pos, double* neg);
int PrepareWindowSse2(WindowWorkspace* workspace, NetBuffers* buffers, const uint8_t* window, uint32_t width,
                      uint32_t height, uint32_t stride, uint32_t x, uint32_t y, int32_t sum, int32_t dx, int32_t dy,
                      double* pos, double* neg);

// Copies the w x h rectangle at (x, y) of a width x height float picture
// (rows strideBytes apart) densely into dst, values <= 0 times negFactor and
// values > 0 times posFactor. Nothing for an empty rectangle, a width beyond
// the stride or a rectangle that does not fit.
void ExtractSubWindow(float* dst, const float* full, uint32_t width, uint32_t height, uint32_t strideBytes,
                      uint32_t x, uint32_t y, uint32_t w, uint32_t h, float posFactor, float negFactor);
