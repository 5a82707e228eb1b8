// The keep-or-lose decision on evidence alone: its thresholds by name, the
// start verdict and the frame verdict.
#include "facetrack/track_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "facetrack/presence_score.h"

namespace {

// Every threshold's default, as the figures chose it; a change of any is a
// change of behaviour and is measured first (tools/track-eval/README.md).
TEST(TrackPolicy, DefaultsByName) {
  const struct {
    const char* name;
    double value;
  } kDefaults[] = {
      {"faceErrorLimit", 4000},       {"faceErrorHardLimit", 5000},      {"landmarkDriftLimit", 0.2},
      {"faceMissesToLose", 5},        {"fitJump", 1.8f},                 {"fitLevelFloor", 1000.0f},
      {"fitLevelRate", 0.1f},         {"lookLeast", 0.3},                {"lookLeastCells", 72},
      {"lookFlatVariance", 4.0},      {"holdPitch", 0.42f},              {"confirmSightings", 2},
      {"verifyThreshold", 0.3},       {"movedTurn", 0.17f},              {"movedShift", 0.08},
      {"movedSize", 0.08},            {"watchInterval", 3},              {"watchTurn", 0.26f},
      {"watchMissesToLose", 6},       {"confirmedWatchMissesToLose", 10}, {"watchInPicture", 0.9},
      {"searchTiltMost", 90.0},       {"startScore", 0.6},               {"retryStartScore", 0.75},
      {"startSizeLeast", 0.75},       {"startSizeMost", 1.33},           {"startFaceSizeLeast", 0.8},
      {"startFaceSizeMost", 1.25},    {"presenceStartLeast", -5.0},      {"presenceSureStart", -2.0},
      {"takeUpShift", 0.5},           {"takeUpSizeLeast", 0.6},          {"takeUpSizeMost", 1.5},
      {"presenceLeastInside", 0.75},  {"presenceFlat", 2.0},
  };
  size_t count = 0;
  CTrackPolicy::ParamFields(&count);
  EXPECT_EQ(count, std::size(kDefaults));
  const CTrackPolicy::Params params;
  for (const auto& d : kDefaults) {
    double value = -1.0;
    ASSERT_TRUE(CTrackPolicy::ParamValue(params, d.name, &value)) << d.name;
    EXPECT_EQ(value, d.value) << d.name;
  }
  double value = 0.0;
  EXPECT_FALSE(CTrackPolicy::ParamValue(params, "kStartScore", &value));
}

TEST(TrackPolicy, ParamsSetByName) {
  const struct {
    const char* assignment;
    bool ok;
    const char* name;  // the field read back
    double value;      // its value after (the default when refused)
  } kCases[] = {
      {"faceErrorLimit=4500", true, "faceErrorLimit", 4500},
      {"faceErrorLimit=-3", true, "faceErrorLimit", -3},
      {"watchTurn=0.3", true, "watchTurn", 0.3f},
      {"startScore=7e-1", true, "startScore", 0.7},
      {"faceMissesToLose=-1", false, "faceMissesToLose", 5},
      {"faceMissesToLose=2.5", false, "faceMissesToLose", 5},
      {"faceMissesToLose=4294967296", false, "faceMissesToLose", 5},
      {"faceErrorLimit=3000000000", false, "faceErrorLimit", 4000},
      {"lookLeast=abc", false, "lookLeast", 0.3},
      {"lookLeast=", false, "lookLeast", 0.3},
      {"lookLeast=0.5x", false, "lookLeast", 0.3},
      {"lookLeast=nan", false, "lookLeast", 0.3},
      {"lookLeast=inf", false, "lookLeast", 0.3},
      {"fitJump=1e40", false, "fitJump", 1.8f},
  };
  for (const auto& c : kCases) {
    CTrackPolicy::Params params;
    std::string error;
    EXPECT_EQ(CTrackPolicy::SetParam(params, c.assignment, &error), c.ok) << c.assignment;
    EXPECT_EQ(error.empty(), c.ok) << c.assignment;
    double value = 0.0;
    ASSERT_TRUE(CTrackPolicy::ParamValue(params, c.name, &value));
    EXPECT_EQ(value, c.value) << c.assignment;
  }
  // A name it does not know, or no value at all: the message lists the
  // names.
  for (const char* unknown : {"startscore=0.7", "lookLeast", "=1"}) {
    CTrackPolicy::Params params;
    std::string error;
    EXPECT_FALSE(CTrackPolicy::SetParam(params, unknown, &error)) << unknown;
    EXPECT_NE(error.find("faceErrorLimit, faceErrorHardLimit,"), std::string::npos) << error;
    EXPECT_NE(error.find("presenceFlat"), std::string::npos) << error;
  }
}

// A start attempt: the sizes first, then the patch, then the search, each
// asked only when the verdict still needs it.
TEST(TrackPolicy, StartVerdicts) {
  using V = CTrackPolicy::StartVerdict;
  struct Case {
    double fittedEyes;  // against detected eyes of 30
    bool search;        // the search is there
    double side;        // against its sizes 30 .. 115
    double presence;
    double score;
    bool retry, takeUp, seenBefore;
    V verdict;
    int asked;  // scores asked: 0 none, 1 the patch's, 2 both
  };
  const double unknown = kPresenceUnknown;
  const Case kCases[] = {
      {20.0, true, 50, 0, 0.9, false, false, false, V::kRefuse, 0},  // the fit far smaller than the face found
      {41.0, true, 50, 0, 0.9, false, false, false, V::kRefuse, 0},
      {30.0, false, 50, 0, 0.0, false, false, false, V::kTake, 0},   // no search: the fit alone
      {30.0, true, 23, 0, 0.9, false, false, false, V::kRefuse, 0},  // below 0.8 of the least size
      {30.0, true, 145, 0, 0.9, false, false, false, V::kRefuse, 0},
      {30.0, true, 50, -5.5, 0.9, false, false, false, V::kRefuse, 1},  // reads as no face
      {30.0, true, 50, unknown, 0.6, false, false, false, V::kTake, 2},
      {30.0, true, 50, 0, 0.59, false, false, false, V::kRefuse, 2},
      {30.0, true, 50, 0, 0.7, true, false, false, V::kRefuse, 2},  // a retry needs more
      {30.0, true, 50, 0, 0.75, true, false, false, V::kTake, 2},
      {30.0, true, 50, -3.0, 0.9, false, false, false, V::kHoldBack, 2},  // faint
      {30.0, true, 50, -3.0, 0.9, false, true, false, V::kTake, 2},
      {30.0, true, 50, -3.0, 0.9, false, false, true, V::kTake, 2},
  };
  const CTrackPolicy policy;
  for (const Case& c : kCases) {
    int asked = 0;
    CTrackPolicy::StartEvidence e;
    e.fittedEyes = c.fittedEyes;
    e.detectedEyes = 30.0;
    e.side = c.side;
    e.searchAvailable = c.search;
    e.leastFace = 30;
    e.mostFace = 115;
    e.presence = [&] {
      asked = 1;
      return c.presence;
    };
    e.searchScore = [&] {
      asked = 2;
      return c.score;
    };
    e.retry = c.retry;
    e.takeUp = c.takeUp;
    e.seenBefore = c.seenBefore;
    EXPECT_EQ(policy.JudgeStart(e), c.verdict) << c.fittedEyes << " " << c.side << " " << c.presence << " " << c.score;
    EXPECT_EQ(asked, c.asked) << c.fittedEyes << " " << c.side << " " << c.presence << " " << c.score;
  }
}

// Frame by frame on evidence alone, with thresholds set at run time: the
// rigid phase's loss, the face check's misses and the watch's each end a
// track with their own reason.
TEST(TrackPolicy, FrameVerdicts) {
  using V = CTrackPolicy::FrameVerdict;
  CTrackPolicy::Params params;
  params.faceMissesToLose = 2;
  params.watchInterval = 1;
  params.watchMissesToLose = 2;
  struct Frame {
    bool lost;
    int32_t error;
    double seen;  // the search's score on the tracked square
    V verdict;
  };
  const std::vector<std::vector<Frame>> kTracks = {
      {{false, 1000, 0.9, V::kKeep}, {true, 1000, 0.9, V::kEndFit}},
      {{false, 6000, 0.9, V::kKeep}, {false, 6000, 0.9, V::kEndFaceCheck}},
      {{false, 1000, 0.0, V::kKeep}, {false, 1000, 0.0, V::kEndWatch}},
      {{false, 1000, 0.0, V::kKeep}, {false, 1000, 0.9, V::kKeep}, {false, 1000, 0.0, V::kKeep}},
  };
  const float pose[6] = {0, 0, 0, 1, 0, 0};
  for (const auto& track : kTracks) {
    CTrackPolicy policy;
    policy.SetParams(params);
    policy.Restart(FaceSquare{88, 72, 50}, pose, nullptr);
    for (const Frame& f : track) {
      CTrackPolicy::FrameEvidence e;
      e.fitLost = f.lost;
      e.fitError = f.error;
      e.pose = pose;
      e.searchAvailable = true;
      e.searchThreshold = 0.5;
      e.drift = [] { return 0.0; };
      e.look = [] { return 1.0; };
      e.search = [&](double) { return f.seen; };
      e.squareInPicture = [] { return 1.0; };
      e.square = [] { return FaceSquare{88, 72, 50}; };
      EXPECT_EQ(policy.JudgeFrame(e), f.verdict) << f.error << " " << f.seen;
      EXPECT_EQ(policy.EndedByWatch(), f.verdict == V::kEndWatch);
    }
  }
}

}  // namespace
