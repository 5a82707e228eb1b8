// Texture decoding in the fuzz targets: a cheap stand-in that accepts a tiny
// header ("PIC" + width + height bytes) so the fuzzer spends its time in the
// package and blob readers, not in the picture codecs.
#pragma once

#include <cstdint>

#include "imaging/planar_image.h"

inline int32_t FuzzDecode(CPlanarImage& image, const CMemoryBlock& encoded) {
  const uint8_t* p = encoded.ConstData();
  if (p == nullptr || encoded.Size() < 5 || p[0] != 'P' || p[1] != 'I' || p[2] != 'C') return -2301;
  if (image.Create(p[3] % 17 + 1, p[4] % 17 + 1) != 0) return -12;
  for (uint32_t i = 0; i < image.PlaneSize(); ++i) image.MutablePixels()[i] = static_cast<uint8_t>(i * 7);
  return 0;
}
