/*
 * Builds two image pyramids, one from a previous and one from a current gray picture, and follows
 * points from the first to the second by coarse-to-fine Lucas-Kanade iteration. Init sizes both
 * pyramids and every scratch patch once. BuildPyramids must then run for each pair of pictures: it
 * copies only the region of interest into level 0 and reduces it upward. TrackPoints reads those
 * pyramids and the stored region for every point it moves. All scratch buffers are members that
 * each call overwrites.
 */
#include "facetrack/lk_point_tracker.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Symmetric 5-tap smoothing kernel whose taps sum to 97. It is applied along columns and then
// along rows, so its total weight is 97 x 97 = 9409.
constexpr int32_t kKernel[5] = {1, 20, 55, 20, 1};

// Clamps v into [0, last]. Any value below 1, including 0 itself, gives 0, and any value at or
// above last gives last.
int32_t ClampIndex(int32_t v, int32_t last) {
  if (v < 1) return 0;
  return v >= last ? last : v;
}

// Removes the average so that patches are compared by shape rather than by brightness. The sum is
// kept in double so rounding stays small on large windows. count must be positive, since the mean
// divides by it.
void SubtractMean(float* patch, int32_t count) {
  double sum = 0.0;
  for (int32_t i = 0; i < count; ++i) sum += patch[i];
  const auto mean = static_cast<float>(sum / count);
  for (int32_t i = 0; i < count; ++i) patch[i] -= mean;
}

}  // namespace

// Uses nothrow new, so a failed allocation yields an empty pointer instead of an exception.
std::unique_ptr<CLkPointTracker> CreateLkPointTracker() {
  return std::unique_ptr<CLkPointTracker>(new (std::nothrow) CLkPointTracker());
}

CLkPointTracker::~CLkPointTracker() { FreeAll(); }

// Releases the pyramids and scratch buffers and sets the level count to zero. After that,
// BuildPyramids and TrackPoints return at once until Init succeeds again.
void CLkPointTracker::FreeAll() {
  m_previous.clear();
  m_current.clear();
  m_previousPatch.clear();
  m_currentPatch.clear();
  m_inner.clear();
  m_dx.clear();
  m_dy.clear();
  m_workRow.clear();
  m_levels = 0;
}

// Any earlier allocation is dropped first, so a refused call leaves the tracker empty rather than
// half configured.
LkInitStatus CLkPointTracker::Init(int32_t width, int32_t height, int32_t levels, CAlignedAllocator* allocator) {
  FreeAll();
  if (levels < 1 || levels > kMaxLkLevels || width <= 0 || height <= 0 || allocator == nullptr) return LkInitStatus::Refused;
  m_width = width;
  m_height = height;
  // Level k is the picture halved k times. With 320 x 240 and three levels, the sizes are 320 x
  // 240, 160 x 120 and 80 x 60.
  for (int32_t k = 0; k < levels; ++k) {
    for (auto* pyramid : {&m_previous, &m_current}) {
      auto level = std::make_unique<CImageBuffer>(allocator);
      level->Create(width >> k, height >> k, 4);
      // Zeroed so that what a reduction never reaches reads the same on
      // every run.
      if (level->pixels == nullptr && (width >> k) > 0 && (height >> k) > 0) {
        // A failed allocation is only detected when the level has a positive size. A level that
        // shifts down to zero width or height passes this check without pixels.
        FreeAll();
        return LkInitStatus::Refused;
      }
      level->Fill(0);
      pyramid->push_back(std::move(level));
    }
  }
  m_levels = levels;
  // The window grows with picture width as r = max(width / 160, 1). For example, 320 pixels give r
  // = 2, a 13 x 13 window with half-width 6, and a 15 x 15 extended patch whose one-pixel border
  // feeds the derivative stencil.
  const int32_t r = std::max(width / 160, 1);
  m_half = 3 * r;
  m_window = 6 * r + 1;
  m_extended = 6 * r + 3;
  m_previousPatch.assign(static_cast<size_t>(m_extended) * m_extended, 0.0f);
  m_currentPatch.assign(static_cast<size_t>(m_window) * m_window, 0.0f);
  m_inner.assign(static_cast<size_t>(m_window) * m_window, 0.0f);
  m_dx.assign(static_cast<size_t>(m_window) * m_window, 0.0f);
  m_dy.assign(static_cast<size_t>(m_window) * m_window, 0.0f);
  // One accumulator per level-0 column holds the vertical pass of Reduce. Upper levels are
  // narrower, so this width serves all of them.
  m_workRow.assign(static_cast<size_t>(width), 0);
  return LkInitStatus::Ok;
}

