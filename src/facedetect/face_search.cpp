/*
 * Looks for faces in a rectangle of a gray image at a series of angles five degrees apart. For
 * each angle the rectangle is turned into a padded picture with its integral, and square windows
 * of a descending ladder of sides are stepped across it in steps of a twentieth of the side. A
 * window must pass band-sum tests on the integral, then preparation and a chain of seven networks;
 * its centre, turned back, is merged into a bounded hit list, and when that list fills the whole
 * search starts again with twice the room. The hits are then pooled, checked by a per-thread
 * cascade classifier on the whole image, ranked by score sum, thinned of overlapping squares and
 * written out with eye points. CSearchStorage owns every buffer of a call and CFaceSearch its
 * running state and counters.
 */
#include "facedetect/face_search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>
#include <vector>

#include "facedetect/window_preparation.h"
#include "imaging/imaging.h"
#include "platform/platform.h"

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;
// Two detections merge only when their angles, in radians, differ by less than this.
constexpr double kMergeAngle = 25 * kDegree;
// Bytes per row of the window buffer, which holds kWindowSide such rows.
constexpr uint32_t kWindowStride = 32;
// Most sides a ladder can hold; SearchAngle's size array has this length too.
constexpr uint32_t kMaxLadder = 64;
// Capacity beyond which a restart gives up: far more hits than windows a
// bounded ROI can produce.
constexpr uint32_t kMaxCapacity = 1u << 26;

}  // namespace

// ---- Rotated picture and integral -------------------------------------------

SearchPictureShape SearchPictureFor(uint32_t roiW, uint32_t roiH, double sinA, double cosA) {
  // The picture is the turned ROI's bounding box plus one, each side then made to differ from the
  // ROI's by an even amount so the margin splits equally, and the stride is the width rounded up
  // to 16. For a 100x60 ROI at 30 degrees: w = 0.5*60 + 0.866*100 + 1 = 117.6, truncated to 117,
  // bumped to 118; h = 102.96, truncated to 102 (margin 42, already even); stride 128, offX -9,
  // offY -21.
  const double s = std::fabs(sinA), c = std::fabs(cosA);
  int64_t w = static_cast<int64_t>(s * roiH + c * roiW + 1.0);
  int64_t h = static_cast<int64_t>(c * roiH + s * roiW + 1.0);
  if ((w - roiW) % 2 != 0) ++w;
  if ((h - roiH) % 2 != 0) ++h;
  SearchPictureShape shape;
  shape.width = static_cast<uint32_t>(w);
  shape.height = static_cast<uint32_t>(h);
  shape.stride = static_cast<uint32_t>((w + 15) & ~int64_t{15});
  shape.offX = static_cast<int32_t>(-((w - roiW) / 2));
  shape.offY = static_cast<int32_t>(-((h - roiH) / 2));
  return shape;
}

namespace {

// The angles of a call: firstAngle in steps of 5 up to lastAngle, at most
// one full turn.
template <typename Visit>
void ForEachAngle(int32_t firstAngle, int32_t lastAngle, Visit visit) {
  // The last angle is clamped in 64 bits to at most kMaxAngleSpan past the first, so neither a
  // huge lastAngle nor a firstAngle near INT32_MAX overflows; with firstAngle above lastAngle
  // nothing is visited. From -30 to 30 it visits 13 angles.
  const int64_t last = std::min<int64_t>(lastAngle, int64_t{firstAngle} + kMaxAngleSpan);
  for (int64_t a = firstAngle; a <= last; a += 5) {
    const double theta = static_cast<double>(a) * kDegree;
    // A visitor returning false ends the walk, which is how a full hit list stops Run.
    if (!visit(theta, std::sin(theta), std::cos(theta))) return;
  }
}

}  // namespace

// Sizes one buffer for every angle of the call: the largest stride times height over the angles.
// It is 0 for an ROI side beyond kMaxSearchSide or for no angle, which Allocate then refuses.
uint64_t SearchPictureBytes(uint32_t roiW, uint32_t roiH, int32_t firstAngle, int32_t lastAngle) {
  if (roiW > kMaxSearchSide || roiH > kMaxSearchSide) return 0;
  uint64_t most = 0;
  ForEachAngle(firstAngle, lastAngle, [&](double, double s, double c) {
    const SearchPictureShape shape = SearchPictureFor(roiW, roiH, s, c);
    most = std::max(most, uint64_t{shape.stride} * shape.height);
    return true;
  });
  return most;
}

SearchPictureShape RotateSearchImage(uint8_t* dst, const uint8_t* roi, uint32_t roiW, uint32_t roiH,
                                     uint32_t stride, double sinA, double cosA, uint8_t fill) {
  // The shape comes from SearchPictureFor exactly as in SearchPictureBytes, so a buffer of that
  // size holds it; the turning centre passed on is the ROI's middle, the point SearchAngle turns
  // window centres back around.
  const SearchPictureShape shape = SearchPictureFor(roiW, roiH, sinA, cosA);
  // dst holds plane point (offX, offY): the plane is the ROI's coordinates.
  uint8_t* origin = dst - static_cast<ptrdiff_t>(shape.offY) * shape.stride - shape.offX;
  ResampleRotated(origin, roi, shape.stride, stride, 0, 0, roiW, roiH, shape.offX, shape.offY, shape.width,
                  shape.height, roiW * 0.5, roiH * 0.5, sinA, cosA, fill);
  return shape;
}

