// The boosted Haar cascade that confirms the search's hits: stages of
// single-feature weak classifiers over a 24 x 24 base window scaled to the
// tested square and normalised by the square's brightness spread. The model
// is a compact little-endian record; the 2610 features are not stored but
// generated in a fixed order that the model's feature indices refer to.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "imaging/imaging.h"

namespace cv {

constexpr int32_t kCascadeIndexError = 4098;
constexpr uint32_t kCascadeBaseSide = 24;
constexpr uint32_t kHaarFeatureCount = 2610;
// Size of the built-in record: 39 stages, 4647 weak classifiers.
constexpr uint32_t kCascadeModelBytes = 51355;
// The largest square side tested; beyond it a pixel sum of the square could
// pass 32 bits.
constexpr int32_t kCascadeMaxSide = 4096;

struct WeakClassifier {
  float featureThreshold;
  float polarity;  // +1: fires when value >= threshold; -1: when value <= threshold
  float weight;
  uint32_t featureIndex;
};

struct CascadeStage {
  WeakClassifier* weak;  // allocated through the stage array's allocator
  uint32_t weakCount;
  float threshold;
};

struct HaarRect {
  int32_t x, y, width, height, weight;
};
struct HaarFeature {
  uint32_t rectCount;  // 2, 3 or 4; rectangles beyond it are zero
  HaarRect rects[4];
};

// The pair picture: per pixel the inclusive sum of the pixels (u32) and of
// their squares (f32) up to and including it; rows of exactly width pairs.
struct IntegralPair {
  uint32_t s;
  float q;
};
struct IntegralImage {
  int32_t width = 0;
  int32_t height = 0;
  IntegralPair* pairs = nullptr;
};

// An array of plain records in memory from a CAlignedAllocator; every
// element access is checked and raises cv::Error 4098 outside the array.
template <typename T>
class CCascadeArray {
  static_assert(std::is_trivially_copyable_v<T>);

public:
  explicit CCascadeArray(CAlignedAllocator* allocator) : m_allocator(allocator) {}
  CCascadeArray(const CCascadeArray&) = delete;
  CCascadeArray& operator=(const CCascadeArray&) = delete;
  ~CCascadeArray() { Clear(); }

  uint32_t Size() const { return m_size; }
  CAlignedAllocator* Allocator() const { return m_allocator; }
  T& At(uint32_t i) {
    if (i >= m_size) RaiseError(kCascadeIndexError);
    return m_data[i];
  }
  const T& At(uint32_t i) const {
    if (i >= m_size) RaiseError(kCascadeIndexError);
    return m_data[i];
  }
  // Exactly n elements, new ones zero; false (array unchanged) without memory.
  bool Resize(uint32_t n);
  // Grows by one more while below 2, doubles up to 100,000, then adds
  // 100,000 at a time.
  bool Append(const T& value);
  void Clear();

private:
  bool Reserve(uint32_t capacity);
  CAlignedAllocator* m_allocator;
  T* m_data = nullptr;
  uint32_t m_size = 0;
  uint32_t m_capacity = 0;
};

using CascadeStageArray = CCascadeArray<CascadeStage>;
using HaarFeatureArray = CCascadeArray<HaarFeature>;

// The weak classifier i of a stage, checked.
const WeakClassifier& StageWeak(const CascadeStage& stage, uint32_t i);
// Frees every stage's weak array and empties the stage array.
void ClearCascadeStages(CascadeStageArray& stages);

// Parses a model record: u32 stage count; per stage f32 threshold, u16 weak
// count; per weak f32 feature threshold, f32 weight, u8 polarity (non-zero
// +1, else -1), u16 feature index. False, with the array empty, when the
// record is shorter or longer than what it declares or memory runs out.
bool LoadCascadeModel(CascadeStageArray& stages, const uint8_t* data, uint32_t length);

// Appends the feature set for the base size: per size (8,8), (16,16),
// (4,8), (8,4), (16,8), (8,16), rows then columns in quarter steps, the
// left/right, top/bottom, quadrant, horizontal-band and vertical-band
// features. False when memory runs out.
bool BuildHaarFeatures(uint32_t baseWidth, uint32_t baseHeight, HaarFeatureArray& features);

// Builds the pair picture of a gray picture into `out`, whose pairs must hold
// width x height entries. The square sums of the first row accumulate in
// single precision; later rows add their running square sum in double
// precision to the single-precision value above.
void BuildIntegralImage(const CImageBuffer& gray, IntegralImage& out);

// Sum over columns x + 1 .. x + w and rows y + 1 .. y + h (four lookups),
// times weight. Raises 4098 for corners outside the picture.
int64_t CascadeRectSum(const IntegralImage& ii, int32_t x, int32_t y, int32_t w, int32_t h, int32_t weight);
double CascadeRectSqSum(const IntegralImage& ii, int32_t x, int32_t y, int32_t w, int32_t h, double weight);
// (Q - S^2 / n) / n of the side x side square after (x0, y0), with S^2 the
// exact 64-bit square of the pixel sum.
double WindowVariance(const IntegralImage& ii, int32_t x0, int32_t y0, int32_t side);
// 50 / (sqrt(variance) + 50) as a float; NaN for a negative variance.
float WindowNorm(const IntegralImage& ii, int32_t x0, int32_t y0, int32_t side);
// The feature's weighted rectangle sums, rectangles scaled by side / 24
// (truncating), over side^2.
double HaarFeatureValue(const IntegralImage& ii, const HaarFeature& feature, int32_t x0, int32_t y0, int32_t side);

class CCascadeClassifier {
public:
  // Parses the model and generates the features; an unusable model leaves
  // a classifier that confirms nothing.
  CCascadeClassifier(const uint8_t* model, uint32_t length);
  CCascadeClassifier(const CCascadeClassifier&) = delete;
  CCascadeClassifier& operator=(const CCascadeClassifier&) = delete;

