// What the tracker thread needs of the two stages it drives: the converter
// that turns camera frames into 8-bit luma at the tracking size, and the
// frame-level face tracker with its one tracking object. The thread sees
// them only through these interfaces, so it is built and tested on its own
// and the real stages plug in through the two factories.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "facetrack/facetrack.h"
#include "imaging/imaging.h"

// Camera frames of one layout into 8-bit luma pictures at the tracking
// size, bottom row first.
class CCameraFrameConverterPort {
public:
  virtual ~CCameraFrameConverterPort() = default;
  // Converts the frame at the start of bytes. *used holds the byte count on
  // entry; with a frame it becomes that frame's size and the picture is
  // returned (valid until the next call); without one (too few bytes, or a
  // layout the converter does not know) null is returned.
  virtual const uint8_t* Convert(const uint8_t* bytes, uint32_t* used) = 0;
  // Row distance of the pictures Convert returns (at least the width).
  virtual uint32_t RowBytes() const = 0;
  // The byte counts of one frame in each layout it takes; 0 and 0 when it
  // takes none (a kind no converter handles).
  virtual CameraFrameLayouts Layouts() const = 0;
  // Rows of the tracking picture left empty by fitting the camera picture
  // to its width; 0 when it was fitted to the height.
  virtual uint32_t LetterboxRows() const = 0;
};

// Null when the converter cannot be allocated.
using CameraConverterFactory = std::function<std::unique_ptr<CCameraFrameConverterPort>(
    uint32_t kind, uint32_t inputWidth, uint32_t inputHeight, uint32_t trackingWidth, uint32_t trackingHeight)>;

// The frame-level face tracker, initialised for one tracking object at full
// scale, answering the tracker's own statuses (a frame of another size or
// bad flags: TRACKER_BAD_ARGUMENT).
class CFaceTrackerCorePort {
public:
  virtual ~CFaceTrackerCorePort() = default;
  virtual TrackerStatus ResetTracking() = 0;
  // flags: TrackerFlags.
  virtual TrackerStatus Initialize(int32_t width, int32_t height, uint32_t flags) = 0;
  // Whether tracking object 0 exists (after a successful Initialize).
  virtual bool HasTrackingObject() = 0;
  // One gray frame, rows of rowBytes bytes, bottom row first.
  virtual TrackerStatus Track(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t rowBytes) = 0;
  // A whole copy of tracking object 0's result.
  virtual void GetObjectResult(TrackingResult* out) = 0;
};

// Null when the tracker cannot be allocated.
using FaceTrackerCoreFactory = std::function<std::unique_ptr<CFaceTrackerCorePort>()>;
