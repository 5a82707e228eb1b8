// The library's converter and face tracker behind the tracker thread's
// interfaces.
#include "common/face_tracking_stage.h"

#include <gtest/gtest.h>

#include <vector>

#include "facetrack/tracking_result.h"
#include "voxavatar.h"

TEST(FaceTrackingStage, ConverterReportsItsPictureLayout) {
  struct Case {
    uint32_t kind, w, h, tw, th, letterbox;
    bool converts;
  } cases[] = {
      {2, 160, 100, 176, 144, 34, true},   // wider than the tracking picture: fitted to its width
      {2, 176, 144, 176, 144, 0, true},    // same size
      {0, 100, 100, 128, 96, 0, true},     // narrower: fitted to the height, no rows left over
      {3, 176, 144, 176, 144, 0, false},   // a kind the converter does not know
  };
  for (const Case& c : cases) {
    auto converter = CreateGrayFrameConverterStage(c.kind, c.w, c.h, c.tw, c.th);
    ASSERT_TRUE(converter);
    EXPECT_EQ(converter->LetterboxRows(), c.letterbox) << c.w << "x" << c.h;
    std::vector<uint8_t> frame(static_cast<size_t>(c.w) * c.h * 3 + 64, 100);
    uint32_t used = static_cast<uint32_t>(frame.size());
    const uint8_t* picture = converter->Convert(frame.data(), &used);
    EXPECT_EQ(picture != nullptr, c.converts);
    if (picture == nullptr) continue;
    EXPECT_GE(converter->RowBytes(), c.tw);
    EXPECT_LT(used, frame.size());
    // A buffer short of one frame gives none and leaves the count.
    uint32_t shortCount = used - 1;
    EXPECT_EQ(converter->Convert(frame.data(), &shortCount), nullptr);
    EXPECT_EQ(shortCount, used - 1);
  }
}

TEST(FaceTrackingStage, TrackerAnswersFourForAFrameOfAnotherSize) {
  auto tracker = CreateFaceFeatureTrackerStage();
  ASSERT_TRUE(tracker);
  EXPECT_FALSE(tracker->HasTrackingObject());
  tracker->ResetTracking();
  ASSERT_EQ(tracker->Initialize(176, 144, 0x500), 0u);
  ASSERT_TRUE(tracker->HasTrackingObject());
  std::vector<uint8_t> picture(176 * 144, 120);
  EXPECT_EQ(tracker->Track(picture.data(), 128, 96, 128), 4u);
  EXPECT_EQ(tracker->Track(picture.data(), 176, 144, 176), 0u);
  TrackingResult result;
  result.tracking = 1;
  tracker->GetObjectResult(&result);
  EXPECT_EQ(result.tracking, 0);  // a flat picture has no face
  // Sizes the tracker refuses: the thread then has no tracking object.
  EXPECT_EQ(tracker->Initialize(170, 144, 0x500), 4u);
  EXPECT_FALSE(tracker->HasTrackingObject());
}
