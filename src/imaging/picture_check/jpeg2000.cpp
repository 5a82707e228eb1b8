// JPEG 2000: the code stream's main header and tile parts, and the JP2
// boxes around it.
#include "imaging/picture_check/format_checks.h"

#include <algorithm>

namespace picture_check {

namespace {

constexpr uint64_t kMaxJ2kTiles = 4096;
constexpr uint32_t kMaxJ2kComponents = 16;
// The decoder keeps each component as 32-bit samples until the library has
// taken them into its own picture.
constexpr uint64_t kJ2kComponentPixelBytes = 4;

}  // namespace

bool CheckJ2k(const Bytes& b, Plan& plan) {
  if (!b.Has(0, 6) || b.Be16(0) != 0xFF4F || b.Be16(2) != 0xFF51) return false;
  const uint64_t sizLength = b.Be16(4);
  if (!b.Has(4, sizLength) || sizLength < 38) return false;
  const uint64_t xEnd = b.Be32(8), yEnd = b.Be32(12), x0 = b.Be32(16), y0 = b.Be32(20);
  const uint64_t tileW = b.Be32(24), tileH = b.Be32(28), tileX0 = b.Be32(32), tileY0 = b.Be32(36);
  const uint32_t components = b.Be16(40);
  if (components < 1 || components > kMaxJ2kComponents || sizLength != 38 + 3 * uint64_t{components}) return false;
  if (xEnd <= x0 || yEnd <= y0 || !SidesOk(xEnd - x0, yEnd - y0)) return false;
  if (tileW == 0 || tileH == 0 || tileX0 > x0 || tileY0 > y0 || tileX0 + tileW <= x0 || tileY0 + tileH <= y0) {
    return false;
  }
  const uint64_t tiles = CeilDiv(xEnd - tileX0, tileW) * CeilDiv(yEnd - tileY0, tileH);
  if (tiles > kMaxJ2kTiles) return false;
  for (uint32_t c = 0; c < components; ++c) {
    if (b.U8(42 + 3 * c + 1) == 0 || b.U8(42 + 3 * c + 2) == 0) return false;  // subsampling
  }
  // Main header segments up to the first tile part; the coding styles give
  // the resolution levels, the most the decoder can drop.
  uint64_t at = 4 + sizLength;
  uint32_t levels = 32;
  for (;;) {
    if (!b.Has(at, 4)) return false;
    const uint32_t marker = b.Be16(at);
    if ((marker >> 8) != 0xFF) return false;
    if (marker == 0xFF90) break;
    const uint64_t length = b.Be16(at + 2);
    if (length < 2 || !b.Has(at + 2, length)) return false;
    if (marker == 0xFF52 && length >= 12) levels = std::min(levels, b.U8(at + 9));
    const uint64_t componentBytes = components < 257 ? 1 : 2;
    if (marker == 0xFF53 && length >= 5 + componentBytes) levels = std::min(levels, b.U8(at + 5 + componentBytes));
    at += 2 + length;
  }
  // The least halving whose picture fits the kept size and whose decode
  // fits the memory bound.
  const uint64_t width = xEnd - x0, height = yEnd - y0;
  const uint64_t pixelBytes = kDirect + components * kJ2kComponentPixelBytes;
  uint32_t reduce = 0;
  for (;; ++reduce) {
    if (reduce > levels || reduce > 4) return false;
    const uint64_t w = CeilDiv(width, 1ull << reduce), h = CeilDiv(height, 1ull << reduce);
    if (w * h <= kMaxPictureArea && DecodeFits(w, h, pixelBytes)) break;
  }
  plan.width = width;
  plan.height = height;
  plan.j2kReduce = reduce;
  // Tile parts, each declaring its whole length; 0 runs to the end.
  for (;;) {
    if (!b.Has(at, 2)) return false;
    const uint32_t marker = b.Be16(at);
    if (marker == 0xFFD9) return true;
    if (marker != 0xFF90 || !b.Has(at, 12) || b.Be16(at + 2) != 10 || b.Be16(at + 4) >= tiles) return false;
    const uint64_t partBytes = b.Be32(at + 6);
    if (partBytes == 0) return true;
    if (partBytes < 14 || !b.Has(at, partBytes)) return false;
    at += partBytes;
  }
}

bool CheckJp2(const Bytes& b, Plan& plan) {
  uint64_t at = 0;
  while (b.Has(at, 8)) {
    uint64_t length = b.Be32(at), header = 8;
    const uint32_t type = b.Be32(at + 4);
    if (length == 1) {
      if (!b.Has(at, 16)) return false;
      length = b.Be64(at + 8);
      header = 16;
    } else if (length == 0) {
      length = b.size - at;
    }
    if (length < header || !b.Has(at, length)) return false;
    const Bytes content = b.Slice(at + header, length - header);
    if (type == 0x6A703263) return CheckJ2k(content, plan);  // "jp2c": the code stream
    if (type == 0x6A703268) {                                // "jp2h": its image header box first
      if (!content.Has(0, 22) || content.Be32(4) != 0x69686472 ||
          !SidesOk(content.Be32(12), content.Be32(8)) || content.Be16(16) == 0) {
        return false;
      }
    }
    at += length;
  }
  return false;
}

}  // namespace picture_check
