/*
 * Keeps one face tracked from frame to frame and publishes its pose, landmark groups and shape
 * values in m_result. Initialize builds the face model, the visibility mask and the fitter.
 * StartTrack, through TryStart, poses the model from located features or from the detector's eyes
 * and asks the policy whether to take the face up. Track then runs LK point tracking, a rigid fit
 * and, unless rigid-only, a morph fit, lets the policy decide whether tracking goes on, smooths
 * the pose and rebuilds the result. The fitter's pose, features and shape weights are the state
 * every step shares, and m_result's group pointers point into m_groupPoints.
 */
#include "facetrack/tracking_object.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>

#include "facetrack/visibility_mask.h"
#include "imaging/imaging.h"
#include "platform/platform.h"

// Writes the value into a ring of ten slots and returns a spread measure over all ten, slots not
// yet written included: 0.1·sqrt(Σ(v−mean)²). For example, nine zeros and one 10 give mean 1, Σ =
// 9 + 81 = 90, so the result is 0.1·9.49 ≈ 0.95.
float CValueHistory::Push(float value) {
  values[writeIndex] = value;
  // Wraps after ten, which matches the count that the fixed 0.1 factors assume.
  writeIndex = writeIndex + 1 >= 10 ? 0 : writeIndex + 1;
  float sum = 0.0f;
  for (float v : values) sum += v;
  const float mean = 0.1f * sum;
  float spread = 0.0f;
  for (float v : values) spread += (v - mean) * (v - mean);
  return 0.1f * std::sqrt(spread);
}

namespace {

// Index into the ten tracked features of each model feature point the
// result publishes.
constexpr uint32_t kFeature17 = 0, kFeature18 = 1, kFeature2 = 2, kFeature3 = 3, kFeature7 = 4, kFeature8 = 5,
                   kFeature9 = 6, kFeature10 = 7, kFeature15 = 8, kFeature16 = 9;
// Start states per group: index 5 begins at 1, every other group at 0; Initialize writes these
// into the result.
constexpr uint32_t kInitialStates[TPG_COUNT] = {0, 0, 0, 0, 0, 1};
// Landmark pairs of the start fit after feature location.
constexpr uint32_t kStartPairCount = 10;

}  // namespace

CTrackingObject::CTrackingObject() {
  // Zeroes the states so that GetResult before Initialize reports no group as set.
  for (uint32_t g = 0; g < TPG_COUNT; ++g) m_result.groups[g].state = 0;
}

CTrackingObject::~CTrackingObject() { Reset(); }

TrackerStatus CTrackingObject::GetResult(TrackingResult* out) {
  if (out == nullptr) return TRACKER_NULL_ARGUMENT;
  CopyTrackingResult(*out, m_result);
  return TRACKER_OK;
}

TrackerStatus GetTrackingResult(CTrackingObject& object, TrackingResult* out) { return object.GetResult(out); }

// The model lives in work-image coordinates, and the 2×3 affine transform only scales it by the
// integer factor. With a factor of 2, work point (10,20) is drawn at (20,40).
TrackerStatus CTrackingObject::DrawModel(CImageBuffer24* picture) {
  if (picture == nullptr || picture->pixels == nullptr) return TRACKER_NULL_ARGUMENT;
  if (!IsTracking() || m_pFaceModel == nullptr) return TRACKER_NOT_TRACKING;
  const float f = static_cast<float>(m_scaleFactor);
  const float transform[6] = {f, 0.0f, 0.0f, 0.0f, f, 0.0f};
  CPainter painter(picture);
  m_pFaceModel->DrawOverlay(painter, transform, true, true);
  return TRACKER_OK;
}

// Drops the owned model, frees the point buffers and clears the result's pointers into them so
// that nothing dangles. The detector, LK tracker and allocator are only unhooked, not destroyed,
// and the fitter is detached from both the model and the tracker.
void CTrackingObject::Reset() {
  m_pFaceModel.reset();
  for (uint32_t g = 0; g < TPG_COUNT; ++g) {
    m_groupPoints[g].clear();
    m_groupPoints[g].shrink_to_fit();
    m_result.groups[g].pPoints = nullptr;
    m_result.groups[g].count = 0;
  }
  m_pFeatureDetector = nullptr;
  m_pLkTracker = nullptr;
  m_pAllocator = nullptr;
  m_fitter.SetModel(nullptr);
  m_fitter.SetLkTracker(nullptr);
}

