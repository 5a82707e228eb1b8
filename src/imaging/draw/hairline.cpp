/*
 * Draws one-pixel anti-aliased lines into 24-bit and 8-bit row arrays. Each public entry checks
 * rows and turns a period below 1 into 0. Walk then clips the segment with ClipLine and steps
 * along the major axis, keeping a signed error. It hands each pixel and weight to a painter
 * closure from RgbPainter or GrayPainter. ClipLine finds its border crossings in integer
 * arithmetic through Intercept, so clipped ends stay on the original line up to truncation.
 */
#include "imaging/draw/hairline.h"

#include <cmath>
#include <cstdlib>

namespace {

// Each clip moves one end onto a border; four do it for any segment, the
// rest is a guard against a walk that does not settle.
constexpr int kMaxClipSteps = 16;

// 1 above the range, -1 below, 0 inside.
int Outcode(int64_t v, int64_t lo, int64_t hi) { return v > hi ? 1 : (v < lo ? -1 : 0); }

// a + (b - a) (bound - c) / (d - c), exact and truncating toward zero; the
// products of 32-bit differences need more than 64 bits.
int64_t Intercept(int64_t a, int64_t b, int64_t bound, int64_t c, int64_t d) {
  // d - c is never zero here, because ClipLine calls this only when one end is outside on that
  // axis and the other is not outside on the same side.
  const __int128 product = static_cast<__int128>(b - a) * (bound - c);
  return a + static_cast<int64_t>(product / (d - c));
}

// Walks a clipped segment. paint(x, y, weight) lays the colour on the
// pixel with weight (0 to 255) against 255 - weight of the pixel, over 256.
// period 0 draws solid.
template <class Paint>
void Walk(int32_t width, int32_t height, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t alpha,
          int32_t period, bool drawLast, Paint paint) {
  if (width <= 0 || height <= 0) return;
  // Clipping to the image first keeps every main-axis pixel inside, so only the neighbour needs a
  // bounds check.
  if (!ClipLine(&x1, &y1, &x2, &y2, 0, width - 1, 0, height - 1)) return;
  alpha = alpha < 0 ? 0 : (alpha > 255 ? 255 : alpha);
  const int32_t adx = std::abs(x2 - x1), ady = std::abs(y2 - y1);
  const int32_t sx = x2 > x1 ? 1 : -1, sy = y2 > y1 ? 1 : -1;
  // The start pixel is painted at full alpha and outside the dash test.
  paint(x1, y1, alpha);
  const bool xMajor = adx >= ady;
  const int32_t major = xMajor ? adx : ady, minor = xMajor ? ady : adx;
  const int32_t su = xMajor ? sx : sy, sv = xMajor ? sy : sx, across = xMajor ? height : width;
  int32_t u = xMajor ? x1 : y1, v = xMajor ? y1 : x1;
  // err is the ideal line's signed offset from v in units of 1/major. With major 4 and minor 1 the
  // steps give err 1, 2, then 3, which moves v over and leaves -1, then 0. The weights are
  // alpha/4, alpha/2, alpha/4 and 0, with the neighbour on the side of the offset.
  int64_t err = 0;
  // Starting at 1 stops the loop one step short, so the end point stays unpainted.
  for (int32_t i = drawLast ? 0 : 1; i < major; ++i) {
    u += su;
    err += minor;
    int32_t neighbour;
    if (err <= 0) {
      neighbour = v - sv;
    } else if (err >= major) {
      v += sv;
      err -= major;
      neighbour = v + sv;
    } else if (2 * err > major) {
      v += sv;
      err -= major;
      neighbour = v - sv;
    } else {
      neighbour = v + sv;
    }
    // The neighbour gets the fraction |err|/major of alpha, rounded, and the main pixel the rest,
    // so the pair sums to alpha.
    const int32_t w = static_cast<int32_t>(std::fabs(static_cast<double>(err) / major) * alpha + 0.5);
    const bool neighbourInside = neighbour >= 0 && neighbour < across;
    // With period 6, steps 3, 4 and 5 of each six are painted.
    if (period > 0 && !(i % period >= period / 2 && neighbourInside)) continue;
    if (xMajor) {
      paint(u, v, alpha - w);
      if (neighbourInside) paint(u, neighbour, w);
    } else {
      paint(v, u, alpha - w);
      if (neighbourInside) paint(neighbour, u, w);
    }
  }
}

auto RgbPainter(uint8_t** rows, CColor24 colour) {
  return [rows, colour](int32_t x, int32_t y, int32_t weight) {
    uint8_t* p = rows[y] + 3 * x;
    const CColor24 mixed = colour.Mix(CColor24(p[0], p[1], p[2]), weight, 255 - weight, 256);
    p[0] = mixed.b;
    p[1] = mixed.g;
    p[2] = mixed.r;
  };
}

auto GrayPainter(uint8_t** rows, uint8_t value) {
  return [rows, value](int32_t x, int32_t y, int32_t weight) {
    uint8_t* p = rows[y] + x;
    *p = static_cast<uint8_t>((*p * (255 - weight) + value * weight) / 256);
  };
}

}  // namespace

