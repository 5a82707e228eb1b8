#include "facetrack/detector_adapters.h"

#include "facetrack/feature_extraction.h"
#include "facetrack/tracking_object.h"

bool CFaceDetectorAdapter::Setup(int32_t width, int32_t height, uint32_t objectCount) {
  imageWidth = width;
  imageHeight = height;
  keptCount = 0;
  candidates.resize(objectCount, FaceCandidate{});
  kept.resize(objectCount, FaceCandidate{});
  maximumFaceSize = height > 0 ? static_cast<uint32_t>(height * 0.8) : 0;
  return true;
}

void CFaceDetectorAdapter::Clear() {
  imageWidth = 0;
  imageHeight = 0;
  keptCount = 0;
}

bool CFaceDetectorAdapter::Detect(const CImageBuffer* image) {
  keptCount = 0;
  if (image == nullptr || image->pixels == nullptr || image->width != imageWidth || image->height != imageHeight ||
      imageWidth <= 0 || imageHeight <= 0)
    return false;
  const uint32_t capacity = static_cast<uint32_t>(candidates.size());
  uint32_t count = 0;
  if (fnSearch) {
    count = fnSearch(candidates.data(), capacity, *image);
  } else if (pModel != nullptr) {
    count = DetectFaces(*pModel, candidates.data(), capacity, image->pixels, static_cast<uint32_t>(imageWidth),
                        static_cast<uint32_t>(imageHeight), image->rowBytes, 0, 0, static_cast<uint32_t>(imageWidth),
                        static_cast<uint32_t>(imageHeight), threshold, minimumFaceSize, maximumFaceSize, firstAngle,
                        lastAngle);
  } else {
    count = DetectFaces(candidates.data(), capacity, image->pixels, static_cast<uint32_t>(imageWidth),
                        static_cast<uint32_t>(imageHeight), image->rowBytes, 0, 0, static_cast<uint32_t>(imageWidth),
                        static_cast<uint32_t>(imageHeight), threshold, minimumFaceSize, maximumFaceSize, firstAngle,
                        lastAngle);
  }
  // A search never reports more than it was given room for; a substitute
  // might.
  if (count > capacity) count = capacity;
  for (uint32_t i = 0; i < count; ++i) {
    if (candidates[i].score > 0.0) kept[keptCount++] = candidates[i];
  }
  return true;
}

CFeatureDetector::~CFeatureDetector() { ReleaseAll(); }

void CFeatureDetector::ReleaseAll() {
  DeleteGraph(UserGraph);
  UserGraph = nullptr;
  DeleteGraph(BunchGraph);
  BunchGraph = nullptr;
  if (cache != nullptr) ReleaseJetResponseCache(cache);
  cache = nullptr;
}

bool CFeatureDetector::Create() {
  ReleaseAll();
  UserGraph = CreateEmptyGraph();
  BunchGraph = CreateBuiltinBunchGraph();
  cache = CreateJetResponseCache();
  return true;
}

bool CFeatureDetector::DetectFeatures(const CImageBuffer* full, const FacePos* position) {
  for (double& p : pointProbabilities) p = 0.0;
  if (full == nullptr || position == nullptr || full->pixels == nullptr || cache == nullptr || BunchGraph == nullptr)
    return false;
  keyPoints[0] = position->firstEyeX;
  keyPoints[1] = position->firstEyeY;
  keyPoints[18] = position->secondEyeX;
  keyPoints[19] = position->secondEyeY;
  pointProbabilities[0] = 1.0;
  pointProbabilities[9] = 1.0;
  pointCount = kFeatureKeyPointCount;
  ResetJetResponseCache(cache);
  const int32_t r = FastExtractFeatures(full->pixels, full->width, full->height, static_cast<int32_t>(full->rowBytes),
                                        keyPoints, pointProbabilities, static_cast<int32_t>(pointCount), 0, BunchGraph,
                                        cache, UserGraph);
  return r == 1;
}
