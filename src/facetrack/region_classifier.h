// Looks at a small patch around each eye of a tracked face and tells with a
// built-in 128-7-1 network whether it shows an open eye.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/imaging.h"

constexpr uint32_t kRegionPatchWidth = 16;
constexpr uint32_t kRegionPatchHeight = 8;
constexpr uint32_t kRegionInputs = kRegionPatchWidth * kRegionPatchHeight;
constexpr uint32_t kRegionHidden = 7;

// The built-in hidden weights, input-major (W[k * 7 + h]); generated.
extern const double kRegionHiddenWeights[kRegionInputs * kRegionHidden];
// Whether hidden unit h sees input k (its receptive field).
bool RegionInputConnected(uint32_t k, uint32_t h);

// a := a x b, 3 x 3 row-major.
void Multiply3x3(float a[9], const float b[9]);

// Samples a destination picture from the source through the affine map m
// (first two rows used) in 16.16 fixed point, bilinear inside, nearest on
// the last row and column; outside the source the fill value when fill is
// set, else the destination pixel is left. True.
bool SampleAffine16(uint32_t sourceWidth, uint32_t sourceHeight, const uint8_t* const* sourceRows, uint32_t width,
                    uint32_t height, uint8_t* const* rows, const float m[9], bool fill, uint8_t fillValue);

// The patch of one eye as Classify samples it: 16 x 8 bytes, row-major.
// angle and scale as Classify derives them from the eye line.
void SampleEyePatch(const CImageBuffer& picture, float eyeX, float eyeY, float angle, float scale,
                    uint8_t patch[kRegionInputs]);
// The network's inputs for a patch: its bytes histogram-equalised to 32 ..
// 223, then mapped to about -0.67 .. 0.67.
void RegionNetworkInputs(const uint8_t patch[kRegionInputs], double inputs[kRegionInputs]);
// Network output (-1 .. 1) for a patch, with the given hidden weights.
double EvaluateRegionNetwork(const uint8_t patch[kRegionInputs], const double* hiddenWeights);

class CRegionClassifier {
public:
  CRegionClassifier();
  CRegionClassifier(const CRegionClassifier&) = delete;
  CRegionClassifier& operator=(const CRegionClassifier&) = delete;
  virtual ~CRegionClassifier() = default;

  bool SetAllocator(CAlignedAllocator* allocator);
  bool SetHeight(uint32_t height);
  // Flags in: which eyes to examine; out: 0 where the network fired in most
  // of the nine tries. False (flags untouched) for a picture of another
  // height or no eye asked.
  bool Classify(float x1, float y1, float x2, float y2, const CImageBuffer* picture, uint8_t* firstFlag,
                uint8_t* secondFlag);

  // For tests: replaces the hidden weights.
  void SetHiddenWeights(const double* weights);

  static constexpr double kOutputWeights[kRegionHidden] = {
      0.22542351932826835, 0.13451427066259294, 1.2554171893592607, 0.329138754705333,
      0.2686751576814571,  -0.3865374751508981, 0.21902406031576246};
  static constexpr double kHiddenSlope = 2.45749698404;
  static constexpr double kOutputSlope = 2.064204;

private:
  CAlignedAllocator* m_pAllocator = nullptr;
  double m_hiddenWeights[kRegionInputs * kRegionHidden];
  std::vector<const uint8_t*> m_rows;
  uint32_t m_rowCount = 0;
};