// Smooths and halves the region of source into destination, writing each result at (x / 2, y / 2).
// Each centre row goes through the vertical kernel into m_workRow, then every second column of
// that row goes through the horizontal kernel. A source narrower or shorter than 5 is left
// untouched.
void CLkPointTracker::Reduce(const CImageBuffer& source, CImageBuffer& destination, LkRegion r) {
  if (source.width < 5 || source.height < 5 || destination.pixels == nullptr) return;
  r.left = ClampIndex(r.left, source.width - 1);
  r.right = ClampIndex(r.right, source.width - 1);
  r.top = ClampIndex(r.top, source.height - 1);
  r.bottom = ClampIndex(r.bottom, source.height - 1);
  if (r.left > r.right || r.top > r.bottom) return;
  // Centres fall on every second row from the region's top to three rows before its bottom. For
  // example, top 10 and bottom 30 give centres 10, 12, ..., 26.
  const int32_t lastRow = std::min(r.bottom, source.height - 1) - 3;
  // The first row of centres is the region's top row even when the region
  // ends within two rows of the picture's end; taps below the picture then
  // repeat its last row.
  for (int32_t y = r.top; y == r.top || y <= lastRow; y += 2) {
    if (y / 2 >= destination.height) break;
    for (int32_t x = r.left; x <= r.right; ++x) {
      uint32_t sum = 0;
      for (int32_t k = -2; k <= 2; ++k) {
        // Taps above the region repeat its top row, and taps below the picture repeat the
        // picture's last row.
        int32_t row = std::clamp(y + k, r.top, source.height - 1);
        sum += static_cast<uint32_t>(kKernel[k + 2] * source.Row(row)[x]);
      }
      m_workRow[x] = sum;
    }
    uint8_t* out = destination.Row(y / 2);
    for (int32_t x = r.left; x <= r.right; x += 2) {
      if (x / 2 >= destination.width) break;
      uint32_t sum = 0;
      // Horizontal taps are clamped to the region's own columns, so pixels outside it never
      // contribute.
      for (int32_t k = -2; k <= 2; ++k) sum += kKernel[k + 2] * m_workRow[std::clamp(x + k, r.left, r.right)];
      // Divides by 9409, adding 4704 first to round to nearest. A flat area of 100 gives (100 x
      // 9409 + 4704) / 9409, which is 100 again.
      out[x / 2] = static_cast<uint8_t>(std::min<uint32_t>((sum + 4704) / 9409, 255));
    }
  }
}

// Level-0 buffers receive only the region's pixels. Everything outside it keeps what earlier
// calls, or Init's zero fill, left there.
int32_t CLkPointTracker::BuildPyramids(const CImageBuffer* previous, const CImageBuffer* current,
                                       const int32_t regionIn[4]) {
  if (m_levels < 1 || previous == nullptr || current == nullptr || regionIn == nullptr) return 0;
  if (previous->pixels == nullptr || current->pixels == nullptr) return 0;
  // The region is clamped to both pictures and the level-0 size, so that a
  // careless caller cannot reach outside them.
  const int32_t w = std::min({m_width, previous->width, current->width});
  const int32_t h = std::min({m_height, previous->height, current->height});
  if (w <= 0 || h <= 0) return 0;
  // regionIn is read as left, right, top, bottom, in level-0 pixels.
  m_region = {std::clamp(regionIn[0], 0, w - 1), std::clamp(regionIn[1], 0, w - 1), std::clamp(regionIn[2], 0, h - 1),
            std::clamp(regionIn[3], 0, h - 1)};
  for (int32_t y = m_region.top; y <= m_region.bottom; ++y) {
    for (int32_t x = m_region.left; x <= m_region.right; ++x) {
      m_previous[0]->Row(y)[x] = previous->Row(y)[x];
      m_current[0]->Row(y)[x] = current->Row(y)[x];
    }
  }
  for (int32_t k = 1; k < m_levels; ++k) {
    // The region for level k is expressed in the coordinates of level k - 1, the picture being
    // reduced.
    LkRegion shifted = {m_region.left >> (k - 1), m_region.right >> (k - 1), m_region.top >> (k - 1), m_region.bottom >> (k - 1)};
    Reduce(*m_previous[k - 1], *m_previous[k], shifted);
    Reduce(*m_current[k - 1], *m_current[k], shifted);
  }
  return 0;
}