TrackerStatus CTrackingObject::Initialize(int32_t workWidth, int32_t workHeight, uint32_t scaleFactor,
                                          CFeatureDetector* featureDetector, CLkPointTracker* lkTracker,
                                          uint32_t flags, CAlignedAllocator* allocator) {
  // Resets first, so calling Initialize again starts from nothing. Every early return below
  // therefore leaves the object without a model.
  Reset();
  m_pAllocator = allocator;
  m_workWidth = workWidth;
  m_workHeight = workHeight;
  m_scaleFactor = scaleFactor;
  m_rigidOnly = m_secondRound = m_coarse = m_noStartDetection = m_verbose = 0;
  if ((flags & ~kTrackerFlagMask) != 0) return TRACKER_BAD_ARGUMENT;
  if (flags & TRACKER_RIGID_ONLY) m_rigidOnly = 1;
  if (flags & TRACKER_COARSE) m_coarse = 1;
  if (flags & TRACKER_NO_START_DETECTION) m_noStartDetection = m_coarse = 1;
  if (flags & TRACKER_SECOND_ROUND) m_secondRound = 1;
  if (m_coarse) m_rigidOnly = 1;
  if (flags & TRACKER_VERBOSE) m_verbose = 1;
  // Sizes and factors the tracker never hands over; refused rather than
  // trusted.
  if (scaleFactor == 0 || scaleFactor > 4 || workWidth <= 0 || workHeight <= 0 || allocator == nullptr)
    return TRACKER_BAD_ARGUMENT;

  for (uint32_t g = 0; g < TPG_COUNT; ++g) {
    // Each group gets x,y pairs for its points, zeroed. These vectors are never resized again
    // while tracking, so the pointers published in m_result stay valid until Reset.
    m_groupPoints[g].assign(2 * kTrackingPointCounts[g], 0.0f);
    m_result.groups[g].pPoints = m_groupPoints[g].data();
    m_result.groups[g].count = kTrackingPointCounts[g];
    m_result.groups[g].state = kInitialStates[g];
  }

  m_pFaceModel = CreateFaceModel(workWidth, workHeight, allocator);
  // A model that cannot be built is reported as not tracking. The allocator and sizes stay set,
  // but the object is unusable until Initialize succeeds.
  if (m_pFaceModel == nullptr) return TRACKER_NOT_TRACKING;
  m_pFeatureDetector = featureDetector;
  m_pLkTracker = lkTracker;
  m_regionClassifier.SetAllocator(allocator);
  m_regionClassifier.SetHeight(static_cast<uint32_t>(workHeight));

  // The mask exists only for this call. If Create yields no pixels, it skips the fill and decode
  // and is still passed to SetMask.
  CImageBuffer mask(allocator);
  mask.Create(kVisibilityMaskSide, kVisibilityMaskSide, 4);
  if (mask.pixels != nullptr) {
    const uint8_t zero = 0;
    mask.Fill(zero);
    DecodeVisibilityMask(BuiltinVisibilityMaskWords(), BuiltinVisibilityMaskWordCount(), mask);
  }
  // Every mode fits the thinned vertex grid. On the full grid every covered
  // pixel is a sample, so a turned head's broad near cheek outweighs the
  // narrow far side that shows the turn: the score barely rises as the
  // model turns further, and the pose runs off to 40 degrees and stays there
  // while the face turns back.
  m_pFaceModel->SetOption(1);
  m_pFaceModel->SetMask(&mask);
  // Releases the mask's pixels once the model has been given it.
  mask.Release();

  m_fitter.SetCoarse(m_coarse != 0);
  m_fitter.SetSecondRound(m_secondRound != 0);
  // The fitter is set to coarse and second-round mode before Initialize. A failed fitter start
  // undoes the whole set-up through Reset.
  if (!m_fitter.Initialize(workWidth, workHeight, m_pFaceModel.get(), lkTracker)) {
    Reset();
    return TRACKER_NOT_TRACKING;
  }
  if (m_verbose) VOX_LOG(kLogProgress, "CTrackingObject::Initialize OK.\n");
  return TRACKER_OK;
}

// Keeps the model, fitter and histories, so StartTrack can begin again without Initialize.
// Clearing m_startFrame keeps a later Track from treating its frame as a first frame.
void CTrackingObject::StopTrack() {
  m_result.tracking = 0;
  m_startFrame = 0;
  if (m_verbose) VOX_LOG(kLogProgress, "CTrackingObject::StopTrack.\n");
}

// Feeds the six pose values into their histories in the order SmoothPose reads them back. setLast
// seeds each history's last smoothed value with the current pose, so smoothing after a start does
// not pull toward an older face.
void CTrackingObject::PushHistories(bool setLast) {
  const float* pose = m_fitter.Pose();
  const float values[HIST_COUNT] = {pose[POSE_SCALE], pose[POSE_TX],    pose[POSE_TY],
                                    pose[POSE_ROT_Y], pose[POSE_ROT_X], pose[POSE_ROT_Z]};
  for (uint32_t i = 0; i < HIST_COUNT; ++i) {
    m_histories[i].Push(values[i]);
    if (setLast) m_histories[i].last = values[i];
  }
}

// Builds three start correspondences from the detector's eyes, scaled by s into work-image units,
// and needs room for three entries. Feature 15 goes above the eye midpoint by 0.977 times the
// horizontal eye distance. Eyes at (100,120) and (160,120) with s = 0.5 give (50,60), (80,60) and
// (65, 60 − 0.977·30 ≈ 30.7).
uint32_t CTrackingObject::EyePairs(const FacePos& position, float s, FeatureProjection* pairs) {
  const float x1 = position.firstEyeX * s, y1 = position.firstEyeY * s;
  const float x2 = position.secondEyeX * s, y2 = position.secondEyeY * s;
  pairs[0] = {17, x1, y1};
  pairs[1] = {18, x2, y2};
  pairs[2] = {15, 0.5f * (x1 + x2), 0.5f * (y1 + y2) - 0.977f * (position.secondEyeX - position.firstEyeX) * s};
  return 3;
}

