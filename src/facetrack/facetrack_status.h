// Status codes of face tracking's classes, by name: callers compare these,
// never the numbers behind them.
#pragma once

#include <cstdint>

// The tracker and its tracking objects.
enum TrackerStatus : uint32_t {
  TRACKER_OK = 0,
  TRACKER_NOT_TRACKING = 1,  // a start failed, or the object does not track
  TRACKER_NULL_ARGUMENT = 2,
  TRACKER_BAD_ARGUMENT = 4,
};

// Options of the tracker and of every tracking object; bits outside
// kTrackerFlagMask are refused.
enum TrackerFlags : uint32_t {
  TRACKER_RIGID_ONLY = 0x100,       // no morph phase, no eye or mouth states
  TRACKER_SECOND_ROUND = 0x200,     // a second rigid round with halved steps
  TRACKER_COARSE = 0x400,           // looser loss test; forces rigid only
  TRACKER_VERBOSE = 0x800,          // progress lines to the library's logger
  TRACKER_NO_START_DETECTION = 0x1000,  // start from the eye points alone; implies coarse
};
constexpr uint32_t kTrackerFlagMask = 0x1F00;

// CLkPointTracker::Init.
enum class LkInitStatus : int32_t {
  Ok = 0,
  Refused = 1,  // a level count or size out of range, or memory short
};

// CFaceModel::GetStampImage answers the same whether or not a view was
// given; the caller reads the view's pixels.
enum class StampImageStatus : int32_t {
  Answered = 1,
};
