/*
 * Wraps the face search and the feature locator for the tracker. Setup fixes the working size and
 * the slot count, and Takes rejects other images until Setup has run. Detect and VerifyScore both
 * go through Search, which asks a substitute function first, then the set model, then the built-in
 * tables. VerifyScore narrows the sizes to those around a given square and keeps the best nearby
 * answer. CFeatureDetector needs Create before DetectFeatures: that call seeds the two eye points
 * and runs the extraction with the graphs and cache Create made.
 */
#include "facetrack/detector_adapters.h"

#include <algorithm>
#include <cmath>

#include "facetrack/tracking_object.h"

namespace {

// The search's least window side.
constexpr double kWindowSideOfSearch = 20.0;

}  // namespace

bool CFaceDetectorAdapter::Setup(int32_t width, int32_t height, uint32_t objectCount) {
  m_imageWidth = width;
  m_imageHeight = height;
  m_keptCount = 0;
  // resize fills only new slots with empty candidates and drops slots beyond objectCount.
  m_candidates.resize(objectCount, FaceCandidate{});
  m_kept.resize(objectCount, FaceCandidate{});
  // Truncated: a height of 240 gives 192; a height of 0 or below gives 0.
  m_maximumFaceSize = height > 0 ? static_cast<uint32_t>(height * 0.8) : 0;
  return true;
}

void CFaceDetectorAdapter::Clear() {
  // The slot vectors keep their size; Takes fails until the next Setup because the size is 0.
  m_imageWidth = 0;
  m_imageHeight = 0;
  m_keptCount = 0;
}

bool CFaceDetectorAdapter::Takes(const CImageBuffer* image) const {
  return image != nullptr && image->pixels != nullptr && image->width == m_imageWidth &&
         image->height == m_imageHeight && m_imageWidth > 0 && m_imageHeight > 0;
}

uint32_t CFaceDetectorAdapter::Search(const CImageBuffer& image, FaceCandidate* out, uint32_t capacity,
                                      uint32_t least, uint32_t most, double threshold, int32_t angle) const {
  // A search never reports more than it was given room for; a substitute
  // might.
  if (m_search) return std::min(m_search(out, capacity, image), capacity);
  // With no model set and no built-in tables, every search finds nothing.
  const DetectorModel* model = m_pModel != nullptr ? m_pModel : BuiltInDetectorModel();
  if (model == nullptr) return 0;
  const auto width = static_cast<uint32_t>(m_imageWidth), height = static_cast<uint32_t>(m_imageHeight);
  // The rectangle is the whole working image, with rowBytes as the row stride.
  return DetectFaces(*model, out, capacity, image.pixels, width, height, image.rowBytes, 0, 0, width, height,
                     threshold, least, most, angle, angle);
}

bool CFaceDetectorAdapter::Detect(const CImageBuffer* image) {
  // Reset first, so a refused image leaves nothing kept.
  m_keptCount = 0;
  if (!Takes(image)) return false;
  const uint32_t count = Search(*image, m_candidates.data(), static_cast<uint32_t>(m_candidates.size()),
                                m_minimumFaceSize, m_maximumFaceSize, m_threshold, m_angle);
  for (uint32_t i = 0; i < count; ++i) {
    // Positive candidates are packed to the front in slot order.
    if (m_candidates[i].score > 0.0) m_kept[m_keptCount++] = m_candidates[i];
  }
  return true;
}

double CFaceDetectorAdapter::ConfirmScore(const CImageBuffer* image, const FaceSquare& square) const {
  // Upright faces only, at the stored threshold for new faces.
  return VerifyScore(image, square, 0, m_threshold);
}

double CFaceDetectorAdapter::VerifyScore(const CImageBuffer* image, const FaceSquare& square, int32_t angle,
                                         double threshold) const {
  // The side must be positive, below 1e6 and not NaN, and the centre finite. This keeps the size
  // casts below in range.
  if (!Takes(image) || !(square.side > 0.0) || !std::isfinite(square.centerX) || !std::isfinite(square.centerY) ||
      !(square.side < 1e6))
    return 0.0;
  // A confirm function answering 0 or more settles the question; a negative answer falls through
  // to the search.
  if (m_confirm) {
    const double said = m_confirm(*image, square);
    if (said >= 0.0) return said;
  }
  // Faces of about the square's size centred on it count. The whole image
  // is searched at the square's sizes: the search's windows then lie where
  // a full search puts them (on a window of the image around the square its
  // answers moved with the window's place), and the sizes it skips cost
  // nothing. No larger sizes: a larger square around the face would take
  // the face's place among the search's answers.
  constexpr double kLeast = 0.7, kMost = 1.45, kReach = 0.35;
  constexpr uint32_t kSlots = 16;
  // A side of 100 searches sizes 70 to 145, with the top cut to the image height. A side of 25
  // searches 20 to 36, because no window is smaller than 20.
  const auto least = static_cast<uint32_t>(std::max(static_cast<double>(kWindowSideOfSearch), kLeast * square.side));
  const auto most = static_cast<uint32_t>(std::min(kMost * square.side, static_cast<double>(m_imageHeight)));
  // An empty size range is skipped only for the real search, since a substitute answers for any
  // sizes.
  if (!m_search && most < least) return 0.0;
  FaceCandidate found[kSlots];
  const uint32_t count = Search(*image, found, kSlots, least, most, threshold, angle);
  double best = 0.0;
  for (uint32_t i = 0; i < count; ++i) {
    const FaceCandidate& c = found[i];
    const double ratio = c.side / square.side;
    // A candidate of side 90 at (70, 60) against a square of side 100 at (50, 50) has ratio 0.9
    // and distance 22.4, below 35, so it counts.
    if (ratio < kLeast || ratio > kMost) continue;
    if (std::hypot(c.centerX - square.centerX, c.centerY - square.centerY) > kReach * square.side) continue;
    best = std::max(best, c.score);
  }
  return best;
}

bool CFeatureDetector::Create() {
  // The old graphs and cache are released before new ones are made.
  m_pUserGraph.reset();
  m_pBunchGraph.reset();
  m_cache.reset();
  m_pUserGraph = CreateEmptyGraph();
  m_pBunchGraph = CreateBuiltinBunchGraph();
  m_cache = CreateJetResponseCache();
  return true;
}

bool CFeatureDetector::DetectFeatures(const CImageBuffer* full, const FacePos* position) {
  // Zeroed first, so a refused call reports no points.
  for (double& p : m_pointProbabilities) p = 0.0;
  if (full == nullptr || position == nullptr || full->pixels == nullptr || m_cache == nullptr ||
      m_pBunchGraph == nullptr)
    return false;
  // The eyes become point 0 (words 0 and 1) and point 9 (words 18 and 19), both with probability
  // 1.
  m_keyPoints[0] = position->firstEyeX;
  m_keyPoints[1] = position->firstEyeY;
  m_keyPoints[18] = position->secondEyeX;
  m_keyPoints[19] = position->secondEyeY;
  m_pointProbabilities[0] = 1.0;
  m_pointProbabilities[9] = 1.0;
  m_pointCount = kFeatureKeyPointCount;
  // The cache is reset so responses from an earlier frame are not reused.
  ResetJetResponseCache(m_cache.get());
  const int32_t r = FastExtractFeatures(full->pixels, full->width, full->height, static_cast<int32_t>(full->rowBytes),
                                        m_keyPoints, m_pointProbabilities, static_cast<int32_t>(m_pointCount), 0,
                                        m_pBunchGraph.get(), m_cache.get(), m_pUserGraph.get());
  // Only a result of 1 counts as accepted.
  return r == 1;
}
