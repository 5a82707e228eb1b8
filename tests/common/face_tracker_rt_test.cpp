// The tracker thread over stand-ins for the converter and the tracker: the
// frame queue, the result store, the audio-clock gate, reconfiguration,
// restart and teardown. The worker's steps are awaited through its step
// observer, never through the clock.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/face_tracker_rt.h"
#include "common/face_tracking_stage.h"
#include "common/fake_face_tracker_core.h"
#include "common/head_pose.h"
#include "facetrack/face_pictures.h"
#include "facetrack/tracking_object.h"
#include "support/log_capture.h"
#include "support/test_labels.h"
#include "voxavatar.h"

namespace {

constexpr uint32_t kCamW = 160, kCamH = 100, kFrame = kCamW * kCamH;

// count frames in one buffer, frame i filled with first + i.
std::vector<uint8_t> Frames(uint32_t count, uint8_t first = 1) {
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * kFrame);
  for (uint32_t i = 0; i < count; ++i) std::memset(bytes.data() + i * kFrame, first + i, kFrame);
  return bytes;
}

class FaceTrackerRTTest : public ::testing::Test {
protected:
  FaceTrackerRTTest() {
    state.result.tracking = 1;
    state.result.x = 88.0f;
    state.result.y = 72.0f;
    state.result.height = 36.0f;
  }
  void Make() {
    tracker = std::make_unique<CFaceTrackerRT>(FakeCoreFactory(state), FakeConverterFactory(state));
    tracker->SetStepObserver([this] { steps.Step(); });
  }
  int32_t Start(float fps = 15.0f, uint32_t mode = 0, uint32_t kind = 0, uint32_t w = kCamW, uint32_t h = kCamH) {
    if (!tracker) Make();
    return tracker->Start(kind, w, h, fps, mode, 1);
  }
  void Push(const std::vector<uint8_t>& bytes) {
    uint32_t count = static_cast<uint32_t>(bytes.size());
    ASSERT_EQ(tracker->PushFrame(bytes.data(), &count), 0);
  }
  // What the session does once per output frame: read the newest head, then
  // let the camera run ahead to the audio time.
  int32_t ResultAt(HeadPose* pose, uint32_t time) {
    const int32_t r = tracker->GetResult(pose);
    tracker->AllowFramesUntil(time);
    return r;
  }

  FakeTrackingState state;  // outlives the tracker
  StepCounter steps;
  std::unique_ptr<CFaceTrackerRT> tracker;
};

}  // namespace

VOX_TEST_LABEL(FrameQueue, threads);
TEST(FrameQueue, TheTwelfthFrameOverwritesTheOldest) {
  CFrameQueue queue;
  for (uint8_t i = 0; i < 12; ++i) queue.Push(&i, 1);
  EXPECT_EQ(queue.Count(), 11u);
  for (uint8_t expected = 1; expected < 12; ++expected) {
    std::unique_ptr<CFrameQueue::Buffer> buffer = queue.Pop();
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->bytes, std::vector<uint8_t>{expected});
    if (expected == 1) {
      queue.PushFront(std::move(buffer));  // back at the front
      buffer = queue.Pop();
      EXPECT_EQ(buffer->bytes, std::vector<uint8_t>{1});
    }
    queue.Recycle(std::move(buffer));
  }
  EXPECT_FALSE(queue.Pop());
  const uint8_t bytes[3] = {7, 8, 9};
  queue.Push(bytes, 3, 1);  // a pooled buffer takes the new contents whole
  std::unique_ptr<CFrameQueue::Buffer> reused = queue.Pop();
  EXPECT_EQ(reused->bytes, (std::vector<uint8_t>{7, 8, 9}));
  EXPECT_EQ(reused->frameBytes, 1u);
}

