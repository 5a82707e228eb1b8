// The working image at four resolutions, each half the previous, so that one
// Gabor kernel of fixed size measures the face at four scales. Every level
// carries a border of replicated edge pixels wide enough for the kernel to be
// applied at any interior pixel without bounds tests.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/imaging.h"

// Levels Build makes.
constexpr int32_t kPyramidLevels = 4;

class CImagePyramid {
public:
  CImagePyramid() = default;
  CImagePyramid(const cvipl::CImage8& source, int32_t kernelSize, float scaleArgument);
  CImagePyramid(const CImagePyramid&) = delete;
  CImagePyramid& operator=(const CImagePyramid&) = delete;
  virtual ~CImagePyramid() = default;

  // Builds the four levels, each with a border of kernelSize - 1 pixels in
  // all (half on each side). scaleArgument is not read: levels always halve.
  // Kernel sizes outside 1..255 build nothing.
  void Build(const cvipl::CImage8& source, int32_t kernelSize, float scaleArgument);

  int32_t levelCount = 0;
  double scale = 2.0;
  int32_t border = 0;
  std::unique_ptr<cvipl::CImage8[]> levels;
  // Half-open range of levels that jet extraction uses; set by the owner.
  int32_t firstLevel = 0;
  int32_t endLevel = 0;
};

// 2:1 reduction with a 5 x 5 binomial-like kernel into a destination whose
// size the caller has set; the first row and column (and the last ones when
// not computed) copy their neighbours. Nothing for a source below 5 x 5.
void ReduceImage5x5(cvipl::CImage8& destination, const cvipl::CImage8& source);
