/*
 * Loads a boosted cascade of weak Haar-feature classifiers from a little-endian byte model, builds
 * a fixed feature set and a summed-area picture of pixel sums and squared sums, and tests square
 * windows stage by stage. The classifier owns one allocator that backs the stage array, the
 * feature array, the gray copy and the sum picture. A picture must be set, gray or BGR, before
 * TestWindow or StagesPassed can confirm anything. Setting a new picture first drops the old sums,
 * so any failure leaves no picture. The free functions at the end wrap caller pixel buffers as
 * borrowed images.
 */
#include "facedetect/cascade_classifier.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

namespace cv {

template <typename T>
bool CCascadeArray<T>::Reserve(uint32_t capacity) {
  // A request at or below the current capacity never shrinks the block; it succeeds without
  // touching it.
  if (capacity <= m_capacity) return true;
  // The byte count must fit the allocator's 32-bit size: for a 12-byte element that allows at most
  // 357913941 elements.
  if (m_allocator == nullptr || uint64_t{capacity} * sizeof(T) > UINT32_MAX) return false;
  T* data = static_cast<T*>(m_allocator->Alloc(static_cast<uint32_t>(capacity * sizeof(T)), 4));
  if (data == nullptr) return false;
  // Only the live elements move, as plain bytes, into the new block before the old one is freed.
  if (m_size > 0) std::memcpy(data, m_data, m_size * sizeof(T));
  if (m_data != nullptr) m_allocator->Free(m_data);
  m_data = data;
  m_capacity = capacity;
  return true;
}

template <typename T>
bool CCascadeArray<T>::Resize(uint32_t n) {
  if (n > m_capacity) {
    // Exactly the size asked for.
    if (!Reserve(n)) return false;
  }
  // Elements added by growth are zero-filled, so a stage's weak pointer starts null and
  // ClearCascadeStages can run over a half-parsed array; shrinking keeps the capacity.
  if (n > m_size) std::memset(static_cast<void*>(m_data + m_size), 0, (n - m_size) * sizeof(T));
  m_size = n;
  return true;
}

template <typename T>
bool CCascadeArray<T>::Append(const T& value) {
  if (m_size == UINT32_MAX) return false;
  if (m_size == m_capacity) {
    // Growth goes 0 to 1, then 1 to 2, then doubles up to 100000 elements, then adds 100000 at a
    // time: 100000 grows to 200000, and 150000 to 250000.
    uint64_t grown = m_size < 2 ? m_size + 1 : m_size <= 100000 ? 2 * uint64_t{m_size} : m_size + 100000ull;
    if (grown > UINT32_MAX || !Reserve(static_cast<uint32_t>(grown))) return false;
  }
  m_data[m_size++] = value;
  return true;
}

template <typename T>
void CCascadeArray<T>::Clear() {
  // Frees only the array's own block; the weak arrays that stages point to must be freed first, as
  // ClearCascadeStages does.
  if (m_data != nullptr && m_allocator != nullptr) m_allocator->Free(m_data);
  m_data = nullptr;
  m_size = 0;
  m_capacity = 0;
}

// Only these two element types are instantiated here.
template class CCascadeArray<CascadeStage>;
template class CCascadeArray<HaarFeature>;

const WeakClassifier& StageWeak(const CascadeStage& stage, uint32_t i) {
  // An index past weakCount, or a stage with no weak array, raises rather than reads.
  if (i >= stage.weakCount || stage.weak == nullptr) RaiseError(kCascadeIndexError);
  return stage.weak[i];
}

void ClearCascadeStages(CascadeStageArray& stages) {
  for (uint32_t s = 0; s < stages.Size(); ++s) {
    CascadeStage& stage = stages.At(s);
    // Each stage's weak array comes from the same allocator as the stage array.
    if (stage.weak != nullptr && stages.Allocator() != nullptr) stages.Allocator()->Free(stage.weak);
    stage.weak = nullptr;
    stage.weakCount = 0;
  }
  stages.Clear();
}

namespace {

// Little-endian reads that refuse to pass the end.
class CRecordReader {
public:
  // A null data pointer reads as empty, so every read then fails.
  CRecordReader(const uint8_t* data, uint32_t length) : m_p(data), m_left(data != nullptr ? length : 0) {}
  uint32_t Left() const { return m_left; }
  bool Bytes(void* out, uint32_t n) {
    if (n > m_left) return false;
    std::memcpy(out, m_p, n);
    m_p += n;
    m_left -= n;
    return true;
  }
  // One little-endian unsigned integer or single-precision float.
  template <typename T>
  bool Read(T& v) {
    uint8_t b[sizeof(T)];
    if (!Bytes(b, sizeof(T))) return false;
    uint32_t u = 0;
    // Bytes are assembled from the last to the first, so the first byte is the lowest: 01 02 00 00
    // reads as 513.
    for (size_t i = sizeof(T); i-- > 0;) u = u << 8 | b[i];
    if constexpr (std::is_floating_point_v<T>) {
      // A float takes the assembled bit pattern unchanged.
      std::memcpy(&v, &u, sizeof(T));
    } else {
      v = static_cast<T>(u);
    }
    return true;
  }

private:
  const uint8_t* m_p;
  uint32_t m_left;
};

// Bytes per stage record and per weak record, used to refuse a count that could not fit in the
// bytes left before anything is allocated.
constexpr uint32_t kStageBytes = 6;
constexpr uint32_t kWeakBytes = 11;

bool ParseStages(CascadeStageArray& stages, CRecordReader& in) {
  uint32_t count;
  // The layout is a 32-bit stage count, then per stage a threshold, a 16-bit weak count and that
  // many weak records.
  if (!in.Read(count) || count > in.Left() / kStageBytes) return false;
  if (!stages.Resize(count)) return false;
  CAlignedAllocator* allocator = stages.Allocator();
  for (uint32_t s = 0; s < count; ++s) {
    CascadeStage& stage = stages.At(s);
    uint16_t weakCount;
    if (!in.Read(stage.threshold) || !in.Read(weakCount)) return false;
    if (weakCount > in.Left() / kWeakBytes) return false;
    if (weakCount > 0) {
      // weakCount is set only after the allocation succeeds, so a failed stage keeps a null
      // pointer and a zero count for cleanup.
      stage.weak = static_cast<WeakClassifier*>(allocator->Alloc(weakCount * sizeof(WeakClassifier), 4));
      if (stage.weak == nullptr) return false;
      stage.weakCount = weakCount;
    }
    for (uint32_t w = 0; w < weakCount; ++w) {
      WeakClassifier& weak = stage.weak[w];
      uint8_t polarity;
      uint16_t feature;
      // Each weak record holds a feature threshold, a weight, a polarity byte and a 16-bit feature
      // index.
      if (!in.Read(weak.featureThreshold) || !in.Read(weak.weight) || !in.Read(polarity) || !in.Read(feature))
        return false;
      // Any nonzero polarity byte means the classifier fires at or above its threshold; zero means
      // at or below.
      weak.polarity = polarity != 0 ? 1.0f : -1.0f;
      weak.featureIndex = feature;
    }
  }
  // Trailing bytes make the whole model invalid rather than being ignored.
  return in.Left() == 0;
}

HaarRect Rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t weight) { return {x, y, w, h, weight}; }

// Corner (x, y) of the pair picture, checked.
const IntegralPair& PairAt(const IntegralImage& ii, int32_t x, int32_t y) {
  // Row-major lookup; any corner outside the picture raises.
  if (ii.pairs == nullptr || x < 0 || y < 0 || x >= ii.width || y >= ii.height) RaiseError(kCascadeIndexError);
  return ii.pairs[static_cast<size_t>(y) * static_cast<size_t>(ii.width) + static_cast<size_t>(x)];
}

// The pixel sum of a rectangle, exact while it stays below 2^32: the
// corner sums wrap alike, so their difference does not.
uint32_t RectSumU32(const IntegralImage& ii, int32_t x, int32_t y, int32_t w, int32_t h) {
  // The far corner is computed in 64 bits so x + w cannot overflow before the range check. That
  // corner must itself lie inside the picture, which SquareOf ensures by keeping x0 + side at most
  // width - 1.
  const int64_t x1 = int64_t{x} + w, y1 = int64_t{y} + h;
  if (x1 > INT32_MAX || y1 > INT32_MAX) RaiseError(kCascadeIndexError);
  const int32_t xe = static_cast<int32_t>(x1), ye = static_cast<int32_t>(y1);
  // Unsigned wrap in the corner arithmetic cancels out as long as the true sum stays below 2^32.
  return PairAt(ii, xe, ye).s - PairAt(ii, xe, y).s - PairAt(ii, x, ye).s + PairAt(ii, x, y).s;
}

}  // namespace

