// Moves a face model onto the face in a new working image: a point-tracking
// step that shifts the pose by the motion of ten tracked landmarks, a rigid
// phase that searches the six pose values, and a morph phase that searches
// four shape weights; each candidate is scored by how well the grey values
// the face had at the model's vertices when the track started correlate,
// after histogram equalisation, with the picture under the vertices now.
// Then the re-anchoring of drifted landmarks and the face units behind the
// facial animation parameters.
//
// CPoseFitter holds the part of a tracking object's state that fitting
// reads and writes; the tracking object owns one and drives it per frame.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "facetrack/face_model.h"
#include "facetrack/lk_point_tracker.h"
#include "imaging/imaging.h"

constexpr uint32_t kTrackedFeatureCount = 10;
// The model feature points behind the ten tracked features, in order.
inline constexpr uint32_t kTrackedFeatures[kTrackedFeatureCount] = {17, 18, 2, 3, 7, 8, 9, 10, 15, 16};

// Scores: 0 a perfect match, 20000 an inverted one; this for a pose that
// cannot be scored (too few samples or no variance).
constexpr int32_t kUnscorable = 10000;

// Pose order: rotation about y, about z, about x (radians), scale,
// translation x and y (working-image pixels).
enum PoseIndex : uint32_t { POSE_ROT_Y = 0, POSE_ROT_Z = 1, POSE_ROT_X = 2, POSE_SCALE = 3, POSE_TX = 4, POSE_TY = 5 };

// Width of the rigid phase's translation grid (its height is 3): narrower
// once the head is turned far to a side.
inline int32_t RigidGridWidth(float rotationY) { return (rotationY > 0.8f || rotationY < -0.8f) ? 3 : 5; }

struct RigidPhaseResult {
  bool lost = false;
  int32_t iterations = 0;  // over all rounds
  int32_t error = 0;       // best error
};

struct MorphPhaseResult {
  int32_t iterations = 0;  // iterations that improved
  int32_t error = 0;
};

// Face units measured on a model's reference feature points.
class CFapUnits {
public:
  explicit CFapUnits(CFaceModel* model);
  virtual ~CFapUnits() = default;

  // out1, out2 in 1/1024 of the unit that belongs to feature point i (7, 8:
  // mouth width and mouth-nose; 11, 13: eyelid; 15, 16: mouth-nose); other
  // points write nothing, and neither does a unit of zero length.
  void MeasurePoint(uint32_t i, int32_t* out1, int32_t* out2) const;
  // Brows (weight 0) through the targets of feature points 9 and 10, the
  // other three weights as the model's mode coefficients.
  bool ApplyShapeWeights(const float weights[4]) const;

  float EyelidUnit() const { return m_eyelidUnit; }
  float EyeSeparation() const { return m_eyeSeparation; }
  float EyeNoseSeparation() const { return m_eyeNoseSeparation; }
  float MouthNoseSeparation() const { return m_mouthNoseSeparation; }
  float MouthWidth() const { return m_mouthWidth; }

private:
  CFaceModel* m_pFaceModel;
  Vec3 m_eyeLeft, m_eyeRight, m_mouthLeft, m_mouthRight, m_nose;
  float m_eyelidUnit = 0, m_eyeSeparation = 0, m_eyeNoseSeparation = 0, m_mouthNoseSeparation = 0, m_mouthWidth = 0;
  float m_browWeight = 0.135f;
};

class CPoseFitter {
public:
  CPoseFitter();

  // Work arrays for the working size; false (nothing usable) for a size
  // that is not positive or memory short. Model and LK tracker are borrowed.
  bool Initialize(int32_t width, int32_t height, CFaceModel* model, CLkPointTracker* lkTracker);

  // Point-tracking step: previous to current image, then the translation
  // follows the tracked points' mean motion. True.
  bool TrackPointsLK(const CImageBuffer& current, const CImageBuffer& previous);
  // Appearance error of a pose: 0 .. 20000, kUnscorable when it cannot be
  // scored.
  int32_t FitError(const float pose[6], const CImageBuffer& current);
  // Error of a candidate pose after a greedy search of its translation over
  // a grid of gridWidth x gridHeight offsets of stepScale pixels; the
  // candidate's translation moves to the best cell.
  int32_t EvaluatePose(float pose[6], const CImageBuffer& current, int32_t gridWidth, int32_t gridHeight,
                       uint32_t* sampleCount, float stepScale);
  // Stamps the model at the pose and collects its samples on the picture
  // (the common start of scoring); the sample count, 0 when the picture
  // does not fit the model. box receives the samples' box.
  uint32_t PrepareSamples(const float candidate[6], const CImageBuffer& current, int32_t box[4]);
  // Gathers the working-image pixels that carry the current stamp and
  // builds both equalisation tables; the sample count.
  uint32_t CollectSamples(const CImageBuffer& current, int32_t low, int32_t high, uint32_t stampValue, int32_t box[4],
                          int32_t dx, int32_t dy);
  // Correlation of the collected samples with the picture shifted by whole
  // or fractional pixels (0 when undefined).
  double SampleCorrelation(const int32_t box[4], uint32_t count, int32_t dx, int32_t dy) const;
  double SampleCorrelationSubpixel(const int32_t box[4], uint32_t count, float dx, float dy) const;

