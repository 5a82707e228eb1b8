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
  m_candidates.resize(objectCount, FaceCandidate{});
  m_kept.resize(objectCount, FaceCandidate{});
  m_maximumFaceSize = height > 0 ? static_cast<uint32_t>(height * 0.8) : 0;
  return true;
}

void CFaceDetectorAdapter::Clear() {
  m_imageWidth = 0;
  m_imageHeight = 0;
  m_keptCount = 0;
}

bool CFaceDetectorAdapter::Detect(const CImageBuffer* image) {
  m_keptCount = 0;
  if (image == nullptr || image->pixels == nullptr || image->width != m_imageWidth ||
      image->height != m_imageHeight || m_imageWidth <= 0 || m_imageHeight <= 0)
    return false;
  const uint32_t capacity = static_cast<uint32_t>(m_candidates.size());
  const auto width = static_cast<uint32_t>(m_imageWidth), height = static_cast<uint32_t>(m_imageHeight);
  uint32_t count = 0;
  if (m_search) {
    count = m_search(m_candidates.data(), capacity, *image);
  } else if (m_pModel != nullptr) {
    count = DetectFaces(*m_pModel, m_candidates.data(), capacity, image->pixels, width, height, image->rowBytes, 0, 0,
                        width, height, m_threshold, m_minimumFaceSize, m_maximumFaceSize, m_firstAngle, m_lastAngle);
  } else {
    count = DetectFaces(m_candidates.data(), capacity, image->pixels, width, height, image->rowBytes, 0, 0, width,
                        height, m_threshold, m_minimumFaceSize, m_maximumFaceSize, m_firstAngle, m_lastAngle);
  }
  // A search never reports more than it was given room for; a substitute
  // might.
  if (count > capacity) count = capacity;
  for (uint32_t i = 0; i < count; ++i) {
    if (m_candidates[i].score > 0.0) m_kept[m_keptCount++] = m_candidates[i];
  }
  return true;
}

double CFaceDetectorAdapter::ConfirmScore(const CImageBuffer* image, const FaceSquare& square) const {
  if (image == nullptr || image->pixels == nullptr || image->width != m_imageWidth ||
      image->height != m_imageHeight || m_imageWidth <= 0 || m_imageHeight <= 0 || !(square.side > 0.0) ||
      !std::isfinite(square.centerX) || !std::isfinite(square.centerY) || !(square.side < 1e6))
    return 0.0;
  if (m_confirm) {
    const double said = m_confirm(*image, square);
    if (said >= 0.0) return said;
  }
  // Faces of about the square's size centred on it count.
  constexpr double kLeast = 0.7, kMost = 1.45, kReach = 0.35;
  constexpr uint32_t kSlots = 16;
  FaceCandidate found[kSlots];
  uint32_t count = 0;
  if (m_search) {
    count = std::min(m_search(found, kSlots, *image), kSlots);
  } else {
    // The whole image at the square's sizes: the search's windows then lie
    // where a full search puts them (on a window of the image around the
    // square its answers moved with the window's place), and the sizes it
    // skips cost nothing. No larger sizes: a larger square around the face
    // would take the face's place among the search's answers.
    const auto width = static_cast<uint32_t>(m_imageWidth), height = static_cast<uint32_t>(m_imageHeight);
    const auto least = static_cast<uint32_t>(std::max(static_cast<double>(kWindowSideOfSearch), kLeast * square.side));
    const auto most = static_cast<uint32_t>(std::min(kMost * square.side, static_cast<double>(height)));
    if (most < least) return 0.0;
    count = m_pModel != nullptr
                ? DetectFaces(*m_pModel, found, kSlots, image->pixels, width, height, image->rowBytes, 0, 0, width,
                              height, m_threshold, least, most, m_firstAngle, m_lastAngle)
                : DetectFaces(found, kSlots, image->pixels, width, height, image->rowBytes, 0, 0, width, height,
                              m_threshold, least, most, m_firstAngle, m_lastAngle);
  }
  double best = 0.0;
  for (uint32_t i = 0; i < count; ++i) {
    const FaceCandidate& c = found[i];
    const double ratio = c.side / square.side;
    if (ratio < kLeast || ratio > kMost) continue;
    if (std::hypot(c.centerX - square.centerX, c.centerY - square.centerY) > kReach * square.side) continue;
    best = std::max(best, c.score);
  }
  return best;
}

bool CFeatureDetector::Create() {
  m_pUserGraph.reset();
  m_pBunchGraph.reset();
  m_cache.reset();
  m_pUserGraph = CreateEmptyGraph();
  m_pBunchGraph = CreateBuiltinBunchGraph();
  m_cache = CreateJetResponseCache();
  return true;
}

bool CFeatureDetector::DetectFeatures(const CImageBuffer* full, const FacePos* position) {
  for (double& p : m_pointProbabilities) p = 0.0;
  if (full == nullptr || position == nullptr || full->pixels == nullptr || m_cache == nullptr ||
      m_pBunchGraph == nullptr)
    return false;
  m_keyPoints[0] = position->firstEyeX;
  m_keyPoints[1] = position->firstEyeY;
  m_keyPoints[18] = position->secondEyeX;
  m_keyPoints[19] = position->secondEyeY;
  m_pointProbabilities[0] = 1.0;
  m_pointProbabilities[9] = 1.0;
  m_pointCount = kFeatureKeyPointCount;
  ResetJetResponseCache(m_cache.get());
  const int32_t r = FastExtractFeatures(full->pixels, full->width, full->height, static_cast<int32_t>(full->rowBytes),
                                        m_keyPoints, m_pointProbabilities, static_cast<int32_t>(m_pointCount), 0,
                                        m_pBunchGraph.get(), m_cache.get(), m_pUserGraph.get());
  return r == 1;
}