VOX_TEST_LABEL(TrackingResultStore, threads);
TEST(TrackingResultStore, CopiesNamedFieldsAndKeepsTheReceiversPoints) {
  float trackerPoints[18] = {};
  TrackingResult written;
  written.x = 0.5f;
  written.y = -0.25f;
  written.width = 0.3f;
  written.height = 40.0f;
  written.rotationY = 0.1f;
  written.rotationZ = -0.2f;
  written.rotationX = 0.3f;
  for (uint32_t i = 0; i < kTrackingFapCount; ++i) written.fap[i] = static_cast<int32_t>(i * 3);
  for (uint32_t g = 0; g < TPG_COUNT; ++g) {
    written.groups[g] = {trackerPoints, 9, g % 3};
  }
  written.tracking = 1;
  CTrackingResultStore store;
  store.Write(written);
  float ownPoints[2] = {};
  TrackingResult read;
  for (auto& group : read.groups) group = {ownPoints, 1, TPS_NOT_AVAILABLE};
  ASSERT_TRUE(store.Read(&read));
  EXPECT_EQ(read.x, 0.5f);
  EXPECT_EQ(read.y, -0.25f);
  EXPECT_EQ(read.width, 0.3f);
  EXPECT_EQ(read.height, 40.0f);
  EXPECT_EQ(read.rotationY, 0.1f);
  EXPECT_EQ(read.rotationZ, -0.2f);
  EXPECT_EQ(read.rotationX, 0.3f);
  EXPECT_EQ(read.fap[68], 204);
  EXPECT_EQ(read.fap[1], 3);
  for (uint32_t g = 0; g < TPG_COUNT; ++g) {
    EXPECT_EQ(read.groups[g].pPoints, ownPoints);
    EXPECT_EQ(read.groups[g].count, 1u);
    EXPECT_EQ(read.groups[g].state, g % 3);
  }
  EXPECT_EQ(read.tracking, 1);
  // A tracked result is delivered again until replaced.
  TrackingResult again;
  EXPECT_TRUE(store.Read(&again));
  EXPECT_EQ(again.x, 0.5f);
  // An untracked one only once.
  written.tracking = 0;
  store.Write(written);
  EXPECT_TRUE(store.Read(&again));
  EXPECT_FALSE(store.Read(&again));
  store.Write(written);
  store.Invalidate();
  EXPECT_FALSE(store.Read(&again));
}

TEST(TrackingResultStore, KeepsTheHeadPoseBesideTheRecord) {
  TrackingResult written;
  written.tracking = 1;
  written.x = 88.0f;
  HeadPose pose;
  pose.tracking = 1;
  pose.x = -0.5f;
  pose.size = 0.25f;
  CTrackingResultStore store;
  store.Write(written, pose);
  HeadPose read;
  TrackingResult record;
  ASSERT_TRUE(store.Read(nullptr, &read));
  EXPECT_EQ(read.x, -0.5f);
  EXPECT_EQ(read.size, 0.25f);
  ASSERT_TRUE(store.Read(&record, nullptr));
  EXPECT_EQ(record.x, 88.0f);
}

VOX_TEST_LABEL(FaceTrackerRTTest, threads);
TEST_F(FaceTrackerRTTest, TrackingSizeFollowsTheCameraSize) {
  struct Case {
    uint32_t w, h, tw, th;
  } cases[] = {{120, 90, 128, 96}, {120, 100, 176, 144}, {127, 95, 128, 96}, {128, 90, 176, 144},
               {640, 480, 176, 144}};
  for (const Case& c : cases) {
    tracker.reset();
    state.initialized.clear();
    ASSERT_EQ(Start(15.0f, 0, 0, c.w, c.h), 0);
    EXPECT_EQ(tracker->TrackingWidth(), c.tw) << c.w << "x" << c.h;
    EXPECT_EQ(tracker->TrackingHeight(), c.th);
    EXPECT_EQ(state.initialized, (std::vector<uint32_t>{c.tw, c.th, 0x500}));
    EXPECT_TRUE(tracker->HasThread());
  }
}