// Each entry is the sum of all pixels at or above its row and at or left of its column, built from
// a running row sum plus the entry above. The integral uses the picture's stride in elements, so
// it takes four bytes per picture byte. Rows 1 2 and 3 4 give 1 3 and 4 10. Sums wrap modulo 2^32,
// which CWindowSums relies on.
void BuildSearchIntegral(uint32_t* ii, const uint8_t* r, uint32_t width, uint32_t height, uint32_t stride) {
  for (uint32_t v = 0; v < height; ++v) {
    const uint8_t* row = r + static_cast<size_t>(v) * stride;
    uint32_t* out = ii + static_cast<size_t>(v) * stride;
    const uint32_t* above = v > 0 ? out - stride : nullptr;
    uint32_t run = 0;
    for (uint32_t u = 0; u < width; ++u) {
      run += row[u];
      out[u] = (above != nullptr ? above[u] : 0) + run;
    }
  }
}

// ---- Sizes and the integral test --------------------------------------------

uint32_t SearchSizes(uint32_t m, uint32_t maxSize, uint32_t minEff, uint32_t* sizes, uint32_t cap) {
  // The ladder starts at 20 and grows by 1.2, truncated, until a step reaches lim/1.2; sizes come
  // out largest first, sides at or above m are skipped, and the walk stops below minEff or at cap.
  // For m = 100 and a large maxSize: lim 95, limit 79.17, ladder 20, 24, 28, 33, 39, 46, 55, 66,
  // 79, 94, so with minEff 20 ten sizes from 94 down.
  const uint32_t lim = std::min(static_cast<uint32_t>(0.95 * m), maxSize);
  const double limit = lim * 0.8333333333333334;
  uint32_t ladder[kMaxLadder];
  uint32_t k = 0;
  ladder[0] = 20;
  while (ladder[k] < limit && k + 1 < kMaxLadder) {
    ladder[k + 1] = static_cast<uint32_t>(1.2 * ladder[k]);
    ++k;
  }
  uint32_t n = 0;
  for (uint32_t i = k + 1; i-- > 0 && n < cap;) {
    if (ladder[i] < minEff) break;
    if (ladder[i] >= m) continue;
    sizes[n++] = ladder[i];
  }
  return n;
}

namespace {

// Band edges are fractions of the side truncated toward zero: for s = 30 the eight fractions give
// 10, 15, 18, 21, 22, 9, 15 and 19.
constexpr SmallWindowBands BandsOf(uint32_t s) {
  auto at = [s](double f) { return static_cast<int32_t>(f * s); };
  return {at(0.35), at(0.5), at(0.6), at(0.7), at(0.75), at(0.33), at(0.5), at(0.66)};
}

// The bands of every side below 40, worked out once instead of for each of
// the many small windows the search tests.
constexpr auto kSmallBands = [] {
  // Built at compile time for sides 0 to 39, the only sides Pretest takes the band branch for,
  // since s/20 < 2 means s < 40.
  std::array<SmallWindowBands, 40> bands{};
  for (uint32_t s = 0; s < bands.size(); ++s) bands[s] = BandsOf(s);
  return bands;
}();

}  // namespace

// Computes the bands directly, so it agrees with the table below 40 and also serves larger sides.
SmallWindowBands SmallWindowBandsOf(uint32_t s) { return BandsOf(s); }

