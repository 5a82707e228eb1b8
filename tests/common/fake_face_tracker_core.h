// Stand-ins for the converter and the frame-level tracker behind the tracker
// thread. The converter takes frames of input width x height bytes (layout 0
// to 2; others unknown) and gives a tracking-size picture filled with the
// frame's first byte; the tracker answers 4 for a picture of another size
// than it was initialised for, like the real one, and reports the result the
// test set. Both note what they saw in a state the test owns.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "common/face_tracker_core.h"
#include "facetrack/facetrack.h"
#include "platform/lock.h"
#include "platform/thread.h"

struct FakeTrackingState {
  // Converter side.
  uint32_t converterKind = 0;
  uint32_t letterboxRows = 0;
  bool refuseConverter = false;
  std::atomic<uint32_t> conversions{0};  // frames converted
  std::atomic<uint32_t> convertCalls{0};
  // Tracker side.
  bool refuseTracker = false;
  TrackerStatus initializeResult = TRACKER_OK;
  TrackerStatus trackResult = TRACKER_OK;
  TrackingResult result;
  std::vector<uint32_t> initialized;  // width, height, flags per Initialize
  uint32_t resets = 0;
  uint32_t tracks = 0;
  uint32_t wrongSize = 0;  // Track calls answered 4
  uint32_t lastMarker = 0;
  uint32_t lastThread = 0;
  uint32_t trackerWidth = 0;
  uint32_t trackerHeight = 0;
};

class CFakeCameraConverter final : public CCameraFrameConverterPort {
public:
  CFakeCameraConverter(FakeTrackingState& state, uint32_t kind, uint32_t w, uint32_t h, uint32_t tw, uint32_t th)
      : m_state(state), m_kind(kind), m_frameBytes(w * h), m_width(tw), m_picture(static_cast<size_t>(tw) * th) {}
  const uint8_t* Convert(const uint8_t* bytes, uint32_t* used) override {
    ++m_state.convertCalls;
    if (m_kind > 2 || *used < m_frameBytes || m_frameBytes == 0) return nullptr;
    *used = m_frameBytes;
    std::fill(m_picture.begin(), m_picture.end(), bytes[0]);
    ++m_state.conversions;
    return m_picture.data();
  }
  uint32_t RowBytes() const override { return m_width; }
  CameraFrameLayouts Layouts() const override {
    return m_kind > 2 || m_frameBytes == 0 ? CameraFrameLayouts{} : CameraFrameLayouts{m_frameBytes, m_frameBytes};
  }
  uint32_t LetterboxRows() const override { return m_state.letterboxRows; }

private:
  FakeTrackingState& m_state;
  uint32_t m_kind;
  uint32_t m_frameBytes;
  uint32_t m_width;
  std::vector<uint8_t> m_picture;
};

class CFakeFaceTrackerCore final : public CFaceTrackerCorePort {
public:
  explicit CFakeFaceTrackerCore(FakeTrackingState& state) : m_state(state) {}
  TrackerStatus ResetTracking() override {
    ++m_state.resets;
    return TRACKER_OK;
  }
  TrackerStatus Initialize(int32_t width, int32_t height, uint32_t flags) override {
    m_state.initialized.insert(m_state.initialized.end(),
                               {static_cast<uint32_t>(width), static_cast<uint32_t>(height), flags});
    m_state.trackerWidth = static_cast<uint32_t>(width);
    m_state.trackerHeight = static_cast<uint32_t>(height);
    return m_state.initializeResult;
  }
  bool HasTrackingObject() override { return m_state.initializeResult == TRACKER_OK; }
  TrackerStatus Track(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t rowBytes) override {
    ++m_state.tracks;
    m_state.lastThread = GetCurrentThreadId();
    if (width != m_state.trackerWidth || height != m_state.trackerHeight || rowBytes < width) {
      ++m_state.wrongSize;
      return TRACKER_BAD_ARGUMENT;
    }
    m_state.lastMarker = pixels[static_cast<size_t>(height - 1) * rowBytes + width - 1];
    return m_state.trackResult;
  }
  void GetObjectResult(TrackingResult* out) override { CopyTrackingResult(*out, m_state.result); }

private:
  FakeTrackingState& m_state;
};

inline FaceTrackerCoreFactory FakeCoreFactory(FakeTrackingState& state) {
  return [&state]() -> std::unique_ptr<CFaceTrackerCorePort> {
    if (state.refuseTracker) return nullptr;
    return std::make_unique<CFakeFaceTrackerCore>(state);
  };
}

inline CameraConverterFactory FakeConverterFactory(FakeTrackingState& state) {
  return [&state](uint32_t kind, uint32_t w, uint32_t h, uint32_t tw,
                  uint32_t th) -> std::unique_ptr<CCameraFrameConverterPort> {
    if (state.refuseConverter) return nullptr;
    state.converterKind = kind;
    return std::make_unique<CFakeCameraConverter>(state, kind, w, h, tw, th);
  };
}

// Counts the worker's steps; Wait gives up after about ten seconds so a
// broken worker fails the test instead of hanging it.
class StepCounter {
public:
  void Step() {
    CAutoLock<CLock> hold(m_lock);
    ++m_steps;
  }
  bool Wait(uint32_t steps) {
    for (int i = 0; i < 2000; ++i) {
      {
        CAutoLock<CLock> hold(m_lock);
        if (m_steps >= steps) return true;
      }
      SleepMilliseconds(5);
    }
    return false;
  }
  uint32_t Steps() {
    CAutoLock<CLock> hold(m_lock);
    return m_steps;
  }

private:
  CLock m_lock;
  uint32_t m_steps = 0;
};
