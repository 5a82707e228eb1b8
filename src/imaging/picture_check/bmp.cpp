// BMP: file header, information header, palette, pixel rows.
#include "imaging/picture_check/format_checks.h"

namespace picture_check {

namespace {

// Walks run-length coded rows (8 or 4 bits a pixel) as a decoder does,
// without pixels. The decoder refuses a bitmap that ends before its last
// row, but only after clearing the whole picture; escapes that skip rows
// make any compression floor meaningless, so the walk is the check.
bool RleReachesLastRow(const Bytes& b, uint64_t at, uint64_t height, bool fourBits) {
  uint64_t row = 0;
  while (b.Has(at, 2)) {
    const uint32_t count = b.U8(at), code = b.U8(at + 1);
    at += 2;
    if (count != 0) continue;  // a run of one value
    if (code == 0) {           // end of row
      ++row;
    } else if (code == 1) {  // end of bitmap
      break;
    } else if (code == 2) {  // skip right and up
      if (!b.Has(at, 2)) break;
      row += b.U8(at + 1);
      at += 2;
    } else {  // literal pixels, padded to 16 bits
      const uint64_t bytes = fourBits ? (code + 1) / 2 : code;
      at += (bytes + 1) & ~uint64_t{1};
    }
  }
  return row + 1 >= height;
}

}  // namespace

bool CheckBmp(const Bytes& b, Plan& plan) {
  if (!b.StartsWith("BM", 2) || !b.Has(0, 18)) return false;
  const uint64_t pixelsAt = b.Le32(10), headerBytes = b.Le32(14);
  if (headerBytes != 12 && (headerBytes < 16 || headerBytes > 124)) return false;
  if (!b.Has(14, headerBytes)) return false;
  int64_t width, height;
  uint32_t bits, compression = 0;
  uint64_t colours = 0;
  if (headerBytes == 12) {
    width = b.Le16(18);
    height = b.Le16(20);
    bits = b.Le16(24);
  } else {
    width = static_cast<int32_t>(b.Le32(18));
    height = static_cast<int32_t>(b.Le32(22));
    bits = b.Le16(28);
    if (headerBytes >= 20) compression = b.Le32(30);
    if (headerBytes >= 36) colours = b.Le32(46);
  }
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 64) {
    return false;
  }
  // The decoder reads all the pixel rows into memory first; up to 8 bits a
  // pixel the library keeps a colour table. Top-down rows (plain or run-length
  // alike) are laid out upside down and then flipped into a second picture
  // while the first is still held, which is the larger need.
  const uint64_t pictureBytes = bits <= 8 ? kIndexed : kDirect;
  if (width <= 0 || !SizeOk(static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                            topDown ? 2 * pictureBytes : pictureBytes + CeilDiv(bits, 8))) {
    return false;
  }
  if (bits <= 8 && colours > (1u << bits)) return false;
  if (!b.Has(14 + headerBytes, colours * (headerBytes == 12 ? 3 : 4))) return false;
  if (pixelsAt < 14 + headerBytes || pixelsAt >= b.size) return false;
  plan.width = static_cast<uint64_t>(width);
  plan.height = static_cast<uint64_t>(height);
  // Rows of pixels, each padded to 32 bits.
  const uint64_t rowsBytes = CeilDiv(static_cast<uint64_t>(width) * bits, 32) * 4 * static_cast<uint64_t>(height);
  switch (compression) {
    case 0:  // plain rows
    case 3:  // bit fields
    case 6: return b.Has(pixelsAt, rowsBytes);
    // The reader refuses a run-length file smaller than 1/256 of its rows,
    // but only once it has laid the picture out.
    case 1:
    case 2:
      if (b.size * 256 < rowsBytes) return false;
      return bits == (compression == 1 ? 8u : 4u) &&
             RleReachesLastRow(b, pixelsAt, static_cast<uint64_t>(height), compression == 2);
    default: return false;
  }
}

}  // namespace picture_check