TrackerStatus CTrackingObject::StartTrack(const CImageBuffer* workImage, const CImageBuffer* fullImage,
                                          const FacePos* position, float scaleFactor) {
  // The public start never takes up or counts a face as seen before. Any verdict other than refuse
  // counts as success.
  return TryStart(workImage, fullImage, position, scaleFactor, false, false) == CTrackPolicy::StartVerdict::kRefuse
             ? TRACKER_NOT_TRACKING
             : TRACKER_OK;
}

CTrackPolicy::StartVerdict CTrackingObject::TryStart(const CImageBuffer* workImage, const CImageBuffer* fullImage,
                                                     const FacePos* position, float scaleFactor, bool takeUp,
                                                     bool seenBefore) {
  using Verdict = CTrackPolicy::StartVerdict;
  if (position == nullptr || m_pFeatureDetector == nullptr || m_pFaceModel == nullptr) {
    // Pointers printed by their low 32 bits, as the text has always shown them.
    if (m_verbose)
      VOX_LOG(kLogProgress,
              "CTrackingObject::StartTrack: Error - pFacePos= %X; pFeatureDetector = %X; pFaceModel = %X.\n",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(position)),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_pFeatureDetector)),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_pFaceModel.get())));
    return Verdict::kRefuse;
  }
  // The negated comparison also refuses a NaN scale factor.
  if (workImage == nullptr || workImage->pixels == nullptr || !(scaleFactor > 0.0f)) return Verdict::kRefuse;
  // Cleared before any work, so every refusal below leaves the object not tracking.
  m_result.tracking = 0;
  if (!m_noStartDetection) {
    if (!m_pFeatureDetector->DetectFeatures(fullImage, position)) {
      if (m_verbose) VOX_LOG(kLogProgress, "CTrackingObject::StartTrack: DetectFeatures failed.\n");
      return Verdict::kRefuse;
    }
  }
  if (m_verbose) VOX_LOG(kLogProgress, "CTrackingObject::StartTrack: DetectFeatures OK.\n");

  // Divides detector coordinates down to the work image. A scale factor of 2 halves them.
  const float s = 1.0f / scaleFactor;
  FeatureProjection pairs[kStartPairCount];
  uint32_t count = 0;
  if (!m_noStartDetection) {
    // Eyes, mouth corners, lids and lips: graph nodes that sit where the
    // model's points are. The brows' middle nodes lie a third of an eye
    // distance outwards of the model's brow points and the nose nodes a
    // tenth lower than its nostril points; paired, they stretched the model
    // sideways on every face (its own shape included) and deepened it with
    // the stretch, so nods read about a tenth short.
    static const uint32_t kFeatures[kStartPairCount] = {17, 18, 7, 8, 11, 12, 13, 14, 15, 16};
    static const uint32_t kKeyPoints[kStartPairCount] = {0, 9, 41, 42, 6, 3, 15, 12, 36, 44};
    // Key points are interleaved doubles, so key point k is at keys[2k] and keys[2k+1]. kFeatures
    // and kKeyPoints pair up entry by entry and fill all ten slots of pairs.
    const double* keys = m_pFeatureDetector->KeyPoints();
    for (uint32_t j = 0; j < kStartPairCount; ++j)
      pairs[count++] = {kFeatures[j], static_cast<float>(keys[2 * kKeyPoints[j]]) * s,
                        static_cast<float>(keys[2 * kKeyPoints[j] + 1]) * s};
  } else {
    count = EyePairs(*position, s, pairs);
  }
  // After projection, the model's pose is copied into the fitter, so both start from the same pose
  // before the policy judges it.
  m_pFaceModel->PoseFromCorrespondences(pairs, count);
  m_pFaceModel->Project();
  m_pFaceModel->GetPose(m_fitter.Pose());
  Verdict verdict =
      m_policy.JudgeStart(StartEvidenceOf(*position, scaleFactor, *workImage, false, takeUp, seenBefore));
  // The located features can miss a face the search found (a square half
  // again the face's size): the start is tried again at once on the
  // search's own eyes.
  if (verdict == Verdict::kRefuse && !m_noStartDetection) {
    // Only reached when located features were used. With no start detection, the first try already
    // used the eye pairs, so a second try would change nothing.
    count = EyePairs(*position, s, pairs);
    m_pFaceModel->PoseFromCorrespondences(pairs, count);
    m_pFaceModel->Project();
    m_pFaceModel->GetPose(m_fitter.Pose());
    verdict = m_policy.JudgeStart(StartEvidenceOf(*position, scaleFactor, *workImage, true, takeUp, seenBefore));
  }
  if (verdict == Verdict::kRefuse) {
    if (m_verbose) VOX_LOG(kLogProgress, "CTrackingObject::StartTrack: no face at the fitted place.\n");
    return verdict;
  }
  // From here on the start has been accepted. The model samples the work image at its vertices,
  // and the projected model origin and bounding-box size are kept as references that ComputeResult
  // moves by the pose translation and scales by the pose scale.
  m_pFaceModel->SampleVertices(workImage);
  m_pFaceModel->ProjectPoint(0.0f, 0.0f, 0.0f, &m_modelOrigin[0], &m_modelOrigin[1]);
  int32_t box[4] = {0, 0, 0, 0};
  m_pFaceModel->GetBoundingBox(box);
  // The box is read as min x, max x, min y, max y, so the differences are the width and height at
  // the start pose.
  m_startBox[0] = static_cast<float>(box[1] - box[0]);
  m_startBox[1] = static_cast<float>(box[3] - box[2]);

  m_result.tracking = 1;
  // Makes the next Track call only record the pose, without fitting.
  m_startFrame = 1;
  m_pFaceModel->ProjectFeaturePoints(m_fitter.Features().data(), kTrackedFeatureCount);
  // The checks start afresh from the square, the pose and the look along
  // the eye line the start fit found.
  float look[CTrackPolicy::kLookCells * CTrackPolicy::kLookCells];
  const bool hasLook = SampleLook(*workImage, look);
  m_policy.Restart(TrackedSquare(), m_fitter.Pose(), hasLook ? look : nullptr);
  // Seeds every LK point from the just-projected features and marks each one as tracked.
  for (uint32_t i = 0; i < kTrackedFeatureCount; ++i)
    m_fitter.TrackedPoints()[i] = {LK_TRACKED, m_fitter.Features()[i].x, m_fitter.Features()[i].y};
  // Starts the shape weights at {0.3,0,0,0}. ComputeResult then gives fap[33] = trunc((0.3 −
  // 0.3)·138.24) = 0 on the start frame.
  const float startWeights[4] = {0.3f, 0.0f, 0.0f, 0.0f};
  std::memcpy(m_fitter.ShapeWeights(), startWeights, sizeof(startWeights));
  PushHistories(true);
  ComputeResult();
  return verdict;
}