TEST_F(FaceTrackerRTTest, TheAudioClockGatesConversion) {
  ASSERT_EQ(Start(15.0f), 0);
  // 66.67 ms camera period: two periods are allowed from the start.
  EXPECT_EQ(tracker->AllowedStamp(), 133u);
  Push(Frames(4));
  ASSERT_TRUE(steps.Wait(1));
  // Frames 0, 1, 2 (0, 66, 133 ms) converted and tracked in order; frame 3
  // (200 ms) waits at the front.
  EXPECT_EQ(state.conversions.load(), 3u);
  EXPECT_EQ(state.tracks, 3u);
  EXPECT_EQ(state.lastMarker, 3u);
  EXPECT_EQ(tracker->QueuedFrames(), 1u);
  HeadPose r;
  // Audio at 66 ms allows 199 ms: frame 3 still waits.
  ASSERT_EQ(ResultAt(&r, 66), 0);
  EXPECT_EQ(tracker->AllowedStamp(), 199u);
  EXPECT_EQ(r.tracking, 1);
  ASSERT_TRUE(steps.Wait(2));
  EXPECT_EQ(state.conversions.load(), 3u);
  EXPECT_EQ(tracker->QueuedFrames(), 1u);
  // At 67 ms frame 3 is allowed and tracked.
  ASSERT_EQ(ResultAt(&r, 67), 0);
  EXPECT_EQ(tracker->AllowedStamp(), 200u);
  ASSERT_TRUE(steps.Wait(3));
  EXPECT_EQ(state.conversions.load(), 4u);
  EXPECT_EQ(state.lastMarker, 4u);
  EXPECT_EQ(tracker->QueuedFrames(), 0u);
  EXPECT_EQ(state.wrongSize, 0u);
}

// The result an output frame reads never depends on how far the worker got:
// frames the clock allows that the worker has not yet taken are tracked
// before the read.
TEST_F(FaceTrackerRTTest, TheResultFollowsEveryAllowedFrameWhateverTheWorkerDid) {
  ASSERT_EQ(Start(15.0f), 0);
  Push(Frames(4));
  ASSERT_TRUE(steps.Wait(1));
  ASSERT_EQ(tracker->QueuedFrames(), 1u);
  tracker->AllowFramesUntil(67);  // frame 3 (200 ms) allowed; the worker is only woken
  HeadPose r;
  ASSERT_EQ(tracker->GetResult(&r), 0);
  EXPECT_EQ(state.tracks, 4u);
  EXPECT_EQ(state.lastMarker, 4u);
  EXPECT_EQ(tracker->QueuedFrames(), 0u);
}

// Several whole frames in one buffer are converted and tracked one by one;
// bytes that make no whole number of frames (a half frame over, a single
// byte) are refused when handed over, so nothing the host was told is taken
// is dropped later.
TEST_F(FaceTrackerRTTest, WholeFramesOnly) {
  ASSERT_EQ(Start(15.0f), 0);
  Push(Frames(2));
  ASSERT_TRUE(steps.Wait(1));
  EXPECT_EQ(state.conversions.load(), 2u);
  EXPECT_EQ(state.convertCalls.load(), 2u);
  EXPECT_EQ(state.tracks, 2u);  // both whole frames, the second last
  EXPECT_EQ(state.lastMarker, 2u);
  for (uint32_t count : {2 * kFrame + kFrame / 2, kFrame - 1, kFrame + 1, 1u}) {
    std::vector<uint8_t> bytes = Frames(3);
    EXPECT_EQ(tracker->PushFrame(bytes.data(), &count), KO_ERR_INVALID_VALUE) << count;
  }
  EXPECT_EQ(tracker->QueuedFrames(), 0u);
  EXPECT_EQ(state.convertCalls.load(), 2u);
}

// Kinds 3 to 6 have no converter: every buffer is refused when handed over.
TEST_F(FaceTrackerRTTest, AnUnknownFrameKindRefusesEveryBuffer) {
  ASSERT_EQ(Start(15.0f, 0, 3), 0);
  std::vector<uint8_t> bytes = Frames(2);
  for (uint32_t count : {kFrame, 2 * kFrame, 1u}) EXPECT_EQ(tracker->PushFrame(bytes.data(), &count), KO_ERR_FORMAT);
  HeadPose r;
  EXPECT_EQ(ResultAt(&r, 0), KO_NEED_MORE_DATA);
  EXPECT_EQ(ResultAt(&r, 1000), KO_NEED_MORE_DATA);
  EXPECT_EQ(state.convertCalls.load(), 0u);
  EXPECT_EQ(state.tracks, 0u);
  EXPECT_EQ(tracker->QueuedFrames(), 0u);
}