bool LoadCascadeModel(CascadeStageArray& stages, const uint8_t* data, uint32_t length) {
  // Any earlier model is released first, and a failed parse releases what it built, so the stages
  // hold either a complete model or nothing.
  ClearCascadeStages(stages);
  CRecordReader in(data, length);
  if (ParseStages(stages, in)) return true;
  ClearCascadeStages(stages);
  return false;
}

bool BuildHaarFeatures(uint32_t baseWidth, uint32_t baseHeight, HaarFeatureArray& features) {
  // Six window sizes, each slid by a quarter of its own side, with five patterns per position:
  // left/right halves, top/bottom halves, a 2x2 checker, and horizontal and vertical three-band
  // stripes. The append order defines the feature indices the model refers to, so changing sizes,
  // steps or order changes what every model index means.
  const int32_t sizes[6][2] = {{8, 8}, {16, 16}, {4, 8}, {8, 4}, {16, 8}, {8, 16}};
  // Sides are capped at 4096, and a size larger than the base produces no positions. For example,
  // an 8x8 size on a base of 16 gives 5 by 5 positions, which is 125 features.
  const int32_t bw = static_cast<int32_t>(std::min<uint32_t>(baseWidth, 4096));
  const int32_t bh = static_cast<int32_t>(std::min<uint32_t>(baseHeight, 4096));
  for (const auto& size : sizes) {
    const int32_t w = size[0], h = size[1];
    for (int32_t y = 0; y <= bh - h; y += h / 4) {
      for (int32_t x = 0; x <= bw - w; x += w / 4) {
        const HaarFeature set[5] = {
            {2, {Rect(x, y, w / 2, h, 1), Rect(x + w / 2, y, w / 2, h, -1)}},
            {2, {Rect(x, y, w, h / 2, 1), Rect(x, y + h / 2, w, h / 2, -1)}},
            {4,
             {Rect(x, y, w / 2, h / 2, 1), Rect(x + w / 2, y, w / 2, h / 2, -1), Rect(x, y + h / 2, w / 2, h / 2, -1),
              Rect(x + w / 2, y + h / 2, w / 2, h / 2, 1)}},
            {3, {Rect(x, y, w, h / 4, -1), Rect(x, y + h / 4, w, h / 2, 1), Rect(x, y + 3 * h / 4, w, h / 4, -1)}},
            {3, {Rect(x, y, w / 4, h, -1), Rect(x + w / 4, y, w / 2, h, 1), Rect(x + 3 * w / 4, y, w / 4, h, -1)}},
        };
        for (const HaarFeature& f : set)
          if (!features.Append(f)) return false;
      }
    }
  }
  return true;
}