TrackerStatus CTrackingObject::Track(const CImageBuffer* current, const CImageBuffer* previous) {
  if (!IsTracking() || m_pFaceModel == nullptr) {
    // A stopped or never-started tracker reports zero fap values.
    std::memset(m_result.fap, 0, sizeof(m_result.fap));
    if (m_verbose) VOX_LOG(kLogProgress, "CTrackingObject::Track: Tracking state = false.\n");
    return TRACKER_NOT_TRACKING;
  }
  // The first call after a start does no fitting and does not check its frames. It only pushes the
  // start pose again.
  if (m_startFrame) {
    m_startFrame = 0;
    if (m_verbose) VOX_LOG(kLogProgress, "CTrackingObject::Track: First tracking frame.\n");
    PushHistories(true);
    return TRACKER_OK;
  }
  // Both frames must be the work size that Initialize was given.
  if (current == nullptr || previous == nullptr || current->pixels == nullptr || previous->pixels == nullptr ||
      current->width != m_workWidth || current->height != m_workHeight || previous->width != m_workWidth ||
      previous->height != m_workHeight)
    return TRACKER_BAD_ARGUMENT;

  m_fitter.TrackPointsLK(*current, *previous);
  const RigidPhaseResult rigid = m_fitter.RigidPhase(*current);
  // Any verdict other than keep marks tracking as lost. The method still projects the features,
  // smooths the pose and rebuilds the result, and still returns TRACKER_OK.
  if (m_policy.JudgeFrame(FrameEvidenceOf(rigid.lost, rigid.error, *current)) != CTrackPolicy::FrameVerdict::kKeep) {
    m_result.tracking = 0;
    if (m_verbose) VOX_LOG(kLogProgress, "CTrackingObject::Track: Tracking lost!!!\n");
  }
  if (m_verbose)
    VOX_LOG(kLogProgress, "CTrackingObject::Track: Rigid phase - iter_count= %d; error = %d.\n", rigid.iterations,
            rigid.error);
  if (IsTracking() && !m_rigidOnly) {
    const MorphPhaseResult morph = m_fitter.MorphPhase(*current);
    if (m_verbose)
      VOX_LOG(kLogProgress, "CTrackingObject::Track: Morph phase - iter_count= %d; error = %d.\n",
              morph.iterations, morph.error);
  }
  m_pFaceModel->ProjectFeaturePoints(m_fitter.Features().data(), kTrackedFeatureCount);
  // Re-anchoring and the eye and mouth states run only while tracking continues. The states are
  // also skipped in rigid-only mode, where the morph fit that drives the shape weights never runs.
  if (IsTracking()) m_fitter.Reanchor(rigid.error);
  if (IsTracking() && !m_rigidOnly) UpdateStates(current);
  SmoothPose();
  ComputeResult();
  return TRACKER_OK;
}

