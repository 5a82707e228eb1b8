// TGA: header, identification, colour map, pixels (plain, or run-length
// packets that run on across rows).
#include "imaging/picture_check/format_checks.h"

#include <algorithm>

namespace picture_check {

namespace {

// Bytes the library's reader takes for a pixel of this size: two for 15
// and 16 bits, three and four for 24 and 32, one for any other.
uint64_t TgaPixelBytes(uint64_t bits) {
  if (bits == 15 || bits == 16) return 2;
  if (bits == 24 || bits == 32) return 3 + (bits == 32 ? 1 : 0);
  return 1;
}

// How the reader takes colour-map indices from the pixels: a one-byte pixel
// is an index whenever there is a map, a two-byte one in colour-mapped
// pictures. An index at or past the map's end fails the picture, but only
// once it has been decoded.
struct TgaIndices {
  uint64_t pixelBytes = 1;
  bool indexed = false;
  uint64_t colours = 0;  // first index plus entries: the indices that exist

  bool Ok(const Bytes& b, uint64_t at) const {
    if (!indexed) return true;
    return (pixelBytes == 1 ? b.U8(at) : b.Le16(at)) < colours;
  }
};

// Walks the pixels as the reader takes them: `pixels` of them from `at`,
// each packet a byte (the high bit set for a run of one value, the rest the
// count less one) and its values. False when the bytes end first or an
// index lies past the map.
bool TgaPixelsOk(const Bytes& b, uint64_t at, uint64_t pixels, bool runLength, const TgaIndices& indices) {
  const uint64_t size = indices.pixelBytes;
  if (!runLength) {
    if (!b.Has(at, pixels * size)) return false;
    for (uint64_t i = 0; indices.indexed && i < pixels; ++i) {
      if (!indices.Ok(b, at + i * size)) return false;
    }
    return true;
  }
  for (uint64_t made = 0; made < pixels;) {
    if (!b.Has(at, 1)) return false;
    const uint32_t packet = b.U8(at++);
    const uint64_t count = (packet & 0x7F) + 1;
    const uint64_t values = (packet & 0x80) != 0 ? 1 : count;
    // The last packet may run past the picture: only the pixels it needs
    // are read.
    const uint64_t read = std::min(values, pixels - made);
    if (!b.Has(at, read * size)) return false;
    for (uint64_t i = 0; indices.indexed && i < read; ++i) {
      if (!indices.Ok(b, at + i * size)) return false;
    }
    at += read * size;
    made += count;
  }
  return true;
}

}  // namespace

bool CheckTga(const Bytes& b, Plan& plan) {
  if (!b.Has(0, 18)) return false;
  const uint32_t idBytes = b.U8(0), mapType = b.U8(1), type = b.U8(2);
  const uint64_t mapFirst = b.Le16(3), mapEntries = b.Le16(5), mapBits = b.U8(7);
  const uint64_t width = b.Le16(12), height = b.Le16(14), bits = b.U8(16);
  if (mapType > 1 || !(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11)) return false;
  if (bits != 1 && bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32) return false;
  const bool colourMapped = type == 1 || type == 9;
  if (colourMapped && mapType == 0) return false;
  if (!SizeOk(width, height, colourMapped ? kIndexed : kDirect)) return false;
  uint64_t at = 18 + idBytes;
  if (mapType == 1) {
    if (mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32) return false;
    at += mapEntries * CeilDiv(mapBits, 8);
  }
  if (!b.Has(at, 0)) return false;
  TgaIndices indices;
  indices.pixelBytes = TgaPixelBytes(bits);
  indices.indexed = mapType == 1 && (indices.pixelBytes == 1 || (indices.pixelBytes == 2 && colourMapped));
  indices.colours = mapFirst + mapEntries;
  if (!TgaPixelsOk(b, at, width * height, type >= 9, indices)) return false;
  plan.width = width;
  plan.height = height;
  return true;
}

}  // namespace picture_check