namespace {

// Sums over columns x + c0 .. x + c1 and rows y + r0 .. y + r1 of R. A
// window away from R's first row and column (kInside) never needs the zero
// of a column or row before 0.
template <bool kInside>
class CWindowSums {
public:
  // m_corner points at the integral entry of (x, y); At(c, r) reads the entry c columns right and
  // r rows down from it, so each sum includes both of its bounds.
  CWindowSums(const uint32_t* ii, uint32_t stride, uint32_t x, uint32_t y)
      : m_corner(ii + static_cast<ptrdiff_t>(y) * stride + x), m_stride(stride), m_x(x), m_y(y) {}
  int64_t operator()(int64_t c0, int64_t c1, int64_t r0, int64_t r1) const {
    // Corner sums wrap alike, so the difference is exact below 2^32.
    const uint32_t s = At(c1, r1) - At(c0 - 1, r1) - At(c1, r0 - 1) + At(c0 - 1, r0 - 1);
    return s;
  }

private:
  uint32_t At(int64_t c, int64_t r) const {
    // Without kInside a window at column or row 0 asks for column or row -1 (c0 - 1 with c0 = 0);
    // that stands for the empty sum and reads as 0 instead of memory before the array.
    if (!kInside && (m_x + c < 0 || m_y + r < 0)) return 0;
    return m_corner[r * m_stride + c];
  }
  const uint32_t* m_corner;
  int64_t m_stride, m_x, m_y;
};

template <bool kInside>
bool Pretest(const uint32_t* ii, uint32_t stride, uint32_t x, uint32_t y, uint32_t s) {
  const CWindowSums<kInside> sum(ii, stride, x, y);
  // q is the window's step and scale: s = 46 gives q = 2 and a test over the top-left 40x40.
  const int64_t q = s / 20;
  if (q >= 2) {
    // Only the top-left 20q x 20q is looked at; the last test is linear in q.
    const int64_t q2 = q * q;
    // Each strip is 6q columns by 5q rows, 30q² pixels, so 200q² asks for an average difference of
    // about 6.7 gray levels per pixel between the two strips.
    if (sum(q, 7 * q - 1, 10 * q, 15 * q - 1) - sum(q, 7 * q - 1, 15 * q, 20 * q - 1) <= 200 * q2) return false;
    if (sum(13 * q, 19 * q - 1, 10 * q, 15 * q - 1) - sum(13 * q, 19 * q - 1, 15 * q, 20 * q - 1) <= 200 * q2)
      return false;
    if (4 * sum(7 * q, 13 * q - 1, 15 * q, 20 * q - 1) - sum(q, 19 * q - 1, 15 * q, 20 * q - 1) <= 1000 * q2)
      return false;
    return sum(1, 20 * q - 2, 7 * q, 13 * q - 1) - sum(1, 20 * q - 2, q, 7 * q - 1) > 1000 * q;
  }
  // Here s is below 40, so the table answers.
  const SmallWindowBands b = s < kSmallBands.size() ? kSmallBands[s] : BandsOf(s);
  const int64_t n = s, n2 = n * n;
  // For n = 30 the first two tests need a difference above 900 and the last two above 2700.
  if (sum(0, b.c50, b.r50 + 1, b.r75) - sum(0, b.c50, b.r75 + 1, n - 1) <= n2) return false;
  if (sum(b.c50 + 1, n - 1, b.r50 + 1, b.r75) - sum(b.c50 + 1, n - 1, b.r75 + 1, n - 1) <= n2) return false;
  // The eye band's middle third (the bridge of the nose) must be brighter
  // than the band, as in the large windows' test. With the opposite sign
  // (middle darker) 3,985 of 4,020 windows within 0.1 sides of held-out
  // faces failed here, so no face below 40 pixels was ever tested at its size.
  if (3 * sum(b.c33 + 1, b.c66, b.r60 + 1, n - 1) - sum(0, n - 1, b.r60 + 1, n - 1) <= 3 * n2) return false;
  return sum(1, n - 2, b.r35 + 1, b.r70) - sum(1, n - 2, 1, b.r35) > 3 * n2;
}

}  // namespace

// Only windows touching row or column 0 need the checked reads; every other window takes the
// unchecked variant.
bool SearchPretest(const uint32_t* ii, uint32_t stride, uint32_t x, uint32_t y, uint32_t s) {
  return x > 0 && y > 0 ? Pretest<true>(ii, stride, x, y, s) : Pretest<false>(ii, stride, x, y, s);
}

// ---- Hits ---------------------------------------------------------------------

bool MergeDetection(FaceHit* hits, uint32_t* count, uint32_t capacity, int32_t x, int32_t y, uint32_t side,
                    double theta, float score) {
  // The new detection joins the first hit whose centre lies strictly within a quarter of that
  // hit's side on both axes, whose side differs from the new side by less than half the new side,
  // and whose angle is within kMergeAngle; side, angle and centre become running means over the
  // count.
  for (uint32_t i = 0; i < *count; ++i) {
    FaceHit& h = hits[i];
    // d truncates: a hit of side 20 gives d = 5, so centres up to 4 away merge.
    const int32_t d = static_cast<int32_t>(0.25f * h.side);
    if (!(h.x - d < x && x < h.x + d && h.y - d < y && y < h.y + d)) continue;
    if (!(std::fabs(static_cast<double>(h.side) - side) < side / 2)) continue;
    if (!(std::fabs(static_cast<double>(h.angle) - theta) < kMergeAngle)) continue;
    const int64_t n = h.count;
    h.count = static_cast<uint32_t>(n + 1);
    h.side = static_cast<float>((n * static_cast<double>(h.side) + side) / (n + 1));
    h.angle = static_cast<float>((n * static_cast<double>(h.angle) + theta) / (n + 1));
    // A quarter of the new count rounds, not a half.
    h.x = static_cast<int16_t>((n * h.x + x + (n + 1) / 4) / (n + 1));
    h.y = static_cast<int16_t>((n * h.y + y + (n + 1) / 4) / (n + 1));
    h.scoreSum += score;
    return true;
  }
  // A detection that merges nowhere is appended with count 1; the false return once the list
  // reaches capacity stops the search before any write past the end, and the appended hit stays
  // counted.
  hits[(*count)++] = {static_cast<float>(side), static_cast<float>(theta), score, 1, static_cast<int16_t>(x),
                      static_cast<int16_t>(y)};
  return *count < capacity;
}

// For every pair of live hits with angles within 0.15 radians, sides in a ratio below 1.5 and
// centres closer than half the smaller side on both axes, the one with the smaller score sum hands
// its count and sum to the other and drops to count 0. Pairs go in index order, so a hit that has
// absorbed others can absorb more; with sums 3.0 and 2.0 the 2.0 hit gives.
void PoolHits(FaceHit* hits, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    FaceHit& a = hits[i];
    for (uint32_t j = 0; j < count && a.count > 0; ++j) {
      FaceHit& b = hits[j];
      if (j == i || b.count == 0) continue;
      const double small = std::min(a.side, b.side), large = std::max(a.side, b.side);
      if (!(std::fabs(static_cast<double>(a.angle) - b.angle) < 0.15)) continue;
      if (!(large / small < 1.5)) continue;
      if (!(std::abs(b.x - a.x) < 0.5 * small && std::abs(b.y - a.y) < 0.5 * small)) continue;
      // The smaller score sum gives itself away; on equal sums i keeps.
      FaceHit& giver = b.scoreSum > a.scoreSum ? a : b;
      FaceHit& taker = &giver == &a ? b : a;
      taker.count += giver.count;
      taker.scoreSum += giver.scoreSum;
      giver.count = 0;
      giver.scoreSum = 0.0f;
    }
  }
}

