// ICO and CUR: directory of entries, each a PNG or a headerless bitmap.
// The library reads the first entry only.
#include "imaging/picture_check/format_checks.h"

namespace picture_check {

bool CheckIco(const Bytes& b, Plan& plan) {
  if (!b.Has(0, 6) || b.Le16(0) != 0 || (b.Le16(2) != 1 && b.Le16(2) != 2)) return false;
  const uint64_t entries = b.Le16(4);
  if (entries == 0 || !b.Has(6, entries * 16)) return false;
  for (uint64_t i = 0; i < entries; ++i) {
    const uint64_t entry = 6 + 16 * i;
    const uint64_t bytes = b.Le32(entry + 8), at = b.Le32(entry + 12);
    if (!b.Has(at, bytes)) return false;
    const Bytes image = b.Slice(at, bytes);
    Plan entryPlan;
    if (image.StartsWith(kPngSignature, 8)) {
      if (!CheckPng(image, entryPlan)) return false;
    } else {
      // Bitmap information header; the height counts the colour and mask rows.
      if (!image.Has(0, 16) || image.Le32(0) < 12) return false;
      const int64_t width = static_cast<int32_t>(image.Le32(4)), height = static_cast<int32_t>(image.Le32(8));
      if (width <= 0 || height <= 0 ||
          !SizeOk(static_cast<uint64_t>(width), static_cast<uint64_t>(height / 2 > 0 ? height / 2 : 1), kIndexed)) {
        return false;
      }
      entryPlan.width = static_cast<uint64_t>(width);
      entryPlan.height = static_cast<uint64_t>(height / 2 > 0 ? height / 2 : 1);
    }
    if (i == 0) plan = entryPlan;
  }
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
