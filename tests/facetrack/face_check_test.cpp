// The face checks of a track. A head that leaves the picture left the track
// fitting the background behind it under the rigid phase's loss threshold,
// so the engine went on reporting a head where there was none; a detection
// started a track wherever the start fit landed. A track now ends when its
// fit no longer shows a face and the face search sees none on it, and a
// start needs the search to see a face where the start fit put the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "tracking_parts.h"
#include "facetrack/facetrack.h"
#include "facetrack/tracking_object.h"

#ifdef VOX_HAVE_FACE_RENDER
#include "face_render.h"
#endif

// The face checks' two steps run on their own on an object, with the
// evidence its Track gathers after the rigid phase.
struct TrackingObjectProbe {
  static bool FaceHolds(CTrackingObject& object, int32_t error, const CImageBuffer& current) {
    return object.m_policy.CheckFace(object.FrameEvidenceOf(false, error, current));
  }
  static bool FaceWatched(CTrackingObject& object, const CImageBuffer& current) {
    return object.m_policy.Watch(object.FrameEvidenceOf(false, 0, current));
  }
  static double LookSimilarity(const CTrackingObject& object, const CImageBuffer& current) {
    return object.LookSimilarity(current);
  }
  static double SquareInPicture(const CTrackingObject& object) { return object.SquareInPicture(); }
};

namespace {

constexpr int32_t kW = 176, kH = 144;
// The thresholds the checks run with.
constexpr const CTrackPolicy::Params& kPolicy = kTrackPolicyDefaults;

// A tracking object with the tracker's helpers and a face search whose
// answer on any square the test sets.
class FaceCheckTest : public facetest::TrackingParts {
protected:
  void SetUp() override {
    TrackingParts::SetUp();
    detector.Create();
    faces.Setup(kW, kH, 1);
    faces.SetConfirm([this](const CImageBuffer&, const FaceSquare& square) {
      squares.push_back(square);
      if (seenEvery > 0) return squares.size() % seenEvery == 0 ? 0.9 : 0.0;
      return seen;
    });
  }
  void Initialize(uint32_t flags) {
    ASSERT_EQ(object.Initialize(kW, kH, 1, &detector, lk.get(), flags, &allocator), TRACKER_OK);
    object.SetFaceDetector(&faces);
    // The textures tracked here stand in for faces; the patch's face/no-face
    // score, which would rightly call them none, is set on where it is
    // tested.
    object.SetPresenceRules(false);
  }
  // The face check and the watch of one frame on their own.
  bool Holds(int32_t error, const CImageBuffer& on) { return TrackingObjectProbe::FaceHolds(object, error, on); }
  bool Watched(const CImageBuffer& on) { return TrackingObjectProbe::FaceWatched(object, on); }
  // A start from the eyes alone on a texture, confirmed by the search.
  void StartOnTexture() {
    Initialize(0x1500);
    Paint(picture, 3);
    seen = 0.9;
    ASSERT_EQ(object.StartTrack(&picture, &picture, &textureEyes, 1.0f), TRACKER_OK);
  }
  // Turns the tracked face for one watched frame and back: the track has
  // moved since it started (the search sees the face there).
  void Move() {
    float* pose = object.Fitter().Pose();
    pose[POSE_ROT_Z] += kPolicy.movedTurn + 0.01f;
    seen = 0.9;
    EXPECT_TRUE(Watched(picture));
    pose[POSE_ROT_Z] -= kPolicy.movedTurn + 0.01f;
    ASSERT_TRUE(object.Policy().Moved());
  }
  const FacePos textureEyes{88, 68, 50, 73, 80.5f, 103, 80.5f};
  CImageBuffer picture{&allocator};