// Builds the detector-style square about the eyes. It returns a default square when there is no
// model or eye feature 17 or 18 is unavailable.
FaceSquare CTrackingObject::TrackedSquare() const {
  FaceSquare square;
  if (m_pFaceModel == nullptr) return square;
  Vec3 a, b;
  if (!m_pFaceModel->GetFeaturePoint(17, &a.x, &a.y, &a.z) || !m_pFaceModel->GetFeaturePoint(18, &b.x, &b.y, &b.z))
    return square;
  // The detector's square about the eyes; its side from the eye distance of
  // the model turned to face the camera, so that a turned head keeps its
  // size.
  float pose[6], frontal[6];
  m_pFaceModel->GetPose(pose);
  std::memcpy(frontal, m_fitter.Pose(), sizeof(frontal));
  // Zeroing the Y and X rotations gives the face turned to the camera. Its projected eye distance
  // fixes the side, so eyes 30 px apart with a kFaceSquareEyeShare of 0.5 would give a 60 px side.
  frontal[POSE_ROT_Y] = frontal[POSE_ROT_X] = 0.0f;
  float u1 = 0, v1 = 0, u2 = 0, v2 = 0, u = 0, v = 0;
  m_pFaceModel->SetPose(frontal);
  m_pFaceModel->ProjectPoint(a.x, a.y, a.z, &u1, &v1);
  m_pFaceModel->ProjectPoint(b.x, b.y, b.z, &u2, &v2);
  m_pFaceModel->SetPose(m_fitter.Pose());
  const Vec3 eyeLine = ScaledVec3(a + b, 0.5f);
  const Vec3 apart = b - a;
  const float modelEyes = std::sqrt(apart.x * apart.x + apart.y * apart.y + apart.z * apart.z);
  const auto below = static_cast<float>(kFaceSquareEyeLine / kFaceSquareEyeShare) * modelEyes;
  // The centre uses the real fitter pose: a point on the eye line's midpoint, moved down in model
  // units by the eye distance times kFaceSquareEyeLine/kFaceSquareEyeShare.
  m_pFaceModel->ProjectPoint(eyeLine.x, eyeLine.y - below, eyeLine.z, &u, &v);
  m_pFaceModel->SetPose(pose);
  square.centerX = u;
  square.centerY = v;
  square.side = std::hypot(u2 - u1, v2 - v1) / kFaceSquareEyeShare;
  return square;
}

int32_t CTrackingObject::SearchAngle() const {
  const FeatureProjection& e1 = m_fitter.Features()[kFeature17];
  const FeatureProjection& e2 = m_fitter.Features()[kFeature18];
  // Eyes at (0,0) and (10,1) give atan2(1,10) ≈ 5.71°, which returns −6. A non-finite angle, or
  // one past searchTiltMost, gives 0.
  const double degrees = std::atan2(e2.y - e1.y, e2.x - e1.x) * (180.0 / 3.14159265358979323846);
  if (!std::isfinite(degrees) || std::fabs(degrees) > m_policy.GetParams().searchTiltMost) return 0;
  // The search turns its picture the other way round.
  return -static_cast<int32_t>(std::lround(degrees));
}

double CTrackingObject::EyeLineAngle() const {
  const FeatureProjection& e1 = m_fitter.Features()[kFeature17];
  const FeatureProjection& e2 = m_fitter.Features()[kFeature18];
  return std::atan2(e2.y - e1.y, e2.x - e1.x);
}

bool CTrackingObject::SampleLook(const CImageBuffer& image, float* out) const {
  constexpr uint32_t kLookCells = CTrackPolicy::kLookCells;
  // Every cell starts as kLookOutside, so cells that are never sampled stay marked for
  // LookSimilarity to skip.
  for (uint32_t k = 0; k < kLookCells * kLookCells; ++k) out[k] = kLookOutside;
  const FaceSquare square = TrackedSquare();
  // The negated test also rejects a NaN side. A square smaller than 4 px gives no look.
  if (!(square.side >= 4.0) || image.pixels == nullptr) return false;
  const double angle = EyeLineAngle();
  if (!std::isfinite(angle)) return false;
  // The grid spans the square and is turned by the eye-line angle. c and s are one cell step
  // already rotated.
  const double step = square.side / kLookCells, c = std::cos(angle) * step, s = std::sin(angle) * step;
  uint32_t inside = 0;
  for (uint32_t j = 0; j < kLookCells; ++j) {
    for (uint32_t i = 0; i < kLookCells; ++i) {
      // Cell offsets are measured from the square's centre, so the first cell's centre sits half a
      // step in from the edge.
      const double u = i + 0.5 - 0.5 * kLookCells, v = j + 0.5 - 0.5 * kLookCells;
      const double x = square.centerX + u * c - v * s, y = square.centerY + u * s + v * c;
      // Cells past the picture's edge stay out of the comparison.
      double value = 0.0;
      if (!SampleBilinear(image, x, y, &value)) continue;
      out[j * kLookCells + i] = static_cast<float>(value);
      ++inside;
    }
  }
  // Returns true only when at least one cell landed inside the picture.
  return inside > 0;
}

