// The two detectors the tracker uses, behind small adapters: the face
// detector, run on the working image while a tracking object is free, and
// the feature locator, run on the full-size frame when a track starts.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "facedetect/facedetect.h"
#include "imaging/image_buffer.h"

class CBunchGraph;
struct FacePos;

class CFaceDetectorAdapter {
public:
  CFaceDetectorAdapter() = default;
  CFaceDetectorAdapter(const CFaceDetectorAdapter&) = delete;
  CFaceDetectorAdapter& operator=(const CFaceDetectorAdapter&) = delete;
  virtual ~CFaceDetectorAdapter() = default;

  // Working size and candidate capacity (one slot per tracking object).
  bool Setup(int32_t width, int32_t height, uint32_t objectCount);
  // Runs the face search; kept holds the candidates with a positive score.
  // False (nothing kept) for an image of another size or without pixels.
  bool Detect(const CImageBuffer* image);
  // Forgets the size and the kept candidates.
  void Clear();

  // Tables the search runs with: null (the default) means the built-in
  // ones, and without built-in tables nothing is ever found. Tests and
  // tools hand in their own; the model must outlive the adapter's use.
  void SetModel(const DetectorModel* model) { pModel = model; }
  // Replaces the face search altogether (tests): called with the slots,
  // their number and the working image, it returns how many slots it
  // filled, as the search does. An empty function restores the search.
  using SearchFunction = std::function<uint32_t(FaceCandidate* slots, uint32_t capacity, const CImageBuffer& image)>;
  void SetSearch(SearchFunction search) { fnSearch = std::move(search); }

  std::vector<FaceCandidate> candidates;
  std::vector<FaceCandidate> kept;
  int32_t imageWidth = 0;
  int32_t imageHeight = 0;
  uint32_t keptCount = 0;
  double threshold = 0.5;
  uint32_t minimumFaceSize = 30;
  uint32_t maximumFaceSize = 0;
  int32_t firstAngle = 0;
  int32_t lastAngle = 0;

private:
  const DetectorModel* pModel = nullptr;
  SearchFunction fnSearch;
};

constexpr uint32_t kFeatureKeyPointCount = 54;

class CFeatureDetector {
public:
  CFeatureDetector() = default;
  CFeatureDetector(const CFeatureDetector&) = delete;
  CFeatureDetector& operator=(const CFeatureDetector&) = delete;
  virtual ~CFeatureDetector();

  // Fresh graphs and response cache. True (a graph or cache that cannot be
  // made stays null, and DetectFeatures then fails).
  bool Create();
  // Locates the 54 key points of the face whose eyes the position gives,
  // in the full-size picture; true when the match was accepted.
  bool DetectFeatures(const CImageBuffer* full, const FacePos* position);

  CBunchGraph* BunchGraph = nullptr;
  CBunchGraph* UserGraph = nullptr;
  int32_t** cache = nullptr;
  double keyPoints[2 * kFeatureKeyPointCount] = {};
  double pointProbabilities[kFeatureKeyPointCount] = {};
  uint32_t pointCount = kFeatureKeyPointCount;

private:
  void ReleaseAll();
};
