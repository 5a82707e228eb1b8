// AVX-512 (F, BW, VL) build of the video output's BGRA to I420 conversion
// and its flipped twin. Everything in this file is compiled for that target
// (the pragma below) and runs only where PixelConverterHasAvx512Bw() says
// so; the step and row walk it compiles are in pixel_converter_avx512_detail.h.

#include <cstdint>

#include "imaging/pixel_converter.h"

#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,avx512vl")

#include "imaging/pixel_converter_avx512_detail.h"

VOX_BGRA_TO_I420_AVX512_ENTRIES(Avx512, false)

#pragma GCC pop_options
