// The face search: square windows of many sizes over the picture rotated to
// each asked angle, a cheap test on an integral picture, the seven networks
// in turn, merging of accepted windows into hits, pooling, confirmation by
// the cascade, ranking, removal of overlapping squares, output. Everything
// lives for one call but the cascade, which each thread builds once for the
// model it searches with and keeps (with the last picture it was given)
// until the thread ends or searches with another model.
//
// Pictures are addressed with x the column and y the row, row 0 first in
// memory. The networks want a face with its eyes in window rows 12-19 and
// its mouth in rows 0-7, so a face is found upright in a picture stored
// with its bottom row first.
#pragma once

#include <cstdint>
#include <vector>

#include "facedetect/cascade_classifier.h"
#include "facedetect/detect_faces.h"
#include "facedetect/detector_model.h"

// A hit of the search in ROI coordinates; count 0 marks a discarded hit.
struct FaceHit {
  float side;
  float angle;     // radians
  float scoreSum;  // sum of the main network's scores of the merged detections
  uint32_t count;
  int16_t x;
  int16_t y;
};

// The four processor builds. They run the same search; the vector builds
// sum the lighting plane's start term in their order, and the SSE builds
// evaluate the networks four lanes at a time.
enum class DetectorBuild : uint32_t { Fpu, Mmx, Sse, Sse2 };
// SSE2 (0x40), else SSE (0x20), else MMX (0x01), else the plain build.
DetectorBuild SelectDetectorBuild(uint32_t cpuFeatures);

// The build DetectFaces runs on this call: SelectDetectorBuild of the
// processor-feature point's word, asked on every detection.
DetectorBuild CurrentDetectorBuild();

// What one call did, for tests and benchmarks.
struct FaceSearchStats {
  DetectorBuild build = DetectorBuild::Fpu;
  uint64_t windows = 0;          // window positions visited
  uint64_t pretestPassed = 0;    // passed the integral-picture test
  uint64_t prepared = 0;         // prepared for the networks
  uint64_t netPassed[kFaceNetCount] = {};
  uint64_t detections = 0;       // accepted windows with a centre inside the ROI
  uint32_t restarts = 0;         // capacity restarts
  uint32_t capacity = 0;         // final hit-list capacity
  uint32_t hits = 0;             // hits before pooling
  uint32_t confirmed = 0;        // hits the cascade kept
};

struct FaceSearchOptions {
  uint32_t initialCapacity = 0;  // 0: max(200, 5 maxOut)
  FaceSearchStats* stats = nullptr;
  // When set, receives the pooled hits (count > 0) before the cascade is
  // asked about them: what the confirmation sees. For trainers.
  std::vector<FaceHit>* pooledHits = nullptr;
};

struct FaceSearchRequest {
  const uint8_t* gray = nullptr;
  uint32_t width = 0, height = 0, stride = 0;
  uint32_t roiX = 0, roiY = 0, roiW = 0, roiH = 0;
  double threshold = 0.5;  // raised to at least 0.1
  uint32_t minSize = 20;   // raised to at least 20
  uint32_t maxSize = 0;    // caps the size ladder; 0 leaves only 20
  int32_t firstAngle = 0;  // degrees, in steps of 5 up to lastAngle
  int32_t lastAngle = 0;
};

// Bounds of a call: ROI sides up to 4096 pixels (so every window sum fits 32
// bits and hit centres fit 16), and angles over at most one full turn
// (firstAngle to firstAngle + 360).
constexpr uint32_t kMaxSearchSide = 4096;
constexpr int32_t kMaxAngleSpan = 360;

// The search with an explicit model and build. Writes out[0 .. n - 1]
// (n <= maxOut) and leaves the other slots alone. 0 for a null out or
// maxOut 0, a ROI below 20 x 20, outside the picture or beyond the bounds,
// an unusable model, or memory that cannot be had.
uint32_t SearchFaces(const DetectorModel& model, DetectorBuild build, const FaceSearchRequest& request,
                     FaceCandidate* out, uint32_t maxOut, const FaceSearchOptions& options = {});

// The four builds by name.
uint32_t DetectFacesFpu(const DetectorModel& model, FaceCandidate* out, uint32_t maxOut,
                        const FaceSearchRequest& request);
uint32_t DetectFacesMmx(const DetectorModel& model, FaceCandidate* out, uint32_t maxOut,
                        const FaceSearchRequest& request);
uint32_t DetectFacesSse(const DetectorModel& model, FaceCandidate* out, uint32_t maxOut,
                        const FaceSearchRequest& request);
uint32_t DetectFacesSse2(const DetectorModel& model, FaceCandidate* out, uint32_t maxOut,
                         const FaceSearchRequest& request);

// ---- Steps of the search, for tests and trainers --------------------------

