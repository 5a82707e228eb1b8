// 24-bit bitmaps written by hand, for tests that cannot use the image
// library to make their pictures.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

// Header of a bitmap of the given size claiming dataBytes of pixel rows.
inline std::vector<uint8_t> BitmapHeader(uint32_t width, uint32_t height, uint32_t dataBytes) {
  std::vector<uint8_t> bmp(54 + static_cast<size_t>(dataBytes), 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(2, static_cast<uint32_t>(bmp.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, width);
  put32(22, height);
  bmp[26] = 1;
  bmp[28] = 24;
  put32(34, dataBytes);
  return bmp;
}

// A bitmap of the pixels given top row first as blue, green, red.
inline std::vector<uint8_t> MakeBitmap(uint32_t width, uint32_t height, const std::vector<uint8_t>& bgrTopDown) {
  const uint32_t rowBytes = (width * 3 + 3) & ~3u;
  std::vector<uint8_t> bmp = BitmapHeader(width, height, rowBytes * height);
  for (uint32_t y = 0; y < height; ++y) {
    std::memcpy(&bmp[54 + static_cast<size_t>(height - 1 - y) * rowBytes],
                &bgrTopDown[static_cast<size_t>(y) * width * 3], width * 3);
  }
  return bmp;
}