// The square of radius r around the centre, clipped to the image; side and height are x1 - x0 and
// y1 - y0, the distance between the inclusive corners. Centre (10, 50), r 20, image 100 by 100: x
// from 0 to 30 gives 30, y from 30 to 70 gives 40.
ConfirmationSquare ConfirmationSquareOf(int64_t cx, int64_t cy, int64_t r, uint32_t width, uint32_t height) {
  const int64_t x0 = std::max<int64_t>(0, cx - r), y0 = std::max<int64_t>(0, cy - r);
  const int64_t x1 = std::min<int64_t>(cx + r, int64_t{width} - 1);
  const int64_t y1 = std::min<int64_t>(cy + r, int64_t{height} - 1);
  auto narrow = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  return {narrow(x0), narrow(y0), narrow(x1 - x0), narrow(y1 - y0)};
}

// A side of 30 gives radii 30, 36 and 24, tried in that order.
void ConfirmationRadii(float side, int64_t radii[3]) {
  const double s = side;
  radii[0] = static_cast<int64_t>(s);
  radii[1] = static_cast<int64_t>(1.2 * s);
  radii[2] = static_cast<int64_t>(0.8 * s);
}

// Centres move from ROI to image coordinates; a hit is kept at the first radius whose square the
// classifier accepts, otherwise zeroed like a pooled-away hit. The classifier must already hold
// the whole image, which SearchFaces sets just before.
void ConfirmHits(cv::CCascadeClassifier* cascade, FaceHit* hits, uint32_t count, uint32_t roiX, uint32_t roiY,
                 uint32_t width, uint32_t height) {
  for (uint32_t i = 0; i < count; ++i) {
    FaceHit& h = hits[i];
    if (h.count == 0) continue;
    const int64_t cx = int64_t{roiX} + h.x, cy = int64_t{roiY} + h.y;
    int64_t radii[3];
    ConfirmationRadii(h.side, radii);
    bool kept = false;
    for (int64_t r : radii) {
      const ConfirmationSquare q = ConfirmationSquareOf(cx, cy, r, width, height);
      if (cv::CascadeTestWindow(cascade, q.x, q.y, q.side, q.height)) {
        kept = true;
        break;
      }
    }
    if (!kept) {
      h.count = 0;
      h.scoreSum = 0.0f;
    }
  }
}

bool CompareHitScores(const FaceHit* a, const FaceHit* b) { return a->scoreSum > b->scoreSum; }

// With a greater-than comparison the heap sort leaves the pointers in descending score sum; equal
// sums come out in no fixed order.
void SortHitsByScore(FaceHit** hits, uint32_t count) {
  std::make_heap(hits, hits + count, CompareHitScores);
  std::sort_heap(hits, hits + count, CompareHitScores);
}

// Keeps the ranked prefix of hits with a count above 0 and a scoreSum at least count times thr,
// stopping at the first that fails. With thr 0.3, count 3 and sum 1.2 passes since 1.2 is not
// below 0.9.
uint32_t RankHits(FaceHit* hits, uint32_t count, FaceHit** ranked, double thr) {
  for (uint32_t i = 0; i < count; ++i) ranked[i] = &hits[i];
  SortHitsByScore(ranked, count);
  uint32_t n = 0;
  while (n < count && ranked[n]->count > 0 && !(ranked[n]->scoreSum < ranked[n]->count * thr)) ++n;
  return n;
}

namespace {

struct Point {
  double x, y;
};

// A hit's square turned by its angle: the four turned corners in order and
// the slots A, B, C, D they take by their side of the centre.
struct TurnedSquare {
  Point corners[4];
  Point a, b, c, d;
};

// The square's corners are turned about the centre by the hit's angle with the sine negated, and
// each turned corner fills the slot given by where it lies against the centre; at angle 0 the four
// corners land in A, B, C and D in their own order.
TurnedSquare BuildSquare(const FaceHit& h) {
  const float half = 0.5f * h.side;
  const double x = h.x, y = h.y;
  const double sn = -std::sin(static_cast<double>(h.angle)), cs = std::cos(static_cast<double>(h.angle));
  const Point plain[4] = {{x - half, y - half}, {x - half, y + half}, {x + half, y + half}, {x + half, y - half}};
  TurnedSquare q;
  // A slot no turned corner reaches (a corner on the centre's row or
  // column) keeps the unturned corner of its own.
  q.a = plain[0];
  q.b = plain[1];
  q.c = plain[2];
  q.d = plain[3];
  for (int k = 0; k < 4; ++k) {
    Point& p = q.corners[k];
    RotatePointD(&p.x, &p.y, plain[k].x, plain[k].y, x, y, sn, cs);
    if (p.x <= x && p.y < y) {
      q.a = p;
    } else if (p.x < x && p.y >= y) {
      q.b = p;
    } else if (p.x >= x && p.y > y) {
      q.c = p;
    } else {
      q.d = p;
    }
  }
  return q;
}

// A strict test, so a point on an edge counts as outside, using only slots A, B and D. When AB is
// vertical the square is treated as axis-aligned; otherwise m is AB's slope and k the
// perpendicular one, the four edge lines are held as intercepts, and the point must lie between AD
// and BC in y and between AB and DC in x.
bool Inside(const TurnedSquare& q, const Point& p) {
  const Point &a = q.a, &b = q.b, &d = q.d;
  auto axisAligned = [&] { return a.y < p.y && p.y < b.y && a.x < p.x && p.x < d.x; };
  if (a.x == b.x) return axisAligned();
  const double m = (a.y - b.y) / (a.x - b.x);
  const double k = -1.0 / m;
  if (k == 0.0) return axisAligned();
  const double bAB = a.y - m * a.x, bDC = d.y - m * d.x, bAD = a.y - k * a.x, bBC = b.y - k * b.x;
  return bAD + k * p.x < p.y && p.y < bBC + k * p.x && (p.y - bAB) * (1.0 / m) < p.x && p.x < (p.y - bDC) * (1.0 / m);
}

}  // namespace

