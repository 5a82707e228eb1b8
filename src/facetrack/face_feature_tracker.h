// The frame-level face tracker, the one entry into face tracking: it takes
// 8-bit gray frames (bottom row first), reduces them to the working size,
// looks for faces every few frames while a tracking object is free, starts
// free objects on new faces and lets every object follow its face.
//
// Use: CreateFaceFeatureTracker; ResetTracking; Initialize;
// GetTrackingObject(0); then Track per frame and the object's GetResult.
// One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "facetrack/detector_adapters.h"
#include "facetrack/lk_point_tracker.h"
#include "facetrack/tracking_object.h"
#include "imaging/aligned_memory.h"
#include "imaging/image_buffer.h"

struct TrackerParams {
  int32_t width = 0;   // full frame size: at least 16, multiple of 8
  int32_t height = 0;
  uint32_t objectCount = 1;
  uint32_t scaleMode = 0;  // 0 full, 1 half, 2 quarter
  uint32_t flags = 0;      // TrackerFlags
};

struct TrackerImage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t rowBytes = 0;
  const uint8_t* pixels = nullptr;
};

struct TrackerVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
};

// Each destination pixel the rounded mean of its 2 x 2 source block; does
// nothing for an odd or empty destination size. 0.
uint32_t DownscaleHalf(int32_t width, int32_t height, const uint8_t* const* sourceRows, uint8_t* const* rows);

class CFaceFeatureTracker {
public:
  CFaceFeatureTracker();
  CFaceFeatureTracker(const CFaceFeatureTracker&) = delete;
  CFaceFeatureTracker& operator=(const CFaceFeatureTracker&) = delete;
  ~CFaceFeatureTracker();

  // TRACKER_NULL_ARGUMENT; TRACKER_BAD_ARGUMENT for a bad size, scale mode
  // or flags; TRACKER_NOT_TRACKING for a tracking object without its head
  // model.
  TrackerStatus Initialize(const TrackerParams* params);
  TrackerStatus Uninitialize();
  TrackerStatus GetVersion(TrackerVersion* out);
  // TRACKER_NOT_TRACKING when a start failed this frame;
  // TRACKER_BAD_ARGUMENT for another size, or when not initialised.
  TrackerStatus Track(const TrackerImage* image);
  TrackerStatus ResetTracking();
  // TRACKER_BAD_ARGUMENT for an interval of 0.
  TrackerStatus SetDetectionInterval(const uint32_t* interval);
  TrackerStatus GetDetectionInterval(uint32_t* out);
  TrackerStatus GetMaxObjects(uint32_t* out);
  CTrackingObject* GetTrackingObject(uint32_t index);

  // Tables for the face search (null: the built-in ones). For tests and
  // tools; survives Initialize.
  void SetDetectorModel(const DetectorModel* model) { detectorAdapter.SetModel(model); }
  // Frames on which the face search ran since construction (tests, tools).
  uint32_t DetectionCount() const { return nDetections; }
  uint32_t Countdown() const { return nCountdown; }
  const CImageBuffer* CurrentImage() const { return pCurrent; }
  const CImageBuffer* PreviousImage() const { return pPrevious; }
  const CFaceDetectorAdapter& DetectorAdapter() const { return detectorAdapter; }

private:
  bool bInitialized = false;
  std::vector<std::unique_ptr<CTrackingObject>> objects;
  uint32_t nCountdown = 0;
  uint32_t nInterval = 10;
  CFaceDetectorAdapter detectorAdapter;
  CFeatureDetector featureDetector;
  std::unique_ptr<CLkPointTracker> pLkTracker;
  CAlignedAllocator allocator;
  uint32_t nScaleMode = 0;
  int32_t nFullWidth = 0, nFullHeight = 0;
  int32_t nWorkWidth = 0, nWorkHeight = 0;
  uint32_t nFactor = 1;
  CImageBuffer halfBuffer{&allocator};
  CImageBuffer workA{&allocator};
  CImageBuffer workB{&allocator};
  CImageBuffer fullBuffer{&allocator};
  CImageBuffer* pCurrent = &workA;
  CImageBuffer* pPrevious = &workB;
  uint32_t bVerbose = 0;
  uint32_t nDetections = 0;
};

// A new tracker, or null when memory is short.
std::unique_ptr<CFaceFeatureTracker> CreateFaceFeatureTracker();