// The rotated search picture R of one angle: W' x H' bytes with rows S (W'
// rounded up to 16) apart; R(u, v) is the ROI at the point that turning
// (u + offX, v + offY) about the ROI's centre gives, 255 outside the ROI.
struct SearchPictureShape {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
  int32_t offX = 0;
  int32_t offY = 0;
};
SearchPictureShape SearchPictureFor(uint32_t roiW, uint32_t roiH, double sinA, double cosA);
// Bytes of the largest rotated picture over the angles firstAngle,
// firstAngle + 5, ... up to lastAngle (within the angle bound); the
// integral takes four bytes for each of them.
uint64_t SearchPictureBytes(uint32_t roiW, uint32_t roiH, int32_t firstAngle, int32_t lastAngle);
// Builds R into dst (room for shape.stride x shape.height bytes).
SearchPictureShape RotateSearchImage(uint8_t* dst, const uint8_t* roi, uint32_t roiW, uint32_t roiH,
                                     uint32_t stride, double sinA, double cosA, uint8_t fill);
// Inclusive integral picture of R, one u32 a pixel, the same row stride.
void BuildSearchIntegral(uint32_t* ii, const uint8_t* r, uint32_t width, uint32_t height, uint32_t stride);

// Window sides searched for a rotated picture whose smaller side is m,
// largest first: the ladder 20, 24, 28, 33, ... (s' = trunc(1.2 s)) from the
// first size reaching 5/6 of min(trunc(0.95 m), maxSize) down to minEff,
// sizes not below m left out. Returns how many were written (at most cap).
uint32_t SearchSizes(uint32_t m, uint32_t maxSize, uint32_t minEff, uint32_t* sizes, uint32_t cap);

// Rows and columns of the integral test of the windows below 40 pixels:
// trunc(f s) for f = 0.35, 0.5, 0.6, 0.7, 0.75 and 0.33, 0.5, 0.66.
struct SmallWindowBands {
  int32_t r35, r50, r60, r70, r75, c33, c50, c66;
};
SmallWindowBands SmallWindowBandsOf(uint32_t s);
// The integral test of the s x s window with its top-left corner at (x, y)
// of R: brighter cheeks than eyes on both sides, the eye band's middle
// brighter than the band, and the middle band against the mouth band.
bool SearchPretest(const uint32_t* ii, uint32_t stride, uint32_t x, uint32_t y, uint32_t s);

// Merges a detection into the hit list (count hits, at most capacity - 1).
// False when the list then holds `capacity` hits: the search must restart
// with a larger list.
bool MergeDetection(FaceHit* hits, uint32_t* count, uint32_t capacity, int32_t x, int32_t y, uint32_t side,
                    double theta, float score);
// Gives each hit's count and score sum to a nearby hit with a larger sum.
void PoolHits(FaceHit* hits, uint32_t count);
// The square the confirmation tests around a hit centred on (cx, cy) of the
// whole picture with radius r (the hit's side, then 1.2 and 0.8 of it):
// corner (x0, y0), side x1 - x0 and height y1 - y0, the far corner cut at
// the picture's last column and row (the cascade uses only the side).
struct ConfirmationSquare {
  int32_t x;
  int32_t y;
  int32_t side;
  int32_t height;
};
ConfirmationSquare ConfirmationSquareOf(int64_t cx, int64_t cy, int64_t r, uint32_t width, uint32_t height);
// The three radii tried for a hit of this side, in order.
void ConfirmationRadii(float side, int64_t radii[3]);
// Keeps a hit when the cascade passes the square of about twice its side
// (then 1.2 and 0.8 of that) around it; the others get count 0.
void ConfirmHits(cv::CCascadeClassifier* cascade, FaceHit* hits, uint32_t count, uint32_t roiX, uint32_t roiY,
                 uint32_t width, uint32_t height);
bool CompareHitScores(const FaceHit* a, const FaceHit* b);
// Heap sort of hit pointers by score sum, highest first.
void SortHitsByScore(FaceHit** hits, uint32_t count);
// Pointers to the hits sorted by score; returns the position of the first
// hit with count 0 or a score sum below count x thr.
uint32_t RankHits(FaceHit* hits, uint32_t count, FaceHit** ranked, double thr);
// Removes hits whose turned squares overlap a better one's (a square holding
// a better one's four corners takes its place); returns the new count.
uint32_t RemoveOverlappingHits(FaceHit** ranked, uint32_t count);
// Fills out from the ranked hits; stops at maxOut or at the first mean
// score below thr.
uint32_t WriteCandidates(FaceCandidate* out, uint32_t maxOut, FaceHit* const* ranked, uint32_t count, double thr,
                         uint32_t roiX, uint32_t roiY);