  // Mean model position of the tracked landmarks (model units).
  Vec3 TrackedFeatureCentre() const;
  // The pose whose projected feature points lie nearest (least squares) to
  // the tracked points, searched from the current pose. False when fewer
  // than six points are tracked, when no pose brings them within 0.08 eye
  // distances of their projections (root mean square), or when it would
  // turn the head by more than 0.3 radians about an axis since the last
  // frame: then the points, not the face, have moved.
  bool PoseFromTrackedPoints(float out[6]) const;
  // Mean distance of the tracked points from the projected features (as
  // last projected), in the given eye distances; negative when fewer than
  // six points are tracked.
  double LandmarkDrift(double eyes) const;
  RigidPhaseResult RigidPhase(const CImageBuffer& current);
  MorphPhaseResult MorphPhase(const CImageBuffer& current);
  // Pulls drifted or lost tracked points back onto the projected features
  // (which the caller has just projected) when the fit is good and the
  // face nearly frontal.
  void Reanchor(int32_t rigidError);

  // The borrowed model and LK tracker (Initialize sets both) and the
  // tracking object's options.
  void SetModel(CFaceModel* model) { m_pFaceModel = model; }
  void SetLkTracker(CLkPointTracker* lkTracker) { m_pLkTracker = lkTracker; }
  void SetCoarse(bool coarse) { m_coarse = coarse; }
  void SetSecondRound(bool secondRound) { m_secondRound = secondRound; }

  // The tracking object's state the fitting works on: the pose (PoseIndex
  // order), the four shape weights, the ten features as projected, the
  // points followed from frame to frame with their saved copies and
  // predictions, and the points' velocity.
  float* Pose() { return m_pose; }
  const float* Pose() const { return m_pose; }
  float* ShapeWeights() { return m_shapeWeights; }
  const float* ShapeWeights() const { return m_shapeWeights; }
  std::array<FeatureProjection, kTrackedFeatureCount>& Features() { return m_features; }
  const std::array<FeatureProjection, kTrackedFeatureCount>& Features() const { return m_features; }
  std::array<LkPoint, kTrackedFeatureCount>& TrackedPoints() { return m_trackedPoints; }
  const std::array<LkPoint, kTrackedFeatureCount>& TrackedPoints() const { return m_trackedPoints; }
  std::array<LkPoint, kTrackedFeatureCount>& SavedPoints() { return m_savedPoints; }
  std::array<LkPoint, kTrackedFeatureCount>& PredictedPoints() { return m_predictedPoints; }
  float* Velocity() { return m_velocity; }

private:
  // Stamps the model at the pose and points the row arrays at the stamp
  // image and the picture; false when the picture does not fit the model.
  bool StampPose(const float candidate[6], const CImageBuffer& current, int32_t box[4]);
  // The tracker fits the thinned vertex grid in every mode (a few hundred
  // samples at 176 x 144), so every mode takes the floor made for it.
  uint32_t MinimumSamples() const { return 200u; }
  // Correlation of the samples with the picture values pixelAt gives at
  // their positions shifted by (dx, dy), within columns and rows 0 .. last.
  template <typename PixelAt>
  double CorrelateShifted(const int32_t box[4], int32_t dx, int32_t dy, int32_t lastColumn, int32_t lastRow,
                          PixelAt pixelAt) const;
  // Correlation from the picture-side sums of the samples used.
  double ShiftedCorrelation(double sa, double saa, double sab, uint32_t used) const;
  // Sums of the model side over all collected samples.
  void ModelSums(double& sum, double& sumSquares) const;

  CFaceModel* m_pFaceModel = nullptr;
  CLkPointTracker* m_pLkTracker = nullptr;
  float m_pose[6] = {0, 0, 0, 1, 0, 0};
  float m_shapeWeights[4] = {0.3f, 0, 0, 0};
  std::array<FeatureProjection, kTrackedFeatureCount> m_features{};
  std::array<LkPoint, kTrackedFeatureCount> m_trackedPoints{};
  std::array<LkPoint, kTrackedFeatureCount> m_savedPoints{};
  std::array<LkPoint, kTrackedFeatureCount> m_predictedPoints{};
  float m_velocity[2] = {0, 0};
  bool m_coarse = false;
  bool m_secondRound = false;
  int32_t m_width = 0;
  int32_t m_height = 0;
  uint8_t m_pictureTable[256] = {};
  uint8_t m_modelTable[256] = {};
  std::vector<uint32_t> m_pictureHistogram;
  std::vector<uint32_t> m_modelHistogram;
  std::vector<const uint8_t*> m_frameRows;
  std::vector<const uint8_t*> m_stampRows;
  uint32_t m_stamp = 0;
  std::vector<uint32_t> m_rowCounts;
  std::vector<uint32_t> m_sampleColumns;
  CImageBuffer m_stampView;
};
