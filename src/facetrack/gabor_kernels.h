// Gabor jets and the kernel bank that measures them. A jet holds the complex
// responses of four kernel orientations at the four levels of an image
// pyramid; the kernels are quantised to signed bytes so that a response is
// an integer sum of byte products.
#pragma once

#include <cstdint>
#include <memory>
#include <numbers>

#include "facetrack/gabor_sigma.h"

class CImagePyramid;
class CGaborKernelBank;

// Coefficients per part of a jet: four levels of four orientations.
constexpr int32_t kJetLevels = 4;
constexpr int32_t kJetOrientations = 4;
constexpr int32_t kJetCoefficients = kJetLevels * kJetOrientations;

// The wave number of the kernels at scale 0, and of the phase corrections
// that move a response to a point between pixels.
inline constexpr double kGaborWaveNumber = std::numbers::pi / 3.0;

// Side of the square kernels of a scale: 21 for GaborSigma at scale 0, 45 at
// scale 1; 0 for scales beyond 8, whose kernels no picture could hold.
int32_t GaborKernelSize(double sigma, int32_t scale);

// Fills n rows of n values (rows stride values apart) with the kernel: two
// waves of wave numbers 1.5 k and k, k = kGaborWaveNumber / 2^scale, each
// under the Gaussian envelope of its wave number, weighted 3^(1/3) x 2.25 : 1.
void MakeGaborKernel(double* out, uint32_t n, uint32_t stride, double sigma, int32_t scale, int32_t orientation,
                     int32_t imaginary);

class CGaborJet {
public:
  CGaborJet() = default;
  CGaborJet(const CGaborJet&) = default;
  CGaborJet& operator=(const CGaborJet&) = default;
  virtual ~CGaborJet() = default;

  // Zeroes the coefficients and both masks.
  void Clear();

  // Jet at (x, y) of the pyramid's level 0 over its levels firstLevel to
  // endLevel - 1 through the response cache. 1 when every level was
  // extracted; 0 leaves both masks 0.
  uint32_t ExtractAtLevels(int32_t** cache, int32_t cacheRowLength, uint32_t* scratch, const CImagePyramid* pyramid,
                           const CGaborKernelBank* bank, float x, float y);
  // One level, with the sub-pixel phase correction. 1 or 0.
  uint32_t ExtractLevel(int32_t** cache, int32_t cacheRowLength, uint32_t* scratch, const CImagePyramid* pyramid,
                        const CGaborKernelBank* bank, uint32_t level, float x, float y, uint8_t clear);
  // The four orientations of one part of one level, centred on (px, py) of
  // the bordered level image; reads the cache or convolves and fills it.
  int32_t ConvolveLevelPart(int32_t* const* planes, int32_t levelRowLength, uint32_t* scratch, const uint8_t* pixels,
                            int32_t width, int32_t height, int32_t rowBytes, const CGaborKernelBank* bank, int32_t px,
                            int32_t py, int32_t imaginary, uint32_t level);
  // All four levels from cache entries alone (they must have been filled on
  // this image), moved to (x, y) by a phase rotation.
  uint32_t ExtractFromCache(int32_t** cache, int32_t cacheRowLength, const CGaborKernelBank* bank, float x, float y);

  int32_t re[kJetCoefficients] = {};
  int32_t im[kJetCoefficients] = {};
  uint32_t realLevelMask = 0;
  uint32_t imagLevelMask = 0;
};

// Scales the bank holds: one; the pyramid supplies the spatial scales.
constexpr int32_t kGaborScales = 1;

class CGaborKernelBank {
public:
  CGaborKernelBank();
  CGaborKernelBank(const CGaborKernelBank&) = delete;
  CGaborKernelBank& operator=(const CGaborKernelBank&) = delete;
  virtual ~CGaborKernelBank() = default;

  // Kernel (2 scale + imaginary) x orientationCount + orientation; null
  // outside the bank.
  const int8_t* GetKernel(int32_t scale, int32_t orientation, bool imaginary) const;
  void BuildKernels();
  void BuildKernel(int32_t scale, int32_t orientation, bool imaginary);

  double orientationStep;
  int32_t scaleCount;
  int32_t orientationCount;
  int32_t kernelSize[kGaborScales];
  std::unique_ptr<int8_t[]> kernels[2 * kGaborScales * kJetOrientations];
};

// Kernel value to signed byte: times 127, truncated, clamped to -128..127.
int8_t QuantizeKernelValue(double value);

// Makes a real kernel's values sum to zero: the sum is taken off the
// negative values (or, for a negative sum, the positive ones); values within
// 1e-6 of zero stay as they are.
void ZeroMeanKernel(double* values, uint32_t count);