  ~CCascadeClassifier();

  bool SetImageBgr(const CImageBuffer24* picture);
  bool SetImageGray(const CImageBuffer* picture);
  // True when the square passes every stage. Only w is the square's side.
  bool TestWindow(int32_t x, int32_t y, int32_t w, int32_t h);

  // True when the model parsed, the features were built and every feature
  // index lies inside them. A classifier whose model is not usable confirms
  // nothing: TestWindow answers false and StagesPassed 0, without raising.
  bool ModelUsable() const;
  // Stages passed before the first failing one (all of them for a pass; 0
  // without a picture or model, or for a square squeezed to nothing).
  uint32_t StagesPassed(int32_t x, int32_t y, int32_t w, int32_t h) const;
  const CascadeStageArray& Stages() const { return m_stages; }
  const HaarFeatureArray& Features() const { return m_features; }
  const IntegralImage* PairPicture() const { return m_integral.pairs != nullptr ? &m_integral : nullptr; }
  // The square TestWindow tests: corner clamped to 0, side cut to fit the
  // picture. False without a picture or usable model, or for a square squeezed to
  // nothing.
  bool SquareOf(int32_t x, int32_t y, int32_t w, int32_t* sx, int32_t* sy, int32_t* side) const;

private:
  uint32_t StagesPassedOn(int32_t sx, int32_t sy, int32_t side) const;
  bool FeatureIndicesInside() const;
  bool BuildPairPicture();
  void FreePairPicture();

  CAlignedAllocator m_allocator;
  CascadeStageArray m_stages;
  HaarFeatureArray m_features;
  bool m_modelLoaded = false;
  bool m_modelUsable = false;
  CImageBuffer m_gray;
  IntegralImage m_integral;
};

// Null when memory runs out.
std::unique_ptr<CCascadeClassifier> CreateCascadeClassifier(const uint8_t* model, uint32_t length);
// Wraps the caller's pixels in a borrowed buffer and sets them.
bool CascadeSetGrayImage(CCascadeClassifier* classifier, uint32_t width, uint32_t height, uint32_t stride,
                         const uint8_t* pixels);
bool CascadeSetBgrImage(CCascadeClassifier* classifier, uint32_t width, uint32_t height, uint32_t stride,
                        const uint8_t* pixels);
bool CascadeTestWindow(CCascadeClassifier* classifier, int32_t x, int32_t y, int32_t w, int32_t h);

}  // namespace cv
