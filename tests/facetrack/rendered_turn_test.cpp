// Painted faces on the head model's own shape, rendered turning and
// nodding, started through feature location as the engine starts a track:
// the tracker reads the whole turn. The start fit once paired the graph's
// brow and nose nodes with model points a third and a tenth of an eye
// distance away, stretched the model sideways and deepened it with the
// stretch, and read nods about a tenth short; a turn that slid the face
// past the translation grid read short as well.
#include <gtest/gtest.h>

#include <cmath>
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

// Yaw read on a painted face (eyes 26 px apart) that turns from 0 to +30
// degrees in 5 frames, holds, turns to -30 in 5 frames and holds: frame
// and error (degrees) of the frames held, or an empty list when the track
// did not start or was lost.
std::vector<double> FastTurnErrors(uint32_t seed) {
  CAlignedAllocator allocator;
  CFaceRenderer renderer(BuiltinHeadModel());
  const FaceTexture texture = MakeProceduralTexture(seed);
  RenderOptions options;
  options.noise = 2.0f;
  const RenderPose start = CentredStartPose(kW, kH, 26.0f);
  MotionShape shape;
  shape.cycles = 1.0;
  constexpr int32_t kFrames = 60;
  std::unique_ptr<CLkPointTracker> lk = CreateLkPointTracker();
  if (lk->Init(kW, kH, 3, &allocator) != 0) return {};
  CFeatureDetector detector;
  detector.Create();
  CTrackingObject object;
  if (object.Initialize(kW, kH, 1, &detector, lk.get(), 0x500, &allocator) != 0) return {};
  std::vector<double> errors;
  std::unique_ptr<CImageBuffer> previous;
  for (int32_t f = 0; f < kFrames; ++f) {
    auto frame = std::make_unique<CImageBuffer>(&allocator);
    options.seed = seed * 100003u + static_cast<uint32_t>(f);
    RenderTruth truth;
    const RenderPose pose = MotionPose(Motion::Turns, f, 100, start, shape);
    renderer.Render(texture, pose, RenderLight{}, options, *frame, &truth);
    if (f == 0) {
      const auto& eyes = truth.eyes;
      FacePos position{static_cast<int32_t>(0.5f * (eyes[0] + eyes[2])),
                       static_cast<int32_t>(0.5f * (eyes[1] + eyes[3])),
                       static_cast<int32_t>((eyes[2] - eyes[0]) / 0.6f), eyes[0], eyes[1], eyes[2], eyes[3]};
      if (object.StartTrack(frame.get(), frame.get(), &position, 1.0f) != 0) return {};
      object.Track(frame.get(), frame.get());
    } else if (object.Track(frame.get(), previous.get()) != 0 || !object.IsTracking()) {
      return {};
    }
    // Held at +30 (frames 25-38) and at -30 (frames 50-59).
    if ((f >= 25 && f < 39) || f >= 50) errors.push_back((object.Pose()[POSE_ROT_Y] - pose.yaw) * 180.0 / 3.14159265);
    previous = std::move(frame);
  }
  return errors;
}
#endif

// Quick turns: the tracked landmarks follow the face's features, and the
// pose they imply is tried beside the rigid phase's small steps (0.02 rad,
// at most four a frame), which alone left yaw near 0 while the head was
// turned 30 degrees, and on the turn to the other side stuck at +25 while
// the head read -30 (fit error about 5,000, under the loss threshold).
TEST(RenderedTurns, QuickTurnsAreFollowed) {
#ifndef VOX_HAVE_FACE_RENDER
  GTEST_SKIP() << "built without the tools' face renderer";
#else
  for (uint32_t seed : {2u, 3u}) {
    const std::vector<double> errors = FastTurnErrors(seed);
    ASSERT_FALSE(errors.empty()) << "painted " << seed << ": the track did not hold";
    for (double e : errors) EXPECT_LT(std::fabs(e), 6.0) << "painted " << seed;
  }
#endif
}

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
