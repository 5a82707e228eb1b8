// Pictures for the drawing tests: image buffers of one colour with their
// allocator, and pixel access.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/draw/draw.h"

struct TestPicture24 {
  TestPicture24(int32_t w, int32_t h, uint8_t b = 0, uint8_t g = 0, uint8_t r = 0) : image(&allocator) {
    image.Create(w, h, 4);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        uint8_t* p = image.Row(y) + 3 * x;
        p[0] = b;
        p[1] = g;
        p[2] = r;
      }
  }
  const uint8_t* At(int32_t x, int32_t y) const { return image.Row(y) + 3 * x; }
  // The pixels without row padding, rows in memory order.
  std::vector<uint8_t> Pixels() const {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < image.height; ++y) out.insert(out.end(), image.Row(y), image.Row(y) + 3 * image.width);
    return out;
  }
  // Pixels that differ from (b, g, r).
  int Changed(uint8_t b, uint8_t g, uint8_t r) const {
    int n = 0;
    for (int32_t y = 0; y < image.height; ++y)
      for (int32_t x = 0; x < image.width; ++x) {
        const uint8_t* p = At(x, y);
        n += p[0] != b || p[1] != g || p[2] != r;
      }
    return n;
  }

  CAlignedAllocator allocator;
  CImageBuffer24 image;
};

struct TestPicture8 {
  TestPicture8(int32_t w, int32_t h, uint8_t value = 0) : image(&allocator) {
    image.Create(w, h, 4);
    image.Fill(value);
  }
  uint8_t At(int32_t x, int32_t y) const { return image.Row(y)[x]; }
  int Changed(uint8_t value) const {
    int n = 0;
    for (int32_t y = 0; y < image.height; ++y)
      for (int32_t x = 0; x < image.width; ++x) n += At(x, y) != value;
    return n;
  }

  CAlignedAllocator allocator;
  CImageBuffer image;
};