// out.pairs must already hold width x height pairs. Each entry holds the sum and squared sum of
// all pixels at or above and at or left of it, built as the row's running total plus the entry
// above.
void BuildIntegralImage(const CImageBuffer& gray, IntegralImage& out) {
  const int32_t width = gray.width, height = gray.height;
  IntegralPair* pairs = out.pairs;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = gray.Row(y);
    IntegralPair* here = pairs + static_cast<size_t>(y) * width;
    const IntegralPair* above = y > 0 ? here - width : nullptr;
    uint32_t rowSum = 0;
    double rowSquares = 0.0;
    float firstRowSquares = 0.0f;
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t p = row[x];
      rowSum += p;
      if (y == 0) {
        // The first row keeps its squared running total in float. Later rows keep the row part in
        // double and add it to the float above before storing the result as float.
        firstRowSquares = firstRowSquares + static_cast<float>(p * p);
        here[x] = {rowSum, firstRowSquares};
      } else {
        rowSquares += static_cast<double>(p * p);
        here[x] = {above[x].s + rowSum, static_cast<float>(static_cast<double>(above[x].q) + rowSquares)};
      }
    }
  }
}

int64_t CascadeRectSum(const IntegralImage& ii, int32_t x, int32_t y, int32_t w, int32_t h, int32_t weight) {
  // The weight is applied in 64 bits, so a negative weight on a large sum does not wrap.
  return int64_t{weight} * RectSumU32(ii, x, y, w, h);
}

