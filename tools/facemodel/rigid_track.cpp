/*
 * Drives rigid-only tracking over a face model, a Lucas-Kanade point tracker and a pose fitter
 * that share one allocator. Initialize must run first: it builds the model and tracker at the
 * working size, decodes the built-in visibility mask into the model and hands both objects to the
 * fitter. Start fits a pose from known feature points and seeds the fitter's pose, features and
 * tracked points. Track is then called once per frame with the current and previous pictures.
 */
#include "rigid_track.h"

CRigidTrackDriver::CRigidTrackDriver() = default;

CRigidTrackDriver::~CRigidTrackDriver() = default;

bool CRigidTrackDriver::Initialize(int32_t width, int32_t height, bool coarse) {
  pModel = CreateFaceModel(width, height, &allocator);
  pLk = CreateLkPointTracker();
  if (pModel == nullptr || pLk == nullptr || pLk->Init(width, height, 3, &allocator) != LkInitStatus::Ok) return false;
  CImageBuffer mask(&allocator);
  mask.Create(kVisibilityMaskSide, kVisibilityMaskSide, 4);
  if (!DecodeVisibilityMask(BuiltinVisibilityMaskWords(), BuiltinVisibilityMaskWordCount(), mask)) return false;
  pModel->SetOption(coarse ? 1 : 0);
  if (!pModel->SetMask(&mask)) return false;
  fitter.SetCoarse(coarse);
  return fitter.Initialize(width, height, pModel.get(), pLk.get());
}

bool CRigidTrackDriver::Start(const CImageBuffer& picture,
                              const std::array<std::array<float, 2>, kFeaturePointCount>& features) {
  // The 14 of the 21 feature points paired for the start fit; the other seven are not used here.
  static const uint32_t kStart[] = {17, 18, 2, 3, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  FeatureProjection pairs[std::size(kStart)];
  for (size_t j = 0; j < std::size(kStart); ++j) pairs[j] = {kStart[j], features[kStart[j]][0], features[kStart[j]][1]};
  if (!pModel->PoseFromCorrespondences(pairs, static_cast<uint32_t>(std::size(kStart)))) return false;
  pModel->Project();
  pModel->SampleVertices(&picture);
  pModel->GetPose(fitter.Pose());
  // Projects the fitted pose so each tracked point starts exactly at its model feature position
  // and is marked as tracked.
  pModel->ProjectFeaturePoints(fitter.Features().data(), kTrackedFeatureCount);
  for (uint32_t i = 0; i < kTrackedFeatureCount; ++i) {
    fitter.TrackedPoints()[i] = {LK_TRACKED, fitter.Features()[i].x, fitter.Features()[i].y};
  }
  fitter.ShapeWeights()[0] = 0.3f;
  fitter.ShapeWeights()[1] = fitter.ShapeWeights()[2] = fitter.ShapeWeights()[3] = 0.0f;
  return true;
}

RigidFrameResult CRigidTrackDriver::Track(const CImageBuffer& current, const CImageBuffer& previous) {
  RigidFrameResult out;
  // The order matters: points are moved by Lucas-Kanade before the rigid phase fits the pose.
  // Features are reprojected from that pose, and re-anchoring runs only when the face was not
  // lost.
  fitter.TrackPointsLK(current, previous);
  RigidPhaseResult rigid = fitter.RigidPhase(current);
  out.lost = rigid.lost;
  out.iterations = rigid.iterations;
  out.error = rigid.error;
  pModel->ProjectFeaturePoints(fitter.Features().data(), kTrackedFeatureCount);
  if (!rigid.lost) fitter.Reanchor(rigid.error);
  return out;
}
