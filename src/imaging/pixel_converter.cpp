#include "imaging/pixel_converter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/pixel_converter_builds.h"
#include "imaging/pixel_converter_detail.h"
#include "platform/platform.h"

namespace {

using pixel_detail::LumaRounded;

// Where a walk over a flipped picture starts: its last row, from which a
// negative stride leads upward.
inline const uint8_t* LastRow(const uint8_t* s, uint32_t h, size_t stride) {
  return s == nullptr || h == 0 ? s : s + static_cast<size_t>(h - 1) * stride;
}

// Source rows stride apart from s; a flipped picture passes its last row and
// a negative stride (so do the other walks below).
void BgraToI420Plain(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, ptrdiff_t stride) {
  if (s == nullptr || d == nullptr || w == 0 || h == 0) return;
  const size_t cw = (w + 1) / 2;
  const size_t ch = (h + 1) / 2;
  uint8_t* yPlane = d;
  uint8_t* cbPlane = d + static_cast<size_t>(w) * h;
  uint8_t* crPlane = cbPlane + cw * ch;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = s + static_cast<ptrdiff_t>(y) * stride;
    uint8_t* out = yPlane + static_cast<size_t>(y) * w;
    for (uint32_t x = 0; x < w; ++x) out[x] = LumaRounded(row[4 * x], row[4 * x + 1], row[4 * x + 2]);
  }
  for (uint32_t y = 0; y < h; y += 2) {
    const uint8_t* r0 = s + static_cast<ptrdiff_t>(y) * stride;
    const uint8_t* r1 = y + 1 < h ? r0 + stride : nullptr;
    uint8_t* cb = cbPlane + (y / 2) * cw;
    uint8_t* cr = crPlane + (y / 2) * cw;
    for (uint32_t x = 0; x < w; x += 2) pixel_detail::ChromaBlock(r0, r1, x, w, cb + x / 2, cr + x / 2);
  }
}

// Source rows sourceStep apart, destination rows rowBytes apart.
void BgraToAyuvRows(const uint8_t* s, ptrdiff_t sourceStep, uint8_t* d, size_t rowBytes, uint32_t w, uint32_t h) {
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* in = s + static_cast<ptrdiff_t>(y) * sourceStep;
    uint8_t* out = d + static_cast<size_t>(y) * rowBytes;
    // Last pixel first, so a conversion in place never reads what it wrote.
    for (uint32_t x = w; x-- > 0;) {
      int32_t b = in[4 * x], g = in[4 * x + 1], r = in[4 * x + 2];
      uint8_t a = in[4 * x + 3];
      out[4 * x] = static_cast<uint8_t>(128 + ((512 * r - 429 * g - 83 * b) >> 10));
      out[4 * x + 1] = static_cast<uint8_t>(128 + ((512 * b - 339 * g - 173 * r) >> 10));
      out[4 * x + 2] = static_cast<uint8_t>((306 * r + 601 * g + 117 * b) >> 10);
      out[4 * x + 3] = a;
    }
  }
}

// Both directions write their rows at the stride rounded down to whole
// pixels; a flipped picture is read from its last row upward.
void BgraToAyuvPicture(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride, bool flip) {
  if (s == nullptr || d == nullptr || w == 0 || h == 0 || w > stride / 4) return;
  const size_t rowBytes = stride & ~3u;
  const ptrdiff_t step = static_cast<ptrdiff_t>(rowBytes);
  BgraToAyuvRows(flip ? LastRow(s, h, rowBytes) : s, flip ? -step : step, d, rowBytes, w, h);
}

// The gray of one pixel of each source layout.
struct CBgraGray {
  static constexpr size_t kBytes = 4;
  static uint8_t Of(const uint8_t* p) { return LumaRounded(p[0], p[1], p[2]); }
};
struct CBgrGray {
  static constexpr size_t kBytes = 3;
  static uint8_t Of(const uint8_t* p) { return LumaRounded(p[0], p[1], p[2]); }
};
struct CAyuvGray {
  static constexpr size_t kBytes = 4;
  static uint8_t Of(const uint8_t* p) { return p[2]; }
};

