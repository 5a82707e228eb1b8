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

#include "facetrack/facetrack_status.h"
#include "facetrack/tracking_result.h"
#include "imaging/imaging.h"

// The folder's own classes the tracker holds; their headers stay inside.
class CTrackingObject;
class CFaceDetectorAdapter;
class CFeatureDetector;
class CLkPointTracker;
struct DetectorModel;
struct TrackPolicyParams;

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
  // TRACKER_NOT_TRACKING when a start on the search's countdown failed
  // this frame (no object was tracked); a frame in which a track ended
  // answers TRACKER_OK with the ended track's result, whether or not its
  // face was taken up. TRACKER_BAD_ARGUMENT for another size, or when not
  // initialised.
  TrackerStatus Track(const TrackerImage* image);
  TrackerStatus ResetTracking();
  // TRACKER_BAD_ARGUMENT for an interval of 0.
  TrackerStatus SetDetectionInterval(const uint32_t* interval);
  TrackerStatus GetDetectionInterval(uint32_t* out);
  TrackerStatus GetMaxObjects(uint32_t* out);
  CTrackingObject* GetTrackingObject(uint32_t index);

  // Tables for the face search (null: the built-in ones). For tests and
  // tools; survives Initialize.
  void SetDetectorModel(const DetectorModel* model);
  // Frames on which the face search ran since construction (tests, tools).
  uint32_t DetectionCount() const { return m_detections; }
  uint32_t Countdown() const { return m_countdown; }
  const CImageBuffer* CurrentImage() const { return m_pCurrent; }
  const CImageBuffer* PreviousImage() const { return m_pPrevious; }
  const CFaceDetectorAdapter& DetectorAdapter() const { return *m_detectorAdapter; }
  const CFeatureDetector& FeatureDetector() const { return *m_featureDetector; }

  // The thresholds of the keep-or-lose decision, for the tracking objects
  // now and after every Initialize (tests and tools; the defaults
  // otherwise).
  void SetPolicyParams(const TrackPolicyParams& params);

private:
  // Runs the face search on the current work image and starts a free
  // tracking object on each face found that no object follows (within half
  // a face of its result), as the tracking policy's start verdict says.
  // With ended (a track whose fit gave up in this frame), only on a face
  // the track's square takes up (CTrackPolicy::WithinReach), which goes on
  // from that track's published yaw and roll. Without, a start held back
  // is stopped and looked for again in the next frame. False at the first
  // start refused.
  bool SearchAndStart(const std::vector<const uint8_t*>& frameRows, const CTrackingObject* ended);

  bool m_initialized = false;
  std::vector<std::unique_ptr<CTrackingObject>> m_objects;
  uint32_t m_countdown = 0;
  uint32_t m_interval = 10;
  std::unique_ptr<CFaceDetectorAdapter> m_detectorAdapter;
  std::unique_ptr<CFeatureDetector> m_featureDetector;
  std::unique_ptr<CLkPointTracker> m_pLkTracker;
  CAlignedAllocator m_allocator;
  uint32_t m_scaleMode = 0;
  int32_t m_fullWidth = 0, m_fullHeight = 0;
  int32_t m_workWidth = 0, m_workHeight = 0;
  uint32_t m_factor = 1;
  CImageBuffer m_halfBuffer{&m_allocator};
  CImageBuffer m_workA{&m_allocator};
  CImageBuffer m_workB{&m_allocator};
  CImageBuffer m_fullBuffer{&m_allocator};
  CImageBuffer* m_pCurrent = &m_workA;
  CImageBuffer* m_pPrevious = &m_workB;
  uint32_t m_verbose = 0;
  uint32_t m_detections = 0;
  std::unique_ptr<TrackPolicyParams> m_policyParams;
  // A start held back in the last frame's search:
  // where the search found it (centre and side, working pixels), and
  // whether the search runs again for it.
  double m_heldStart[3] = {0.0, 0.0, 0.0};
  bool m_recheck = false;
};

// A new tracker, or null when memory is short.
std::unique_ptr<CFaceFeatureTracker> CreateFaceFeatureTracker();

// What a tracking object the tracker handed out publishes: its
// CTrackingObject::GetResult.
TrackerStatus GetTrackingResult(CTrackingObject& object, TrackingResult* out);