double CascadeRectSqSum(const IntegralImage& ii, int32_t x, int32_t y, int32_t w, int32_t h, double weight) {
  // Uses the same corner arithmetic as RectSumU32, but on the squared sums, combined in double.
  const int64_t x1 = int64_t{x} + w, y1 = int64_t{y} + h;
  if (x1 > INT32_MAX || y1 > INT32_MAX) RaiseError(kCascadeIndexError);
  const int32_t xe = static_cast<int32_t>(x1), ye = static_cast<int32_t>(y1);
  const double q = static_cast<double>(PairAt(ii, xe, ye).q) - PairAt(ii, xe, y).q - PairAt(ii, x, ye).q +
                   PairAt(ii, x, y).q;
  return weight * q;
}

double WindowVariance(const IntegralImage& ii, int32_t x0, int32_t y0, int32_t side) {
  const int64_t n = int64_t{side} * side;
  const uint64_t s = RectSumU32(ii, x0, y0, side, side);
  const double q = CascadeRectSqSum(ii, x0, y0, side, side, 1.0);
  // Variance is the mean of squares minus the squared mean, (q - s^2/n)/n. For example, a 2 by 2
  // window of 0, 0, 10, 10 gives s = 20, q = 200 and (200 - 100)/4 = 25.
  const float inv = static_cast<float>(1.0 / static_cast<double>(n));
  // The exact square of the pixel sum; a 32-bit product would wrap for
  // nearly every square the search tests and make this no variance at all.
  const double s2 = static_cast<double>(s * s);
  return (q - s2 * inv) * inv;
}

float WindowNorm(const IntegralImage& ii, int32_t x0, int32_t y0, int32_t side) {
  // A flat window (deviation 0) scales features by 1.0; a deviation of 50 halves them.
  return static_cast<float>(50.0 / (std::sqrt(WindowVariance(ii, x0, y0, side)) + 50.0));
}

double HaarFeatureValue(const IntegralImage& ii, const HaarFeature& feature, int32_t x0, int32_t y0, int32_t side) {
  // At most four rectangles are read, whatever rectCount says.
  const uint32_t count = std::min<uint32_t>(feature.rectCount, 4);
  const int64_t base = kCascadeBaseSide;
  int64_t total = 0;
  for (uint32_t r = 0; r < count; ++r) {
    const HaarRect& rect = feature.rects[r];
    // Rectangles are laid out on the base side and scaled to the window by truncating integer
    // division. At a side twice the base, an offset of 3 becomes 6; at 1.5 times the base, it
    // becomes 4.
    auto scaled = [&](int32_t v) { return static_cast<int32_t>(int64_t{v} * side / base); };
    total += CascadeRectSum(ii, x0 + scaled(rect.x), y0 + scaled(rect.y), scaled(rect.width), scaled(rect.height),
                            rect.weight);
  }
  // Divided by the window's area so that values compare across window sizes.
  return static_cast<double>(total) / static_cast<double>(int64_t{side} * side);
}

CCascadeClassifier::CCascadeClassifier(const uint8_t* model, uint32_t length)
    : m_stages(&m_allocator), m_features(&m_allocator), m_gray(&m_allocator) {
  // Features are built even when parsing fails; the model counts as loaded only when both steps
  // succeed.
  const bool parsed = LoadCascadeModel(m_stages, model, length);
  const bool built = BuildHaarFeatures(kCascadeBaseSide, kCascadeBaseSide, m_features);
  m_modelLoaded = parsed && built;
  // A weak classifier naming a feature past the set would make every test
  // raise on its way through the stages; such a model confirms nothing.
  m_modelUsable = m_modelLoaded && FeatureIndicesInside();
}