  CFaceDetectorAdapter faces;
  double seen = 0.0;
  // When not 0: the search sees a face on every seenEvery-th question only
  // (a face it finds poorly), whatever seen says.
  size_t seenEvery = 0;
  std::vector<FaceSquare> squares;
  CTrackingObject object;
};

// Started from the eyes alone on a picture without a face: only the face
// search's answer on the fitted square decides, and it must be sure (0.6)
// where the search itself keeps anything from 0.5.
TEST_F(FaceCheckTest, AStartNeedsTheSearchToSeeAFaceWhereTheFitLanded) {
  Paint(picture, 3);
  const FacePos& position = textureEyes;
  struct Case {
    double seen;
    uint32_t status;
  } const kCases[] = {{0.0, 1u}, {0.55, 1u}, {0.6, 0u}, {0.95, 0u}};
  for (const Case& c : kCases) {
    Initialize(0x1500);
    seen = c.seen;
    squares.clear();
    EXPECT_EQ(object.StartTrack(&picture, &picture, &position, 1.0f), c.status) << c.seen;
    EXPECT_EQ(object.IsTracking(), c.status == 0u) << c.seen;
    // The square asked about is the detector's square of the fitted eyes:
    // 0.6 sides apart, 0.25 sides above its centre.
    ASSERT_EQ(squares.size(), 1u);
    EXPECT_NEAR(squares[0].side, 50.0, 0.5);
    EXPECT_NEAR(squares[0].centerX, 88.0, 0.5);
    EXPECT_NEAR(squares[0].centerY, 68.0, 0.5);
  }
  // Without a face search the start rests on the fit alone.
  CTrackingObject alone;
  ASSERT_EQ(alone.Initialize(kW, kH, 1, &detector, lk.get(), 0x1500, &allocator), TRACKER_OK);
  EXPECT_EQ(alone.StartTrack(&picture, &picture, &position, 1.0f), TRACKER_OK);
}

#ifdef VOX_HAVE_FACE_RENDER
// Frames of a painted face turning a little, then of the background alone
// (the head far outside the picture) from frame `leave` on.
std::vector<std::unique_ptr<CImageBuffer>> Frames(CAlignedAllocator& allocator, int32_t count, int32_t leave,
                                                  RenderTruth& first, float roll = 0.0f, float slide = 0.0f,
                                                  std::vector<RenderTruth>* truths = nullptr) {
  CFaceRenderer renderer(BuiltinHeadModel());
  const FaceTexture texture = MakeProceduralTexture(2);
  RenderOptions options;
  options.noise = 2.0f;
  const RenderPose start = CentredStartPose(kW, kH, 30.0f);
  std::vector<std::unique_ptr<CImageBuffer>> frames;
  for (int32_t f = 0; f < count; ++f) {
    RenderPose pose = MotionPose(Motion::Mixed, f, 300, start);
    // Out of the picture at once, or sliding out sideways slide pixels a
    // frame.
    if (f >= leave) pose.centreX = slide > 0.0f ? pose.centreX + slide * static_cast<float>(f - leave + 1) : -10.0f * kW;
    pose.roll += roll;
    options.seed = 7u + static_cast<uint32_t>(f);
    frames.push_back(std::make_unique<CImageBuffer>(&allocator));
    RenderTruth truth;
    renderer.Render(texture, pose, RenderLight{}, options, *frames.back(), &truth);
    if (f == 0) first = truth;
    if (truths != nullptr) truths->push_back(truth);
  }
  return frames;
}

FacePos StartAt(const RenderTruth& truth) {
  const auto& e = truth.eyes;
  return FacePos{static_cast<int32_t>(0.5f * (e[0] + e[2])), static_cast<int32_t>(0.5f * (e[1] + e[3])),
                 static_cast<int32_t>((e[2] - e[0]) / 0.6f), e[0], e[1], e[2], e[3]};
}
#endif

// A face that leaves: the track holds while the face is there and ends
// within kFaceMissesToLose frames of its leaving (whichever test sees it
// first: on the clips the background fitted at 5,300-6,200, under
// the rigid phase's coarse loss threshold of 6,484).
TEST_F(FaceCheckTest, ATrackEndsSoonAfterTheFaceLeaves) {
#ifndef VOX_HAVE_FACE_RENDER
  GTEST_SKIP() << "built without the tools' face renderer";
#else
  constexpr int32_t kLeave = 12, kCount = 24;
  RenderTruth first;
  const auto frames = Frames(allocator, kCount, kLeave, first);
  Initialize(0x500);
  seen = 0.9;  // the start is confirmed; afterwards the search sees nothing
  const FacePos position = StartAt(first);
  ASSERT_EQ(object.StartTrack(frames[0].get(), frames[0].get(), &position, 1.0f), TRACKER_OK);
  seen = 0.0;
  object.Track(frames[0].get(), frames[0].get());
  for (int32_t f = 1; f < kLeave; ++f) {
    object.Track(frames[f].get(), frames[f - 1].get());
    ASSERT_TRUE(object.IsTracking()) << f;
    EXPECT_EQ(object.Policy().FaceMisses(), 0u) << f;
  }
  int32_t ended = -1;
  for (int32_t f = kLeave; f < kCount && ended < 0; ++f) {
    object.Track(frames[f].get(), frames[f - 1].get());
    if (!object.IsTracking()) ended = f;
  }
  ASSERT_GE(ended, kLeave);
  EXPECT_LT(ended - kLeave, static_cast<int32_t>(kPolicy.faceMissesToLose));
#endif
}

// A track the watch has seen on its face; then the face search sees it on
// one question in eight (a face it finds poorly: tilted, nodding, small),
// which used to end a track within 18 frames (six checks in a row without
// a face). While the face stays, the fit holds and so does the track; when
// the face leaves, the fit jumps from its own level and the track still
// ends within kFaceMissesToLose frames.
TEST_F(FaceCheckTest, AConfirmedTrackOutlivesTheSearchsMissesButNotTheFace) {
#ifndef VOX_HAVE_FACE_RENDER
  GTEST_SKIP() << "built without the tools' face renderer";
#else
  static_assert(8 > kPolicy.watchMissesToLose && 8 < kPolicy.confirmedWatchMissesToLose);
  constexpr int32_t kCount = 90;
  struct Case {
    int32_t leave;  // kCount: the face stays
  } const kCases[] = {{kCount}, {40}};
  for (const Case& c : kCases) {
    RenderTruth first;
    const auto frames = Frames(allocator, kCount, c.leave, first);
    Initialize(0x500);
    seen = 0.9;
    seenEvery = 0;
    const FacePos position = StartAt(first);
    ASSERT_EQ(object.StartTrack(frames[0].get(), frames[0].get(), &position, 1.0f), TRACKER_OK);
    object.Track(frames[0].get(), frames[0].get());
    int32_t f = 1;
    for (; f < kCount && !object.Policy().Confirmed(); ++f) object.Track(frames[f].get(), frames[f - 1].get());
    ASSERT_TRUE(object.Policy().Confirmed());
    ASSERT_LE(f, static_cast<int32_t>(kPolicy.confirmSightings * kPolicy.watchInterval) + 1);
    squares.clear();
    seenEvery = 8;
    int32_t ended = -1;
    for (; f < kCount && ended < 0; ++f) {
      object.Track(frames[f].get(), frames[f - 1].get());
      if (!object.IsTracking()) ended = f;
    }
    if (c.leave >= kCount) {
      EXPECT_EQ(ended, -1) << "the track ended while the face stayed";
      // Asked at least eight times: seven checks in a row without a face
      // came first.
      EXPECT_GE(squares.size(), 8u);
    } else {
      ASSERT_GE(ended, c.leave);
      EXPECT_LT(ended - c.leave, static_cast<int32_t>(kPolicy.faceMissesToLose));
    }
  }
#endif
}

// A confirmed track frame by frame: over the error limit the search's
// silence fails a frame only while the track's own evidence is weak (the
// error several times its running level, or the region unlike the face it
// started on); the watch then ends the track after kWatchMissesToLose
// checks without a face, and after kConfirmedWatchMissesToLose while the
// evidence holds.
TEST_F(FaceCheckTest, AConfirmedTrackFrameByFrame) {
  CImageBuffer other{&allocator};
  Paint(other, 11);
  constexpr int32_t kLimit = kPolicy.faceErrorLimit, kHard = kPolicy.faceErrorHardLimit;
  struct Step {
    bool startPicture;
    int32_t error;
    double seen;
    bool holds;
    uint32_t misses;
    bool own;
  };
  // Each sequence on a freshly started, confirmed and moved track.
  const std::vector<std::vector<Step>> kSequences = {
      {
          {true, 3000, 0.0, true, 0, true},          // the running level starts here
          {true, kLimit + 1, 0.0, true, 0, true},    // within kFitJump of it: holds unseen
          {true, kHard + 1, 0.9, true, 1, true},     // over the hard limit nothing keeps it
          {false, kLimit + 1, 0.0, true, 2, false},  // unlike the start's region
          {false, kLimit + 1, 0.4, true, 0, false},  // the search sees a face
          {false, 1000, 0.0, true, 0, false},        // under the limit the fit alone holds
      },
      {
          {true, 1000, 0.0, true, 0, true},
          {true, kLimit + 1, 0.0, true, 1, false},   // a jump from the level
          {true, kLimit, 0.0, true, 0, false},
      },
  };
  for (const auto& sequence : kSequences) {
    StartOnTexture();
    for (uint32_t f = 0; f < kPolicy.confirmSightings * kPolicy.watchInterval; ++f)
      EXPECT_TRUE(Watched(picture));
    ASSERT_TRUE(object.Policy().Confirmed());
    Move();
    for (const Step& step : sequence) {
      seen = step.seen;
      const CImageBuffer& on = step.startPicture ? picture : other;
      EXPECT_EQ(Holds(step.error, on), step.holds) << step.error << " " << step.startPicture;
      EXPECT_EQ(object.Policy().FaceMisses(), step.misses) << step.error << " " << step.startPicture;
      EXPECT_EQ(object.Policy().OwnEvidence(), step.own) << step.error << " " << step.startPicture;
    }
  }
  // The watch: a track that has not moved since it started (a false hit
  // on a still picture stays put), then, moved (its pose turned), weak
  // evidence (the last frame's), then the evidence back.
  struct Watch {
    int32_t error;
    bool moved;
    uint32_t checks;
  } const kWatches[] = {{1000, false, kPolicy.watchMissesToLose},
                        {kLimit + 1, true, kPolicy.watchMissesToLose},
                        {1000, true, kPolicy.confirmedWatchMissesToLose}};
  StartOnTexture();
  for (uint32_t f = 0; f < kPolicy.confirmSightings * kPolicy.watchInterval; ++f)
    EXPECT_TRUE(Watched(picture));
  ASSERT_TRUE(object.Policy().Confirmed());
  for (const Watch& w : kWatches) {
    if (w.moved) Move();
    seen = 0.9;  // a sighting clears the misses
    for (uint32_t f = 0; f < kPolicy.watchInterval; ++f) EXPECT_TRUE(Watched(picture));
    EXPECT_EQ(object.Policy().WatchMisses(), 0u);
    Holds(w.error, picture);
    seen = 0.0;
    squares.clear();
    uint32_t frames = 0;
    while (Watched(picture) && frames < 1000) ++frames;
    EXPECT_EQ(squares.size(), w.checks) << w.error << " " << w.moved;
    EXPECT_EQ(object.Policy().Moved(), w.moved);
  }
}

// One frame's face check: the fit error alone up to the limit, the face
// search's word up to the hard limit, and a few frames' grace.
TEST_F(FaceCheckTest, FrameByFrame) {
  StartOnTexture();
  constexpr int32_t kLimit = kPolicy.faceErrorLimit, kHard = kPolicy.faceErrorHardLimit;
  struct Step {
    int32_t error;
    double seen;
    bool holds;
    uint32_t misses;
  } const kSteps[] = {
      {kLimit, 0.0, true, 0},     {kLimit + 1, 0.0, true, 1}, {kLimit + 1, 0.7, true, 0},
      {kHard, 0.5, true, 0},      {kHard + 1, 0.9, true, 1},  {kLimit + 1, 0.0, true, 2},
      {kHard + 1, 0.0, true, 3},  {kLimit + 1, 0.0, true, 4}, {kLimit + 1, 0.0, false, 5},
  };
  for (const Step& step : kSteps) {
    seen = step.seen;
    EXPECT_EQ(Holds(step.error, picture), step.holds) << step.error << " " << step.seen;
    EXPECT_EQ(object.Policy().FaceMisses(), step.misses) << step.error << " " << step.seen;
  }
  // Landmarks that have left the pose's projections fail a frame whatever
  // the error and the search say; back in place, the frame holds.
  StartOnTexture();
  const double eyes = kFaceSquareEyeShare * object.TrackedSquare().side;
  auto& points = object.Fitter().TrackedPoints();
  const auto kept = points;
  for (auto& p : points) p.x += static_cast<float>(0.25 * eyes);
  EXPECT_TRUE(Holds(100, picture));
  EXPECT_EQ(object.Policy().FaceMisses(), 1u);
  points = kept;
  EXPECT_TRUE(Holds(100, picture));
  EXPECT_EQ(object.Policy().FaceMisses(), 0u);
}

// The watch asks the search every few frames, only while the head is near
// frontal, and counts the checks in a row that saw no face.
TEST_F(FaceCheckTest, TheWatchAsksOnNearFrontalFramesOnly) {
  StartOnTexture();
  seen = 0.0;
  squares.clear();
  float pose[6];
  std::memcpy(pose, object.Pose(), sizeof(pose));
  pose[POSE_ROT_Y] = kPolicy.watchTurn;  // turned: never asked
  object.SetPose(pose);
  for (uint32_t f = 0; f < 4 * kPolicy.watchInterval; ++f) EXPECT_TRUE(Watched(picture));
  EXPECT_TRUE(squares.empty());
  pose[POSE_ROT_Y] = 0.0f;
  object.SetPose(pose);
  // The turn moved the track and its own evidence holds: the longer watch.
  ASSERT_TRUE(object.Policy().Moved());
  uint32_t frames = 0;
  while (Watched(picture)) ++frames;
  EXPECT_EQ(squares.size(), kPolicy.confirmedWatchMissesToLose);
  EXPECT_EQ(frames + 1, kPolicy.confirmedWatchMissesToLose * kPolicy.watchInterval);
}

// A track that goes on from another track's angles publishes its own pose
// plus them, and the watch and the hold take them as the head's turn: the
// search is not asked about a head the carried yaw turns away from it.
TEST_F(FaceCheckTest, CarriedAnglesAddToThePoseInTheResultTheWatchAndTheHold) {
  StartOnTexture();
  object.CarryAngles(0.3f, -0.2f, 0.1f);
  TrackingResult result;
  ASSERT_EQ(object.GetResult(&result), TRACKER_OK);
  EXPECT_FLOAT_EQ(result.rotationY, 0.3f);
  EXPECT_FLOAT_EQ(result.rotationX, -0.2f);
  EXPECT_FLOAT_EQ(result.rotationZ, 0.1f);
  EXPECT_NEAR(result.fap[49], 30000, 1);
  EXPECT_NEAR(result.fap[48], -20000, 1);
  EXPECT_NEAR(result.fap[50], 10000, 1);
  EXPECT_FLOAT_EQ(object.Policy().Angle(object.Pose(), POSE_ROT_Y), 0.3f);
  EXPECT_FLOAT_EQ(object.Policy().Angle(object.Pose(), POSE_SCALE), object.Pose()[POSE_SCALE]);
  EXPECT_TRUE(object.Policy().WithinHoldPitch(object.Pose()));
  seen = 0.0;
  squares.clear();
  for (uint32_t f = 0; f < 4 * kPolicy.watchInterval; ++f) EXPECT_TRUE(Watched(picture));
  EXPECT_TRUE(squares.empty());
  // A nod carried past the hold.
  object.CarryAngles(0.0f, kPolicy.holdPitch + 0.01f, 0.0f);
  EXPECT_FALSE(object.Policy().WithinHoldPitch(object.Pose()));
  // Angles that are not numbers change nothing.
  object.CarryAngles(std::nanf(""), 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(object.Policy().Angle(object.Pose(), POSE_ROT_X), kPolicy.holdPitch + 0.01f);
  // A start clears them; a free object takes none.
  seen = 0.9;
  ASSERT_EQ(object.StartTrack(&picture, &picture, &textureEyes, 1.0f), TRACKER_OK);
  object.GetResult(&result);
  EXPECT_EQ(result.rotationY, 0.0f);
  EXPECT_EQ(result.rotationX, 0.0f);
  EXPECT_EQ(result.rotationZ, 0.0f);
  object.StopTrack();
  object.CarryAngles(0.5f, 0.0f, 0.0f);
  EXPECT_EQ(object.Policy().Angle(object.Pose(), POSE_ROT_Y), object.Pose()[POSE_ROT_Y]);
}

// The built-in networks on the squares the checks ask about: a rendered face
// where the start fit put the model, and nothing on the background.
TEST_F(FaceCheckTest, TheNetworksSeeTheFaceOnItsSquareAndNothingBeside) {
#ifndef VOX_HAVE_FACE_RENDER
  GTEST_SKIP() << "built without the tools' face renderer";
#else
  if (!DetectorAvailable()) GTEST_SKIP() << "no built-in detector tables";
  RenderTruth first;
  const auto frames = Frames(allocator, 1, 1, first);
  CFaceDetectorAdapter networks;
  networks.Setup(kW, kH, 1);
  ASSERT_EQ(object.Initialize(kW, kH, 1, &detector, lk.get(), 0x500, &allocator), TRACKER_OK);
  object.SetFaceDetector(&networks);
  const FacePos position = StartAt(first);
  ASSERT_EQ(object.StartTrack(frames[0].get(), frames[0].get(), &position, 1.0f), TRACKER_OK);
  const FaceSquare face = object.TrackedSquare();
  EXPECT_GE(networks.ConfirmScore(frames[0].get(), face), kPolicy.startScore);
  const FaceSquare beside{face.centerX < kW / 2 ? face.centerX + 55.0 : face.centerX - 55.0, face.centerY, face.side};
  EXPECT_EQ(networks.ConfirmScore(frames[0].get(), beside), 0.0);
  // Squares the search cannot look at.
  EXPECT_EQ(networks.ConfirmScore(frames[0].get(), FaceSquare{88.0, 72.0, 0.0}), 0.0);
  EXPECT_EQ(networks.ConfirmScore(nullptr, face), 0.0);
  EXPECT_EQ(networks.ConfirmScore(frames[0].get(), FaceSquare{88.0, 72.0, NAN}), 0.0);
#endif
}

// A face tilted by 20 degrees: asked upright the search does not see it;
// asked with the picture turned by the tracked tilt, at the verification
// threshold, it does, and still sees nothing beside it.
TEST_F(FaceCheckTest, TheSearchSeesATiltedFaceTurnedUpright) {
#ifndef VOX_HAVE_FACE_RENDER
  GTEST_SKIP() << "built without the tools' face renderer";
#else
  if (!DetectorAvailable()) GTEST_SKIP() << "no built-in detector tables";
  RenderTruth first;
  const auto frames = Frames(allocator, 1, 1, first, 20.0f * 3.14159265f / 180.0f);
  CFaceDetectorAdapter networks;
  networks.Setup(kW, kH, 1);
  const FaceSquare truth = [&] {
    const auto& e = first.eyes;
    const double eyes = std::hypot(e[2] - e[0], e[3] - e[1]);
    // The eye line's middle, the square's centre 0.25 sides below it
    // across the tilted face.
    const double side = eyes / kFaceSquareEyeShare, angle = std::atan2(e[3] - e[1], e[2] - e[0]);
    return FaceSquare{0.5 * (e[0] + e[2]) + std::sin(angle) * 0.25 * side,
                      0.5 * (e[1] + e[3]) - std::cos(angle) * 0.25 * side, side};
  }();
  const int32_t tilt = static_cast<int32_t>(
      std::lround(std::atan2(first.eyes[3] - first.eyes[1], first.eyes[2] - first.eyes[0]) * 180.0 / 3.14159265));
  ASSERT_GE(std::abs(tilt), 15);
  EXPECT_EQ(networks.ConfirmScore(frames[0].get(), truth), 0.0);
  EXPECT_GT(networks.VerifyScore(frames[0].get(), truth, -tilt, kPolicy.verifyThreshold), 0.0);
  const FaceSquare beside{truth.centerX < kW / 2 ? truth.centerX + 55.0 : truth.centerX - 55.0, truth.centerY,
                          truth.side};
  EXPECT_EQ(networks.VerifyScore(frames[0].get(), beside, -tilt, kPolicy.verifyThreshold), 0.0);
#endif
}

// A face that slides out of the picture sideways: the watch stops asking
// about a square cut by the edge while the track's own evidence holds, yet
// the track is released within 10 frames of the face's square lying wholly
// outside (a track that has moved, confirmed or not).
TEST_F(FaceCheckTest, AFaceSlidingOutSidewaysIsReleasedSoon) {
#ifndef VOX_HAVE_FACE_RENDER
  GTEST_SKIP() << "built without the tools' face renderer";
#else
  constexpr int32_t kLeave = 24, kCount = 60;
  struct Case {
    float slide;     // pixels a frame
    double seenAfter;  // the search's answer once the track started
  } const kCases[] = {{4.0f, 0.0}, {8.0f, 0.0}, {4.0f, 0.9}};
  for (const Case& c : kCases) {
    RenderTruth first;
    std::vector<RenderTruth> truths;
    const auto frames = Frames(allocator, kCount, kLeave, first, 0.0f, c.slide, &truths);
    Initialize(0x500);
    seen = 0.9;
    const FacePos position = StartAt(first);
    ASSERT_EQ(object.StartTrack(frames[0].get(), frames[0].get(), &position, 1.0f), TRACKER_OK);
    seen = c.seenAfter;
    object.Track(frames[0].get(), frames[0].get());
    // The first frame whose face square lies wholly outside the picture.
    int32_t gone = -1;
    for (int32_t f = 0; f < kCount && gone < 0; ++f) {
      const auto& e = truths[f].eyes;
      const float side = std::hypot(e[2] - e[0], e[3] - e[1]) / 0.6f;
      if (0.5f * (e[0] + e[2]) - 0.5f * side >= kW) gone = f;
    }
    ASSERT_GT(gone, kLeave);
    int32_t ended = -1;
    for (int32_t f = 1; f < kCount && ended < 0; ++f) {
      object.Track(frames[f].get(), frames[f - 1].get());
      if (!object.IsTracking()) ended = f;
    }
    ASSERT_GE(ended, 0) << c.slide;
    EXPECT_LE(ended - gone, 10) << c.slide << " " << c.seenAfter;
  }
#endif
}

// The look over a square partly past the picture's edge compares the cells
// inside only: a face drifting out with 20 % of its square outside is still
// like itself, another picture is not, and with more than half of the
// square outside the look tells nothing either way (the own evidence then
// rests on the fit and the landmarks).
TEST_F(FaceCheckTest, ALookLeavingThePictureIsNoEvidenceEitherWay) {
  CImageBuffer other{&allocator};
  Paint(other, 11);
  struct Case {
    int32_t shift;  // pixels the face (and the tracked square, 50 px from x 63) moves right
    bool same;      // the picture moved with it, or another one
    double least, most;
    bool own;
  } const kCases[] = {
      {0, true, 0.99, 1.01, true},
      {73, true, 0.99, 1.01, true},    // 10 of 50 columns outside
      {73, false, -1.0, kPolicy.lookLeast - 0.01, false},
      {95, false, CTrackPolicy::kLookUnknown, CTrackPolicy::kLookUnknown, true},  // 32 outside
      {-95, false, CTrackPolicy::kLookUnknown, CTrackPolicy::kLookUnknown, true},
  };
  for (const Case& c : kCases) {
    StartOnTexture();
    const CImageBuffer& source = c.same ? picture : other;
    CImageBuffer moved{&allocator};
    moved.Create(kW, kH, 4);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) moved.Row(y)[x] = source.Row(y)[std::clamp(x - c.shift, 0, kW - 1)];
    float pose[6];
    std::memcpy(pose, object.Pose(), sizeof(pose));
    pose[POSE_TX] += static_cast<float>(c.shift);
    object.SetPose(pose);
    const double look = TrackingObjectProbe::LookSimilarity(object, moved);
    EXPECT_GE(look, c.least) << c.shift << " " << c.same;
    EXPECT_LE(look, c.most) << c.shift << " " << c.same;
    EXPECT_TRUE(Holds(1000, moved));
    EXPECT_EQ(object.Policy().OwnEvidence(), c.own) << c.shift << " " << c.same;
  }
}

// A confirmed track's square cut by the picture's edge is not asked about
// while the track's own evidence holds (the search finds no face there): a
// face drifting out halfway is no miss. A track the search has not
// confirmed is asked as before.
TEST_F(FaceCheckTest, TheWatchDoesNotAskAboutASquareCutByTheEdge) {
  for (const bool confirmed : {true, false}) {
    StartOnTexture();
    seen = confirmed ? 0.9 : 0.0;
    for (uint32_t f = 0; f < kPolicy.confirmSightings * kPolicy.watchInterval; ++f)
      Watched(picture);
    ASSERT_EQ(object.Policy().Confirmed(), confirmed);
    seen = 0.0;
    float pose[6];
    std::memcpy(pose, object.Pose(), sizeof(pose));
    pose[POSE_TX] += 73.0f;  // 20 % of the square outside
    object.SetPose(pose);
    ASSERT_LT(TrackingObjectProbe::SquareInPicture(object), kPolicy.watchInPicture);
    squares.clear();
    uint32_t frames = 0;
    while (frames < 10 * kPolicy.watchInterval && Watched(picture)) ++frames;
    if (!confirmed) {
      EXPECT_FALSE(squares.empty());
      continue;
    }
    EXPECT_EQ(frames, 10 * kPolicy.watchInterval);
    EXPECT_TRUE(squares.empty());
    EXPECT_EQ(object.Policy().WatchMisses(), 0u);
    // Back inside, it is asked again.
    pose[POSE_TX] -= 73.0f;
    object.SetPose(pose);
    for (uint32_t f = 0; f < kPolicy.watchInterval; ++f) Watched(picture);
    EXPECT_EQ(squares.size(), 1u);
  }
}

// A track the search has not confirmed yet (a face nodding or turning from
// its first frames) survives a run of checks without a face while its own
// evidence holds and it has moved; unmoved, or with its fit jumping from
// its level, it ends after kWatchMissesToLose as before.
TEST_F(FaceCheckTest, AnUnconfirmedTrackSurvivesAShortRunOfMissesWhileItsFitHolds) {
  struct Case {
    bool moved;
    int32_t error;
    uint32_t checks;
  } const kCases[] = {{true, 1000, kPolicy.confirmedWatchMissesToLose},
                      {false, 1000, kPolicy.watchMissesToLose},
                      {true, kPolicy.faceErrorLimit + 1, kPolicy.watchMissesToLose}};
  for (const Case& c : kCases) {
    StartOnTexture();
    Holds(1000, picture);  // the running level
    seen = 0.0;
    if (c.moved) {
      float* pose = object.Fitter().Pose();
      pose[POSE_ROT_Z] += kPolicy.movedTurn + 0.01f;
      EXPECT_TRUE(Watched(picture));
      pose[POSE_ROT_Z] -= kPolicy.movedTurn + 0.01f;
    }
    EXPECT_EQ(object.Policy().Moved(), c.moved);
    Holds(c.error, picture);
    squares.clear();
    uint32_t frames = 0;
    while (Watched(picture) && frames < 1000) ++frames;
    EXPECT_FALSE(object.Policy().Confirmed());
    EXPECT_EQ(squares.size(), c.checks) << c.moved << " " << c.error;
  }
}

// A start whose located features put the model on a square the search does
// not see as a face is tried again at once on the search's own eyes, and
// the search is asked about its own square; refused there too, nothing
// starts.
TEST_F(FaceCheckTest, ARefusedStartIsTriedAgainAtOnceOnTheSearchsSquare) {
#ifndef VOX_HAVE_FACE_RENDER
  GTEST_SKIP() << "built without the tools' face renderer";
#else
  RenderTruth first;
  const auto frames = Frames(allocator, 1, 1, first);
  const FacePos position = StartAt(first);
  struct Case {
    std::vector<double> answers;  // the search's answer to each question in turn
    TrackerStatus status;
    size_t questions;
  } const kCases[] = {{{0.9}, TRACKER_OK, 1},
                      {{0.0, 0.9}, TRACKER_OK, 2},
                      {{0.0, 0.0}, TRACKER_NOT_TRACKING, 2},
                      // The retry needs more than a first start: a false hit
                      // is its own best square.
                      {{0.0, kPolicy.startScore}, TRACKER_NOT_TRACKING, 2},
                      {{0.0, kPolicy.retryStartScore}, TRACKER_OK, 2}};
  for (const Case& c : kCases) {
    Initialize(0x500);
    std::vector<FaceSquare> asked;
    faces.SetConfirm([&](const CImageBuffer&, const FaceSquare& square) {
      asked.push_back(square);
      return asked.size() <= c.answers.size() ? c.answers[asked.size() - 1] : 0.0;
    });
    EXPECT_EQ(object.StartTrack(frames[0].get(), frames[0].get(), &position, 1.0f), c.status);
    ASSERT_EQ(asked.size(), c.questions);
    if (c.questions == 2) {
      // The retry's square is the search's: the eyes 0.6 sides apart, 0.25
      // sides above its centre.
      const double side = std::hypot(position.secondEyeX - position.firstEyeX,
                                     position.secondEyeY - position.firstEyeY) / kFaceSquareEyeShare;
      EXPECT_NEAR(asked[1].side, side, 0.05 * side);
      EXPECT_NEAR(asked[1].centerX, 0.5 * (position.firstEyeX + position.secondEyeX), 1.5);
      EXPECT_NEAR(asked[1].centerY, 0.5 * (position.firstEyeY + position.secondEyeY) - 0.25 * side, 1.5);
    }
    EXPECT_EQ(object.IsTracking(), c.status == TRACKER_OK);
  }
#endif
}

// A start whose patch reads as no face (a flat picture under the fitted
// square) is refused however sure the search is, unless the score is set
// off; a painted face's start is taken.
TEST_F(FaceCheckTest, AStartWhosePatchReadsNoFaceIsRefused) {
  CImageBuffer flat{&allocator};
  flat.Create(kW, kH, 4);
  for (int32_t y = 0; y < kH; ++y) std::memset(flat.Row(y), 90, kW);
  for (const bool rules : {true, false}) {
    Initialize(0x1500);
    object.SetPresenceRules(rules);
    seen = 0.95;
    EXPECT_EQ(object.StartTrack(&flat, &flat, &textureEyes, 1.0f), rules ? 1u : 0u) << rules;
    EXPECT_EQ(object.IsTracking(), !rules) << rules;
  }
#ifdef VOX_HAVE_FACE_RENDER
  RenderTruth first;
  const auto frames = Frames(allocator, 1, 1, first);
  Initialize(0x500);
  object.SetPresenceRules(true);
  seen = 0.9;
  const FacePos position = StartAt(first);
  EXPECT_EQ(object.StartTrack(frames[0].get(), frames[0].get(), &position, 1.0f), TRACKER_OK);
  EXPECT_GE(PresenceScore(*frames[0], object.TrackedSquare(), object.EyeLineAngle()),
            kPolicy.presenceStartLeast);
#endif
}

}  // namespace
