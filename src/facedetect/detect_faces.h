// What the rest of the engine calls the face detector with: the candidates
// it reports, the entry with the built-in tables or a given model, and
// whether tables are built in. The model record stays incomplete here; its
// layout, the networks and the search's steps are for this folder, its tests
// and the training tools.
#pragma once

#include <cstdint>

struct DetectorModel;

// One detected face.
struct FaceCandidate {
  double score;       // mean main-network score of the merged detections
  double centerX;     // picture coordinates (ROI origin added)
  double centerY;
  double side;        // side of the face square
  double firstEyeX;   // (centre x - 0.3 side, centre y + 0.25 side) turned by the angle
  double firstEyeY;
  double secondEyeX;  // (centre x + 0.3 side, centre y + 0.25 side) turned likewise
  double secondEyeY;
  double angle;       // degrees
};
static_assert(sizeof(FaceCandidate) == 9 * sizeof(double));

// The detector's entry: the built-in tables, the build chosen from the
// processor's feature word on every call. Finds nothing while no tables are
// built in.
uint32_t DetectFaces(FaceCandidate* out, uint32_t maxOut, const uint8_t* gray, uint32_t width, uint32_t height,
                     uint32_t stride, uint32_t roiX, uint32_t roiY, uint32_t roiW, uint32_t roiH, double threshold,
                     uint32_t minSize, uint32_t maxSize, int32_t firstAngle, int32_t lastAngle);
// The same with a given model.
uint32_t DetectFaces(const DetectorModel& model, FaceCandidate* out, uint32_t maxOut, const uint8_t* gray,
                     uint32_t width, uint32_t height, uint32_t stride, uint32_t roiX, uint32_t roiY, uint32_t roiW,
                     uint32_t roiH, double threshold, uint32_t minSize, uint32_t maxSize, int32_t firstAngle,
                     int32_t lastAngle);

// The tables built into the library (trained on real faces, see
// tables/trained_detector.cpp), or null if a build leaves them out; without
// them the detector is not offered and DetectFaces finds nothing.
const DetectorModel* BuiltInDetectorModel();
bool DetectorAvailable();