// The gray routines read width x height consecutive pixels (from the last
// row upward when flipped); the stride is not used.
template <class TPixel>
void ToGray(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, bool flip) {
  if (s == nullptr || d == nullptr) return;
  const size_t rowBytes = static_cast<size_t>(w) * TPixel::kBytes;
  const ptrdiff_t step = static_cast<ptrdiff_t>(rowBytes);
  const uint8_t* first = flip ? LastRow(s, h, rowBytes) : s;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* in = first + static_cast<ptrdiff_t>(y) * (flip ? -step : step);
    uint8_t* out = d + static_cast<size_t>(y) * w;
    for (uint32_t x = 0; x < w; ++x) out[x] = TPixel::Of(in + static_cast<size_t>(x) * TPixel::kBytes);
  }
}

void BgraToBgrPlain(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, ptrdiff_t stride) {
  if (s == nullptr || d == nullptr) return;
  const size_t outStride = (static_cast<size_t>(w) * 3 + 3) & ~static_cast<size_t>(3);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* in = s + static_cast<ptrdiff_t>(y) * stride;
    uint8_t* out = d + static_cast<size_t>(y) * outStride;
    for (uint32_t x = 0; x < w; ++x) {
      out[3 * x] = in[4 * x];
      out[3 * x + 1] = in[4 * x + 1];
      out[3 * x + 2] = in[4 * x + 2];
    }
  }
}

using FrameRowWalk = void (*)(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, ptrdiff_t stride);

// The build of each frame converter, asked of the processor-feature point
// on every call.
FrameRowWalk BgraToI420Build() {
  switch (SelectFrameConverterBuild(DispatchFeatures(), true)) {
    case FrameConverterBuild::Avx512Vnni:
      return BgraToI420Avx512Vnni;
    case FrameConverterBuild::Avx512:
      return BgraToI420Avx512;
    case FrameConverterBuild::Avx2:
      return BgraToI420Avx2;
    case FrameConverterBuild::Sse2:
      return BgraToI420Sse2;
    case FrameConverterBuild::Plain:
      break;
  }
  return BgraToI420Plain;
}

FrameRowWalk BgraToBgrBuild() {
  switch (SelectFrameConverterBuild(DispatchFeatures(), false)) {
    case FrameConverterBuild::Avx2:
      return BgraToBgrAvx2;
    case FrameConverterBuild::Sse2:
      return BgraToBgrSse2;
    default:
      break;
  }
  return BgraToBgrPlain;
}

}  // namespace

FrameConverterBuild SelectFrameConverterBuild(uint64_t features, bool i420) {
  // The AVX-512 builds are compiled with AVX2 as well.
  constexpr uint64_t kAvx512 = CpuBuildFlags::Avx512Bw | CpuBuildFlags::Avx2;
  constexpr uint64_t kAvx512Vnni = kAvx512 | CpuBuildFlags::Avx512Vnni;
  if (i420 && (features & kAvx512Vnni) == kAvx512Vnni) return FrameConverterBuild::Avx512Vnni;
  if (i420 && (features & kAvx512) == kAvx512) return FrameConverterBuild::Avx512;
  if (features & CpuBuildFlags::Avx2) return FrameConverterBuild::Avx2;
  if (features & CpuFeatureFlags::Sse2) return FrameConverterBuild::Sse2;
  return FrameConverterBuild::Plain;
}

void BgraToI420(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride) {
  BgraToI420Build()(s, d, w, h, stride);
}

void BgraToI420Flipped(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride) {
  BgraToI420Build()(LastRow(s, h, stride), d, w, h, -static_cast<ptrdiff_t>(stride));
}

void BgraToAyuv(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride) {
  BgraToAyuvPicture(s, d, w, h, stride, false);
}

void BgraToAyuvFlipped(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride) {
  BgraToAyuvPicture(s, d, w, h, stride, true);
}