// The library's converter behind the thread: frames as hosts hand them,
// row-aligned or packed, of every kind and of sizes where the two differ
// (width 2 modulo 4, odd sides), one or two to a call, are tracked.
TEST_F(FaceTrackerRTTest, HostLayoutsOfEveryKind) {
  const struct {
    uint32_t w, h;
  } sizes[] = {{178, 144}, {162, 120}, {177, 143}, {1366, 768}, {1, 1}};
  for (uint32_t kind = 0; kind < 3; ++kind)
    for (const auto& size : sizes) {
      const CameraFrameLayouts layouts = CameraFrameSizes(kind, size.w, size.h);
      for (uint32_t frameBytes : {layouts.rowAligned, layouts.packed})
        for (uint32_t frames : {1u, 2u}) {
          SCOPED_TRACE(::testing::Message() << "kind " << kind << " " << size.w << "x" << size.h << " bytes "
                                            << frameBytes << " x " << frames);
          tracker = std::make_unique<CFaceTrackerRT>(FakeCoreFactory(state), &CreateGrayFrameConverterStage);
          StepCounter counter;
          tracker->SetStepObserver([&counter] { counter.Step(); });
          state.tracks = 0;
          ASSERT_EQ(tracker->Start(kind, size.w, size.h, 15.0f, 0, 1), 0);
          std::vector<uint8_t> bytes(size_t{frameBytes} * frames, 128);
          uint32_t count = static_cast<uint32_t>(bytes.size());
          ASSERT_EQ(tracker->PushFrame(bytes.data(), &count), 0);
          ASSERT_TRUE(counter.Wait(1));
          // Every whole frame, in order; 6 bytes of 1 x 1 frames read as three
          // of the 2-byte layout, which the count cannot tell apart.
          const uint32_t total = static_cast<uint32_t>(bytes.size());
          const uint32_t whole = total / CameraBufferFrameBytes(layouts, total);
          EXPECT_EQ(state.tracks, whole);
          if (size.w > 1) {
            EXPECT_EQ(whole, frames);
          }
          EXPECT_EQ(state.wrongSize, 0u);
          EXPECT_EQ(tracker->QueuedFrames(), 0u);
          if (size.w > 1) {  // a 1 x 1 frame's other layout is a byte longer or shorter
            count = frameBytes + 1;
            bytes.resize(count);
            EXPECT_EQ(tracker->PushFrame(bytes.data(), &count), KO_ERR_INVALID_VALUE);
          }
        }
    }
}

TEST_F(FaceTrackerRTTest, TrackedResultsRepeatUntrackedOnesDoNot) {
  ASSERT_EQ(Start(15.0f), 0);
  Push(Frames(1));
  ASSERT_TRUE(steps.Wait(1));
  HeadPose r;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(ResultAt(&r, 0), 0);
    EXPECT_EQ(r.tracking, 1);
    EXPECT_EQ(r.x, 0.0f);  // 88 of 176: the centre
    EXPECT_EQ(r.size, 0.25f);
  }
  state.result.tracking = 0;
  Push(Frames(1, 9));
  ASSERT_TRUE(steps.Wait(2));
  EXPECT_EQ(ResultAt(&r, 0), 0);
  EXPECT_EQ(r.tracking, 0);
  EXPECT_EQ(r.x, 88.0f);  // not normalised: no face
  EXPECT_EQ(ResultAt(&r, 0), KO_NEED_MORE_DATA);
}

TEST_F(FaceTrackerRTTest, AFailedTrackingStepClearsTheResult) {
  ASSERT_EQ(Start(15.0f), 0);
  Push(Frames(1));
  ASSERT_TRUE(steps.Wait(1));
  state.trackResult = TRACKER_NOT_TRACKING;
  Push(Frames(1, 5));
  ASSERT_TRUE(steps.Wait(2));
  HeadPose r;
  EXPECT_EQ(ResultAt(&r, 0), KO_NEED_MORE_DATA);
}

