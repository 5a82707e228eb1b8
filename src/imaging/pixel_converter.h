// Conversion between the planar image's pixel formats. A plan is selected
// once per size and run per frame; ConvertPixels does both in one call.
#pragma once

#include <cstdint>

#include "imaging/planar_image.h"

using PixelConverterRoutine = void (*)(const uint8_t* source, uint8_t* destination, uint32_t width,
                                       uint32_t height, uint32_t sourceStride);

struct PixelConverterPlan {
  PixelConverterRoutine routine = nullptr;
  uint32_t height = 0;
  uint32_t width = 0;
  uint32_t sourceStride = 0;
};

struct PixelConverterTableRow {
  PixelFormat source;
  PixelFormat target;
  PixelConverterRoutine routine;
  PixelConverterRoutine flipped;
};

constexpr uint32_t kPixelConverterTableRows = 13;
extern const PixelConverterTableRow PixelConverterTable[kPixelConverterTableRows];

// The AYUV to I420 fast path takes its build from the processor-feature
// point's word at selection: integer SSE (0x08), else MMX (0x01), else plain.
bool SelectPixelConverter(PixelFormat source, PixelFormat target, uint32_t width, uint32_t height,
                          uint32_t sourceStride, bool flip, PixelConverterPlan* plan);
bool RunPixelConverter(const uint8_t* source, uint8_t* destination, const PixelConverterPlan* plan);
bool ConvertPixels(PixelFormat source, PixelFormat target, const uint8_t* sourcePixels, uint8_t* destination,
                   uint32_t width, uint32_t height, uint32_t sourceStride, bool flip);

// The builds of the frame converters (BgraToI420, BgraToBgr and their
// flipped forms), all giving the same bytes. Each call runs the one its
// features allow, asked of the processor-feature point: AVX-512 with VNNI,
// else AVX-512 (F, BW, VL) (the I420 conversion only), else AVX2, else SSE2
// (0x40), else the plain build.
enum class FrameConverterBuild { Plain, Sse2, Avx2, Avx512, Avx512Vnni };
FrameConverterBuild SelectFrameConverterBuild(uint64_t features, bool i420);

// Routines. Destination planes of the 4:2:0 routines are width x height luma
// bytes followed by two chroma planes of ceil(width/2) x ceil(height/2). A
// flipped routine makes destination row r from source row height - 1 - r.
void BgraToI420(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void BgraToI420Flipped(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void BgraToAyuv(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void BgraToAyuvFlipped(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void AyuvToI420(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
// Processor builds of AyuvToI420, for widths that are a multiple of 16 and
// even heights only.
void AyuvToI420Mmx(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void AyuvToI420Sse(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void BgraToGray(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void BgraToGrayFlipped(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void Bgr24ToGray(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void Bgr24ToGrayFlipped(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void AyuvToGray(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void AyuvToGrayFlipped(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
// Destination rows are 3 x width bytes padded to a multiple of 4; the
// padding is not written.
void BgraToBgr(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void BgraToBgrFlipped(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void CopyPixels(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void CopyPixelsFlipped(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);

// Bilinear resize of tightly packed 32-bit pictures (8.8 fixed point).
void ResizeBilinear32(uint8_t* destination, const uint8_t* source, uint32_t destinationWidth,
                      uint32_t destinationHeight, uint32_t sourceWidth, uint32_t sourceHeight);
// Rows [firstRow, firstRow + rowCount) of that resize, the first of them at
// destination: the same bytes, without the whole resized picture. False
// (nothing written) for missing arguments or when memory runs out.
bool ResizeBilinear32Rows(uint8_t* destination, const uint8_t* source, uint32_t destinationWidth,
                          uint32_t destinationHeight, uint32_t sourceWidth, uint32_t sourceHeight, uint32_t firstRow,
                          uint32_t rowCount);

// One BGRA pixel to Cr, Cb, Y, A with BgraToAyuv's arithmetic.
uint32_t RgbToYuvPixel(uint32_t pixel);