void AyuvToI420(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride) {
  if (s == nullptr || d == nullptr || w == 0 || h == 0 || w > stride / 4) return;
  const size_t cw = (w + 1) / 2;
  const size_t ch = (h + 1) / 2;
  uint8_t* yPlane = d;
  uint8_t* cbPlane = d + static_cast<size_t>(w) * h;
  uint8_t* crPlane = cbPlane + cw * ch;
  auto row = [&](uint32_t y) { return s + static_cast<size_t>(y) * stride; };
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* in = row(y);
    uint8_t* out = yPlane + static_cast<size_t>(y) * w;
    for (uint32_t x = 0; x < w; ++x) out[x] = in[4 * x + 2];
  }
  // Complete 2 x 2 blocks first, then the odd column, the odd row, the corner.
  for (uint32_t y = 0; y + 1 < h; y += 2) {
    const uint8_t* r0 = row(y);
    const uint8_t* r1 = row(y + 1);
    for (uint32_t x = 0; x + 1 < w; x += 2) {
      const size_t i = (y / 2) * cw + x / 2;
      cbPlane[i] = static_cast<uint8_t>((r0[4 * x + 1] + r0[4 * x + 5] + r1[4 * x + 1] + r1[4 * x + 5]) >> 2);
      crPlane[i] = static_cast<uint8_t>((r0[4 * x] + r0[4 * x + 4] + r1[4 * x] + r1[4 * x + 4]) >> 2);
    }
    if (w & 1) {
      const uint32_t x = w - 1;
      const size_t i = (y / 2) * cw + x / 2;
      cbPlane[i] = static_cast<uint8_t>((r0[4 * x + 1] + r1[4 * x + 1]) >> 1);
      crPlane[i] = static_cast<uint8_t>((r0[4 * x] + r1[4 * x]) >> 1);
    }
  }
  if (h & 1) {
    const uint32_t y = h - 1;
    const uint8_t* r0 = row(y);
    for (uint32_t x = 0; x + 1 < w; x += 2) {
      const size_t i = (y / 2) * cw + x / 2;
      cbPlane[i] = static_cast<uint8_t>((r0[4 * x + 1] + r0[4 * x + 5]) >> 1);
      crPlane[i] = static_cast<uint8_t>((r0[4 * x] + r0[4 * x + 4]) >> 1);
    }
    if (w & 1) {
      const uint32_t x = w - 1;
      const size_t i = (y / 2) * cw + x / 2;
      cbPlane[i] = r0[4 * x + 1];
      crPlane[i] = r0[4 * x];
    }
  }
}

void BgraToGray(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t) { ToGray<CBgraGray>(s, d, w, h, false); }
void BgraToGrayFlipped(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t) {
  ToGray<CBgraGray>(s, d, w, h, true);
}
void Bgr24ToGray(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t) { ToGray<CBgrGray>(s, d, w, h, false); }
void Bgr24ToGrayFlipped(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t) {
  ToGray<CBgrGray>(s, d, w, h, true);
}
void AyuvToGray(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t) { ToGray<CAyuvGray>(s, d, w, h, false); }
void AyuvToGrayFlipped(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t) {
  ToGray<CAyuvGray>(s, d, w, h, true);
}

// Source rows 4 x width apart, whatever the stride says.
void BgraToBgr(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t) {
  BgraToBgrBuild()(s, d, w, h, static_cast<ptrdiff_t>(w) * 4);
}

// Source rows stride apart, from the last one upward.
void BgraToBgrFlipped(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride) {
  BgraToBgrBuild()(LastRow(s, h, stride), d, w, h, -static_cast<ptrdiff_t>(stride));
}

void CopyPixels(const uint8_t* s, uint8_t* d, uint32_t, uint32_t h, uint32_t stride) {
  if (s == nullptr || d == nullptr) return;
  std::memmove(d, s, static_cast<size_t>(h) * stride);
}

void CopyPixelsFlipped(const uint8_t* s, uint8_t* d, uint32_t, uint32_t h, uint32_t stride) {
  if (s == nullptr || d == nullptr) return;
  const uint8_t* in = LastRow(s, h, stride);
  for (uint32_t y = 0; y < h; ++y, in -= stride) std::memcpy(d + static_cast<size_t>(y) * stride, in, stride);
}