// Walks the ranked list from the best, comparing every later hit j with hit i. When all four slots
// of i's square lie inside j's square, i takes over j's values, j is dropped and the walk starts
// again from the top; otherwise j is dropped when its centre or a corner lies inside i's square or
// any slot of i lies inside j's. Survivors keep their order; the return is their count.
uint32_t RemoveOverlappingHits(FaceHit** ranked, uint32_t count) {
  uint32_t n = count;
  if (n <= 1) return n;
  auto remove = [&](uint32_t j) {
    std::memmove(ranked + j, ranked + j + 1, (n - j - 1) * sizeof(FaceHit*));
    --n;
  };
  uint32_t i = 0;
  // Every restart removes a hit, so the passes are bounded by the count.
  while (i < n) {
    const TurnedSquare si = BuildSquare(*ranked[i]);
    bool restart = false;
    uint32_t j = i + 1;
    while (j < n) {
      const FaceHit& hj = *ranked[j];
      const TurnedSquare sj = BuildSquare(hj);
      uint32_t inside = Inside(si, {static_cast<double>(hj.x), static_cast<double>(hj.y)}) ? 1 : 0;
      for (const Point& p : sj.corners) inside += Inside(si, p) ? 1 : 0;
      const bool ai = Inside(sj, si.a), bi = Inside(sj, si.b), ci = Inside(sj, si.c), di = Inside(sj, si.d);
      if (ai && bi && ci && di) {
        *ranked[i] = hj;
        remove(j);
        // With fewer than two left there is nothing more to compare.
        restart = n >= 2;
        if (!restart) return n;
        break;
      }
      if (inside != 0 || ai || bi || ci || di) {
        remove(j);
      } else {
        ++j;
      }
    }
    i = restart ? 0 : i + 1;
  }
  return n;
}

// Writes at most min(count, maxOut) candidates, stopping at the first whose mean score is below
// thr, and returns how many were written. Eye points lie 0.6 half-sides left and right of the
// centre and half a half-side down, turned about the centre, then moved into image coordinates.
// Side 40, angle 0, centre (50, 60), ROI at the origin: eyes at (38, 70) and (62, 70). The angle
// goes out in degrees.
uint32_t WriteCandidates(FaceCandidate* out, uint32_t maxOut, FaceHit* const* ranked, uint32_t count, double thr,
                         uint32_t roiX, uint32_t roiY) {
  const uint32_t n = std::min(count, maxOut);
  for (uint32_t k = 0; k < n; ++k) {
    const FaceHit& h = *ranked[k];
    const float mean = h.count > 0 ? h.scoreSum / static_cast<float>(h.count) : 0.0f;
    if (mean < thr) return k;
    const float half = 0.5f * h.side;
    const double x = h.x, y = h.y;
    const double sn = -std::sin(static_cast<double>(h.angle)), cs = std::cos(static_cast<double>(h.angle));
    FaceCandidate& c = out[k];
    c.score = mean;
    c.centerX = roiX + x;
    c.centerY = roiY + y;
    c.side = h.side;
    RotatePointD(&c.firstEyeX, &c.firstEyeY, x - 0.6 * half, y + 0.5 * half, x, y, sn, cs);
    RotatePointD(&c.secondEyeX, &c.secondEyeY, x + 0.6 * half, y + 0.5 * half, x, y, sn, cs);
    c.firstEyeX += roiX;
    c.firstEyeY += roiY;
    c.secondEyeX += roiX;
    c.secondEyeY += roiY;
    c.angle = h.angle / kDegree;
  }
  return n;
}

// ---- The search -----------------------------------------------------------------