// Samples a pw x ph patch centred on (cx, cy) by bilinear interpolation. Where a sample's 2 x 2
// neighbourhood leaves the clamped region, it takes the nearest region pixel with no interpolation
// along that axis. The returned rectangle bounds the rows and columns that were fully
// interpolated; it is empty when none were, or when the region misses the level.
CLkPointTracker::PatchRect CLkPointTracker::ExtractPatchSubpix(const CImageBuffer& level, float* patch, int32_t pw,
                                                               int32_t ph, const LkRegion& r, float cx,
                                                               float cy) const {
  PatchRect valid;
  LkRegion c = {std::max(r.left, 0), std::min(r.right, level.width - 1), std::max(r.top, 0),
                std::min(r.bottom, level.height - 1)};
  if (c.left > c.right || c.top > c.bottom || level.pixels == nullptr) {
    std::fill(patch, patch + static_cast<size_t>(pw) * ph, 0.0f);
    return valid;
  }
  // Finds the top-left sample position. A 15-wide patch centred on x = 40.3 starts at 33.3, giving
  // column 33 with weight 0.3 on column 34.
  const float x0 = cx - static_cast<float>(pw - 1) / 2.0f;
  const float y0 = cy - static_cast<float>(ph - 1) / 2.0f;
  const float fx0 = std::floor(x0), fy0 = std::floor(y0);
  const float fx = x0 - fx0, fy = y0 - fy0;
  // Saturate far-off positions; they only select clamped columns.
  const auto ix = static_cast<int32_t>(std::clamp(fx0, -1.0e6f, 1.0e6f));
  const auto iy = static_cast<int32_t>(std::clamp(fy0, -1.0e6f, 1.0e6f));
  valid.x0 = pw;
  valid.x1 = -1;
  valid.y0 = ph;
  valid.y1 = -1;
  for (int32_t j = 0; j < ph; ++j) {
    int32_t sy = iy + j;
    bool rowInside = sy >= c.top && sy + 1 <= c.bottom;
    int32_t r0 = rowInside ? sy : std::clamp(sy, c.top, c.bottom);
    int32_t r1 = rowInside ? sy + 1 : r0;
    float wy = rowInside ? fy : 0.0f;
    if (rowInside) {
      valid.y0 = std::min(valid.y0, j);
      valid.y1 = std::max(valid.y1, j);
    }
    const uint8_t* a = level.Row(r0);
    const uint8_t* b = level.Row(r1);
    for (int32_t i = 0; i < pw; ++i) {
      int32_t sx = ix + i;
      bool columnInside = sx >= c.left && sx + 1 <= c.right;
      int32_t c0 = columnInside ? sx : std::clamp(sx, c.left, c.right);
      int32_t c1 = columnInside ? sx + 1 : c0;
      float wx = columnInside ? fx : 0.0f;
      // Columns are recorded on the first row only, because the column test does not depend on the
      // row.
      if (columnInside && j == 0) {
        valid.x0 = std::min(valid.x0, i);
        valid.x1 = std::max(valid.x1, i);
      }
      patch[j * pw + i] = (1 - wx) * (1 - wy) * a[c0] + wx * (1 - wy) * a[c1] + (1 - wx) * wy * b[c0] + wx * wy * b[c1];
    }
  }
  // An empty range in either direction is reported as the default empty rectangle.
  if (valid.x1 < 0 || valid.y1 < 0) return PatchRect{};
  return valid;
}