const PixelConverterTableRow PixelConverterTable[kPixelConverterTableRows] = {
    {PF_BGRA32, PF_I420, BgraToI420, BgraToI420Flipped},
    {PF_BGRA32, PF_AYUV32, BgraToAyuv, BgraToAyuvFlipped},
    {PF_AYUV32, PF_I420, AyuvToI420, nullptr},
    {PF_BGRA32, PF_GRAY8, BgraToGray, BgraToGrayFlipped},
    {PF_BGR24, PF_GRAY8, Bgr24ToGray, Bgr24ToGrayFlipped},
    {PF_AYUV32, PF_GRAY8, AyuvToGray, AyuvToGrayFlipped},
    {PF_BGRA32, PF_BGR24, BgraToBgr, BgraToBgrFlipped},
    {PF_BGRA32, PF_BGRA32, CopyPixels, CopyPixelsFlipped},
    {PF_BGR24, PF_BGR24, CopyPixels, CopyPixelsFlipped},
    {PF_16BPP_5, PF_16BPP_5, CopyPixels, CopyPixelsFlipped},
    {PF_16BPP_6, PF_16BPP_6, CopyPixels, CopyPixelsFlipped},
    {PF_GRAY8, PF_GRAY8, CopyPixels, CopyPixelsFlipped},
    {PF_AYUV32, PF_AYUV32, CopyPixels, CopyPixelsFlipped},
};

bool SelectPixelConverter(PixelFormat source, PixelFormat target, uint32_t width, uint32_t height,
                          uint32_t sourceStride, bool flip, PixelConverterPlan* plan) {
  if (plan == nullptr) return false;
  plan->routine = nullptr;
  PixelConverterRoutine routine = nullptr;
  if (source == PF_AYUV32 && target == PF_I420 && width % 16 == 0 && height % 2 == 0 && !flip) {
    const uint32_t features = DispatchFeatureWord();
    if (features & CpuFeatureFlags::IntegerSse) {
      routine = AyuvToI420Sse;
    } else if (features & CpuFeatureFlags::Mmx) {
      routine = AyuvToI420Mmx;
    } else {
      routine = AyuvToI420;
    }
  } else {
    const PixelConverterTableRow* found = nullptr;
    for (const PixelConverterTableRow& row : PixelConverterTable) {
      if (row.source == source && row.target == target) {
        found = &row;
        break;
      }
    }
    if (found == nullptr) return false;
    routine = flip ? found->flipped : found->routine;
    if (routine == nullptr) return false;
  }
  plan->routine = routine;
  plan->height = height;
  plan->width = width;
  plan->sourceStride = sourceStride;
  return true;
}

bool RunPixelConverter(const uint8_t* source, uint8_t* destination, const PixelConverterPlan* plan) {
  if (plan == nullptr || plan->routine == nullptr || source == nullptr || destination == nullptr) return false;
  plan->routine(source, destination, plan->width, plan->height, plan->sourceStride);
  return true;
}

bool ConvertPixels(PixelFormat source, PixelFormat target, const uint8_t* sourcePixels, uint8_t* destination,
                   uint32_t width, uint32_t height, uint32_t sourceStride, bool flip) {
  PixelConverterPlan plan;
  if (!SelectPixelConverter(source, target, width, height, sourceStride, flip, &plan)) return false;
  return RunPixelConverter(sourcePixels, destination, &plan);
}

void ResizeBilinear32(uint8_t* destination, const uint8_t* source, uint32_t dw, uint32_t dh, uint32_t sw,
                      uint32_t sh) {
  ResizeBilinear32Rows(destination, source, dw, dh, sw, sh, 0, dh);
}