namespace {

// The cascade, built once per thread and model. Building it parses the
// model and generates the 2610 features, which writes about a megabyte of
// fresh memory: on a small frame that costs as much as the whole search.
// A thread keeps the classifier of the last model it searched with
// (compared byte for byte) and only gives it each call's picture, so what
// it confirms is the same.
class CThreadCascade {
public:
  CThreadCascade() = default;
  CThreadCascade(const CThreadCascade&) = delete;
  CThreadCascade& operator=(const CThreadCascade&) = delete;
  // Null when memory runs out.
  cv::CCascadeClassifier* For(const uint8_t* model, uint32_t bytes) {
    // A cached classifier is reused only for a non-null model with the same bytes; a null model
    // never matches, so it is rebuilt on each call.
    const bool same = m_cascade != nullptr && model != nullptr && m_model.size() == bytes &&
                      (bytes == 0 || std::memcmp(m_model.data(), model, bytes) == 0);
    if (same) return m_cascade.get();
    // The old pair is dropped before copying, so a failed copy or build leaves nothing a later
    // call could match.
    m_cascade.reset();
    m_model.clear();
    try {
      if (model != nullptr) m_model.assign(model, model + bytes);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    m_cascade = cv::CreateCascadeClassifier(model, bytes);
    return m_cascade.get();
  }

private:
  std::vector<uint8_t> m_model;
  std::unique_ptr<cv::CCascadeClassifier> m_cascade;
};

// One cache per thread, so threads never share a classifier; it lives until its thread ends.
thread_local CThreadCascade tCascade;

// Everything a call allocates, freed on every way out (the cascade is the
// thread's).
class CSearchStorage {
public:
  ~CSearchStorage() {
    FreeHitLists();
    AlignedFree64(&m_rotated);
    AlignedFree64(&m_integral);
    AlignedFree64(&m_window);
    FreeNetBuffers(&buffers);
    FreeWindowWorkspace(&workspace);
  }
  bool Allocate(uint64_t pictureBytes) {
    // The integral takes four bytes per picture byte at the same stride, so that size must fit 32
    // bits. Whatever was allocated before a failure is freed by the destructor.
    if (pictureBytes == 0 || pictureBytes * 4 > UINT32_MAX) return false;
    m_rotated = AlignedAlloc64(static_cast<uint32_t>(pictureBytes));
    m_integral = AlignedAlloc64(static_cast<uint32_t>(pictureBytes * 4));
    m_window = AlignedAllocZeroed64(kWindowSide * kWindowStride);
    return m_rotated != nullptr && m_integral != nullptr && m_window != nullptr &&
           InitWindowWorkspace(&workspace, FaceMask, kWindowSide, kWindowSide, kEqualizeCount, kReducedSide,
                               kReducedSide) != 0 &&
           InitNetBuffers(&buffers, kDetectorBufferShapes) != 0;
  }
  bool AllocateHitLists(uint32_t capacity) {
    // The previous lists go first, so a restart holds only the new ones.
    FreeHitLists();
    m_capacity = capacity;
    m_hits = AlignedAlloc64(capacity * static_cast<uint32_t>(sizeof(FaceHit)));
    m_ranked = AlignedAlloc64(capacity * static_cast<uint32_t>(sizeof(FaceHit*)));
    return m_hits != nullptr && m_ranked != nullptr;
  }
  void FreeHitLists() {
    AlignedFree64(&m_hits);
    AlignedFree64(&m_ranked);
  }
  uint8_t* Rotated() const { return static_cast<uint8_t*>(m_rotated); }
  uint32_t* Integral() const { return static_cast<uint32_t*>(m_integral); }
  uint8_t* Window() const { return static_cast<uint8_t*>(m_window); }
  FaceHit* Hits() const { return static_cast<FaceHit*>(m_hits); }
  FaceHit** Ranked() const { return static_cast<FaceHit**>(m_ranked); }
  uint32_t Capacity() const { return m_capacity; }

  cv::CCascadeClassifier* cascade = nullptr;  // the thread's, not freed here
  WindowWorkspace workspace;
  NetBuffers buffers;

private:
  void* m_rotated = nullptr;
  void* m_integral = nullptr;
  void* m_window = nullptr;
  void* m_hits = nullptr;
  void* m_ranked = nullptr;
  uint32_t m_capacity = 0;
};

class CFaceSearch {
public:
  // Sse and Sse2 builds use the four-lane evaluator; only the Fpu build uses the Fpu plane-start
  // order.
  CFaceSearch(const DetectorModel& model, DetectorBuild build, const FaceSearchRequest& request,
              CSearchStorage& storage, FaceSearchStats& stats)
      : m_model(model), m_request(request), m_storage(storage), m_stats(stats),
        m_fourLane(build == DetectorBuild::Sse || build == DetectorBuild::Sse2),
        m_order(build == DetectorBuild::Fpu ? PlaneStartOrder::Fpu : PlaneStartOrder::Simd) {
    const double threshold = request.threshold >= 0.1 ? request.threshold : 0.1;  // NaN too
    // The double copy serves ranking and writing, the float copy the main network's comparison.
    m_thr = threshold;
    m_thrF = static_cast<float>(threshold);
    // No ladder size is below 20, so a smaller minSize changes nothing.
    m_minEff = std::max<uint32_t>(20, request.minSize);
  }
  double Threshold() const { return m_thr; }
  uint32_t HitCount() const { return m_hitCount; }

