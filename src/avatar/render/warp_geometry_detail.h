// The plain arithmetic of one projected lane, which the vector builds of the
// projection reproduce operation for operation.
#pragma once

#include <cmath>
#include <cstdint>

namespace warpdetail {

// |z| at or below this projects with the largest reciprocal.
constexpr float kSmallDepth = 1.5259021896696422e-5f;
constexpr float kLargestReciprocal = 65535.0f;
constexpr float kPointLimit = 32767.0f;

inline float Reciprocal(float z) {
  if (std::fabs(z) <= kSmallDepth) return z >= 0.0f ? kLargestReciprocal : -kLargestReciprocal;
  return 1.0f / z;
}

// Clamped to +-32767 (NaN to +32767, as the vector minimum gives), then
// rounded half away from zero.
inline int16_t RoundToPoint(float v) {
  v = v < kPointLimit ? v : kPointLimit;
  v = v > -kPointLimit ? v : -kPointLimit;
  int32_t t = static_cast<int32_t>(v);
  const float fraction = v - static_cast<float>(t);
  if (fraction >= 0.5f)
    ++t;
  else if (fraction <= -0.5f)
    --t;
  return static_cast<int16_t>(t);
}

struct ProjectionConstants {
  float s, sCentreX, sCentreY, dBias, dScale;
  ProjectionConstants(float centreX, float centreY, float depthBias, float depthScale, float s_, float d)
      : s(s_), sCentreX(s_ * centreX), sCentreY(s_ * centreY), dBias(d * depthBias), dScale(d * depthScale) {}
};

// Lanes of the last group beyond the count are zero in every build.
inline void ZeroSpareLanes(int16_t* out, uint32_t count) {
  if (count % 4 == 0) return;
  int16_t* group = out + (count / 4) * 12;
  for (uint32_t lane = count % 4; lane < 4; ++lane) group[lane] = group[4 + lane] = group[8 + lane] = 0;
}

}  // namespace warpdetail