double CTrackingObject::LookSimilarity(const CImageBuffer& current) const {
  const CTrackPolicy::State& state = m_policy.GetState();
  const CTrackPolicy::Params& params = m_policy.GetParams();
  constexpr uint32_t kLookCells = CTrackPolicy::kLookCells;
  // With no look stored at start, the check is treated as a full match.
  if (!state.hasLook) return 1.0;
  float now[kLookCells * kLookCells];
  SampleLook(current, now);
  // Correlation over the cells inside the picture both then and now.
  uint32_t n = 0;
  double sa = 0.0, sb = 0.0;
  for (uint32_t k = 0; k < kLookCells * kLookCells; ++k) {
    // A cell counts only if both the present sample and the start sample are inside the picture.
    if (now[k] == kLookOutside || state.startLook[k] == kLookOutside) continue;
    sa += now[k];
    sb += state.startLook[k];
    ++n;
  }
  // Too little of the square in the picture to tell a face from anything
  // else: no evidence either way.
  if (n < params.lookLeastCells) return CTrackPolicy::kLookUnknown;
  const double ma = sa / n, mb = sb / n;
  double aa = 0.0, bb = 0.0, ab = 0.0;
  for (uint32_t k = 0; k < kLookCells * kLookCells; ++k) {
    if (now[k] == kLookOutside || state.startLook[k] == kLookOutside) continue;
    const double a = now[k] - ma, b = state.startLook[k] - mb;
    aa += a * a;
    bb += b * b;
    ab += a * b;
  }
  // The start's face was flat where it is compared now: nothing to tell.
  if (bb < n * params.lookFlatVariance) return CTrackPolicy::kLookUnknown;
  // A flat region now (a cover, a plain wall) has no look of a face.
  if (aa < n * params.lookFlatVariance) return 0.0;
  // This is Pearson correlation over the shared cells, so it lies in [−1, 1].
  return ab / std::sqrt(aa * bb);
}

// Returns the share of the square's area inside the work image. A 100 px side centred at (20,50)
// in a 640×480 image keeps 70×100, which gives 0.7. A bad square gives 0.
double CTrackingObject::SquareInPicture() const {
  const FaceSquare square = TrackedSquare();
  if (!(square.side > 0.0) || !std::isfinite(square.centerX) || !std::isfinite(square.centerY)) return 0.0;
  const double h = 0.5 * square.side;
  const double w = std::max(0.0, std::min(square.centerX + h, static_cast<double>(m_workWidth)) -
                                     std::max(square.centerX - h, 0.0));
  const double t = std::max(0.0, std::min(square.centerY + h, static_cast<double>(m_workHeight)) -
                                     std::max(square.centerY - h, 0.0));
  return w * t / (square.side * square.side);
}

CTrackPolicy::FrameEvidence CTrackingObject::FrameEvidenceOf(bool fitLost, int32_t error,
                                                             const CImageBuffer& current) const {
  // Costly checks are passed as callbacks that capture this object and current by reference. They
  // must run before current goes out of scope, as they do when Track calls JudgeFrame at once.
  CTrackPolicy::FrameEvidence e;
  e.fitLost = fitLost;
  e.fitError = error;
  e.pose = m_fitter.Pose();
  // The threshold and the search callback depend on m_pFaceDetector. searchAvailable reports
  // whether one is set.
  e.searchAvailable = m_pFaceDetector != nullptr;
  e.searchThreshold = m_pFaceDetector != nullptr ? m_pFaceDetector->Threshold() : 0.0;
  // Drift is measured against the square's eye distance in pixels, side × kFaceSquareEyeShare.
  e.drift = [this] { return m_fitter.LandmarkDrift(kFaceSquareEyeShare * TrackedSquare().side); };
  e.look = [this, &current] { return LookSimilarity(current); };
  // Always about the square itself, turned upright: asked about its
  // neighbourhood, the watch kept a small nodding face's square that had
  // slid off the face beside it.
  e.search = [this, &current](double least) {
    return m_pFaceDetector->VerifyScore(&current, TrackedSquare(), SearchAngle(), least);
  };
  e.squareInPicture = [this] { return SquareInPicture(); };
  e.square = [this] { return TrackedSquare(); };
  return e;
}

CTrackPolicy::StartEvidence CTrackingObject::StartEvidenceOf(const FacePos& position, float scaleFactor,
                                                             const CImageBuffer& workImage, bool retry, bool takeUp,
                                                             bool seenBefore) const {
  CTrackPolicy::StartEvidence e;
  const FaceSquare square = TrackedSquare();
  // Multiplying by the share recovers the frontal eye distance that TrackedSquare divided out.
  e.fittedEyes = kFaceSquareEyeShare * square.side;
  e.detectedEyes =
      std::hypot(position.secondEyeX - position.firstEyeX, position.secondEyeY - position.firstEyeY) / scaleFactor;
  e.side = square.side;
  e.searchAvailable = m_pFaceDetector != nullptr;
  if (m_pFaceDetector != nullptr) {
    e.leastFace = m_pFaceDetector->MinimumFaceSize();
    e.mostFace = m_pFaceDetector->MaximumFaceSize();
  }
  // The square is captured by value and the image by reference, so the callbacks judge the square
  // fitted at this moment.
  e.presence = [this, square, &workImage] {
    // Without presence rules, the score is kPresenceUnknown.
    if (!m_presenceRules) return kPresenceUnknown;
    const CTrackPolicy::Params& p = m_policy.GetParams();
    return PresenceScore(workImage, square, EyeLineAngle(), m_presenceWeights, m_presenceBias,
                         p.presenceLeastInside, p.presenceFlat);
  };
  e.searchScore = [this, square, &workImage] { return m_pFaceDetector->ConfirmScore(&workImage, square); };
  e.retry = retry;
  e.takeUp = takeUp;
  e.seenBefore = seenBefore;
  return e;
}

void CTrackingObject::CarryAngles(float rotationY, float rotationX, float rotationZ) {
  // Ignored while not tracking or when any angle is non-finite. Otherwise the result is rebuilt at
  // once with the carried angles.
  if (!IsTracking() || !std::isfinite(rotationY) || !std::isfinite(rotationX) || !std::isfinite(rotationZ)) return;
  m_policy.CarryAngles(rotationY, rotationX, rotationZ);
  ComputeResult();
}

