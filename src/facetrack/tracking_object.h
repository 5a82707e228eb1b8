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
  // (see StartHoldsFace).
  TrackerStatus StartTrack(const CImageBuffer* workImage, const CImageBuffer* fullImage, const FacePos* position,
                      float scaleFactor);
  // 0 tracked (also in the frame the face is lost, with tracking 0 in the
  // result); 1 not tracking.
  TrackerStatus Track(const CImageBuffer* current, const CImageBuffer* previous);
  void StopTrack();
  void Reset();
  // The face search the face checks ask (borrowed from the tracker; null:
  // the checks rest on the fit alone).
  void SetFaceDetector(const CFaceDetectorAdapter* faceDetector) { m_pFaceDetector = faceDetector; }

  // The face checks. A fit error above this no longer shows a face by
  // itself: on the development clips faces fit at 100-2,200 (99th
  // percentile 3,700, turned and small faces included) and the background
  // a track is left on at 4,800 and more, where the loss thresholds of the
  // rigid phase (6,484 coarse, 5,078 fine) still let it go on.
  static constexpr int32_t kFaceErrorLimit = 4000;
  // Above this the face search seeing a face on the tracked square no longer
  // keeps the track: the fit does not lie on that face (a head turned the
  // other way than the pose says scores 5,500-5,800 while the search still
  // finds it there).
  static constexpr int32_t kFaceErrorHardLimit = 5000;
  // The tracked landmarks follow the face's own features; when they lie
  // more than this many eye distances (mean) from where the pose puts them,
  // the picture does not support the pose, whatever the error. On the
  // development clips tracks on the face kept them within 0.07 (99th
  // percentile; above 0.2 for at most two frames in a row), frames with the
  // pose 20 degrees or more off 0.12-0.32.
  static constexpr double kLandmarkDriftLimit = 0.2;
  // Frames in a row that fail (above kFaceErrorLimit without the face search
  // seeing a face on the tracked square, above kFaceErrorHardLimit, or with
  // the landmarks beyond kLandmarkDriftLimit) that end the track.
  static constexpr uint32_t kFaceMissesToLose = 5;
  // The search's score a start needs on the square the start fit found
  // (its own threshold is 0.5). On the development clips, starting from
  // 0.5 let false hits on a face-free clip start tracks seen in 18 frames
  // through the arm's-length window (none from 0.6) at the cost of later
  // starts on painted faces the search finds barely (visible frames on the
  // face 0.854 against 0.839).
  static constexpr double kStartScore = 0.6;
  // The score a start retried on the search's own eyes needs there: a
  // false hit of the search is its own best square, where the located
  // features of a face the search found put the model elsewhere.
  static constexpr double kRetryStartScore = 0.75;
  // The fitted eye distance against the detection's.
  static constexpr double kStartSizeLeast = 0.75, kStartSizeMost = 1.33;
  // The watch over a track's face: every kWatchInterval frames, while the
  // head is turned less than kWatchTurn radians either way (where the
  // search finds nine faces in ten on the development clips), the face
  // search is asked about the tracked square; kWatchMissesToLose such
  // checks in a row without a face end the track. The search's false hits
  // that started tracks on backgrounds and crowds of small faces were seen
  // again in 1-6 % of their frames; the faces it finds at all, in 70-95 %
  // (painted faces it finds poorly, 7-35 %).
  static constexpr uint32_t kWatchInterval = 3;
  static constexpr float kWatchTurn = 0.26f;
  static constexpr uint32_t kWatchMissesToLose = 6;
  // The search misses faces it cannot see well (tilted, nodding, small) in
  // long runs while they stay in view. Once the watch has seen a track's
  // face kConfirmSightings times (at the search's own threshold), its
  // checks ask at kVerifyThreshold, and while the track's own evidence
  // holds and the track has moved (kMovedTurn) it takes
  // kConfirmedWatchMissesToLose checks in a row without a face to end the
  // track; in a frame whose own evidence is weak, kWatchMissesToLose. A
  // track not yet confirmed gets the longer watch too once it has turned
  // (kMovedTurn: a face nodding or turning from its first frames; a false
  // hit on a panning picture shifts, but does not turn). The own evidence
  // weakens when the fit error rises above kFitJump times the track's
  // running fit level (the fit error is a correlation, so the face's
  // contrast is already divided out; the level follows the fit while the
  // evidence holds, through slow changes of pose, and a face that leaves
  // takes the fit to the background's level at once), when the region
  // under the tracked square, turned upright, is less like the face the
  // track started on than kLookLeast (correlation), or when the landmarks
  // leave the pose. In the face check the search's silence counts only in
  // frames whose own evidence is weak.
  //
  // On the development clips the verification saw London faces on 96-100 %
  // of the near-frontal checks of a track (longest run without a face: 2
  // checks; a painted face the search finds poorly: 10) and a false hit on
  // a crowd it had confirmed on 32 % (a run of 20): a false hit fits its own
  // background as well as any face, so the search's silence must still end
  // it. A face held at 30 degrees of yaw kept a likeness of 0.33-0.47; the
  // background a face left behind 0.0-0.36, with the fit 3-4 times its level.
  static constexpr uint32_t kConfirmSightings = 2;
  static constexpr uint32_t kConfirmedWatchMissesToLose = 10;
  static constexpr float kFitJump = 1.8f;
  static constexpr float kFitLevelFloor = 1000.0f;
  static constexpr float kFitLevelRate = 0.1f;
  static constexpr double kLookLeast = 0.3;
  // Cells a side of the look of a face: the tracked square sampled on a
  // grid along the eye line.
  static constexpr uint32_t kLookCells = 12;
  // The look compares only the cells inside the picture both when the track
  // started and now; with fewer than this many (half the grid) it tells
  // nothing either way. A face drifting past the picture's edge read as
  // unlike itself when the cells outside counted as a miss.
  static constexpr uint32_t kLookLeastCells = kLookCells * kLookCells / 2;
  // What LookSimilarity gives when it cannot tell (a square mostly outside
  // the picture, a flat start): it then weakens nothing.
  static constexpr double kLookUnknown = 1.0;
  // The search's least score on a confirmed track's square: it is asked
  // whether the square holds a face at all, turned upright by the tracked
  // tilt and at the tracked size, not whether to start one (its own
  // threshold, 0.5, which confirming a track takes).
  static constexpr double kVerifyThreshold = 0.3;
  // The longer watch is for faces that hide from the search by moving:
  // a track counts as moved once its pose has turned kMovedTurn radians
  // from the start on some axis, its square's centre has shifted
  // kMovedShift of the start side or its side has changed by kMovedSize.
  // On the development clips false hits on crowds stayed within 8.3
  // degrees, 0.06 and 0.04 of their start; a painted face the search
  // finds poorly, at half the usual motion, had shifted 0.10-0.36 when the
  // search had missed it six times.
  static constexpr float kMovedTurn = 0.17f;
  static constexpr double kMovedShift = 0.08;
  static constexpr double kMovedSize = 0.08;
  // The own evidence holds a fit beyond kFaceErrorLimit without the search
  // only while the tracked pitch is within kHoldPitch radians (24 degrees:
  // the tracker is asked to hold +-20, and its pitch ran to 21.4 on the
  // development recall clips). Beyond it a small face's fit holds the
  // pose but its square slides off the face.
  static constexpr float kHoldPitch = 0.42f;
  // A start whose patch's face/no-face score (presence_score.h) is below
  // this is refused. On development clips it ended the false starts on
  // face-free pictures the search took; at -3 it also took
  // a face in a yaw sweep some frames late.
  static constexpr double kPresenceStartLeast = -5.0;
  // The watch does not ask about a confirmed track's square with less of
  // it than this inside the picture while the track's own evidence holds:
  // the search finds no face cut by the edge.
  static constexpr double kWatchInPicture = 0.9;

  // The square the detector would report for the fitted face, in working
  // pixels: the eye line's middle and the eye distance of the model turned
  // to face the camera.
  FaceSquare TrackedSquare() const;
  // Frames in a row that failed the face check; the watch's checks in a row
  // without a face.
  uint32_t FaceMisses() const { return m_faceMisses; }
  uint32_t WatchMisses() const { return m_watchMisses; }
  // Whether the watch has seen the track's face often enough
  // (kConfirmSightings) to ask at kVerifyThreshold and to bear
  // kConfirmedWatchMissesToLose checks without a face while the track's own
  // evidence holds.
  bool Confirmed() const { return m_sightings >= kConfirmSightings; }
  // The track's own evidence of the frame last checked: the fit near its
  // running level and the region like the face the track started on.
  bool OwnEvidence() const { return m_ownEvidence; }
  float FitLevel() const { return m_fitLevel; }
  // Correlation of the region under the tracked square, turned upright,
  // with the same region when the track started, over the cells inside the
  // picture both then and now (kLookUnknown without a start look or with
  // fewer than kLookLeastCells such cells).
  double LookSimilarity(const CImageBuffer& current) const;
  // The direction of the tracked eye line in the picture (radians).
  double EyeLineAngle() const;
  // The tilt of the tracked eye line in whole degrees, as the search turns
  // its picture to stand the face upright.
  int32_t SearchAngle() const;
  // One tracked frame's face check, asked by Track after the rigid phase:
  // true while the tracked square still holds a face in the pose found (the
  // fit error within kFaceErrorLimit, or within kFaceErrorHardLimit with
  // the face search seeing a face there or, on a confirmed track within
  // kHoldPitch, the track's own evidence holding; and the landmarks within
  // kLandmarkDriftLimit), or fewer than kFaceMissesToLose frames in a row
  // failed.
  bool FaceHolds(int32_t error, const CImageBuffer& current);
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
  // The patch's face/no-face score on the square the last start took
  // (presence_score.h; kPresenceUnknown when it could not tell or the
  // presence rules are off).
  double StartPresence() const { return m_startPresence; }
  // The watch of one tracked frame (after FaceHolds): false when the search
  // has seen no face on kWatchMissesToLose near-frontal checks in a row
  // (kConfirmedWatchMissesToLose while the track's own evidence holds on a
  // confirmed track that has moved, or on one not confirmed that has
  // turned). A confirmed track's square cut by the picture's edge
  // (kWatchInPicture) is not asked about while its own evidence holds.
  bool FaceWatched(const CImageBuffer& current);
  // The share of the tracked square (upright, unturned) inside the
  // picture.
  double SquareInPicture() const;
  // Whether the tracked pitch (with the carried angles) is within
  // kHoldPitch.
  bool WithinHoldPitch() const;
  // A track starts with its head facing the camera: every start reads
  // angles 0. A track started in the frame another ended on the same face
  // goes on from that track's angles (radians, as published): they are
  // added to its own from then on, in the result and where the watch and
  // the hold ask how far the head is turned. Ignored when not tracking or
  // not finite; a start clears them.
  void CarryAngles(float rotationY, float rotationX, float rotationZ);
  // One rotation of the pose (POSE_ROT_Y, POSE_ROT_X or POSE_ROT_Z) with
  // the carried angle added; other pose values as they are.
  float Angle(uint32_t axis) const;
  // Whether the track has moved since it started (kMovedTurn, kMovedShift,
  // kMovedSize), and whether it has turned (kMovedTurn), as of the last
  // watched frame.
  bool Moved() const { return m_moved; }
  // Whether the track ended because the watch's checks saw no face (its
  // fit still held) rather than in the rigid phase or the face check.
  bool EndedByWatch() const { return m_endedByWatch; }
  bool Turned() const { return m_turned; }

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
  float SmoothValue(float value, CValueHistory& history);
  // True when the start fit landed on a face the search can hold: eyes as
  // far apart as the detection's (within kStartSizeLeast .. kStartSizeMost)
  // and within the search's sizes, and the search sees a face on the fitted
  // square with at least kStartScore.
  // presence: the patch's face/no-face score where it was asked
  // (kPresenceUnknown where not).
  bool StartHoldsFace(const FacePos& position, float scaleFactor, const CImageBuffer& workImage, double least,
                      double* presence) const;
  void PushHistories(bool setLast);
  // The region under the tracked square on a grid along the eye line;
  // cells outside the picture read kLookOutside. False when no cell lies
  // inside.
  bool SampleLook(const CImageBuffer& image, float* out) const;
  static constexpr float kLookOutside = -1.0f;
  // The search's score on the tracked square, turned upright, at the
  // verification threshold once the track is confirmed, else at its own.
  double SearchScore(const CImageBuffer& current) const;
  // The start's three pairs from the detection's eyes alone (s: working
  // pixels per full-frame pixel); returns their number.
  static uint32_t EyePairs(const FacePos& position, float s, FeatureProjection* pairs);
  // Sets m_moved once the track has moved from where it started.
  void NoteMotion();

  CAlignedAllocator* m_pAllocator = nullptr;
  int32_t m_workWidth = 0;
  int32_t m_workHeight = 0;
  TrackingResult m_result;
  std::unique_ptr<CFaceModel> m_pFaceModel;
  CFeatureDetector* m_pFeatureDetector = nullptr;
  const CFaceDetectorAdapter* m_pFaceDetector = nullptr;
  uint32_t m_faceMisses = 0;
  uint32_t m_watchCountdown = 0;
  uint32_t m_watchMisses = 0;
  uint32_t m_sightings = 0;
  bool m_ownEvidence = true;
  bool m_presenceRules = true;
  double m_startPresence = kPresenceUnknown;
  const float* m_presenceWeights = kPresenceWeights;
  float m_presenceBias = kPresenceBias;
  // Angles carried over from a track this one continues: yaw, pitch, roll.
  float m_carried[3] = {0.0f, 0.0f, 0.0f};
  bool m_endedByWatch = false;
  float m_fitLevel = 0.0f;  // 0 until the first fitted frame
  bool m_moved = false;
  bool m_turned = false;  // moved by turning (kMovedTurn) on some axis
  FaceSquare m_startSquare{};  // the tracked square and pose at the start
  float m_startPose[6] = {};
  bool m_hasLook = false;
  float m_startLook[kLookCells * kLookCells] = {};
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
