// One followed face: started on a detected face, it keeps a 3D head model
// posed over the face, moves it with point tracking and model fitting every
// frame, and publishes a TrackingResult (position, size, angles, animation
// parameters, landmark groups, tracking flag).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "facetrack/detector_adapters.h"
#include "facetrack/face_model.h"
#include "facetrack/facetrack_status.h"
#include "facetrack/lk_point_tracker.h"
#include "facetrack/pose_fitting.h"
#include "facetrack/presence_score.h"
#include "facetrack/region_classifier.h"
#include "facetrack/track_policy.h"
#include "facetrack/tracking_result.h"
#include "imaging/imaging.h"

// Where a track starts, in full-frame pixels.
struct FacePos {
  int32_t centerX = 0;
  int32_t centerY = 0;
  int32_t side = 0;
  float firstEyeX = 0.0f;
  float firstEyeY = 0.0f;
  float secondEyeX = 0.0f;
  float secondEyeY = 0.0f;
};

// A ring of the last ten values of one pose value and its smoothed value.
class CValueHistory {
public:
  virtual ~CValueHistory() = default;
  // Stores the value and returns 0.1 x the spread of the ten held values.
  float Push(float value);

  float values[10] = {};
  uint32_t writeIndex = 0;
  float last = 0.0f;
  float rate = 20.0f;
};

// History slots: scale, translation x, translation y, rotation about y,
// about x, about z.
enum HistoryIndex : uint32_t { HIST_SCALE, HIST_TX, HIST_TY, HIST_ROT_Y, HIST_ROT_X, HIST_ROT_Z, HIST_COUNT };

class CTrackingObject {
public:
  CTrackingObject();
  CTrackingObject(const CTrackingObject&) = delete;
  CTrackingObject& operator=(const CTrackingObject&) = delete;
  virtual ~CTrackingObject();

  // Copies the whole result (point-group pointers included: they point
  // into this object). TRACKER_OK; TRACKER_NULL_ARGUMENT on null.
  virtual TrackerStatus GetResult(TrackingResult* out);
  // Draws the model overlay (CFaceModel::DrawOverlay) on a 24-bit picture
  // of the full frame, scaled by the scale factor. TRACKER_OK;
  // TRACKER_NULL_ARGUMENT for a null picture or one without pixels;
  // TRACKER_NOT_TRACKING when not tracking.
  virtual TrackerStatus DrawModel(CImageBuffer24* picture);

  // 0; 4 for flags outside the mask; 1 when the head model cannot be made
  // (the object then never tracks).
  TrackerStatus Initialize(int32_t workWidth, int32_t workHeight, uint32_t scaleFactor,
                           CFeatureDetector* featureDetector, CLkPointTracker* lkTracker, uint32_t flags,
                           CAlignedAllocator* allocator);
  // 0 started (the result is computed for the start frame); 1 not started,
  // also when the start fit does not land on a face the search can hold
  // (the tracking policy's start verdict).
  TrackerStatus StartTrack(const CImageBuffer* workImage, const CImageBuffer* fullImage, const FacePos* position,
                           float scaleFactor);
  // The same, for the tracker: the policy's verdict, told whether the face
  // takes up a track that ended in this frame and whether the last frame's
  // search held a start back at this place. A start held back is made and
  // left to the caller to stop.
  CTrackPolicy::StartVerdict TryStart(const CImageBuffer* workImage, const CImageBuffer* fullImage,
                                      const FacePos* position, float scaleFactor, bool takeUp, bool seenBefore);
  // 0 tracked (also in the frame the face is lost, with tracking 0 in the
  // result); 1 not tracking.
  TrackerStatus Track(const CImageBuffer* current, const CImageBuffer* previous);
  void StopTrack();
  void Reset();
  // The face search the face checks ask (borrowed from the tracker; null:
  // the checks rest on the fit alone).
  void SetFaceDetector(const CFaceDetectorAdapter* faceDetector) { m_pFaceDetector = faceDetector; }
  // The thresholds of the keep-or-lose decision (tests and tools; the
  // defaults otherwise). Takes effect from the next start or frame.
  void SetPolicyParams(const CTrackPolicy::Params& params) { m_policy.SetParams(params); }
  // The decision and what it keeps of the track: Confirmed, Moved,
  // FaceMisses, EndedByWatch and the like.
  const CTrackPolicy& Policy() const { return m_policy; }