CCascadeClassifier::~CCascadeClassifier() {
  // Frees the pair picture and the gray copy first, then the stages with their weak arrays, then
  // the features, all from the same allocator.
  FreePairPicture();
  m_gray.Release();
  ClearCascadeStages(m_stages);
  m_features.Clear();
}

bool CCascadeClassifier::ModelUsable() const { return m_modelUsable; }

bool CCascadeClassifier::FeatureIndicesInside() const {
  // Every weak index must name one of the built features, because StagesPassedOn indexes the
  // feature array with it unchecked by size.
  for (uint32_t s = 0; s < m_stages.Size(); ++s) {
    const CascadeStage& stage = m_stages.At(s);
    for (uint32_t w = 0; w < stage.weakCount; ++w)
      if (stage.weak[w].featureIndex >= m_features.Size()) return false;
  }
  return true;
}

void CCascadeClassifier::FreePairPicture() {
  if (m_integral.pairs != nullptr) m_allocator.Free(m_integral.pairs);
  // Resetting to an empty image nulls the pointer, which SquareOf reads as no picture.
  m_integral = IntegralImage();
}

bool CCascadeClassifier::BuildPairPicture() {
  if (m_gray.pixels == nullptr || m_gray.width <= 0 || m_gray.height <= 0) return false;
  // The byte count is bounded to 32 bits for the allocator.
  const uint64_t bytes = uint64_t{static_cast<uint32_t>(m_gray.width)} * static_cast<uint32_t>(m_gray.height) *
                         sizeof(IntegralPair);
  if (bytes > UINT32_MAX) return false;
  IntegralImage ii;
  ii.width = m_gray.width;
  ii.height = m_gray.height;
  ii.pairs = static_cast<IntegralPair*>(m_allocator.Alloc(static_cast<uint32_t>(bytes), 4));
  if (ii.pairs == nullptr) return false;
  // The pair picture is stored only after it is fully built.
  BuildIntegralImage(m_gray, ii);
  m_integral = ii;
  return true;
}

bool CCascadeClassifier::SetImageGray(const CImageBuffer* picture) {
  // The old sums go first, so a refused or failed picture leaves no picture to test against.
  FreePairPicture();
  if (picture == nullptr || picture->pixels == nullptr) return false;
  m_gray.CreateCopy(*picture);
  return BuildPairPicture();
}

bool CCascadeClassifier::SetImageBgr(const CImageBuffer24* picture) {
  FreePairPicture();
  if (picture == nullptr || picture->pixels == nullptr) return false;
  BgrToGray8(*picture, m_gray);
  return BuildPairPicture();
}

bool CCascadeClassifier::SquareOf(int32_t x, int32_t y, int32_t w, int32_t* sx, int32_t* sy, int32_t* side) const {
  // Only the width w sets the side; windows are squares and the height is not used.
  if (!m_modelUsable || m_integral.pairs == nullptr) return false;
  const int64_t W = m_integral.width, H = m_integral.height;
  // A negative origin is moved to 0 without shrinking the side.
  const int64_t x0 = std::max(x, 0), y0 = std::max(y, 0);
  int64_t s = w;
  // The far corner may land on the last column or row at most: with width 100, x 90 and w 20, the
  // side becomes 9. An origin past the picture gives a negative side.
  if (x0 + s >= W) s = W - x0 - 1;
  if (y0 + s >= H) s = H - y0 - 1;
  // A square squeezed to nothing (or beyond the picture) is not confirmed,
  // whatever the stage thresholds; one too large for exact sums neither.
  if (s <= 0 || s > kCascadeMaxSide) return false;
  *sx = static_cast<int32_t>(x0);
  *sy = static_cast<int32_t>(y0);
  *side = static_cast<int32_t>(s);
  return true;
}

