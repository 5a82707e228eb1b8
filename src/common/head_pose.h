// The tracked head as the rest of the engine takes it. The tracker's thread
// makes one from each record the tracking object publishes (pixels of the
// tracking picture, radians in the tracker's sense); the session turns it
// into the avatar's tracking inputs and the video output draws it. Every
// change of units the head goes through is in this one place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct TrackingResult;

struct HeadPose {
  // Non-zero while the face is followed; then:
  // - x runs from -1 at the tracking picture's left edge to 1 at its right;
  // - y from the picture's middle upwards (the picture is stored bottom row
  //   first), on the same scale as x;
  // - size is the face height, with the rows the picture was letterboxed
  //   by, as a fraction of the picture height;
  // - the angles are radians in the avatar's sense (the tracker's, negated).
  // A record without a face passes through as the tracker left it: x and y
  // in pixels, its width as the size, its own angles. The avatar still
  // gets it, flagged absent, in the frame the face is lost.
  uint8_t tracking = 0;
  float x = 0.0f;
  float y = 0.0f;
  float size = 0.0f;
  float angleX = 0.0f;  // nodding
  float angleY = 0.0f;  // turning left or right
  float angleZ = 0.0f;  // tilting in the picture plane

  bool IsTracking() const { return tracking != 0; }
};

// The head of a record made on a width x height tracking picture whose
// letterboxRows rows were left empty by fitting the camera picture to its
// width. A zero side leaves the units as they are.
HeadPose MakeHeadPose(const TrackingResult& result, uint32_t width, uint32_t height, uint32_t letterboxRows);

// One of the avatar's tracking inputs.
struct HeadInput {
  const char* name;
  float value;
};
inline constexpr size_t kHeadInputCount = 7;

// The avatar's tracking inputs in the order they are set: present, x, y,
// size, then the three angles in degrees.
std::array<HeadInput, kHeadInputCount> HeadPoseInputs(const HeadPose& pose);

// Where the pose overlay goes on a width x height picture (32-bit pixels,
// row 0 first in memory): a circle of the face's size around its centre and
// three marks that lean with the angles. Every value is clamped far beyond
// any picture side, so wild tracking values stay harmless.
struct PoseMarks {
  int32_t centerX = 0;
  int32_t centerY = 0;
  int32_t radius = 0;
  int32_t nod = 0;    // rows the horizontal mark moves with the nod
  int32_t turn = 0;   // columns the vertical mark moves with the turn
  int32_t tiltX = 0;  // the tilted mark runs from the centre plus (tiltX, -tiltY)
  int32_t tiltY = 0;  // to the centre minus them
};
PoseMarks PoseMarksOn(const HeadPose& pose, uint32_t width, uint32_t height);
