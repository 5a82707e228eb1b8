// The processor builds of the frame converters, for the dispatch in
// pixel_converter.cpp only: callers use BgraToI420, BgraToBgr and their
// flipped forms, which pick a build through the processor-feature point.
// Each walks source rows `stride` apart from s; a flipped picture passes
// its last row and a negative stride. Every build gives the plain bytes.
#pragma once

#include <cstddef>
#include <cstdint>

void BgraToI420Sse2(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, ptrdiff_t stride);
void BgraToI420Avx2(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, ptrdiff_t stride);
void BgraToI420Avx512(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, ptrdiff_t stride);
void BgraToI420Avx512Vnni(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, ptrdiff_t stride);
void BgraToBgrSse2(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, ptrdiff_t stride);
void BgraToBgrAvx2(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, ptrdiff_t stride);
