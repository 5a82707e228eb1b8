#include "facetrack/face_feature_tracker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "face_pictures.h"
#include "facetrack/tracking_object.h"
#include "support/log_capture_impl.h"

namespace {

constexpr int32_t kW = 176, kH = 144;

// A textured frame (its own seed gives another picture).
std::vector<uint8_t> TexturedFrame(uint32_t seed) {
  cvipl::CImage8 image;
  facetest::PaintTexture(image, kW, kH, seed);
  std::vector<uint8_t> frame(static_cast<size_t>(kW) * kH);
  for (int32_t y = 0; y < kH; ++y) std::memcpy(&frame[static_cast<size_t>(y) * kW], image.Rows()[y], kW);
  return frame;
}

TrackerImage View(const std::vector<uint8_t>& frame, uint32_t w = kW, uint32_t h = kH) {
  return TrackerImage{w, h, w, frame.data()};
}

// A face candidate as the detector reports it: eyes 30 px apart above the
// centre (bottom row first: the eyes at larger rows).
FaceCandidate Candidate(double score, double cx = 88, double cy = 68, double side = 50) {
  return FaceCandidate{score, cx, cy, side, cx - 0.3 * side, cy + 0.25 * side, cx + 0.3 * side, cy + 0.25 * side, 0};
}

// Tracker over textured frames with a scripted face search that records the
// frames it ran on.
class TrackerTest : public ::testing::Test {
protected:
  void SetUp() override { tracker = CreateFaceFeatureTracker(); }

  void Init(uint32_t flags, uint32_t objects = 1, uint32_t scaleMode = 0) {
    TrackerParams params{kW, kH, objects, scaleMode, flags};
    tracker->ResetTracking();
    ASSERT_EQ(tracker->Initialize(&params), TRACKER_OK);
    // The textures tracked here stand in for faces; the patch's face/no-face
    // score would rightly call them none (its rules: face_check_test).
    for (uint32_t i = 0; i < objects; ++i) tracker->GetTrackingObject(i)->SetPresenceRules(false);
  }
  void Script(std::vector<FaceCandidate> found) {
    tracker->SetDetectorModel(nullptr);
    tracker_search = std::move(found);
    frameOfSearch.clear();
  }
  // The scripted search finds the faces; the face checks' questions are
  // answered apart (seen with confirmScore) and recorded in frameOfConfirm.
  void InstallSearch() {
    auto& adapter = const_cast<CFaceDetectorAdapter&>(tracker->DetectorAdapter());
    adapter.SetConfirm([this](const CImageBuffer&, const FaceSquare&) {
      frameOfConfirm.push_back(frame);
      return confirmScore;
    });
    adapter.SetSearch([this](FaceCandidate* slots, uint32_t capacity, const CImageBuffer& image) {
      frameOfSearch.push_back(frame);
      searchWidth = image.width;
      uint32_t n = 0;
      for (const FaceCandidate& c : tracker_search)
        if (n < capacity) slots[n++] = c;
      return n;
    });
  }
  // The scripted search finds one face, started from the eyes alone and
  // tracked for five frames on a texture; returns the object.
  CTrackingObject* TrackedFiveFrames() {
    InstallSearch();
    Script({Candidate(0.9)});
    frame = 0;
    Run(TexturedFrame(1), 5);
    return tracker->GetTrackingObject(0);
  }
  // Runs frames; returns the statuses.
  std::vector<uint32_t> Run(const std::vector<uint8_t>& picture, int32_t frames) {
    std::vector<uint32_t> statuses;
    const TrackerImage image = View(picture);
    for (int32_t i = 0; i < frames; ++i, ++frame) statuses.push_back(tracker->Track(&image));
    return statuses;
  }