// Each point i starts from guesses[i] in the current image. A count of zero or less does nothing.
int32_t CLkPointTracker::TrackPoints(int32_t iterations, LkPoint* points, const LkPoint* guesses, int32_t count) {
  if (m_levels < 1 || points == nullptr || guesses == nullptr) return 0;
  for (int32_t i = 0; i < count; ++i) {
    if (points[i].state == LK_LOST) continue;
    TrackOne(iterations, points[i], guesses[i]);
  }
  return 0;
}

// Works from the coarsest level down to level 0. The guess starts scaled down to the coarsest
// level, so a level-0 guess of 100 with three levels starts at 25, and it is doubled before each
// finer level. The previous patch stays fixed within a level while the current patch is re-sampled
// at the moving guess. When every level succeeds, the loop leaves level at -1.
void CLkPointTracker::TrackOne(int32_t iterations, LkPoint& point, const LkPoint& guess) {
  const int32_t win = m_window, ext = m_extended, area = win * win;
  float gx = std::ldexp(guess.x, -(m_levels - 1));
  float gy = std::ldexp(guess.y, -(m_levels - 1));
  float quality = 0.0f;
  bool tracked = true;
  int32_t level = m_levels - 1;
  float* inner = m_inner.data();
  for (; level >= 0; --level) {
    if (level < m_levels - 1) {
      gx *= 2.0f;
      gy *= 2.0f;
    }
    const LkRegion r = {m_region.left >> level, m_region.right >> level, m_region.top >> level, m_region.bottom >> level};
    const float px = std::ldexp(point.x, -level), py = std::ldexp(point.y, -level);
    PatchRect prev = ExtractPatchSubpix(*m_previous[level], m_previousPatch.data(), ext, ext, r, px, py);
    // Derivatives over the inner window: (-1, 0, 1) across a (3, 10, 3)/32
    // smoothing along the other axis.
    const float* e = m_previousPatch.data();
    for (int32_t j = 0; j < win; ++j) {
      for (int32_t i = 0; i < win; ++i) {
        auto at = [&](int32_t dx, int32_t dy) { return e[(j + 1 + dy) * ext + (i + 1 + dx)]; };
        m_dx[j * win + i] = (3 * (at(1, -1) - at(-1, -1)) + 10 * (at(1, 0) - at(-1, 0)) + 3 * (at(1, 1) - at(-1, 1))) / 32.0f;
        m_dy[j * win + i] = (3 * (at(-1, 1) - at(-1, -1)) + 10 * (at(0, 1) - at(0, -1)) + 3 * (at(1, 1) - at(1, -1))) / 32.0f;
        inner[j * win + i] = at(0, 0);
      }
    }
    // Shifts the valid rectangle from extended-patch coordinates to inner-window coordinates,
    // since the inner window starts one sample in.
    prev = {std::max(prev.x0 - 1, 0), std::min(prev.x1 - 1, win - 1), std::max(prev.y0 - 1, 0), std::min(prev.y1 - 1, win - 1)};
    SubtractMean(inner, area);

    double gxx = 0, gxy = 0, gyy = 0;
    bool haveWholeG = false;
    PatchRect both;
    // Each iteration solves G d = b and moves the guess by d. G sums products of the previous
    // patch's derivatives, and b sums those derivatives weighted by the brightness difference.
    for (int32_t it = 0; it < iterations; ++it) {
      PatchRect cur = ExtractPatchSubpix(*m_current[level], m_currentPatch.data(), win, win, r, gx, gy);
      SubtractMean(m_currentPatch.data(), area);
      both = {std::max(prev.x0, cur.x0), std::min(prev.x1, cur.x1), std::max(prev.y0, cur.y0), std::min(prev.y1, cur.y1)};
      const bool whole = both.x0 == 0 && both.y0 == 0 && both.x1 == win - 1 && both.y1 == win - 1;
      // G depends only on the previous patch and the overlap. Once it has been summed over the
      // whole window, it is reused for every later whole-window iteration.
      const bool reuse = whole && haveWholeG;
      if (!reuse) gxx = gxy = gyy = 0;
      double bx = 0, by = 0;
      for (int32_t j = both.y0; j <= both.y1; ++j) {
        for (int32_t i = both.x0; i <= both.x1; ++i) {
          const float dx = m_dx[j * win + i], dy = m_dy[j * win + i];
          const float diff = inner[j * win + i] - m_currentPatch[j * win + i];
          if (!reuse) {
            gxx += dx * dx;
            gxy += dx * dy;
            gyy += dy * dy;
          }
          bx += diff * dx;
          by += diff * dy;
        }
      }
      if (whole) haveWholeG = true;
      const double det = gxx * gyy - gxy * gxy;
      // A near-singular G, from flat or one-directional texture, cannot fix both coordinates, so
      // the point is lost.
      if (det < 1e-6) {
        tracked = false;
        break;
      }
      const auto stepX = static_cast<float>((gyy * bx - gxy * by) / det);
      const auto stepY = static_cast<float>((gxx * by - gxy * bx) / det);
      gx += stepX;
      gy += stepY;
      // A negative coordinate means the guess has left the picture at the left or the top.
      if (gx < 0.0f || gy < 0.0f) {
        tracked = false;
        break;
      }
      // Stops once the step is shorter than about 0.028 pixels, i.e. its squared length is below
      // 0.0008.
      if (stepX * stepX + stepY * stepY < 0.0008f) break;
    }
    // Judges the final match over the last overlap. With zero iterations that overlap is empty, so
    // q and the correlation are both 0 and the point is lost.
    if (tracked) {
      double residual = 0, ab = 0, aa = 0, bb = 0;
      int32_t samples = 0;
      for (int32_t j = both.y0; j <= both.y1; ++j) {
        for (int32_t i = both.x0; i <= both.x1; ++i) {
          const float a = inner[j * win + i], b = m_currentPatch[j * win + i];
          residual += static_cast<double>(a - b) * (a - b);
          const double ta = std::trunc(a), tb = std::trunc(b);
          ab += ta * tb;
          aa += ta * ta;
          bb += tb * tb;
          ++samples;
        }
      }
      // q is the smaller eigenvalue of G divided by the residual plus one. It is large for patches
      // that are both well textured and well matched.
      const double q = (gxx + gyy - std::sqrt((gxx - gyy) * (gxx - gyy) + 4 * gxy * gxy)) / (residual + 1.0);
      // Quality is the sum of weight x value squared over the sum of weight x value, which leans
      // toward the larger value. The coarsest level takes q alone; each finer level weights its
      // own q by 0.8 and the running quality by 0.2.
      const double w = level == m_levels - 1 ? 0.0 : 0.2;
      const double denominator = w * quality + q * (1.0 - w);
      quality = denominator > 0.0 ? static_cast<float>((q * q * (1.0 - w) + w * quality * quality) / denominator) : 0.0f;
      if (quality < 1.0f) {
        // Only a weak match is checked further: the cosine similarity of the truncated mean-free
        // samples must reach 0.4. No samples, or a patch that is all zero after truncation, counts
        // as 0.
        const double c = (samples == 0 || aa == 0.0 || bb == 0.0) ? 0.0 : ab / std::sqrt(aa * bb);
        if (c < 0.4) tracked = false;
      }
    }
    if (!tracked) break;
  }
  // A lost point keeps the guess from the level where it failed, scaled back to level-0 pixels by
  // 2^level.
  if (!tracked) {
    point.state = LK_LOST;
    point.x = std::ldexp(gx, level);
    point.y = std::ldexp(gy, level);
  } else {
    point.state = LK_TRACKED;
    point.x = gx;
    point.y = gy;
  }
}