// Only the fitter's pose changes here; the model takes it up when the fitter next uses it.
void CTrackingObject::SetPose(const float pose[6]) { std::memcpy(m_fitter.Pose(), pose, 6 * sizeof(float)); }

// 16 bytes copies the four float weights.
void CTrackingObject::SetShapeWeights(const float weights[4]) { std::memcpy(m_fitter.ShapeWeights(), weights, 16); }

void CTrackingObject::UpdateStates(const CImageBuffer* current) {
  const float* pose = m_fitter.Pose();
  const float ay = std::fabs(pose[POSE_ROT_Y]), ax = std::fabs(pose[POSE_ROT_X]);
  TrackingPointGroup* groups = m_result.groups;
  // A large turn or nod makes eyes and mouth unreadable. The later eye and mouth logic is skipped,
  // so the mouth hysteresis below restarts from TPS_NOT_AVAILABLE.
  if (ax >= 0.5f || ay >= 0.5f) {
    groups[TPG_LEFT_EYE].state = groups[TPG_RIGHT_EYE].state = groups[TPG_MOUTH].state = TPS_NOT_AVAILABLE;
    return;
  }
  const float m2 = m_fitter.ShapeWeights()[2], m3 = m_fitter.ShapeWeights()[3];
  const FeatureProjection& e1 = m_fitter.Features()[kFeature17];
  const FeatureProjection& e2 = m_fitter.Features()[kFeature18];
  auto inside = [&](const FeatureProjection& p) {
    return p.x >= 0.0f && p.y >= 0.0f && p.x < static_cast<float>(m_workWidth) && p.y < static_cast<float>(m_workHeight);
  };
  // When either eye projects outside the work image, the eye states keep their previous values.
  if (inside(e1) && inside(e2)) {
    // Near frontal, each eye gets its own threshold, picked by the classifier's flag for that eye.
    // The flags are seeded with 1 before the call.
    if (ay < 0.17f) {
      uint8_t first = 1, second = 1;
      if (m_regionClassifier.Classify(e1.x, e1.y, e2.x, e2.y, current, &first, &second)) {
        groups[TPG_LEFT_EYE].state = m3 > kEyeThresholdBoth[first ? 1 : 0] ? 1 : 0;
        groups[TPG_RIGHT_EYE].state = m3 > kEyeThresholdBoth[second ? 1 : 0] ? 1 : 0;
      } else {
        // If the classifier fails, a fixed 0.3 threshold on m3 decides both eyes.
        groups[TPG_LEFT_EYE].state = groups[TPG_RIGHT_EYE].state = m3 > 0.3f ? 1 : 0;
      }
    } else {
      // When turned, the flags are seeded by the side of the turn. Only the flag of the side
      // picked by the sign of the turn is read, and it sets one state for both eyes.
      const bool firstSide = pose[POSE_ROT_Y] < 0.0f;
      uint8_t first = firstSide ? 1 : 0, second = firstSide ? 0 : 1;
      if (m_regionClassifier.Classify(e1.x, e1.y, e2.x, e2.y, current, &first, &second)) {
        const uint8_t flag = firstSide ? first : second;
        groups[TPG_LEFT_EYE].state = groups[TPG_RIGHT_EYE].state = m3 > kEyeThresholdOne[flag ? 1 : 0] ? 1 : 0;
      } else {
        groups[TPG_LEFT_EYE].state = groups[TPG_RIGHT_EYE].state = m3 > 0.3f ? 1 : 0;
      }
    }
  }
  // Hysteresis on m2: state 1 holds until m2 exceeds 0.35, and state 0 holds until m2 drops below
  // 0.2. So m2 = 0.3 keeps whichever state it had, and only another state, such as
  // TPS_NOT_AVAILABLE, is decided by 0.3 directly.
  uint32_t& mouth = groups[TPG_MOUTH].state;
  if (mouth == 1) {
    if (m2 > 0.35f) mouth = 0;
  } else if (mouth == 0) {
    if (m2 < 0.2f) mouth = 1;
  } else {
    mouth = m2 < 0.3f ? 1 : 0;
  }
}

float CTrackingObject::SmoothValue(float value, CValueHistory& history) {
  const float r = history.Push(value);
  // A larger recent spread r shrinks w, so the result follows the new value faster. For example, r
  // = 0 and rate = 10 give w = e⁻¹ ≈ 0.37, so the result is 0.63·value + 0.37·last.
  const float w = std::exp(-(r + 0.1f) * history.rate);
  const float smoothed = (1.0f - w) * value + w * history.last;
  history.last = smoothed;
  return smoothed;
}

void CTrackingObject::SmoothPose() {
  float* pose = m_fitter.Pose();
  static const uint32_t kPoseOfHistory[HIST_COUNT] = {POSE_SCALE, POSE_TX, POSE_TY, POSE_ROT_Y, POSE_ROT_X, POSE_ROT_Z};
  // This uses the same history order as PushHistories, so each history sees only its own pose
  // value.
  for (uint32_t i = 0; i < HIST_COUNT; ++i)
    pose[kPoseOfHistory[i]] = SmoothValue(pose[kPoseOfHistory[i]], m_histories[i]);
}