bool ResizeBilinear32Rows(uint8_t* destination, const uint8_t* source, uint32_t dw, uint32_t dh, uint32_t sw,
                          uint32_t sh, uint32_t firstRow, uint32_t rowCount) {
  if (destination == nullptr || source == nullptr || dw == 0 || dh == 0 || sw == 0 || sh == 0 || firstRow >= dh)
    return false;
  rowCount = std::min(rowCount, dh - firstRow);
  // Per destination column its source column and fraction; per source column
  // of the current row pair the two rows blended, blue and red in the 32-bit
  // lanes of one word, green and the fourth byte in another.
  std::vector<uint32_t> xs;
  std::vector<uint64_t> blended;
  try {
    xs.resize(dw);
    blended.resize(2 * size_t{sw});
  } catch (const std::bad_alloc&) {
    return false;
  }
  // 64-bit products: the 8.8 tables overflow 32 bits for wide pictures.
  for (uint32_t i = 0; i < dw; ++i) xs[i] = static_cast<uint32_t>(uint64_t{i} * ((uint64_t{sw} - 1) * 256) / dw);
  // The tables stop one step short of the last source column and row; the
  // last entry lands on them exactly, so an enlarged picture keeps its own
  // corners and the far neighbour of the last entry is never needed.
  if (dw > 1) xs[dw - 1] = (sw - 1) << 8;
  constexpr uint64_t kLanes = 0x000000FF000000FFull;
  const auto spread = [](const uint8_t* p, int shift) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return uint64_t{(v >> shift) & 0xFFu} | (uint64_t{(v >> (shift + 16)) & 0xFFu} << 32);
  };
  const size_t srcStride = static_cast<size_t>(sw) * 4;
  uint32_t blendedRow = UINT32_MAX;
  for (uint32_t j = firstRow; j < firstRow + rowCount; ++j) {
    const uint32_t yj = dh > 1 && j == dh - 1 ? (sh - 1) << 8
                                              : static_cast<uint32_t>(uint64_t{j} * ((uint64_t{sh} - 1) * 256) / dh);
    const uint32_t y0 = yj >> 8, fy = yj & 255;
    if (yj != blendedRow) {
      // Each lane (256 - fy) p0 + fy p1 is at most 255 x 256: the lanes
      // never carry into each other.
      blendedRow = yj;
      const uint8_t* row0 = source + y0 * srcStride;
      const uint8_t* row1 = fy != 0 ? row0 + srcStride : row0;
      for (uint32_t x = 0; x < sw; ++x) {
        blended[2 * x] = spread(row0 + 4 * x, 0) * (256 - fy) + spread(row1 + 4 * x, 0) * fy;
        blended[2 * x + 1] = spread(row0 + 4 * x, 8) * (256 - fy) + spread(row1 + 4 * x, 8) * fy;
      }
    }
    uint8_t* out = destination + static_cast<size_t>(j - firstRow) * dw * 4;
    for (uint32_t i = 0; i < dw; ++i) {
      const uint32_t x0 = xs[i] >> 8, fx = xs[i] & 255;
      const size_t o0 = 2 * size_t{x0};
      const size_t o1 = fx != 0 ? o0 + 2 : o0;
      // (256 - fx) and fx times the blended columns: the four products of
      // the two fractions, each lane below 2^24.
      const uint64_t even = blended[o0] * (256 - fx) + blended[o1] * fx;
      const uint64_t odd = blended[o0 + 1] * (256 - fx) + blended[o1 + 1] * fx;
      const uint64_t bytes = ((even >> 16) & kLanes) | (((odd >> 16) & kLanes) << 8);
      const uint32_t pixel = static_cast<uint32_t>(bytes) | static_cast<uint32_t>(bytes >> 16);
      std::memcpy(out + 4 * size_t{i}, &pixel, 4);
    }
  }
  return true;
}

uint32_t RgbToYuvPixel(uint32_t pixel) {
  uint8_t in[4] = {static_cast<uint8_t>(pixel), static_cast<uint8_t>(pixel >> 8), static_cast<uint8_t>(pixel >> 16),
                   static_cast<uint8_t>(pixel >> 24)};
  uint8_t out[4];
  BgraToAyuv(in, out, 1, 1, 4);
  return out[0] | (uint32_t{out[1]} << 8) | (uint32_t{out[2]} << 16) | (uint32_t{out[3]} << 24);
}

int32_t CPlanarImage::CreateFromPixels(PixelFormat sourceFormat, const CMemoryBlock* pixels, uint32_t width,
                                       uint32_t height, uint32_t sourceStride, bool flip) {
  if (pixels == nullptr) return kImagingNullBlock;
  int32_t result = Create(width, height);
  if (result < 0) return result;
  // The conversions into this layout write their rows at the source stride,
  // so only a stride of exactly one image row is safe; the caller's block
  // must also hold every row it names.
  if (sourceStride != Stride()) return kPictureNotConverted;
  if (pixels->ConstData() == nullptr || uint64_t{sourceStride} * height > pixels->Size()) return kPictureNotConverted;
  if (!ConvertPixels(sourceFormat, PF_AYUV32, pixels->ConstData(), MutablePixels(), width, height, sourceStride,
                     flip)) {
    return kPictureNotConverted;
  }
  return 0;
}
