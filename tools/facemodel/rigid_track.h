// What a tracking object does per frame with rigid fitting only (tracker
// flags 0x500: coarse, rigid only), over the face model, the Lucas-Kanade
// tracker and the pose fitter: start from known feature points, then per
// frame the point-tracking step, the rigid phase, a fresh projection of the
// features and re-anchoring. Pose smoothing and the result record belong
// to the tracking object and are left out. For evaluation and benchmarks.
#pragma once

#include <array>
#include <memory>

#include "facetrack/facetrack.h"
#include "facetrack/tracking_object.h"

struct RigidFrameResult {
  bool lost = false;
  int32_t iterations = 0;
  int32_t error = 0;
};

class CRigidTrackDriver {
public:
  CRigidTrackDriver();
  ~CRigidTrackDriver();
  CRigidTrackDriver(const CRigidTrackDriver&) = delete;
  CRigidTrackDriver& operator=(const CRigidTrackDriver&) = delete;

  // Model at the working size with the built-in mask; coarse as under the
  // engine's default flags. False when any part cannot be built.
  bool Initialize(int32_t width, int32_t height, bool coarse);
  // Starts on a picture from the picture positions of the 21 feature points
  // (the 14 the start fit pairs are used), as a tracking start with found
  // features does. False when the start fit fails.
  bool Start(const CImageBuffer& picture, const std::array<std::array<float, 2>, kFeaturePointCount>& features);
  RigidFrameResult Track(const CImageBuffer& current, const CImageBuffer& previous);

  // Rotation about y, about z, about x, scale, translation x and y, relative
  // to the start.
  const float* Pose() const { return fitter.Pose(); }
  const CPoseFitter& Fitter() const { return fitter; }

private:
  CAlignedAllocator allocator;
  std::unique_ptr<CFaceModel> pModel;
  std::unique_ptr<CLkPointTracker> pLk;
  CPoseFitter fitter;
};