  // Runs the angles; false when the hit list filled up.
  bool Run() {
    // Reset so each restart begins with an empty list.
    m_hitCount = 0;
    const uint8_t* roi = m_request.gray + static_cast<size_t>(m_request.roiY) * m_request.stride + m_request.roiX;
    bool complete = true;
    ForEachAngle(m_request.firstAngle, m_request.lastAngle, [&](double theta, double sn, double cs) {
      const SearchPictureShape shape = RotateSearchImage(m_storage.Rotated(), roi, m_request.roiW, m_request.roiH,
                                                         m_request.stride, sn, cs, 255);
      const uint32_t m = std::min(shape.width, shape.height);
      if (m == 0) return true;
      BuildSearchIntegral(m_storage.Integral(), m_storage.Rotated(), shape.width, shape.height, shape.stride);
      // A full list ends the angle walk at once, and Run then returns false.
      complete = SearchAngle(shape, theta, sn, cs);
      return complete;
    });
    return complete;
  }

private:
  // A window of side s steps by s/20 pixels both ways (s = 46 steps by 2) and must end before the
  // last row and column. A passing window's centre, turned back about the ROI's middle by the
  // opposite angle, is dropped if it lands outside the ROI, in the fill margin; otherwise it is
  // merged.
  bool SearchAngle(const SearchPictureShape& shape, double theta, double sn, double cs) {
    uint32_t sizes[kMaxLadder];
    const uint32_t count = SearchSizes(std::min(shape.width, shape.height), m_request.maxSize, m_minEff, sizes,
                                       kMaxLadder);
    const double cx = m_request.roiW * 0.5, cy = m_request.roiH * 0.5;
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t s = sizes[k], q = s / 20;
      for (uint32_t y = 0; y + s < shape.height; y += q) {
        for (uint32_t x = 0; x + s < shape.width; x += q) {
          ++m_stats.windows;
          if (!SearchPretest(m_storage.Integral(), shape.stride, x, y, s)) continue;
          ++m_stats.pretestPassed;
          float score;
          if (!EvaluateWindow(shape, x, y, s, &score)) continue;
          int32_t X, Y;
          RotatePoint(&X, &Y, static_cast<int32_t>(x + s / 2) + shape.offX, static_cast<int32_t>(y + s / 2) + shape.offY,
                      cx, cy, -sn, cs);
          if (X < 0 || Y < 0 || X >= static_cast<int32_t>(m_request.roiW) || Y >= static_cast<int32_t>(m_request.roiH))
            continue;
          ++m_stats.detections;
          if (!MergeDetection(m_storage.Hits(), &m_hitCount, m_storage.Capacity(), X, Y, s, theta, score))
            return false;
        }
      }
    }
    return true;
  }

  // A strict pass needs the score above atLeast, otherwise equal suffices; each pass is counted
  // for its network.
  bool Passes(FaceNetKind kind, const NetBufferGroup& group, double atLeast, bool strict, double* score) {
    *score = EvaluateFaceNet(m_model.Net(kind), group, m_fourLane);
    const bool pass = strict ? *score > atLeast : *score >= atLeast;
    if (pass) ++m_stats.netPassed[static_cast<uint32_t>(kind)];
    return pass;
  }

  // The window through preparation and the chain; the main network's score.
  bool EvaluateWindow(const SearchPictureShape& shape, uint32_t x, uint32_t y, uint32_t s, float* mainScore) {
    // Order matters: the coarse network runs on inputs from preparation, and only then is the full
    // input written, from which ExtractSubWindow cuts eye (8x8 at offsets (0, 12) and (12, 12))
    // and band (20x8 at offsets (0, 0) and (0, 12)) inputs. Eye and band buffers are reused, so
    // each network runs before the next extraction overwrites its input.
    NetBuffers& nb = m_storage.buffers;
    uint8_t* window = m_storage.Window();
    ResizeBilinearRoi(window, m_storage.Rotated(), kWindowSide, kWindowSide, kWindowStride, shape.width,
                      shape.height, shape.stride, x, y, s, s, nb.xTable, nb.yTable);
    uint32_t sum;
    int32_t dx, dy;
    FitLightingPlane(&sum, &dx, &dy, window, kWindowSide, kWindowSide, kWindowStride);
    double pos, neg;
    if (!PrepareWindow(&m_storage.workspace, &nb, window, kWindowSide, kWindowSide, kWindowStride, 0, 0,
                       static_cast<int32_t>(sum), dx, dy, &pos, &neg, m_order, PrepareParts::AllButFullInput))
      return false;
    ++m_stats.prepared;
    const double low = 0.3f;  // the single-precision 0.3
    const float* full = nb.main.input;
    const uint32_t fullStride = kWindowSide * sizeof(float);
    // The factors 64 and 160 are the eye and band input counts of kDetectorBufferShapes.
    const float eyePos = static_cast<float>(64 * pos), eyeNeg = static_cast<float>(64 * neg);
    const float bandPos = static_cast<float>(160 * pos), bandNeg = static_cast<float>(160 * neg);
    double score;
    if (!Passes(FaceNetKind::Coarse, nb.coarse, low, false, &score)) return false;
    WriteFullInput(&m_storage.workspace, &nb);
    ExtractSubWindow(nb.eye.input, full, kWindowSide, kWindowSide, fullStride, 0, 12, 8, 8, eyePos, eyeNeg);
    if (!Passes(FaceNetKind::EyeLeft, nb.eye, low, false, &score)) return false;
    ExtractSubWindow(nb.eye.input, full, kWindowSide, kWindowSide, fullStride, 12, 12, 8, 8, eyePos, eyeNeg);
    if (!Passes(FaceNetKind::EyeRight, nb.eye, low, false, &score)) return false;
    ExtractSubWindow(nb.band.input, full, kWindowSide, kWindowSide, fullStride, 0, 0, 20, 8, bandPos, bandNeg);
    if (!Passes(FaceNetKind::MouthBand, nb.band, low, false, &score)) return false;
    ExtractSubWindow(nb.band.input, full, kWindowSide, kWindowSide, fullStride, 0, 12, 20, 8, bandPos, bandNeg);
    if (!Passes(FaceNetKind::EyeBand, nb.band, low, false, &score)) return false;
    if (!Passes(FaceNetKind::Bands, nb.bands, low, true, &score)) return false;
    // The main network alone is held to the request's threshold, strictly and in single precision.
    if (!Passes(FaceNetKind::Main, nb.main, m_thrF, true, &score)) return false;
    *mainScore = static_cast<float>(score);
    return true;
  }