// Frames without a face still reach the camera picture, so it never holds
// on the last tracked frame while frames come.
TEST_F(FaceTrackerRTTest, CameraPicturesForEveryConvertedFrame) {
  struct Seen final : CCameraPictureSink {
    uint32_t calls = 0, width = 0, height = 0, marker = 0;
    void ComposeCameraFrame(const uint8_t* luma, uint32_t w, uint32_t h) override {
      ++calls;
      width = w;
      height = h;
      marker = luma[0];
    }
  } seen;
  ASSERT_EQ(Start(15.0f), 0);
  tracker->SetCameraSink(&seen);
  Push(Frames(1, 7));
  ASSERT_TRUE(steps.Wait(1));
  state.result.tracking = 0;
  Push(Frames(1, 8));
  ASSERT_TRUE(steps.Wait(2));
  EXPECT_EQ(seen.calls, 2u);
  EXPECT_EQ(seen.width, 176u);
  EXPECT_EQ(seen.height, 144u);
  EXPECT_EQ(seen.marker, 8u);
  state.trackResult = TRACKER_NOT_TRACKING;  // a failed tracking step shows its frame too
  Push(Frames(1, 9));
  ASSERT_TRUE(steps.Wait(3));
  EXPECT_EQ(seen.calls, 3u);
  EXPECT_EQ(seen.marker, 9u);
  tracker->SetCameraSink(nullptr);
  state.trackResult = TRACKER_OK;
  state.result.tracking = 1;
  Push(Frames(1, 10));
  ASSERT_TRUE(steps.Wait(4));
  EXPECT_EQ(seen.calls, 3u);
}

// Reading the result neither moves the camera clock nor wakes the worker;
// moving the clock does both and leaves the result to be read.
TEST_F(FaceTrackerRTTest, ReadingTheResultAndMovingTheClockAreSeparate) {
  ASSERT_EQ(Start(15.0f), 0);
  Push(Frames(4));
  ASSERT_TRUE(steps.Wait(1));
  ASSERT_EQ(tracker->QueuedFrames(), 1u);
  HeadPose r;
  ASSERT_EQ(tracker->GetResult(&r), 0);
  EXPECT_EQ(r.tracking, 1);
  EXPECT_EQ(tracker->AllowedStamp(), 133u);
  EXPECT_EQ(tracker->QueuedFrames(), 1u);
  EXPECT_EQ(steps.Steps(), 1u);
  tracker->AllowFramesUntil(67);
  EXPECT_EQ(tracker->AllowedStamp(), 200u);
  ASSERT_TRUE(steps.Wait(2));
  EXPECT_EQ(state.lastMarker, 4u);
  EXPECT_EQ(tracker->QueuedFrames(), 0u);
  // A tracked head stays to be read.
  ASSERT_EQ(tracker->GetResult(&r), 0);
  EXPECT_EQ(r.tracking, 1);
}

TEST_F(FaceTrackerRTTest, RestartEndsTheOldWorkerAndDropsQueuedFrames) {
  ASSERT_EQ(Start(15.0f), 0);
  Push(Frames(4));
  ASSERT_TRUE(steps.Wait(1));
  const uint32_t firstWorker = state.lastThread;
  ASSERT_EQ(tracker->QueuedFrames(), 1u);
  // Same layout and mode: the tracker keeps its configuration.
  ASSERT_EQ(Start(15.0f), 0);
  EXPECT_EQ(tracker->QueuedFrames(), 0u);
  EXPECT_EQ(state.initialized.size(), 3u);
  HeadPose r;
  EXPECT_EQ(ResultAt(&r, 0), KO_NEED_MORE_DATA);
  Push(Frames(1, 20));
  ASSERT_TRUE(steps.Wait(2));
  EXPECT_EQ(state.lastMarker, 20u);
  EXPECT_NE(state.lastThread, firstWorker);
  // Another mode and a small camera: the tracker is initialised again and
  // every picture it gets has the new size.
  ASSERT_EQ(Start(30.0f, 1, 0, 100, 80), 0);
  EXPECT_EQ(state.initialized, (std::vector<uint32_t>{176, 144, 0x500, 128, 96, 0}));
  EXPECT_EQ(tracker->AllowedStamp(), 66u);
  std::vector<uint8_t> small(100 * 80, 30);
  Push(small);
  ASSERT_TRUE(steps.Wait(3));
  EXPECT_EQ(state.tracks, 5u);  // 3 + 1 + 1
  EXPECT_EQ(state.lastMarker, 30u);
  EXPECT_EQ(state.wrongSize, 0u);
}

