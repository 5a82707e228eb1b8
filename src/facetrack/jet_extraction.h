// Gabor responses at points of the image pyramid: the kernel formula, the
// direct integer convolution behind the response cache, and the sub-pixel
// phase correction that moves a response from a whole pixel to the point.
//
// The response cache is a table of 16 planes; plane l x 4 + o belongs to
// pyramid level l and orientation o and holds, for each level pixel of a
// kJetCacheSide >> l square, the real and the imaginary response (two i32).
// -1 (all bits set) marks a response not computed yet.
#pragma once

#include <cstdint>

#include "facetrack/gabor_kernels.h"

// Side of the level-0 square the cache planes cover: the working image.
constexpr int32_t kJetCacheSide = 512;
constexpr int32_t kJetCachePlanes = kJetLevels * kJetOrientations;

// The convolution's scratch block for a bank's kernel size k: 64-byte
// aligned, ((k + 3) rounded down to a multiple of 4) x k x 4 bytes; Data()
// is null when memory is short.
class CJetScratch {
public:
  explicit CJetScratch(int32_t kernelSize);
  ~CJetScratch();
  CJetScratch(const CJetScratch&) = delete;
  CJetScratch& operator=(const CJetScratch&) = delete;
  uint32_t* Data() const { return static_cast<uint32_t*>(m_block); }

private:
  void* m_block = nullptr;
};

// base^exponent by repeated squaring; the reciprocal for a negative exponent.
double IntPow(double base, int32_t exponent);

// Phase advance of each orientation's wave over i/16 pixel along x and along
// y, to three decimals: [orientation][i].
extern const float kPhaseCosX[kJetOrientations][16];
extern const float kPhaseSinX[kJetOrientations][16];
extern const float kPhaseCosY[kJetOrientations][16];
extern const float kPhaseSinY[kJetOrientations][16];
