/*
 * Provides the scalar math behind script instructions and a table-driven gradient noise generator.
 * CPerlinNoise keeps one 32-bit state for a linear congruential generator. Its constructor draws
 * from that state to fill the gradient tables and shuffle the permutation, so the tables depend on
 * the seed and on the order of draws. Noise1, Noise3 and FractalNoise1 only read the tables, while
 * Draw and Random01 advance the shared state that later random draws continue from.
 */
#include "avatar/script/script_builtins.h"

#include <cmath>
#include <utility>

float ScriptExp(float x) {
  // Long double keeps the extra precision the power split was for.
  return static_cast<float>(std::exp(static_cast<long double>(x)));
}

// Maps x into (-1, 1) with BipolarSigmoid(0) = 0; for large negative x the exponential becomes inf
// and the result settles at -1.
float BipolarSigmoid(float x) {
  const double e = std::exp(-static_cast<double>(x));
  return static_cast<float>(2.0 / (1.0 + e) - 1.0);
}

// This is the derivative of BipolarSigmoid: at x = 0, e = 1 and the slope is 2 / 4 = 0.5.
float BipolarSigmoidSlope(float x) {
  const double e = std::exp(-static_cast<double>(x));
  if (std::isinf(e)) return 0.0f;  // the limit, not inf / inf
  return static_cast<float>(2.0 * e / ((1.0 + e) * (1.0 + e)));
}

namespace {

constexpr int kMask = CPerlinNoise::kLattice - 1;
// Shifting by 4096 makes coordinates above -4096 positive, where trunc agrees with floor. For
// example, c = -0.5 gives t = 4095.5, cell 4095 & 255 = 255 and fraction 0.5.
constexpr float kLatticeOffset = 4096.0f;

// r % 512 - 256 spans -256..255, which scaling by 1/256 maps into [-1, 255/256]; r = 384 gives 128
// / 256 = 0.5.
float GradientComponent(uint32_t r) {
  return static_cast<float>(static_cast<int32_t>(r % 512) - 256) * 0.00390625f;
}

template <int N>
void Normalise(float (&v)[N]) {
  float sum = 0.0f;
  for (float c : v) sum += c * c;
  const float scale = 1.0f / std::sqrt(sum);
  for (float& c : v) c *= scale;
}

// One coordinate's lattice cell. Coordinates whose cell index does not fit
// an int (NaN, inf, beyond 2^31) have no usable fraction either, so they
// answer false and the noise is 0 there.
struct Lattice {
  int b0, b1;
  float r0, r1, s;
  bool Set(float c) {
    const float t = c + kLatticeOffset;
    if (!(std::fabs(t) < 2147483520.0f)) return false;
    const float whole = std::trunc(t);
    b0 = static_cast<int>(static_cast<int64_t>(whole) & kMask);
    b1 = (b0 + 1) & kMask;
    r0 = t - whole;
    r1 = r0 - 1.0f;
    // Smoothstep weight 3r² - 2r³: r0 = 0.5 gives 0.5, and r0 of 0 or 1 gives 0 or 1.
    s = r0 * r0 * (3.0f - 2.0f * r0);
    return true;
  }
};

float Lerp(float s, float a, float b) { return a + s * (b - a); }

float Dot(const float (&q)[3], float a, float b, float c) { return a * q[0] + b * q[1] + c * q[2]; }

}  // namespace

// Each i draws six numbers in a fixed order (one for g1, two for g2, three for g3), then the
// shuffle draws 255 more. Changing that order changes every table.
CPerlinNoise::CPerlinNoise() {
  for (int i = 0; i < kLattice; ++i) {
    p[i] = i;
    g1[i] = GradientComponent(Draw());
    for (float& c : g2[i]) c = GradientComponent(Draw());
    Normalise(g2[i]);
    for (float& c : g3[i]) c = GradientComponent(Draw());
    Normalise(g3[i]);
  }
  for (int i = kLattice - 1; i > 0; --i) std::swap(p[i], p[Draw() % kLattice]);
  // Copying the first kLattice + 2 entries past the end lets nested lookups such as p[p[b0] + b1]
  // and g3[b00 + bz] reach index 510 without wrapping.
  for (int i = 0; i < kLattice + 2; ++i) {
    p[kLattice + i] = p[i];
    g1[kLattice + i] = g1[i];
    g2[kLattice + i][0] = g2[i][0];
    g2[kLattice + i][1] = g2[i][1];
    for (int k = 0; k < 3; ++k) g3[kLattice + i][k] = g3[i][k];
  }
}

uint32_t CPerlinNoise::Draw() {
  // The arithmetic wraps modulo 2^32, and only bits 16..30 are returned, giving 0..32767.
  state = state * 214013u + 2531011u;
  return (state >> 16) & 0x7fffu;
}

// The factor is about 1/32767, so a draw of 32767 yields 1.
float CPerlinNoise::Random01() { return static_cast<float>(Draw()) * 3.0518509e-05f; }

// At a whole coordinate r0 and s are 0, so the noise is 0 there.
float CPerlinNoise::Noise1(float x) const {
  Lattice l;
  if (!l.Set(x)) return 0.0f;
  const float u = l.r0 * g1[p[l.b0]];
  const float v = l.r1 * g1[p[l.b1]];
  return Lerp(l.s, u, v);
}

float CPerlinNoise::Noise3(float x, float y, float z) const {
  Lattice lx, ly, lz;
  if (!lx.Set(x) || !ly.Set(y) || !lz.Set(z)) return 0.0f;
  const int i = p[lx.b0], j = p[lx.b1];
  const int b00 = p[i + ly.b0], b10 = p[j + ly.b0], b01 = p[i + ly.b1], b11 = p[j + ly.b1];
  float c[2];
  for (int side = 0; side < 2; ++side) {
    const int bz = side ? lz.b1 : lz.b0;
    const float rz = side ? lz.r1 : lz.r0;
    const float a0 = Lerp(lx.s, Dot(g3[b00 + bz], lx.r0, ly.r0, rz), Dot(g3[b10 + bz], lx.r1, ly.r0, rz));
    const float a1 = Lerp(lx.s, Dot(g3[b01 + bz], lx.r0, ly.r1, rz), Dot(g3[b11 + bz], lx.r1, ly.r1, rz));
    c[side] = Lerp(ly.s, a0, a1);
  }
  return Lerp(lz.s, c[0], c[1]);
}

// Each octave divides the amplitude by alpha and multiplies the position by beta. With 4 octaves
// and both set to 2, samples at x, 2x, 4x and 8x are weighted 1, 0.5, 0.25 and 0.125.
float CPerlinNoise::FractalNoise1(float x, int32_t octaves, float alpha, float beta) const {
  if (octaves < 1) return 0.0f;
  float sum = 0.0f, amplitude = 1.0f;
  const float step = 1.0f / alpha;
  float position = x;
  for (int32_t i = 0; i < octaves; ++i) {
    sum += Noise1(position) * amplitude;
    amplitude *= step;
    position *= beta;
  }
  return sum;
}
