// The head pose made from a tracker record: the units it turns into, the
// avatar's inputs and where the overlay goes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/head_pose.h"
#include "facetrack/tracking_result.h"

namespace {

TEST(HeadPose, TrackerPixelsAndRadiansBecomeTheAvatarsTerms) {
  TrackingResult r;
  r.tracking = 1;
  r.x = 132.0f;
  r.y = 108.0f;
  r.width = 50.0f;
  r.height = 36.0f;
  r.rotationY = 0.25f;
  r.rotationZ = -0.5f;
  r.rotationX = 0.125f;
  const HeadPose pose = MakeHeadPose(r, 176, 144, 0);
  EXPECT_TRUE(pose.IsTracking());
  EXPECT_FLOAT_EQ(pose.x, 0.5f);
  EXPECT_FLOAT_EQ(pose.y, 0.40909091f);  // 0.5 x 144 / 176
  EXPECT_FLOAT_EQ(pose.size, 0.25f);     // the height, not the width
  EXPECT_EQ(pose.angleY, -0.25f);
  EXPECT_EQ(pose.angleZ, 0.5f);
  EXPECT_EQ(pose.angleX, -0.125f);
  // The tracker's record stays as the tracking object wrote it.
  EXPECT_EQ(r.x, 132.0f);
  EXPECT_EQ(r.width, 50.0f);
  EXPECT_EQ(r.height, 36.0f);
  EXPECT_EQ(r.rotationY, 0.25f);

  TrackingResult centre;
  centre.tracking = 1;
  centre.x = 64.0f;
  centre.y = 48.0f;
  centre.height = 36.0f;
  const HeadPose middle = MakeHeadPose(centre, 128, 96, 12);
  EXPECT_EQ(middle.x, 0.0f);
  EXPECT_EQ(middle.y, 0.0f);
  EXPECT_FLOAT_EQ(middle.size, 0.5f);  // (12 + 36) / 96
}

TEST(HeadPose, ARecordWithoutAFaceKeepsTheTrackersUnits) {
  TrackingResult r;
  r.x = 88.0f;
  r.y = 72.0f;
  r.width = 50.0f;
  r.height = 36.0f;
  r.rotationY = 0.5f;
  const HeadPose pose = MakeHeadPose(r, 176, 144, 0);
  EXPECT_FALSE(pose.IsTracking());
  EXPECT_EQ(pose.x, 88.0f);
  EXPECT_EQ(pose.y, 72.0f);
  EXPECT_EQ(pose.size, 50.0f);
  EXPECT_EQ(pose.angleY, 0.5f);
}

TEST(HeadPose, TheAvatarsInputsInTheirOrder) {
  HeadPose pose;
  pose.tracking = 1;
  pose.x = 0.5f;
  pose.y = -0.25f;
  pose.size = 0.75f;
  pose.angleX = 0.0f;
  pose.angleY = -0.5f;
  pose.angleZ = -0.25f;
  const auto inputs = HeadPoseInputs(pose);
  const char* names[] = {"in_ft_is_present", "in_ft_x",       "in_ft_y",      "in_ft_size",
                         "in_ft_angle_x",    "in_ft_angle_y", "in_ft_angle_z"};
  const float values[] = {1.0f, 0.5f, -0.25f, 0.75f, 0.0f, -28.6478901f, -14.323945f};
  ASSERT_EQ(inputs.size(), 7u);
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(std::string(inputs[i].name), names[i]);
    EXPECT_EQ(inputs[i].value, values[i]) << names[i];
  }
  pose.tracking = 0;
  EXPECT_EQ(HeadPoseInputs(pose)[0].value, 0.0f);
}

TEST(HeadPose, OverlayMarksOnThePicture) {
  HeadPose pose;
  pose.tracking = 1;
  pose.size = 0.5f;
  PoseMarks m = PoseMarksOn(pose, 64, 48);
  EXPECT_EQ(m.centerX, 32);
  EXPECT_EQ(m.centerY, 24);
  EXPECT_EQ(m.radius, 12);
  EXPECT_EQ(m.nod, 0);
  EXPECT_EQ(m.turn, 0);
  EXPECT_EQ(m.tiltX, 0);
  EXPECT_EQ(m.tiltY, 12);
  // Up and to the right; nodding down moves the horizontal mark down the
  // rows, turning moves the vertical one right.
  pose.x = 0.5f;
  pose.y = 0.5f;
  pose.angleX = -0.5f;
  pose.angleY = 0.5f;
  m = PoseMarksOn(pose, 64, 48);
  EXPECT_EQ(m.centerX, 48);
  EXPECT_EQ(m.centerY, 12);
  EXPECT_EQ(m.nod, 5);  // trunc(12 x 0.479)
  EXPECT_EQ(m.turn, 5);
  EXPECT_EQ(m.tiltY, 12);
  // Wild values stay within reach of the integer conversion.
  pose.x = pose.size = std::nanf("");
  pose.y = 1e30f;
  m = PoseMarksOn(pose, 64, 48);
  EXPECT_EQ(m.centerX, 0);
  EXPECT_EQ(m.radius, 0);
  EXPECT_EQ(m.centerY, 48 - 65536);
}

}  // namespace