// Each channel is a weighted sum taken in 64 bits and clamped to 0 to 255; a zero divisor returns
// this colour unchanged.
CColor24 CColor24::Mix(const CColor24& other, int32_t wThis, int32_t wOther, int32_t divisor) const {
  if (divisor == 0) return *this;
  auto mix = [&](uint8_t a, uint8_t b) {
    const int64_t v = (int64_t{a} * wThis + int64_t{b} * wOther) / divisor;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  };
  return CColor24(mix(b, other.b), mix(g, other.g), mix(r, other.r));
}

bool ClipLine(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2, int32_t xmin, int32_t xmax, int32_t ymin,
              int32_t ymax) {
  if (x1 == nullptr || y1 == nullptr || x2 == nullptr || y2 == nullptr) return false;
  int64_t ax = *x1, ay = *y1, bx = *x2, by = *y2;
  // Each pass moves one outside coordinate of one end onto the border it crosses, y before x and
  // end a before end b. For example, (-10, 5)-(10, 5) in [0, 9] x [0, 9] becomes (0, 5)-(10, 5)
  // and then (0, 5)-(9, 5).
  for (int step = 0; step < kMaxClipSteps; ++step) {
    const int cax = Outcode(ax, xmin, xmax), cay = Outcode(ay, ymin, ymax);
    const int cbx = Outcode(bx, xmin, xmax), cby = Outcode(by, ymin, ymax);
    if (cax == 0 && cay == 0 && cbx == 0 && cby == 0) {
      *x1 = static_cast<int32_t>(ax);
      *y1 = static_cast<int32_t>(ay);
      *x2 = static_cast<int32_t>(bx);
      *y2 = static_cast<int32_t>(by);
      return true;
    }
    // When both ends lie beyond the same border, no part of the segment can be inside.
    if ((cax != 0 && cax == cbx) || (cay != 0 && cay == cby)) return false;
    if (cay != 0) {
      const int64_t bound = cay > 0 ? ymax : ymin;
      ax = Intercept(ax, bx, bound, ay, by);
      ay = bound;
    } else if (cax != 0) {
      const int64_t bound = cax > 0 ? xmax : xmin;
      ay = Intercept(ay, by, bound, ax, bx);
      ax = bound;
    } else if (cby != 0) {
      const int64_t bound = cby > 0 ? ymax : ymin;
      bx = Intercept(ax, bx, bound, ay, by);
      by = bound;
    } else {
      const int64_t bound = cbx > 0 ? xmax : xmin;
      by = Intercept(ay, by, bound, ax, bx);
      bx = bound;
    }
  }
  return false;
}

void DrawHairlineRgb(uint8_t** rows, int32_t width, int32_t height, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                     int32_t alpha, CColor24 colour, bool drawLast) {
  DrawDashedHairlineRgb(rows, width, height, x1, y1, x2, y2, alpha, 0, colour, drawLast);
}

void DrawDashedHairlineRgb(uint8_t** rows, int32_t width, int32_t height, int32_t x1, int32_t y1, int32_t x2,
                           int32_t y2, int32_t alpha, int32_t period, CColor24 colour, bool drawLast) {
  if (rows == nullptr) return;
  Walk(width, height, x1, y1, x2, y2, alpha, period < 1 ? 0 : period, drawLast, RgbPainter(rows, colour));
}

void DrawHairlineGray(uint8_t** rows, int32_t width, int32_t height, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      int32_t alpha, uint8_t value, bool drawLast) {
  DrawDashedHairlineGray(rows, width, height, x1, y1, x2, y2, alpha, 0, value, drawLast);
}

void DrawDashedHairlineGray(uint8_t** rows, int32_t width, int32_t height, int32_t x1, int32_t y1, int32_t x2,
                            int32_t y2, int32_t alpha, int32_t period, uint8_t value, bool drawLast) {
  if (rows == nullptr) return;
  Walk(width, height, x1, y1, x2, y2, alpha, period < 1 ? 0 : period, drawLast, GrayPainter(rows, value));
}
