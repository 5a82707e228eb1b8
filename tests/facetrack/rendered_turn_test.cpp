// Painted faces on the head model's own shape, rendered turning and
// nodding, started through feature location as the engine starts a track:
// the tracker reads the whole turn. The start fit once paired the graph's
// brow and nose nodes with model points a third and a tenth of an eye
// distance away, stretched the model sideways and deepened it with the
// stretch, and read nods about a tenth short; a turn that slid the face
// past the translation grid read short as well.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "facetrack/facetrack.h"
#include "facetrack/tracking_object.h"

#ifdef VOX_HAVE_FACE_RENDER
#include "face_render.h"
#endif

namespace {

#ifdef VOX_HAVE_FACE_RENDER
constexpr int32_t kW = 176, kH = 144;

// Least-squares slope through zero of the read angle against the true one
// over frames 1 .. n - 1 of a sweep (frame 0 starts the track).
double TurnGain(Motion motion, uint32_t seed) {
  CAlignedAllocator allocator;
  const HeadModelData& head = BuiltinHeadModel();
  CFaceRenderer renderer(head);
  const FaceTexture texture = MakeProceduralTexture(seed);
  RenderOptions options;
  options.noise = 2.0f;
  const RenderPose start = CentredStartPose(kW, kH, 30.0f);
  // The first 45 frames of the 300-frame sweep: out to 30 degrees.
  constexpr int32_t kFrames = 45;
  std::vector<std::unique_ptr<CImageBuffer>> frames;
  std::vector<RenderTruth> truth(kFrames);
  for (int32_t f = 0; f < kFrames; ++f) {
    frames.push_back(std::make_unique<CImageBuffer>(&allocator));
    options.seed = seed * 100003u + static_cast<uint32_t>(f);
    renderer.Render(texture, MotionPose(motion, f, 300, start), RenderLight{}, options, *frames.back(), &truth[f]);
  }
  std::unique_ptr<CLkPointTracker> lk = CreateLkPointTracker();
  if (lk->Init(kW, kH, 3, &allocator) != 0) return -1.0;
  CFeatureDetector detector;
  detector.Create();
  CTrackingObject object;
  if (object.Initialize(kW, kH, 1, &detector, lk.get(), 0x500, &allocator) != 0) return -2.0;
  const auto& eyes = truth[0].eyes;
  FacePos position;
  position.firstEyeX = eyes[0];
  position.firstEyeY = eyes[1];
  position.secondEyeX = eyes[2];
  position.secondEyeY = eyes[3];
  position.centerX = static_cast<int32_t>(0.5f * (eyes[0] + eyes[2]));
  position.centerY = static_cast<int32_t>(0.5f * (eyes[1] + eyes[3]));
  position.side = static_cast<int32_t>((eyes[2] - eyes[0]) / 0.6f);
  if (object.StartTrack(frames[0].get(), frames[0].get(), &position, 1.0f) != 0) return -3.0;
  object.Track(frames[0].get(), frames[0].get());  // the start frame
  const int32_t axis = motion == Motion::Pitch ? POSE_ROT_X : POSE_ROT_Y;
  double num = 0.0, den = 0.0;
  for (int32_t f = 1; f < kFrames; ++f) {
    if (object.Track(frames[f].get(), frames[f - 1].get()) != 0) return -4.0 - f;
    const double read = object.Pose()[axis];
    const double real = motion == Motion::Pitch ? truth[f].pose.pitch : truth[f].pose.yaw;
    num += read * real;
    den += real * real;
  }
  return den > 0.0 ? num / den : 0.0;
}
#endif

TEST(RenderedTurns, NodsAndTurnsReadWhole) {
#ifndef VOX_HAVE_FACE_RENDER
  GTEST_SKIP() << "built without the tools' face renderer";
#else
  for (Motion motion : {Motion::Pitch, Motion::Yaw}) {
    for (uint32_t seed : {1u, 2u}) {
      const double gain = TurnGain(motion, seed);
      EXPECT_GE(gain, 0.92) << MotionName(motion) << " painted " << seed;
      EXPECT_LE(gain, 1.15) << MotionName(motion) << " painted " << seed;
    }
  }
#endif
}

}  // namespace