  std::unique_ptr<CFaceFeatureTracker> tracker;
  std::vector<FaceCandidate> tracker_search;
  std::vector<int32_t> frameOfSearch;
  std::vector<int32_t> frameOfConfirm;
  double confirmScore = 1.0;
  int32_t frame = 0;
  int32_t searchWidth = 0;
};

TEST_F(TrackerTest, ArgumentsAndQueries) {
  EXPECT_EQ(tracker->Initialize(nullptr), TRACKER_NULL_ARGUMENT);
  for (TrackerParams bad : {TrackerParams{8, 144, 1, 0, 0x500}, TrackerParams{170, 144, 1, 0, 0x500},
                            TrackerParams{176, 140, 1, 0, 0x500}, TrackerParams{176, 144, 1, 3, 0x500},
                            TrackerParams{176, 144, 1, 0, 0x2000}})
    EXPECT_EQ(tracker->Initialize(&bad), TRACKER_BAD_ARGUMENT);
  TrackerVersion version;
  EXPECT_EQ(tracker->GetVersion(&version), TRACKER_OK);
  EXPECT_EQ(version.major, 1u);
  EXPECT_EQ(version.minor, 1u);
  EXPECT_EQ(tracker->GetVersion(nullptr), TRACKER_NULL_ARGUMENT);
  uint32_t value = 0;
  EXPECT_EQ(tracker->GetMaxObjects(&value), 0u);
  EXPECT_EQ(value, 10u);
  EXPECT_EQ(tracker->GetDetectionInterval(&value), 0u);
  EXPECT_EQ(value, 10u);
  const uint32_t zero = 0;
  EXPECT_EQ(tracker->SetDetectionInterval(&zero), 4u);
  EXPECT_EQ(tracker->SetDetectionInterval(nullptr), 2u);
  // Not initialised: frames are refused.
  const std::vector<uint8_t> picture = TexturedFrame(1);
  const TrackerImage image = View(picture);
  EXPECT_EQ(tracker->Track(&image), TRACKER_BAD_ARGUMENT);
  Init(0x500);
  EXPECT_NE(tracker->GetTrackingObject(0), nullptr);
  EXPECT_EQ(tracker->GetTrackingObject(1), nullptr);
  EXPECT_EQ(tracker->Track(nullptr), TRACKER_NULL_ARGUMENT);
  tracker->Uninitialize();
  EXPECT_EQ(tracker->Track(&image), TRACKER_BAD_ARGUMENT);
}

TEST_F(TrackerTest, AnotherSizeChangesNothing) {
  Init(0x500);
  InstallSearch();
  const CImageBuffer* current = tracker->CurrentImage();
  const std::vector<uint8_t> small(160 * 144, 0);
  const TrackerImage image = View(small, 160, 144);
  EXPECT_EQ(tracker->Track(&image), TRACKER_BAD_ARGUMENT);
  EXPECT_EQ(tracker->CurrentImage(), current);
  EXPECT_TRUE(frameOfSearch.empty());
}

TEST_F(TrackerTest, SearchesEveryTenthFrameWhileFree) {
  Init(0x500);
  InstallSearch();
  Script({});
  const std::vector<uint32_t> statuses = Run(TexturedFrame(1), 25);
  EXPECT_EQ(frameOfSearch, (std::vector<int32_t>{0, 10, 20}));
  for (uint32_t s : statuses) EXPECT_EQ(s, 0u);
  EXPECT_EQ(searchWidth, kW);
}

TEST_F(TrackerTest, NeverSearchesWhileTrackingAndAgainAfterLoss) {
  Init(0x1500);  // start from the eyes alone
  InstallSearch();
  Script({Candidate(0.9)});
  const std::vector<uint8_t> picture = TexturedFrame(1);
  Run(picture, 30);
  EXPECT_EQ(frameOfSearch, (std::vector<int32_t>{0}));
  TrackingResult result;
  CTrackingObject* object = tracker->GetTrackingObject(0);
  ASSERT_EQ(object->GetResult(&result), TRACKER_OK);
  EXPECT_EQ(result.tracking, 1);
  // Another picture: the face is lost in the first frame of it, and the
  // search runs again in that same frame and on the next (not when the
  // countdown comes round: a returning face is taken at once), then every
  // tenth.
  Script({});
  // The countdown ran 9, 8, ... 0 and restarted on frame 10 and 20 without
  // a search; it is 0 again after frame 29.
  EXPECT_EQ(tracker->Countdown(), 0u);
  Run(TexturedFrame(7), 1);
  object->GetResult(&result);
  EXPECT_EQ(result.tracking, 0);
  Run(TexturedFrame(7), 25);
  ASSERT_FALSE(frameOfSearch.empty());
  EXPECT_EQ(frameOfSearch[0], 30);
  EXPECT_EQ(frameOfSearch[1], 31);
  EXPECT_EQ(frameOfSearch[2], frameOfSearch[1] + 10);
}

TEST_F(TrackerTest, FailedStartReturnsOneAndWaitsAFullInterval) {
  Init(0x500);  // feature location runs at the start and finds no face on texture
  InstallSearch();
  Script({Candidate(0.9)});
  const std::vector<uint32_t> statuses = Run(TexturedFrame(1), 25);
  EXPECT_EQ(frameOfSearch, (std::vector<int32_t>{0, 11, 22}));
  EXPECT_EQ(statuses[0], 1u);
  EXPECT_EQ(statuses[1], 0u);
  EXPECT_EQ(statuses[11], 1u);
}

// A track the face search no longer sees a face on ends (the watch), the
// search runs again on the next frame (not in the frame the watch ended it:
// the fit still held there), and its false hit there starts nothing while
// the search is not sure of a face where the fit lands.
TEST_F(TrackerTest, ATrackTheSearchSeesNoFaceOnEnds) {
  Init(0x1500);
  InstallSearch();
  Script({Candidate(0.9)});
  const std::vector<uint8_t> picture = TexturedFrame(1);
  Run(picture, 1);
  CTrackingObject* object = tracker->GetTrackingObject(0);
  ASSERT_TRUE(object->IsTracking());
  confirmScore = 0.0;  // from now on the search sees no face there
  // Checks every third frame while the head is near frontal; the sixth miss
  // in a row ends the track.
  const uint32_t frames = kTrackPolicyDefaults.watchInterval * kTrackPolicyDefaults.watchMissesToLose;
  Run(picture, static_cast<int32_t>(frames) - 1);
  EXPECT_TRUE(object->IsTracking());
  EXPECT_EQ(object->Policy().WatchMisses(), kTrackPolicyDefaults.watchMissesToLose - 1);
  frameOfSearch.clear();
  EXPECT_EQ(Run(picture, 1), (std::vector<uint32_t>{TRACKER_OK}));
  EXPECT_FALSE(object->IsTracking());
  EXPECT_TRUE(object->Policy().EndedByWatch());
  EXPECT_TRUE(frameOfSearch.empty());
  EXPECT_EQ(Run(picture, 1), (std::vector<uint32_t>{TRACKER_NOT_TRACKING}));
  EXPECT_EQ(frameOfSearch, (std::vector<int32_t>{frame - 1}));
  EXPECT_FALSE(object->IsTracking());
  // A refused start waits a full interval, as a failed one does.
  confirmScore = 1.0;
  Run(picture, 10);
  EXPECT_FALSE(object->IsTracking());
  Run(picture, 1);
  EXPECT_TRUE(object->IsTracking());
  EXPECT_EQ(frameOfSearch.size(), 2u);
}

// A track that ends where the search still finds a face of its size goes on
// in the same frame: the face is started afresh there, and the new track
// reads on from the yaw and roll the ended one published (a start alone
// reads every head as facing the camera); its pitch starts from 0. A face
// found elsewhere, or of another size, waits for the next frame's search
// and starts from angles 0. A take-up whose start is refused (the search
// sees no face where the start lands) leaves the frame a loss, answered
// as a tracked frame is; the next frame's search, refused again, answers 1.
TEST_F(TrackerTest, ATrackEndedOnAFaceTheSearchStillSeesGoesOnInTheSameFrame) {
  struct Case {
    FaceCandidate found;  // where the search finds a face after the loss
    bool goesOn;          // taken up in the loss frame, with the ended track's angles
    double confirm = 1.0;  // the search's score where a start lands after the loss
  };
  // The tracked square: side 50 (eyes 30 px apart) about (88, 68).
  const Case kCases[] = {{Candidate(0.9), true},
                         {Candidate(0.9, 95, 62, 50), true},
                         {Candidate(0.9, 88, 68, 70), true},
                         {Candidate(0.9, 88, 68, 34), true},
                         {Candidate(0.9, 130, 68, 50), false},
                         {Candidate(0.9, 88, 68, 80), false},
                         {Candidate(0.9, 88, 68, 28), false},
                         {Candidate(0.9), false, 0.0}};
  for (const Case& c : kCases) {
    Init(0x1500);
    confirmScore = 1.0;
    CTrackingObject* object = TrackedFiveFrames();
    ASSERT_TRUE(object->IsTracking());
    confirmScore = c.confirm;
    // The head had turned by this much when the track ends.
    object->CarryAngles(0.3f, -0.2f, 0.1f);
    TrackingResult before;
    object->GetResult(&before);
    Script({c.found});
    // Another picture: the fit is lost in its first frame, and the search
    // runs at once.
    EXPECT_EQ(Run(TexturedFrame(7), 1), (std::vector<uint32_t>{TRACKER_OK}));
    EXPECT_EQ(frameOfSearch, (std::vector<int32_t>{frame - 1}));
    EXPECT_FALSE(object->Policy().EndedByWatch());
    TrackingResult result;
    object->GetResult(&result);
    EXPECT_EQ(result.tracking, c.goesOn ? 1 : 0);
    if (c.goesOn) {
      // A new start: its own pose reads 0 on every axis, and the ended
      // track's yaw and roll in the lost frame (its fit from where it was,
      // less than a degree away) are published on.
      for (uint32_t axis : {POSE_ROT_Y, POSE_ROT_X, POSE_ROT_Z}) EXPECT_EQ(object->Pose()[axis], 0.0f);
      EXPECT_NEAR(result.rotationY, before.rotationY, 0.02);
      EXPECT_NE(before.rotationX, 0.0f);
      EXPECT_EQ(result.rotationX, 0.0f);
      EXPECT_NEAR(result.rotationZ, before.rotationZ, 0.02);
    } else {
      // The next frame's search takes it as a new face, if its start holds.
      const bool taken = c.confirm > 0.0;
      EXPECT_EQ(Run(TexturedFrame(7), 1), (std::vector<uint32_t>{taken ? TRACKER_OK : TRACKER_NOT_TRACKING}));
      EXPECT_EQ(frameOfSearch.size(), 2u);
      object->GetResult(&result);
      EXPECT_EQ(result.tracking, taken ? 1 : 0);
      if (taken) {
        EXPECT_EQ(result.rotationY, 0.0f);
        EXPECT_EQ(result.rotationX, 0.0f);
        EXPECT_EQ(result.rotationZ, 0.0f);
      }
    }
  }
}

// A new start whose patch reads only faintly as a face is held back, and
// the search runs again on the next frame: found there again, within the
// take-up's reach, it is taken; a hit that comes and goes (the search's
// false hits on a panning picture) starts nothing, and the search waits a
// full interval. A start that reads surely as a face is taken at once, one
// that reads as none is refused, and a face taken up in the frame its
// track ended is not held back.
TEST_F(TrackerTest, AStartThatReadsFaintlyAsAFaceWaitsForTheNextFramesSearch) {
  static const float kNoWeights[kPresenceFeatures] = {};
  // Every textured patch scores the bias alone.
  auto score = [&](float bias) {
    CTrackingObject* object = tracker->GetTrackingObject(0);
    object->SetPresenceRules(true);
    object->SetPresenceModel(kNoWeights, bias);
  };
  const float faint = static_cast<float>(kTrackPolicyDefaults.presenceSureStart) - 1.0f;
  const float sure = static_cast<float>(kTrackPolicyDefaults.presenceSureStart) + 1.0f;
  const float none = static_cast<float>(kTrackPolicyDefaults.presenceStartLeast) - 1.0f;
  ASSERT_GT(faint, static_cast<float>(kTrackPolicyDefaults.presenceStartLeast));
  struct Case {
    float presence;
    std::vector<FaceCandidate> next;  // what the search finds in frame 1
    std::vector<uint32_t> statuses;   // frames 0 and 1
    int32_t firstTracked;             // -1: none of frames 0-12
    std::vector<int32_t> searches;    // the frames of 0-12 searched
  };
  const Case kCases[] = {
      {sure, {}, {TRACKER_OK, TRACKER_OK}, 0, {0}},
      {faint, {Candidate(0.9)}, {TRACKER_OK, TRACKER_OK}, 1, {0, 1}},
      {faint, {Candidate(0.9, 95, 62, 56)}, {TRACKER_OK, TRACKER_OK}, 1, {0, 1}},
      // Gone in the next frame, or found elsewhere there (held back in turn,
      // and gone in the frame after).
      {faint, {}, {TRACKER_OK, TRACKER_OK}, -1, {0, 1, 11}},
      {faint, {Candidate(0.9, 130, 68, 50)}, {TRACKER_OK, TRACKER_OK}, -1, {0, 1, 2, 12}},
      {none, {Candidate(0.9)}, {TRACKER_NOT_TRACKING, TRACKER_OK}, -1, {0, 11}},
  };
  for (const Case& c : kCases) {
    Init(0x1500);
    score(c.presence);
    InstallSearch();
    Script({Candidate(0.9)});
    frame = 0;
    const std::vector<uint8_t> picture = TexturedFrame(1);
    std::vector<uint32_t> statuses;
    int32_t firstTracked = -1;
    for (int32_t i = 0; i <= 12; ++i) {
      if (i == 1) tracker_search = c.next;
      if (i == 2) tracker_search.clear();
      const uint32_t status = Run(picture, 1)[0];
      if (i < 2) statuses.push_back(status);
      const bool tracking = tracker->GetTrackingObject(0)->IsTracking();
      if (tracking && firstTracked < 0) firstTracked = i;
      // Once taken, held to the end.
      if (firstTracked >= 0) {
        EXPECT_TRUE(tracking) << c.presence << " frame " << i;
      }
    }
    EXPECT_EQ(statuses, c.statuses) << c.presence;
    EXPECT_EQ(firstTracked, c.firstTracked) << c.presence;
    EXPECT_EQ(frameOfSearch, c.searches) << c.presence;
  }
  // A track on a face whose patch now reads faintly ends where the search
  // still finds the face: taken up in the same frame.
  Init(0x1500);
  score(sure);
  CTrackingObject* object = TrackedFiveFrames();
  ASSERT_TRUE(object->IsTracking());
  score(faint);
  EXPECT_EQ(Run(TexturedFrame(7), 1), (std::vector<uint32_t>{TRACKER_OK}));
  EXPECT_FALSE(object->Policy().EndedByWatch());
  EXPECT_TRUE(object->IsTracking());
  EXPECT_EQ(frameOfSearch, (std::vector<int32_t>{0, 5}));
}

// Thresholds set on the tracker reach every tracking object, now and after
// the next Initialize.
TEST_F(TrackerTest, PolicyParamsReachEveryObject) {
  CTrackPolicy::Params params;
  params.watchMissesToLose = 2;
  tracker->SetPolicyParams(params);
  Init(0x500, 2);
  params.faceErrorLimit = 3000;
  tracker->SetPolicyParams(params);
  for (uint32_t i = 0; i < 2; ++i) {
    const CTrackPolicy::Params& set = tracker->GetTrackingObject(i)->Policy().GetParams();
    EXPECT_EQ(set.watchMissesToLose, 2u);
    EXPECT_EQ(set.faceErrorLimit, 3000);
  }
}

TEST_F(TrackerTest, ResetTrackingClearsTheCountdownButInitializeKeepsIt) {
  Init(0x500);
  InstallSearch();
  Script({});
  Run(TexturedFrame(1), 3);
  EXPECT_EQ(tracker->Countdown(), 7u);
  TrackerParams params{kW, kH, 1, 0, 0x500};
  ASSERT_EQ(tracker->Initialize(&params), TRACKER_OK);
  EXPECT_EQ(tracker->Countdown(), 7u);
  tracker->ResetTracking();
  EXPECT_EQ(tracker->Countdown(), 0u);
}

TEST_F(TrackerTest, CandidateOnAFollowedFaceStartsNothing) {
  Init(0x1500, 2);
  InstallSearch();
  Script({Candidate(0.9)});
  Run(TexturedFrame(1), 25);
  TrackingResult first, second;
  tracker->GetTrackingObject(0)->GetResult(&first);
  tracker->GetTrackingObject(1)->GetResult(&second);
  EXPECT_EQ(first.tracking, 1);
  EXPECT_EQ(second.tracking, 0);
  EXPECT_EQ(frameOfSearch, (std::vector<int32_t>{0, 10, 20}));
}

TEST_F(TrackerTest, KeptCandidatesAreThoseWithAPositiveScoreBelowTheCount) {
  Init(0x500, 3);
  CFaceDetectorAdapter& adapter = const_cast<CFaceDetectorAdapter&>(tracker->DetectorAdapter());
  EXPECT_EQ(adapter.MaximumFaceSize(), 115u);
  EXPECT_EQ(adapter.MinimumFaceSize(), 30u);
  adapter.SetSearch([](FaceCandidate* slots, uint32_t capacity, const CImageBuffer&) {
    EXPECT_EQ(capacity, 3u);
    slots[0] = Candidate(0.0);
    slots[1] = Candidate(0.7, 40, 40);
    slots[2] = Candidate(0.99);  // stale: beyond the count
    return 2u;
  });
  CAlignedAllocator allocator;
  CImageBuffer image(&allocator);
  image.Create(kW, kH, 4);
  EXPECT_TRUE(adapter.Detect(&image));
  ASSERT_EQ(adapter.KeptCount(), 1u);
  EXPECT_EQ(adapter.Kept(0).centerX, 40.0);
  CImageBuffer other(&allocator);
  other.Create(kW, kH - 8, 4);
  EXPECT_FALSE(adapter.Detect(&other));
  EXPECT_EQ(adapter.KeptCount(), 0u);
}

TEST_F(TrackerTest, NoObjectsMeansNoSearch) {
  Init(0x500, 0);
  InstallSearch();
  Script({Candidate(0.9)});
  for (uint32_t s : Run(TexturedFrame(1), 12)) EXPECT_EQ(s, 0u);
  EXPECT_TRUE(frameOfSearch.empty());
}

TEST_F(TrackerTest, QuarterScaleWorksAt44By36) {
  Init(0x1500, 1, 2);
  InstallSearch();
  // A face the search can hold at 44 x 36 (30 px).
  Script({Candidate(0.9, 22, 17, 30)});
  Run(TexturedFrame(1), 1);
  EXPECT_EQ(searchWidth, 44);
  TrackingResult result;
  tracker->GetTrackingObject(0)->GetResult(&result);
  EXPECT_EQ(result.tracking, 1);
  // The face sits around the candidate's centre times 4.
  EXPECT_NEAR(result.x, 88, 20);
}

// The verbose lines go to the library's logger, never to standard output.
TEST_F(TrackerTest, VerboseLines) {
  LogCapture capture(0);
  testing::internal::CaptureStdout();
  Init(0x1D00);
  InstallSearch();
  Script({});
  Run(TexturedFrame(1), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(capture.HasAt(0, "CTrackingObject::Initialize OK.\n"));
  EXPECT_TRUE(capture.HasAt(0, "CFaceFeatureTracker::Initialize OK.\n"));
  EXPECT_TRUE(capture.HasAt(0, "CFaceFeatureTracker::Track: Face not detected.\n"));
  EXPECT_TRUE(capture.HasAt(0, "CTrackingObject::Track: Tracking state = false.\n"));
}

TEST(DownscaleHalf, RoundedMeanOfEachBlock) {
  const uint8_t r0[4] = {1, 2, 255, 255}, r1[4] = {3, 4, 255, 255};
  const uint8_t r2[4] = {0, 0, 1, 1}, r3[4] = {0, 1, 1, 0};
  const uint8_t* source[4] = {r0, r1, r2, r3};
  uint8_t d0[2] = {9, 9}, d1[2] = {9, 9};
  uint8_t* rows[2] = {d0, d1};
  EXPECT_EQ(DownscaleHalf(2, 2, source, rows), 0u);
  EXPECT_EQ(d0[0], 3);    // (1 + 2 + 3 + 4 + 2) / 4
  EXPECT_EQ(d0[1], 255);
  EXPECT_EQ(d1[0], 0);    // (0 + 0 + 0 + 1 + 2) / 4
  EXPECT_EQ(d1[1], 1);    // (1 + 1 + 1 + 0 + 2) / 4
  uint8_t e0[2] = {9, 9};
  uint8_t* one[1] = {e0};
  DownscaleHalf(1, 1, source, one);  // odd: nothing
  DownscaleHalf(2, 0, source, one);
  EXPECT_EQ(e0[0], 9);
}

}  // namespace
