// The two detectors the tracker uses, behind small adapters: the face
// detector, run on the working image while a tracking object is free, and
// the feature locator, run on the full-size frame when a track starts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "facedetect/facedetect.h"
#include "facetrack/bunch_graph.h"
#include "facetrack/feature_extraction.h"
#include "imaging/imaging.h"

struct FacePos;

// A face square in working-image pixels, as the face search reports faces:
// its centre and side (the eyes 0.6 sides apart, 0.25 sides above the
// centre in pictures stored bottom row first).
struct FaceSquare {
  double centerX = 0.0;
  double centerY = 0.0;
  double side = 0.0;
};
constexpr double kFaceSquareEyeShare = 0.6;  // eye distance / side
constexpr double kFaceSquareEyeLine = 0.25;  // eye line above the centre / side

class CFaceDetectorAdapter {
public:
  CFaceDetectorAdapter() = default;
  CFaceDetectorAdapter(const CFaceDetectorAdapter&) = delete;
  CFaceDetectorAdapter& operator=(const CFaceDetectorAdapter&) = delete;
  ~CFaceDetectorAdapter() = default;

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
  void SetModel(const DetectorModel* model) { m_pModel = model; }
  // Replaces the face search altogether (tests): called with the slots,
  // their number and the working image, it returns how many slots it
  // filled, as the search does. An empty function restores the search.
  using SearchFunction = std::function<uint32_t(FaceCandidate* slots, uint32_t capacity, const CImageBuffer& image)>;
  void SetSearch(SearchFunction search) { m_search = std::move(search); }

  // How strongly the face search sees a face on a square of the image: the
  // highest score of the faces it finds of 0.7 to 1.45 times the square's
  // side whose centre lies within 0.35 sides of the square's; 0 when it
  // finds none (the search keeps nothing below its threshold of 0.5), for a
  // square the search cannot hold or an image of another size. The search
  // runs over those sizes only, so this costs a fraction of a full search.
  // A substitute search (SetSearch) is asked instead of the networks;
  // SetConfirm is asked before either (tests and tools), and a negative
  // answer of it leaves the question to them.
  double ConfirmScore(const CImageBuffer* image, const FaceSquare& square) const;
  // The same question asked of a face that may be tilted: the picture is
  // searched turned by angle degrees (the face's tilt, so that it stands
  // upright for the search) and faces down to the threshold count (the
  // search's own lowest is 0.1). Whether some face is there at all, not
  // where to start one.
  double VerifyScore(const CImageBuffer* image, const FaceSquare& square, int32_t angle, double threshold) const;
  using ConfirmFunction = std::function<double(const CImageBuffer& image, const FaceSquare& square)>;
  void SetConfirm(ConfirmFunction confirm) { m_confirm = std::move(confirm); }

  // The candidates the last Detect kept, in slot order.
  uint32_t KeptCount() const { return m_keptCount; }
  const FaceCandidate& Kept(uint32_t i) const { return m_kept[i]; }
  // The face sizes searched: from 30 pixels to 0.8 of the working height.
  uint32_t MinimumFaceSize() const { return m_minimumFaceSize; }
  // The search's least score for a new face (0.5).
  double Threshold() const { return m_threshold; }
  uint32_t MaximumFaceSize() const { return m_maximumFaceSize; }

private:
  // Whether the image is one of the size Setup was given.
  bool Takes(const CImageBuffer* image) const;
  // The search over the whole image for faces of least to most pixels a
  // side scoring at least threshold, the picture turned by angle degrees (a
  // substitute search answers for every size and angle), at most capacity.
  uint32_t Search(const CImageBuffer& image, FaceCandidate* out, uint32_t capacity, uint32_t least, uint32_t most,
                  double threshold, int32_t angle) const;

  std::vector<FaceCandidate> m_candidates;  // the search's slots
  std::vector<FaceCandidate> m_kept;
  int32_t m_imageWidth = 0;
  int32_t m_imageHeight = 0;
  uint32_t m_keptCount = 0;
  double m_threshold = 0.5;
  uint32_t m_minimumFaceSize = 30;
  uint32_t m_maximumFaceSize = 0;
  int32_t m_angle = 0;  // the search for new faces: upright faces only
  const DetectorModel* m_pModel = nullptr;
  SearchFunction m_search;
  ConfirmFunction m_confirm;
};

constexpr uint32_t kFeatureKeyPointCount = 54;

class CFeatureDetector {
public:
  CFeatureDetector() = default;
  CFeatureDetector(const CFeatureDetector&) = delete;
  CFeatureDetector& operator=(const CFeatureDetector&) = delete;
  ~CFeatureDetector() = default;

  // Fresh graphs and response cache. True (a graph or cache that cannot be
  // made stays null, and DetectFeatures then fails).
  bool Create();
  // Locates the 54 key points of the face whose eyes the position gives,
  // in the full-size picture; true when the match was accepted.
  bool DetectFeatures(const CImageBuffer* full, const FacePos* position);

  // The key points (x, y pairs in full-frame pixels) and their
  // probabilities after the last DetectFeatures.
  const double* KeyPoints() const { return m_keyPoints; }
  const double* PointProbabilities() const { return m_pointProbabilities; }
  // The built-in graph and the one fitted to the last face.
  const CBunchGraph* BunchGraph() const { return m_pBunchGraph.get(); }
  const CBunchGraph* UserGraph() const { return m_pUserGraph.get(); }

private:
  std::unique_ptr<CBunchGraph> m_pBunchGraph;
  std::unique_ptr<CBunchGraph> m_pUserGraph;
  JetResponseCache m_cache;
  double m_keyPoints[2 * kFeatureKeyPointCount] = {};
  double m_pointProbabilities[kFeatureKeyPointCount] = {};
  uint32_t m_pointCount = kFeatureKeyPointCount;
};
