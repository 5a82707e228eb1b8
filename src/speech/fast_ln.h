// Natural logarithm by cubic pieces over 0.5 < v < 10, the range the noise
// adaptation's 528 logarithms per Gaussian fall in; exact outside it.
#pragma once

#include <cmath>
#include <cstdint>

constexpr uint32_t kFastLnPieces = 192;  // pieces 0..189 cover the range
constexpr float kFastLnLow = 0.5f;
constexpr float kFastLnHigh = 10.0f;
constexpr float kFastLnPiecesPerUnit = 20.0f;  // each piece spans 0.05

// Coefficients c0..c3 of each piece, a cubic in x = v - 0.5 (not in the
// offset within the piece). Fitted by tools/fastln-fit.
extern const float kFastLnTable[kFastLnPieces][4];

// One piece at x = v - 0.5, in the order the table was fitted for.
inline float EvaluateFastLnPiece(const float* c, float x) { return c[0] + x * (c[1] + x * (c[2] + x * c[3])); }

inline uint32_t FastLnPiece(float x) {
  const uint32_t i = static_cast<uint32_t>(kFastLnPiecesPerUnit * x);
  return i < kFastLnPieces ? i : kFastLnPieces - 1;
}

inline float FastLn(float v) {
  if (v > kFastLnLow && v < kFastLnHigh) {
    const float x = v - kFastLnLow;
    return EvaluateFastLnPiece(kFastLnTable[FastLnPiece(x)], x);
  }
  return std::log(v);
}
