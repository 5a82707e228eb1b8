/*
 * Routes the two public picture entry points, by format name, to the per-format functions of
 * picture_check. A table pairs each name with its structure check and, for some formats, a
 * function that rewrites the picture without unused parts. Each entry point refuses a null buffer
 * or an unknown name, then hands the bytes over as a bounds-checked view.
 */
#include "imaging/picture_check.h"

#include <cstring>

#include "imaging/picture_check/format_checks.h"

namespace {

using namespace picture_check;

struct Checker {
  const char* name;
  bool (*check)(const Bytes&, Plan&);
  bool (*withoutExtras)(const Bytes&, PictureBytes&);
};

// "ICO" and "ICON" share one pair. A format whose second entry is null is never rewritten, so
// PictureWithoutExtras returns false for it.
constexpr Checker kCheckers[] = {
    {"PNG", CheckPng, PngWithoutExtras},     {"JPEG", CheckJpeg, nullptr},      {"GIF", CheckGif, GifWithoutExtras},
    {"BMP", CheckBmp, nullptr},         {"TIFF", CheckTiff, nullptr},      {"PSD", CheckPsd, nullptr},
    {"TGA", CheckTga, nullptr},         {"PCX", CheckPcx, nullptr},        {"ICO", CheckIco, IcoWithoutExtras},
    {"ICON", CheckIco, IcoWithoutExtras}, {"JP2", CheckJp2, nullptr},      {"J2K", CheckJ2k, nullptr},
    {"WEBP", CheckWebp, WebpWithoutExtras},       {"PNM", CheckPnm, PnmWithoutComments},
};

const Checker* CheckerOf(const char* format) {
  if (format == nullptr) return nullptr;
  for (const Checker& checker : kCheckers) {
    if (std::strcmp(format, checker.name) == 0) return &checker;
  }
  return nullptr;
}

}  // namespace

bool PictureStructureOk(const uint8_t* data, uint32_t size, const char* format, PicturePlan* plan) {
  const Checker* checker = CheckerOf(format);
  if (data == nullptr || checker == nullptr) return false;
  // The plan is filled in a local first, so the caller's copy changes only when the check passes.
  PicturePlan found;
  if (!checker->check(Bytes{data, size}, found)) return false;
  if (plan != nullptr) *plan = found;
  return true;
}

bool PictureWithoutExtras(const uint8_t* data, uint32_t size, const char* format, PictureBytes& out) {
  const Checker* checker = CheckerOf(format);
  if (data == nullptr || checker == nullptr || checker->withoutExtras == nullptr) return false;
  return checker->withoutExtras(Bytes{data, size}, out);
}