void CTrackingObject::ComputeResult() {
  const float f = static_cast<float>(m_scaleFactor);
  const float* pose = m_fitter.Pose();
  // Everything is published in full-image units, the work-image value times the integer scale
  // factor.
  m_result.x = (m_modelOrigin[0] + pose[POSE_TX]) * f;
  m_result.y = (m_modelOrigin[1] + pose[POSE_TY]) * f;
  m_result.width = f * m_startBox[0] * pose[POSE_SCALE];
  m_result.height = f * m_startBox[1] * pose[POSE_SCALE];
  m_result.rotationY = Angle(POSE_ROT_Y);
  m_result.rotationZ = Angle(POSE_ROT_Z);
  m_result.rotationX = Angle(POSE_ROT_X);

  // Landmark groups: (group, entry, tracked feature).
  static const uint32_t kPlacement[][3] = {{TPG_LEFT_EYE, 0, kFeature17}, {TPG_RIGHT_EYE, 0, kFeature18},
                                           {TPG_LEFT_BROW, 1, kFeature9}, {TPG_RIGHT_BROW, 1, kFeature10},
                                           {TPG_NOSE, 0, kFeature2},      {TPG_NOSE, 2, kFeature3},
                                           {TPG_MOUTH, 0, kFeature7},     {TPG_MOUTH, 1, kFeature16},
                                           {TPG_MOUTH, 2, kFeature8},     {TPG_MOUTH, 3, kFeature15}};
  bool outside[TPG_COUNT] = {};
  // Zeroed first, so group points that kPlacement does not name read as 0.
  for (uint32_t g = 0; g < TPG_COUNT; ++g) std::fill(m_groupPoints[g].begin(), m_groupPoints[g].end(), 0.0f);
  for (const auto& p : kPlacement) {
    // Before Initialize the vectors are empty, and this skips writing into them.
    if (m_groupPoints[p[0]].size() < 2 * (p[1] + 1)) continue;  // before Initialize
    const FeatureProjection& feature = m_fitter.Features()[p[2]];
    m_groupPoints[p[0]][2 * p[1]] = feature.x * f;
    m_groupPoints[p[0]][2 * p[1] + 1] = feature.y * f;
    // The negated test also flags NaN coordinates as outside.
    if (!(feature.x >= 0.0f && feature.y >= 0.0f && feature.x < static_cast<float>(m_workWidth) &&
          feature.y < static_cast<float>(m_workHeight)))
      outside[p[0]] = true;
  }
  // Brows and nose carry points but are always reported as not available. Only eyes and mouth keep
  // the states from UpdateStates, unless one of their points is outside.
  m_result.groups[TPG_LEFT_BROW].state = m_result.groups[TPG_RIGHT_BROW].state = m_result.groups[TPG_NOSE].state =
      TPS_NOT_AVAILABLE;
  for (uint32_t g : {TPG_LEFT_EYE, TPG_RIGHT_EYE, TPG_MOUTH})
    if (outside[g]) m_result.groups[g].state = TPS_NOT_AVAILABLE;

  std::memset(m_result.fap, 0, sizeof(m_result.fap));
  const float* m = m_fitter.ShapeWeights();
  // m[0] = 1.0 gives trunc(0.7·138.24) = 96. fap[2] becomes 6 once fap[33] reaches 123, which
  // needs m[0] ≥ about 1.19. Otherwise fap[2] is 1 when m[1] exceeds 0.9.
  m_result.fap[33] = m_result.fap[34] = TruncToInt32((m[0] - 0.3f) * 138.24f);
  m_result.fap[2] = m_result.fap[33] > 122.88f ? 6 : (m[1] * 0.2f > 0.18f ? 1 : 0);
  if (m_pFaceModel != nullptr) {
    const CFapUnits units(m_pFaceModel.get());
    int32_t horizontal = 0, vertical = 0;
    units.MeasurePoint(15, &horizontal, &vertical);
    m_result.fap[4] = vertical;
    // Only the component about to be read is reset before each measurement.
    vertical = 0;
    units.MeasurePoint(16, &horizontal, &vertical);
    m_result.fap[5] = -vertical;
    horizontal = vertical = 0;
    units.MeasurePoint(7, &horizontal, &vertical);
    m_result.fap[6] = horizontal;
    m_result.fap[12] = vertical;
    horizontal = vertical = 0;
    units.MeasurePoint(8, &horizontal, &vertical);
    m_result.fap[7] = horizontal;
    m_result.fap[13] = vertical;
    vertical = 0;
    units.MeasurePoint(11, &horizontal, &vertical);
    m_result.fap[19] = -vertical;
    vertical = 0;
    units.MeasurePoint(13, &horizontal, &vertical);
    m_result.fap[20] = -vertical;
  }
  // Angles are stored scaled by 100000 and truncated, so 0.25 becomes 25000.
  m_result.fap[48] = TruncToInt32(m_result.rotationX * 100000.0f);
  m_result.fap[49] = TruncToInt32(m_result.rotationY * 100000.0f);
  m_result.fap[50] = TruncToInt32(m_result.rotationZ * 100000.0f);
}
