// Small synthetic pictures for the feature-location tests.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/cvipl/image.h"

namespace facetest {

// Smooth random texture: every neighbourhood looks different.
inline void PaintTexture(cvipl::CImage8& image, int32_t w, int32_t h, uint32_t seed = 1) {
  // The product is formed in size_t so that w * h cannot overflow int32_t before the allocation.
  std::vector<int32_t> noise(static_cast<size_t>(w) * h);
  uint32_t state = seed;
  for (int32_t& v : noise) {
    // A linear congruential step; the unsigned multiply and add wrap modulo 2^32 by definition.
    state = state * 1664525u + 1013904223u;
    // Keeping only the top byte puts every noise value in 0..255.
    v = static_cast<int32_t>(state >> 24);
  }
  image.Create(w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // Averages the 5x5 block around (x, y). Only samples inside the picture are counted, so
      // count is 9 at a corner and 25 in the interior. The centre sample always counts, so the
      // division never sees zero, and the mean stays in 0..255 for the cast.
      int32_t sum = 0, count = 0;
      for (int32_t dy = -2; dy <= 2; ++dy) {
        for (int32_t dx = -2; dx <= 2; ++dx) {
          const int32_t sx = x + dx, sy = y + dy;
          if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
          sum += noise[static_cast<size_t>(sy) * w + sx];
          ++count;
        }
      }
      image.Rows()[y][x] = static_cast<uint8_t>(sum / count);
    }
  }
}

// A pattern that repeats every 4 pixels both ways.
inline void PaintPeriodic(cvipl::CImage8& image, int32_t w, int32_t h) {
  image.Create(w, h);
  // The pixel is chosen by x % 4 and y % 4, so any two positions whose coordinates differ by
  // multiples of 4 hold the same value.
  static const uint8_t kTile[4][4] = {{40, 200, 90, 120}, {230, 10, 60, 150}, {70, 180, 250, 30}, {110, 20, 140, 210}};
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) image.Rows()[y][x] = kTile[y % 4][x % 4];
  }
}

}  // namespace facetest
