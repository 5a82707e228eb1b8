/*
 * Builds the pyramid levels and fills their borders. Build copies the source into the interior of
 * level 0; each further interior is the 5 × 5 reduction of the previous interior. FillBorder then
 * pads every level from its own edge pixels. Interiors are sub-images attached inside the bordered
 * levels, so copies and reductions write straight into place. Each interior is the previous one
 * halved with truncation.
 */
#include "facetrack/image_pyramid.h"

#include <algorithm>
#include <cstring>

#include "imaging/imaging.h"

namespace {

// The weights sum to 4096, so dividing by 4096 keeps the mean brightness.
constexpr int32_t kReduceKernel[5][5] = {
    {16, 64, 114, 64, 16},
    {64, 264, 374, 264, 64},
    {114, 374, 512, 374, 114},
    {64, 264, 374, 264, 64},
    {16, 64, 114, 64, 16},
};

// Replicates the interior's edge pixels into the border and fills each
// corner block with the mean of the two edge pixels beside it.
void FillBorder(cvipl::CImage8& image, int32_t border, int32_t w, int32_t h) {
  // b is the border on each side; for example, kernel size 33 gives border 32 and b = 16.
  const int32_t b = border / 2;
  uint8_t** f = image.Rows();
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = f[b + y];
    for (int32_t j = 0; j < b; ++j) {
      row[j] = row[b];
      // For j = 0 to b - 1, border - j + w - 1 runs from the last column (2b + w - 1) down to b +
      // w, the first column right of the interior.
      row[border - j + w - 1] = row[b + w - 1];
    }
  }
  for (int32_t x = 0; x < w; ++x) {
    for (int32_t j = 0; j < b; ++j) {
      f[j][b + x] = f[b][b + x];
      f[border - j + h - 1][b + x] = f[b + h - 1][b + x];
    }
  }
  // With no border there are no corner blocks to fill.
  if (b == 0) return;
  // Each corner value averages the replicated pixels just beside that corner, in the top or bottom
  // rows and the side columns, filled by the passes above.
  const int32_t c0 = (f[0][b] + f[b][0]) / 2;
  const int32_t c1 = (f[0][b + w - 1] + f[b][border + w - 1]) / 2;
  const int32_t c2 = (f[border + h - 1][b] + f[b + h - 1][0]) / 2;
  const int32_t c3 = (f[border + h - 1][b + w - 1] + f[b + h - 1][border + w - 1]) / 2;
  for (int32_t j = 0; j < b; ++j) {
    for (int32_t i = 0; i < b; ++i) {
      f[j][i] = static_cast<uint8_t>(c0);
      f[j][b + w + i] = static_cast<uint8_t>(c1);
      f[b + h + j][i] = static_cast<uint8_t>(c2);
      f[b + h + j][b + w + i] = static_cast<uint8_t>(c3);
    }
  }
}

}  // namespace

CImagePyramid::CImagePyramid(const cvipl::CImage8& source, int32_t kernelSize, float scaleArgument) {
  Build(source, kernelSize, scaleArgument);
}

void CImagePyramid::Build(const cvipl::CImage8& source, int32_t kernelSize, float /*scaleArgument*/) {
  // Kernel sizes outside the range leave levelCount at 0 and no levels.
  if (kernelSize < 1 || kernelSize > 255) return;
  levelCount = kPyramidLevels;
  levels = std::make_unique<cvipl::CImage8[]>(kPyramidLevels);
  scale = 2.0;
  border = kernelSize - 1;
  int32_t w = source.Width();
  int32_t h = source.Height();
  const int32_t b = border / 2;
  for (int32_t l = 0; l < kPyramidLevels; ++l) {
    cvipl::CImage8& level = levels[l];
    // Every level gets the same border, since one kernel size serves all scales.
    level.ResetCreate(w + border, h + border);
    if (level.Data() != nullptr) {
      std::memset(level.Data(), 0, static_cast<size_t>(level.Stride()) * static_cast<size_t>(level.Height()));
    }
    cvipl::CImage8 interior;
    interior.AttachSub(level, b, b, w, h);
    if (l == 0) {
      // Level 0 takes the whole source at its own size.
      cvipl::CropScaleNearest(interior, source, 0.0, 0.0, source.Width(), source.Height());
    } else {
      const cvipl::CImage8& previous = levels[l - 1];
      cvipl::CImage8 previousInterior;
      // The previous interior is recovered by removing the border from the stored level's size.
      previousInterior.AttachSub(previous, b, b, previous.Width() - border, previous.Height() - border);
      ReduceImage5x5(interior, previousInterior);
    }
    if (w > 0 && h > 0) FillBorder(level, border, w, h);
    // Example: a 640 × 480 source gives interiors of 640 × 480, 320 × 240, 160 × 120 and 80 × 60.
    w = static_cast<int32_t>(w * (1.0 / scale));
    h = static_cast<int32_t>(h * (1.0 / scale));
  }
}

// Output pixel (1 + i, 1 + j) applies the kernel to source rows 2i to 2i + 4 and columns 2j to 2j
// + 4, so it is centred on source pixel (2i + 2, 2j + 2).
void ReduceImage5x5(cvipl::CImage8& destination, const cvipl::CImage8& source) {
  const int32_t sw = source.Width();
  const int32_t sh = source.Height();
  const int32_t dw = destination.Width();
  const int32_t dh = destination.Height();
  if (sw < 5 || sh < 5 || source.Rows() == nullptr) return;
  // A destination smaller than half the source only gets what fits.
  const int32_t rows = std::min((sh - 3) / 2, dh - 1);
  const int32_t columns = std::min((sw - 3) / 2, dw - 1);
  uint8_t* const* s = source.Rows();
  for (int32_t i = 0; i < rows; ++i) {
    uint8_t* out = destination.Rows()[1 + i];
    for (int32_t j = 0; j < columns; ++j) {
      int32_t sum = 0;
      for (int32_t r = 0; r < 5; ++r) {
        const uint8_t* in = s[2 * i + r] + 2 * j;
        for (int32_t c = 0; c < 5; ++c) sum += kReduceKernel[r][c] * in[c];
      }
      out[1 + j] = static_cast<uint8_t>(std::clamp(sum / 4096, 0, 255));
    }
  }
  // The checked accessors raise the library's row and column errors for a
  // destination narrower or lower than two pixels.
  for (int32_t y = 0; y < dh; ++y) {
    cvipl::CRowRef<1> row = destination.Row(y);
    *row.Pixel(0) = *row.Pixel(1);
    // 2dw - sw + 1 is zero only for an odd source of width 2dw + 1, where the last column was
    // computed. Otherwise the last column copies its neighbour.
    if (2 * dw - sw + 1 != 0) *row.Pixel(dw - 1) = *row.Pixel(dw - 2);
  }
  // Row 0 is copied after the column fix-ups, so its ends are already filled. The last-row test
  // mirrors the column test.
  std::memcpy(destination.Row(0).Pixel(0), destination.Row(1).Pixel(0), static_cast<size_t>(dw));
  if (2 * dh - sh != -1) {
    std::memcpy(destination.Row(dh - 1).Pixel(0), destination.Row(dh - 2).Pixel(0), static_cast<size_t>(dw));
  }
}