  // The square the detector would report for the fitted face, in working
  // pixels: the eye line's middle and the eye distance of the model turned
  // to face the camera.
  FaceSquare TrackedSquare() const;
  // The direction of the tracked eye line in the picture (radians).
  double EyeLineAngle() const;
  // Whether a start needs the patch's face/no-face score (on unless set
  // off: tools/presence trains the score on the tracks the tracker makes
  // without it).
  void SetPresenceRules(bool on) { m_presenceRules = on; }
  // Another model for the patch's score (weights: kPresenceFeatures of
  // them, kept by the caller; null: the built-in model). For tests and
  // tools.
  void SetPresenceModel(const float* weights, float bias) {
    m_presenceWeights = weights != nullptr ? weights : kPresenceWeights;
    m_presenceBias = weights != nullptr ? bias : kPresenceBias;
  }
  // A track starts with its head facing the camera: every start reads
  // angles 0. A track started in the frame another ended on the same face
  // goes on from that track's angles (radians, as published): they are
  // added to its own from then on, in the result and where the watch and
  // the hold ask how far the head is turned. Ignored when not tracking or
  // not finite; a start clears them.
  void CarryAngles(float rotationY, float rotationX, float rotationZ);

  bool IsTracking() const { return m_result.tracking != 0; }
  const TrackingResult& Result() const { return m_result; }
  const float* Pose() const { return m_fitter.Pose(); }
  const float* ShapeWeights() const { return m_fitter.ShapeWeights(); }
  const CValueHistory& History(uint32_t i) const { return m_histories[i]; }
  CFaceModel* Model() const { return m_pFaceModel.get(); }
  // For tests: the pose and shape weights the result and states are
  // derived from.
  void SetPose(const float pose[6]);
  void SetShapeWeights(const float weights[4]);
  // Eye and mouth states from the current pose and shape weights.
  void UpdateStates(const CImageBuffer* current);
  void ComputeResult();
  // Smooths the pose in history order (scale, x, y, rotations y, x, z).
  void SmoothPose();
  CRegionClassifier& RegionClassifier() { return m_regionClassifier; }
  CPoseFitter& Fitter() { return m_fitter; }

  // Eye-state thresholds on shape weight 3 (classifier quiet : fired).
  static constexpr float kEyeThresholdBoth[2] = {0.4f, 0.2f};
  static constexpr float kEyeThresholdOne[2] = {0.45f, 0.25f};

private:
  // The face checks' steps, run on their own by the tests.
  friend struct TrackingObjectProbe;

  float SmoothValue(float value, CValueHistory& history);
  // The evidence of one start attempt as the start fit left it (retry: on
  // the search's own eyes).
  CTrackPolicy::StartEvidence StartEvidenceOf(const FacePos& position, float scaleFactor,
                                              const CImageBuffer& workImage, bool retry, bool takeUp,
                                              bool seenBefore) const;
  // The evidence of one tracked frame after the rigid phase.
  CTrackPolicy::FrameEvidence FrameEvidenceOf(bool fitLost, int32_t error, const CImageBuffer& current) const;
  void PushHistories(bool setLast);
  // The region under the tracked square on a grid along the eye line;
  // cells outside the picture read kLookOutside. False when no cell lies
  // inside.
  bool SampleLook(const CImageBuffer& image, float* out) const;
  static constexpr float kLookOutside = -1.0f;
  // Correlation of the region under the tracked square, turned upright,
  // with the same region when the track started, over the cells inside the
  // picture both then and now (CTrackPolicy::kLookUnknown without a start
  // look or with fewer than lookLeastCells such cells; 0 for a flat
  // region).
  double LookSimilarity(const CImageBuffer& current) const;
  // The tilt of the tracked eye line in whole degrees, as the search turns
  // its picture to stand the face upright.
  int32_t SearchAngle() const;
  // The share of the tracked square (upright, unturned) inside the
  // picture.
  double SquareInPicture() const;
  // One rotation of the pose with the carried angle added.
  float Angle(uint32_t axis) const { return m_policy.Angle(m_fitter.Pose(), axis); }
  // The start's three pairs from the detection's eyes alone (s: working
  // pixels per full-frame pixel); returns their number.
  static uint32_t EyePairs(const FacePos& position, float s, FeatureProjection* pairs);

  CAlignedAllocator* m_pAllocator = nullptr;
  int32_t m_workWidth = 0;
  int32_t m_workHeight = 0;
  TrackingResult m_result;
  std::unique_ptr<CFaceModel> m_pFaceModel;
  CFeatureDetector* m_pFeatureDetector = nullptr;
  const CFaceDetectorAdapter* m_pFaceDetector = nullptr;
  CTrackPolicy m_policy;
  bool m_presenceRules = true;
  const float* m_presenceWeights = kPresenceWeights;
  float m_presenceBias = kPresenceBias;
  CLkPointTracker* m_pLkTracker = nullptr;
  uint8_t m_startFrame = 0;
  uint32_t m_scaleFactor = 1;
  uint32_t m_rigidOnly = 0, m_secondRound = 0, m_coarse = 0, m_noStartDetection = 0, m_verbose = 0;
  // Pose, shape weights, features, tracked points and the fitting's work
  // arrays.
  CPoseFitter m_fitter;
  CRegionClassifier m_regionClassifier;
  std::vector<float> m_groupPoints[TPG_COUNT];
  float m_modelOrigin[2] = {0, 0};
  float m_startBox[2] = {0, 0};
  CValueHistory m_histories[HIST_COUNT];
};