TEST_F(FaceTrackerRTTest, ResetReinitialisesOnlyAfterFrames) {
  ASSERT_EQ(Start(15.0f), 0);
  const uint32_t resets = state.resets;
  tracker->Reset(0);
  EXPECT_EQ(state.resets, resets);  // nothing converted yet
  Push(Frames(2));
  ASSERT_TRUE(steps.Wait(1));
  HeadPose r;
  ASSERT_EQ(ResultAt(&r, 5000), 0);
  tracker->Reset(1);
  EXPECT_EQ(state.resets, resets + 1);
  EXPECT_EQ(state.initialized, (std::vector<uint32_t>{176, 144, 0x500, 176, 144, 0}));
  EXPECT_EQ(tracker->AllowedStamp(), 133u);
  EXPECT_EQ(ResultAt(&r, 0), KO_NEED_MORE_DATA);
  // The frame clock starts again: frames 0-2 are allowed at time 0.
  Push(Frames(4, 40));
  ASSERT_TRUE(steps.Wait(2));
  EXPECT_EQ(state.lastMarker, 42u);
  EXPECT_EQ(tracker->QueuedFrames(), 1u);
}

TEST_F(FaceTrackerRTTest, ConfigurationFailures) {
  state.refuseConverter = true;
  EXPECT_EQ(Start(), KO_ERR_OUT_OF_MEMORY);
  EXPECT_FALSE(tracker->HasThread());
  state.refuseConverter = false;
  state.refuseTracker = true;
  EXPECT_EQ(Start(), KO_ERR_OUT_OF_MEMORY);
  EXPECT_FALSE(tracker->HasThread());
  state.refuseTracker = false;
  state.initializeResult = TRACKER_BAD_ARGUMENT;
  EXPECT_EQ(Start(), KO_ERR_INTERNAL);
  EXPECT_FALSE(tracker->HasThread());
  state.initializeResult = TRACKER_OK;
  ASSERT_EQ(Start(), 0);
  EXPECT_TRUE(tracker->HasThread());
  // A failed reconfiguration keeps the old worker; without a tracker every
  // frame is a failed step.
  state.initializeResult = TRACKER_BAD_ARGUMENT;
  EXPECT_EQ(Start(15.0f, 1), KO_ERR_INTERNAL);
  EXPECT_TRUE(tracker->HasThread());
  Push(Frames(1));
  ASSERT_TRUE(steps.Wait(1));
  HeadPose r;
  EXPECT_EQ(ResultAt(&r, 0), KO_NEED_MORE_DATA);
  EXPECT_EQ(tracker->Reconfigure(0), KO_ERR_INTERNAL);
  state.initializeResult = TRACKER_OK;
  EXPECT_EQ(tracker->Reconfigure(0), 0);
}

TEST_F(FaceTrackerRTTest, TeardownWithFramesQueuedAndArriving) {
  ASSERT_EQ(Start(30.0f), 0);
  std::vector<uint8_t> frames = Frames(11);
  for (int round = 0; round < 20; ++round) {
    uint32_t count = kFrame;
    ASSERT_EQ(tracker->PushFrame(frames.data() + (round % 11) * kFrame, &count), 0);
    HeadPose r;
    ResultAt(&r, static_cast<uint32_t>(round * 33));
  }
  tracker.reset();  // joins the worker wherever it is
  SUCCEED();
}

