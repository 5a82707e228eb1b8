/*
 * Decodes and encodes the run-length coded visibility mask and hands out the built-in word table.
 * Decoding zeroes the 256 x 256 buffer first and then writes pixels in row order, so pixels that
 * no word reaches read 0.
 */
#include "facetrack/visibility_mask.h"

#include <algorithm>
#include <cstring>

#include "facetrack/tables/visibility_mask_table.h"

bool DecodeVisibilityMask(const uint32_t* words, uint32_t count, CImageBuffer& mask) {
  if (mask.pixels == nullptr || mask.width != kVisibilityMaskSide || mask.height != kVisibilityMaskSide) {
    return false;
  }
  if (words == nullptr && count != 0) return false;
  mask.Fill(0);
  uint32_t pixel = 0;
  auto put = [&](uint8_t value, uint32_t n) {
    // Each run is clamped to the pixels left, so an oversized or huge run length never writes past
    // pixel 65535.
    uint32_t end = pixel + std::min(n, kVisibilityMaskPixels - pixel);
    for (; pixel < end; ++pixel) {
      mask.Row(static_cast<int32_t>(pixel / kVisibilityMaskSide))[pixel % kVisibilityMaskSide] = value;
    }
  };
  for (uint32_t i = 0; i < count && pixel < kVisibilityMaskPixels; ++i) {
    auto value = static_cast<uint8_t>(words[i] & 0xFF);
    if (value == 0 || value == 255) {
      if (i + 1 >= count) return false;
      put(value, words[++i]);
    } else {
      put(value, 1);
    }
  }
  return true;
}

std::vector<uint32_t> EncodeVisibilityMask(const uint8_t* pixels) {
  std::vector<uint32_t> words;
  for (uint32_t i = 0; i < kVisibilityMaskPixels;) {
    uint8_t value = pixels[i];
    if (value != 0 && value != 255) {
      words.push_back(value);
      ++i;
      continue;
    }
    // A run of 0 or 255 extends to the next differing byte. For example, an all-zero picture codes
    // as the two words 0, 65536.
    uint32_t end = i;
    while (end < kVisibilityMaskPixels && pixels[end] == value) ++end;
    words.push_back(value);
    words.push_back(end - i);
    i = end;
  }
  return words;
}

const uint32_t* BuiltinVisibilityMaskWords() { return kVisibilityMaskWords; }
uint32_t BuiltinVisibilityMaskWordCount() { return kVisibilityMaskWordCount; }
