// TGA: header, identification, colour map, pixels.
#include "imaging/picture_check/format_checks.h"

namespace picture_check {

bool CheckTga(const Bytes& b, Plan& plan) {
  if (!b.Has(0, 18)) return false;
  const uint32_t idBytes = b.U8(0), mapType = b.U8(1), type = b.U8(2);
  const uint64_t mapEntries = b.Le16(5), mapBits = b.U8(7);
  const uint64_t width = b.Le16(12), height = b.Le16(14), bits = b.U8(16);
  if (mapType > 1 || !(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11)) return false;
  if (bits != 1 && bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32) return false;
  if (!SizeOk(width, height, type == 1 || type == 9 ? kIndexed : kDirect)) return false;
  uint64_t at = 18 + idBytes;
  if (mapType == 1) {
    if (mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32) return false;
    at += mapEntries * CeilDiv(mapBits, 8);
  }
  if (!b.Has(at, 0)) return false;
  plan.width = width;
  plan.height = height;
  const uint64_t rest = b.size - at;
  // A run-length packet (a byte and at least one pixel) holds up to 128 pixels.
  if (type >= 9) return width * height <= rest * 64;
  return CeilDiv(width * height * bits, 8) <= rest;
}

}  // namespace picture_check
