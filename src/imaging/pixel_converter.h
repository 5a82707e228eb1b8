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

bool SelectPixelConverter(PixelFormat source, PixelFormat target, uint32_t width, uint32_t height,
                          uint32_t sourceStride, bool flip, PixelConverterPlan* plan);
// The same with a given processor-feature word in place of the cached one,
// so every build's selection can be exercised.
bool SelectPixelConverterWithFeatures(uint32_t features, PixelFormat source, PixelFormat target, uint32_t width,
                                      uint32_t height, uint32_t sourceStride, bool flip, PixelConverterPlan* plan);
bool RunPixelConverter(const uint8_t* source, uint8_t* destination, const PixelConverterPlan* plan);
bool ConvertPixels(PixelFormat source, PixelFormat target, const uint8_t* sourcePixels, uint8_t* destination,
                   uint32_t width, uint32_t height, uint32_t sourceStride, bool flip);

// The processor-feature word the converters choose by, read once.
uint32_t PixelConverterFeatures();
// Whether the AVX2 builds may run here (processor and system), asked once.
bool PixelConverterHasAvx2();
// Whether the AVX-512 (F, BW, VL) builds may run here, asked once.
bool PixelConverterHasAvx512Bw();
// Whether the AVX-512 builds with VNNI may run here, asked once.
bool PixelConverterHasAvx512Vnni();

// Routines. Destination planes of the 4:2:0 routines are width x height luma
// bytes followed by two chroma planes of ceil(width/2) x ceil(height/2).
// BgraToI420, BgraToBgr and their flipped twins run the fastest build the
// processor allows; the Plain, Sse2, Avx2, Avx512 and Avx512Vnni builds give
// identical bytes. Each processor build runs only where its
// PixelConverterHas... function says so.
void BgraToI420(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void BgraToI420Flipped(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void BgraToI420Plain(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void BgraToI420Sse2(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void BgraToI420FlippedPlain(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void BgraToI420FlippedSse2(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void BgraToI420Avx2(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void BgraToI420FlippedAvx2(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void BgraToI420Avx512(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void BgraToI420FlippedAvx512(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void BgraToI420Avx512Vnni(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void BgraToI420FlippedAvx512Vnni(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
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
void BgraToBgrPlain(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void BgraToBgrSse2(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void BgraToBgrFlippedPlain(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void BgraToBgrFlippedSse2(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void BgraToBgrAvx2(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
void BgraToBgrFlippedAvx2(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride);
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
