// AVX-512 (F, BW, VL) build of the video output's BGRA to I420 conversion,
// top-down and flipped. Everything in this file is compiled for that target
// (the pragma below) and runs only where the processor-feature point offers
// it; the step and row walk it compiles are in pixel_converter_avx512_detail.h.

#include <cstdint>

#include "imaging/pixel_converter_builds.h"

#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,avx512vl")

#include "imaging/pixel_converter_avx512_detail.h"

void BgraToI420Avx512(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, ptrdiff_t stride) {
  pixel_avx512::BgraToI420Rows<false>(s, d, w, h, stride);
}

#pragma GCC pop_options