namespace {

// The library's frame-level tracker behind the thread, over textures that
// stand in for faces: a scripted search finds the face, starts take its eyes
// alone (a texture has no features to locate) and the patch's face/no-face
// score is off (it rightly reads a texture as no face).
class CScriptedTrackerCore final : public CFaceTrackerCorePort {
public:
  TrackerStatus ResetTracking() override { return m_tracker->ResetTracking(); }
  TrackerStatus Initialize(int32_t width, int32_t height, uint32_t flags) override {
    const TrackerParams params{width, height, 1, 0, flags | TRACKER_NO_START_DETECTION};
    const TrackerStatus r = m_tracker->Initialize(&params);
    if (r != TRACKER_OK) return r;
    m_tracker->GetTrackingObject(0)->SetPresenceRules(false);
    auto& adapter = const_cast<CFaceDetectorAdapter&>(m_tracker->DetectorAdapter());
    adapter.SetSearch([this](FaceCandidate* slots, uint32_t capacity, const CImageBuffer&) -> uint32_t {
      if (capacity == 0 || !faceFound) return 0;
      // Eyes 30 px apart above the centre (bottom row first).
      slots[0] = FaceCandidate{0.9, 88, 68, 50, 73, 80.5, 103, 80.5, 0};
      return 1;
    });
    adapter.SetConfirm([this](const CImageBuffer&, const FaceSquare&) { return confirmScore; });
    return r;
  }
  bool HasTrackingObject() override { return m_tracker->GetTrackingObject(0) != nullptr; }
  TrackerStatus Track(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t rowBytes) override {
    const TrackerImage image{width, height, rowBytes, pixels};
    return m_tracker->Track(&image);
  }
  void GetObjectResult(TrackingResult* out) override { m_tracker->GetTrackingObject(0)->GetResult(out); }

  // Set by the test between frames.
  bool faceFound = true;
  double confirmScore = 1.0;

private:
  std::unique_ptr<CFaceFeatureTracker> m_tracker = CreateFaceFeatureTracker();
};

// A 176 x 144 camera frame (4:2:0) whose luma is a texture.
std::vector<uint8_t> TexturedCameraFrame(uint32_t seed) {
  cvipl::CImage8 image;
  facetest::PaintTexture(image, 176, 144, seed);
  std::vector<uint8_t> frame(176 * 144 + 2 * 88 * 72, 128);
  for (int32_t y = 0; y < 144; ++y) std::memcpy(&frame[static_cast<size_t>(y) * 176], image.Rows()[y], 176);
  return frame;
}

}  // namespace

// What the avatar's in_ft_is_present shows output frame by output frame
// across a loss, read as the session reads it: a track on one texture for
// six camera frames, then another texture, on which the fit is lost at
// once; the search still finds the face there, but its start is refused
// (the search no longer sees a face where the start lands), here and on
// the next frame's search. The loss reaches the host in the frame it
// happens, also when that frame and the failed search after it are tracked
// before one read.
TEST(FaceTrackerRTLoss, TheFrameATrackEndsInReportsTheLoss) {
  struct Case {
    uint32_t framesPerRead;
    std::vector<float> present;  // in_ft_is_present after each read
  };
  const Case kCases[] = {{1, {1, 1, 1, 1, 1, 1, 0, 0, 0, 0}}, {2, {1, 1, 1, 0, 0}}};
  const std::vector<uint8_t> face = TexturedCameraFrame(1), other = TexturedCameraFrame(7);
  for (const Case& c : kCases) {
    CScriptedTrackerCore* core = nullptr;
    CFaceTrackerRT tracker(
        [&core]() -> std::unique_ptr<CFaceTrackerCorePort> {
          auto made = std::make_unique<CScriptedTrackerCore>();
          core = made.get();
          return made;
        },
        &CreateGrayFrameConverterStage);
    ASSERT_EQ(tracker.Start(CAMERA_FRAME_I420, 176, 144, 25.0f, 0, 1), 0);
    ASSERT_NE(core, nullptr);
    std::vector<float> present;
    float shown = -1.0f;  // what the avatar shows: the last value set
    uint32_t frame = 0;
    while (frame < 10) {
      for (uint32_t k = 0; k < c.framesPerRead; ++k, ++frame) {
        if (frame == 6) core->confirmScore = 0.0;
        std::vector<uint8_t> bytes = frame < 6 ? face : other;
        uint32_t count = static_cast<uint32_t>(bytes.size());
        ASSERT_EQ(tracker.PushFrame(bytes.data(), &count), 0);
      }
      // The session's read for an output frame: every frame pushed (40 ms
      // apart) is allowed and tracked before it.
      tracker.AllowFramesUntil((frame - 1) * 40);
      HeadPose pose;
      if (tracker.GetResult(&pose) == 0) shown = HeadPoseInputs(pose)[0].value;
      present.push_back(shown);
    }
    EXPECT_EQ(present, c.present) << c.framesPerRead << " frames a read";
  }
}