  const DetectorModel& m_model;
  const FaceSearchRequest& m_request;
  CSearchStorage& m_storage;
  FaceSearchStats& m_stats;
  const bool m_fourLane;
  const PlaneStartOrder m_order;
  double m_thr = 0.1;
  float m_thrF = 0.1f;
  uint32_t m_minEff = 20;
  uint32_t m_hitCount = 0;
};

// The 64-bit sums keep roiX + roiW and roiY + roiH from wrapping.
bool RequestInBounds(const FaceSearchRequest& r) {
  if (r.gray == nullptr || r.width == 0 || r.height == 0 || r.width > r.stride) return false;
  if (r.roiW > kMaxSearchSide || r.roiH > kMaxSearchSide) return false;
  return uint64_t{r.roiX} + r.roiW <= r.width && uint64_t{r.roiY} + r.roiH <= r.height;
}

// Every network is checked against its kind's layout before any window is evaluated.
bool NetsUsable(const DetectorModel& model) {
  for (uint32_t k = 0; k < kFaceNetCount; ++k)
    if (!CheckFaceNet(model.nets[k], static_cast<FaceNetKind>(k))) return false;
  return true;
}

}  // namespace

uint32_t SearchFaces(const DetectorModel& model, DetectorBuild build, const FaceSearchRequest& request,
                     FaceCandidate* out, uint32_t maxOut, const FaceSearchOptions& options) {
  FaceSearchStats ownStats;
  FaceSearchStats& stats = options.stats != nullptr ? *options.stats : ownStats;
  // Stats are reset on entry, so even an early 0 leaves fresh counts.
  stats = FaceSearchStats();
  stats.build = build;
  // An ROI smaller than the window on either side has nothing to search.
  if (request.roiW < kWindowSide || request.roiH < kWindowSide) return 0;
  if (!RequestInBounds(request) || !NetsUsable(model)) return 0;
  CSearchStorage storage;
  try {
    storage.cascade = tCascade.For(model.cascadeModel, model.cascadeModelBytes);
    if (storage.cascade == nullptr || out == nullptr || maxOut == 0 || !storage.cascade->ModelUsable()) return 0;
    // Without an option the list starts at five slots per requested candidate, at least 200.
    uint64_t capacity = options.initialCapacity != 0 ? options.initialCapacity
                                                     : std::max<uint64_t>(200, 5 * uint64_t{maxOut});
    if (capacity < 2 || capacity > kMaxCapacity) return 0;
    if (request.firstAngle > request.lastAngle) return 0;  // no angle to search
    if (!storage.Allocate(SearchPictureBytes(request.roiW, request.roiH, request.firstAngle, request.lastAngle)))
      return 0;
    CFaceSearch search(model, build, request, storage, stats);
    for (;;) {
      if (!storage.AllocateHitLists(static_cast<uint32_t>(capacity))) return 0;
      stats.capacity = static_cast<uint32_t>(capacity);
      if (search.Run()) break;
      // The list filled up: search again from the first angle with twice
      // the room; the result is that of a call that started with it.
      capacity *= 2;
      if (capacity > kMaxCapacity) return 0;
      // The restart count survives the reset of the other counters.
      const uint32_t restarts = stats.restarts + 1;
      stats = FaceSearchStats();
      stats.build = build;
      stats.restarts = restarts;
    }
    FaceHit* hits = storage.Hits();
    const uint32_t count = search.HitCount();
    stats.hits = count;
    PoolHits(hits, count);
    // The copy holds the live hits after pooling and before cascade confirmation.
    if (options.pooledHits != nullptr) {
      options.pooledHits->clear();
      for (uint32_t i = 0; i < count; ++i)
        if (hits[i].count > 0) options.pooledHits->push_back(hits[i]);
    }
    // The classifier must hold the whole image before ConfirmHits tests squares in image
    // coordinates.
    cv::CascadeSetGrayImage(storage.cascade, request.width, request.height, request.stride, request.gray);
    ConfirmHits(storage.cascade, hits, count, request.roiX, request.roiY, request.width, request.height);
    for (uint32_t i = 0; i < count; ++i) stats.confirmed += hits[i].count > 0 ? 1 : 0;
    // Ranking and writing both use the threshold floored at 0.1.
    uint32_t n = RankHits(hits, count, storage.Ranked(), search.Threshold());
    n = RemoveOverlappingHits(storage.Ranked(), n);
    return WriteCandidates(out, maxOut, storage.Ranked(), n, search.Threshold(), request.roiX, request.roiY);
  } catch (const cv::Error&) {
    // Only a broken model can index outside the cascade's arrays.
    return 0;
  }
}
