// The real-time face tracker of a context: camera frames handed to the
// context are copied into a queue; each one is converted to luma at the
// tracking size, tracked and its result stored, in order, by a worker thread
// or, for the due frames the worker has not yet taken, by the session's own
// audio call when it fetches the newest result once per output frame
// (GetResult -> TrackDueFrames -> TrackFrame). The audio clock gates the
// camera: a frame is converted only when its nominal time is not later than
// the time stamp the session last allowed.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "common/engine_ports.h"
#include "common/face_tracker_core.h"
#include "common/head_pose.h"
#include "facetrack/facetrack.h"
#include "platform/platform.h"

// Queued camera buffers, at most kMaxQueued; older ones are overwritten
// rather than blocking the host. Consumed buffers are pooled for reuse.
class CFrameQueue {
public:
  // One host call's bytes: whole frames of frameBytes each (0: the
  // converter reads what it can).
  struct Buffer {
    std::vector<uint8_t> bytes;
    uint32_t frameBytes = 0;
  };
  static constexpr size_t kMaxQueued = 11;

  // Copies the bytes to the back; with kMaxQueued waiting, the oldest frame
  // is lost and its buffer reused.
  void Push(const uint8_t* bytes, uint32_t count, uint32_t frameBytes = 0);
  // The front buffer, or null when none waits.
  std::unique_ptr<Buffer> Pop();
  void PushFront(std::unique_ptr<Buffer> buffer);
  void Recycle(std::unique_ptr<Buffer> buffer);
  // Frees every queued and pooled buffer.
  void Clear();
  size_t Count();

private:
  CLock m_lock;
  std::deque<std::unique_ptr<Buffer>> m_queued;
  std::vector<std::unique_ptr<Buffer>> m_pool;
};

// The newest tracking result: the tracker's record as the tracking object
// wrote it (pose, size, animation parameters, group states and the tracking
// flag, never the point arrays of the tracker) and the head pose made from
// it.
class CTrackingResultStore {
public:
  void Write(const TrackingResult& result, const HeadPose& pose = HeadPose{});
  // False when nothing is available; else copies the record into *out and
  // the pose into *pose (either may be null). A tracked result stays
  // available until a newer one replaces it; an untracked one is delivered
  // once.
  bool Read(TrackingResult* out, HeadPose* pose = nullptr);
  // Nothing to read until the next Write (a new configuration or session).
  void Invalidate();
  // A frame that gave no result: a tracked result is no longer offered, but
  // an untracked one not yet read stays to be read once, so a loss is never
  // covered by the failed frame after it.
  void Withdraw();

private:
  CLock m_lock;
  TrackingResult m_result;
  HeadPose m_pose;
  bool m_available = false;
};

class CFaceTrackerRT final : public CFaceTrackerPort {
public:
  CFaceTrackerRT(FaceTrackerCoreFactory coreFactory, CameraConverterFactory converterFactory);
  ~CFaceTrackerRT() override;
  CFaceTrackerRT(const CFaceTrackerRT&) = delete;
  CFaceTrackerRT& operator=(const CFaceTrackerRT&) = delete;

  // (Re)configures for the camera layout and (re)starts the worker. 0, or
  // -10305 (no converter, tracker or thread), -10306 (tracker refused its
  // configuration). On a configuration failure the old worker keeps running.
  int32_t Start(uint32_t frameKind, uint32_t width, uint32_t height, float fps, uint32_t trackerMode,
                uint32_t setting) override;
  bool HasThread() const override { return m_thread.IsRunning(); }
  // Queues whole frames of the configured layout: 0; -10301 for a frame
  // kind no converter takes, -10304 for a byte count that is no whole
  // number of frames of either layout (nothing queued then).
  int32_t PushFrame(const uint8_t* bytes, uint32_t* count) override;
  void SetCameraSink(CCameraPictureSink* sink) override;
  // Tracks the frames the audio clock allowed that the worker has not yet
  // taken; then 0 with the newest head pose copied into *pose, 10301
  // without.
  int32_t GetResult(HeadPose* pose) override;
  // Moves the allowed time to time plus two camera periods and wakes the
  // worker when frames wait.
  void AllowFramesUntil(uint32_t time) override;
  void Reset(uint32_t trackerMode) override;
  // Drops the stored result and re-creates the tracker for the mode.
  int32_t Reconfigure(uint32_t trackerMode);

  uint32_t TrackingWidth() const { return m_trackingWidth; }
  uint32_t TrackingHeight() const { return m_trackingHeight; }
  uint32_t AllowedStamp() const { return m_allowedStamp.load(); }
  size_t QueuedFrames() { return m_queue.Count(); }
  // Called on the worker after each wake-up that handled queued frames
  // (tests wait on it instead of on the clock).
  void SetStepObserver(std::function<void()> observer);

private:
  enum Command : uint32_t { kIdle = 0, kStop = 1, kNewFrame = 2 };

  void ThreadProc();
  // Converts the next queued frame the audio clock allows; 0 with *frame
  // the converted picture, -10304 without. Caller holds the tracker lock.
  int32_t ProcessQueuedFrames(const uint8_t** frame);
  // Converts and tracks, in order, every queued frame the audio clock
  // allows: each one, so that the tracking never depends on how frames and
  // wake-ups interleave. True when any was. Caller holds the tracker lock.
  bool TrackDueFrames();
  // One tracking step on a converted picture; caller holds the tracker lock.
  void TrackFrame(const uint8_t* frame);
  void PostCommand(uint32_t command);
  uint32_t TwoPeriods() const;
  uint32_t FrameStamp(uint32_t frame) const;
  // Makes the tracker ready for width x height pictures in the mode; a
  // tracker already initialised for them stays as it is.
  int32_t CreateTracker(uint32_t width, uint32_t height, uint32_t trackerMode);
  void ReinitTracker(uint32_t trackerMode);
  static uint32_t FlagsFor(uint32_t trackerMode);

  FaceTrackerCoreFactory m_coreFactory;
  CameraConverterFactory m_converterFactory;

  // Guards everything down to the frame counter, and the whole of a worker
  // step (conversion through tracking), so a reconfiguration never replaces
  // the converter that holds the picture being tracked. Always the outer
  // lock.
  CRecursiveLock m_trackerLock;
  std::unique_ptr<CFaceTrackerCorePort> m_core;
  bool m_hasObject = false;
  uint32_t m_trackerFlags = 0;  // the flags the tracker was last initialised with
  CCameraPictureSink* m_cameraSink = nullptr;
  float m_framePeriod = 1000.0f;
  uint32_t m_inputWidth = 0;
  uint32_t m_inputHeight = 0;
  // The size of the pictures the converter makes and the tracker takes; it
  // changes only with a converter for the new size.
  uint32_t m_trackingWidth = 0;
  uint32_t m_trackingHeight = 0;
  std::unique_ptr<CCameraFrameConverterPort> m_converter;
  // The converter's frame sizes, for the host's calls (Start writes them,
  // PushFrame reads them; both run under the context's lock).
  CameraFrameLayouts m_layouts;
  uint32_t m_frameCounter = 0;
  // The tracking step's record, filled by whichever thread tracks (the
  // worker, or the session catching up) and zeroed by Start; both under the
  // tracker lock.
  TrackingResult m_trackingResult;
  std::function<void()> m_stepObserver;

  CFrameQueue m_queue;

  CLock m_commandLock;
  uint32_t m_command = kIdle;
  CManualResetEvent m_event{false};

  CTrackingResultStore m_store;
  std::atomic<uint32_t> m_allowedStamp{0};

  CThread m_thread;
};
