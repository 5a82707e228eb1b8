// AVX-512 build of the video output's BGRA to I420 conversion and its
// flipped twin with the VNNI multiply-adds (each weighted sum accumulated
// onto its rounding term in one instruction). Everything in this file is
// compiled for that target (the pragma below) and runs only where
// PixelConverterHasAvx512Vnni() says so; the step and row walk it compiles
// are in pixel_converter_avx512_detail.h.

#include <cstdint>

#include "imaging/pixel_converter.h"

#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,avx512vl,avx512vnni")

#include "imaging/pixel_converter_avx512_detail.h"

VOX_BGRA_TO_I420_AVX512_ENTRIES(Avx512Vnni, true)

#pragma GCC pop_options
