// ICO and CUR: directory of entries, each a PNG or a headerless bitmap.
// The library is handed the first entry only (IcoWithoutExtras), so only
// that one is checked as a picture; the others need only lie within the
// bytes (many entries may point at one large picture).
#include "imaging/picture_check/format_checks.h"

namespace picture_check {

bool CheckIco(const Bytes& b, Plan& plan) {
  if (!b.Has(0, 6) || b.Le16(0) != 0 || (b.Le16(2) != 1 && b.Le16(2) != 2)) return false;
  const uint64_t entries = b.Le16(4);
  if (entries == 0 || !b.Has(6, entries * 16)) return false;
  for (uint64_t i = 1; i < entries; ++i) {
    if (!b.Has(b.Le32(6 + 16 * i + 12), b.Le32(6 + 16 * i + 8))) return false;
  }
  if (!b.Has(b.Le32(18), b.Le32(14))) return false;
  const Bytes image = b.Slice(b.Le32(18), b.Le32(14));
  if (image.StartsWith(kPngSignature, 8)) return CheckPng(image, plan);
  // Bitmap information header; the height counts the colour and mask rows.
  if (!image.Has(0, 16) || image.Le32(0) < 12) return false;
  const int64_t width = static_cast<int32_t>(image.Le32(4)), height = static_cast<int32_t>(image.Le32(8));
  const uint64_t colourRows = static_cast<uint64_t>(height / 2 > 0 ? height / 2 : 1);
  if (width <= 0 || height <= 0 || !SizeOk(static_cast<uint64_t>(width), colourRows, kIndexed)) return false;
  plan.width = static_cast<uint64_t>(width);
  plan.height = colourRows;
  return true;
}

// The directory with its first entry only, and that entry without its
// extras when it is a PNG.
bool IcoWithoutExtras(const Bytes& b, PictureBytes& out) {
  if (!b.Has(0, 22) || !b.Has(b.Le32(18), b.Le32(14))) return false;
  const Bytes image = b.Slice(b.Le32(18), b.Le32(14));
  PictureBytes png;
  const bool rewritten = image.StartsWith(kPngSignature, 8) && PngWithoutExtras(image, png);
  if (b.Le16(4) == 1 && !rewritten) return false;
  const uint64_t imageBytes = rewritten ? png.size() : image.size;
  PictureBytes kept(b.data, b.data + 22);
  kept[4] = 1;
  kept[5] = 0;
  const uint32_t fields[2] = {static_cast<uint32_t>(imageBytes), 22};
  for (int f = 0; f < 2; ++f) {
    for (int i = 0; i < 4; ++i) kept[14 + 4 * f + i] = static_cast<uint8_t>(fields[f] >> (8 * i));
  }
  if (rewritten) {
    kept.insert(kept.end(), png.begin(), png.end());
  } else {
    kept.insert(kept.end(), image.data, image.data + image.size);
  }
  out.swap(kept);
  return true;
}

}  // namespace picture_check