uint32_t CCascadeClassifier::StagesPassedOn(int32_t sx, int32_t sy, int32_t side) const {
  // The norm is computed once per window and applied to every feature value.
  const double norm = WindowNorm(m_integral, sx, sy, side);
  for (uint32_t st = 0; st < m_stages.Size(); ++st) {
    const CascadeStage& stage = m_stages.At(st);
    float vote = 0.0f;
    for (uint32_t k = 0; k < stage.weakCount; ++k) {
      const WeakClassifier& weak = StageWeak(stage, k);
      const double f = HaarFeatureValue(m_integral, m_features.At(weak.featureIndex), sx, sy, side) * norm;
      // A comparison with NaN never fires.
      const bool fires = weak.polarity > 0 ? f >= weak.featureThreshold : f <= weak.featureThreshold;
      // Each firing weak classifier adds its weight. With weights 0.5 and 0.3 against a threshold
      // of 0.6, the stage fails when only the first fires (0.5 < 0.6).
      vote = static_cast<float>(vote + (fires ? 1.0 : 0.0) * weak.weight);
    }
    // The index of the first failing stage equals the number of stages passed.
    if (vote < stage.threshold) return st;
  }
  // All stages passed; with zero stages, every valid square passes.
  return m_stages.Size();
}

uint32_t CCascadeClassifier::StagesPassed(int32_t x, int32_t y, int32_t w, int32_t /*h*/) const {
  int32_t sx, sy, side;
  return SquareOf(x, y, w, &sx, &sy, &side) ? StagesPassedOn(sx, sy, side) : 0;
}

bool CCascadeClassifier::TestWindow(int32_t x, int32_t y, int32_t w, int32_t /*h*/) {
  int32_t sx, sy, side;
  // True only for a valid square that passes every stage.
  return SquareOf(x, y, w, &sx, &sy, &side) && StagesPassedOn(sx, sy, side) == m_stages.Size();
}

std::unique_ptr<CCascadeClassifier> CreateCascadeClassifier(const uint8_t* model, uint32_t length) {
  // Returns null only when allocation fails. A bad model still yields an object, whose ModelUsable
  // is false.
  return std::unique_ptr<CCascadeClassifier>(new (std::nothrow) CCascadeClassifier(model, length));
}

namespace {

bool BorrowedFields(ImageBufferFields& b, uint32_t width, uint32_t height, uint32_t stride, uint32_t bytesPerPixel,
                    const uint8_t* pixels) {
  // Both sides must be nonzero and fit in int32.
  if (pixels == nullptr || width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return false;
  // The stride must hold a full row: width 10 needs at least 10 bytes for gray and 30 for BGR.
  if (uint64_t{width} * bytesPerPixel > stride) return false;
  b.width = static_cast<int32_t>(width);
  b.height = static_cast<int32_t>(height);
  b.rowBytes = stride;
  b.alignment = 1;
  // The fields point at the caller's pixels, and borrowed marks them as not owned.
  b.pixels = const_cast<uint8_t*>(pixels);
  b.borrowed = true;
  return true;
}

}  // namespace

bool CascadeSetGrayImage(CCascadeClassifier* classifier, uint32_t width, uint32_t height, uint32_t stride,
                         const uint8_t* pixels) {
  if (classifier == nullptr) return false;
  CImageBuffer picture;
  // Refused fields still call SetImageGray with null, which drops the previous picture and returns
  // false.
  if (!BorrowedFields(picture, width, height, stride, 1, pixels)) return classifier->SetImageGray(nullptr);
  return classifier->SetImageGray(&picture);
}

bool CascadeSetBgrImage(CCascadeClassifier* classifier, uint32_t width, uint32_t height, uint32_t stride,
                        const uint8_t* pixels) {
  if (classifier == nullptr) return false;
  CImageBuffer24 picture;
  // As with gray, refused fields drop the previous picture.
  if (!BorrowedFields(picture, width, height, stride, 3, pixels)) return classifier->SetImageBgr(nullptr);
  return classifier->SetImageBgr(&picture);
}

bool CascadeTestWindow(CCascadeClassifier* classifier, int32_t x, int32_t y, int32_t w, int32_t h) {
  // A null classifier confirms nothing.
  return classifier != nullptr && classifier->TestWindow(x, y, w, h);
}

}  // namespace cv
