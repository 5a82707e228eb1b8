// One tracked face per frame, as the tracking object publishes it and the
// real-time tracker passes it on to the session and the video output.
#pragma once

#include <cstdint>

// Landmark groups: the two eyes, the two brows, the sides of the nose and
// the mouth, in that order.
enum TrackingPointGroupId : uint32_t {
  TPG_LEFT_EYE = 0,
  TPG_RIGHT_EYE = 1,
  TPG_LEFT_BROW = 2,
  TPG_RIGHT_BROW = 3,
  TPG_NOSE = 4,
  TPG_MOUTH = 5,
  TPG_COUNT = 6,
};

// State of a landmark group: two shape classes of the group, or nothing
// usable this frame.
enum TrackingPointState : uint32_t {
  TPS_SHAPE_0 = 0,
  TPS_SHAPE_1 = 1,
  TPS_NOT_AVAILABLE = 2,
};

// Points each group holds once filled.
inline constexpr uint32_t kTrackingPointCounts[TPG_COUNT] = {9, 9, 3, 3, 3, 4};

// Facial animation parameters, numbered as in MPEG-4 (index 0 stays 0).
inline constexpr uint32_t kTrackingFapCount = 69;
inline constexpr uint32_t kFapHeadPitch = 48;
inline constexpr uint32_t kFapHeadYaw = 49;
inline constexpr uint32_t kFapHeadRoll = 50;

struct TrackingPointGroup {
  // count (x, y) pairs in full-frame pixels; the array belongs to whoever
  // filled the record and is never freed through it.
  float* pPoints = nullptr;
  uint32_t count = 0;
  uint32_t state = TPS_NOT_AVAILABLE;
};

struct TrackingResult {
  // Face centre and size in full-frame pixels as the tracking object writes
  // them; the tracker thread turns them into -1..1 position and relative size.
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  // Radians: turning left or right, tilting in the picture plane, nodding.
  float rotationY = 0.0f;
  float rotationZ = 0.0f;
  float rotationX = 0.0f;
  int32_t fap[kTrackingFapCount] = {};
  TrackingPointGroup groups[TPG_COUNT];
  // Non-zero while the face is followed; a record with 0 carries no face.
  uint8_t tracking = 0;

  bool IsTracking() const { return tracking != 0; }
};

// A whole copy, point-group pointers included (the tracking object handing
// its own result out).
inline void CopyTrackingResult(TrackingResult& destination, const TrackingResult& source) {
  destination = source;
}

// What the result store keeps of a record: position, size, angles,
// animation parameters, the group states and the tracking flag. The
// receiver's own point arrays and counts stay as they are, so a stored
// record never points into a tracking object that may be gone.
void StoreTrackingResult(TrackingResult& destination, const TrackingResult& source);

// Zeroes everything the store copies (pose, parameters, states, flag),
// keeping the point arrays and counts.
void ClearTrackingResult(TrackingResult& result);
