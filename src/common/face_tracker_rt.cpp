#include "common/face_tracker_rt.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "platform/platform.h"
#include "voxavatar.h"

namespace {

constexpr const char* kThreadName = "CFaceTrackerRT::ThreadProc()";

// Truncates a non-negative time in ms to u32, saturating instead of wrapping
// so the gate never falls back to the start of the clock.
uint32_t TruncMilliseconds(float ms) {
  if (!(ms > 0.0f)) return 0;
  if (ms >= 4294967295.0f) return UINT32_MAX;
  return static_cast<uint32_t>(ms);
}

uint32_t SaturatingAdd(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

}  // namespace

void CFrameQueue::Push(const uint8_t* bytes, uint32_t count, uint32_t frameBytes) {
  CAutoLock<CLock> hold(m_lock);
  std::unique_ptr<Buffer> buffer;
  if (m_queued.size() >= kMaxQueued) {
    buffer = std::move(m_queued.front());  // its frame is lost
    m_queued.pop_front();
  } else if (!m_pool.empty()) {
    buffer = std::move(m_pool.back());
    m_pool.pop_back();
  } else {
    buffer = std::make_unique<Buffer>();
  }
  buffer->bytes.assign(bytes, bytes + count);
  buffer->frameBytes = frameBytes;
  m_queued.push_back(std::move(buffer));
}

std::unique_ptr<CFrameQueue::Buffer> CFrameQueue::Pop() {
  CAutoLock<CLock> hold(m_lock);
  if (m_queued.empty()) return nullptr;
  std::unique_ptr<Buffer> buffer = std::move(m_queued.front());
  m_queued.pop_front();
  return buffer;
}

void CFrameQueue::PushFront(std::unique_ptr<Buffer> buffer) {
  if (!buffer) return;
  CAutoLock<CLock> hold(m_lock);
  m_queued.push_front(std::move(buffer));
}

void CFrameQueue::Recycle(std::unique_ptr<Buffer> buffer) {
  if (!buffer) return;
  CAutoLock<CLock> hold(m_lock);
  // At most one buffer per queue place plus the one in use ever exists, so
  // the pool stays small without a bound of its own.
  m_pool.push_back(std::move(buffer));
}

void CFrameQueue::Clear() {
  CAutoLock<CLock> hold(m_lock);
  m_queued.clear();
  m_pool.clear();
}

size_t CFrameQueue::Count() {
  CAutoLock<CLock> hold(m_lock);
  return m_queued.size();
}

void CTrackingResultStore::Write(const TrackingResult& result, const HeadPose& pose) {
  CAutoLock<CLock> hold(m_lock);
  StoreTrackingResult(m_result, result);
  m_pose = pose;
  m_available = true;
}

bool CTrackingResultStore::Read(TrackingResult* out, HeadPose* pose) {
  CAutoLock<CLock> hold(m_lock);
  if (!m_available) return false;
  if (out != nullptr) StoreTrackingResult(*out, m_result);
  if (pose != nullptr) *pose = m_pose;
  m_available = m_result.tracking != 0;
  return true;
}

void CTrackingResultStore::Invalidate() {
  CAutoLock<CLock> hold(m_lock);
  m_available = false;
}

void CTrackingResultStore::Withdraw() {
  CAutoLock<CLock> hold(m_lock);
  if (m_result.tracking != 0) m_available = false;
}

CFaceTrackerRT::CFaceTrackerRT(FaceTrackerCoreFactory coreFactory, CameraConverterFactory converterFactory)
    : m_coreFactory(std::move(coreFactory)), m_converterFactory(std::move(converterFactory)) {}

CFaceTrackerRT::~CFaceTrackerRT() {
  if (m_thread.IsRunning()) {
    PostCommand(kStop);
    m_thread.Join();
  }
  m_queue.Clear();
}

// Mode 0 tracks the head rigidly and coarsely; any other mode runs the
// whole tracker.
uint32_t CFaceTrackerRT::FlagsFor(uint32_t trackerMode) {
  return trackerMode == 0 ? TRACKER_RIGID_ONLY | TRACKER_COARSE : 0u;
}

uint32_t CFaceTrackerRT::TwoPeriods() const { return TruncMilliseconds(2.0f * m_framePeriod); }

uint32_t CFaceTrackerRT::FrameStamp(uint32_t frame) const {
  return TruncMilliseconds(static_cast<float>(frame) * m_framePeriod);
}

int32_t CFaceTrackerRT::Start(uint32_t frameKind, uint32_t width, uint32_t height, float fps, uint32_t trackerMode,
                              uint32_t /*setting: passed on, not used*/) {
  {
    CAutoLock<CRecursiveLock> hold(m_trackerLock);
    m_inputWidth = width;
    m_inputHeight = height;
    const bool small = width < 128 && height < 96;
    const uint32_t trackingWidth = small ? 128 : 176;
    const uint32_t trackingHeight = small ? 96 : 144;
    m_frameCounter = 0;
    // The key's rules keep fps within 1..125; anything else keeps a
    // one-second period rather than dividing by nothing.
    m_framePeriod = (fps >= 1.0f && fps <= 1000.0f) ? 1000.0f / fps : 1000.0f;
    m_converter.reset();
    m_layouts = CameraFrameLayouts{};
    if (m_converterFactory)
      m_converter = m_converterFactory(frameKind, width, height, trackingWidth, trackingHeight);
    if (!m_converter) return KO_ERR_OUT_OF_MEMORY;
    m_layouts = m_converter->Layouts();
    m_store.Invalidate();
    const int32_t r = CreateTracker(trackingWidth, trackingHeight, trackerMode);
    if (r != 0) return r;
    m_allowedStamp.exchange(TwoPeriods());
    m_queue.Clear();
    // Zeroed here, under the lock, never by the new worker: the session
    // tracks due frames into the same record and may do so before the new
    // worker has even started.
    ClearTrackingResult(m_trackingResult);
    {
      CAutoLock<CLock> command(m_commandLock);
      m_command = kIdle;
      m_event.Reset();
    }
  }
  if (m_thread.IsRunning()) {
    PostCommand(kStop);
    m_thread.Join();
  }
  if (!m_thread.Start([this] { ThreadProc(); })) return KO_ERR_OUT_OF_MEMORY;
  return 0;
}

int32_t CFaceTrackerRT::CreateTracker(uint32_t width, uint32_t height, uint32_t trackerMode) {
  const uint32_t flags = FlagsFor(trackerMode);
  const bool ready = m_core && m_hasObject && width == m_trackingWidth && height == m_trackingHeight &&
                     flags == m_trackerFlags;
  m_trackingWidth = width;
  m_trackingHeight = height;
  if (ready) return 0;
  m_trackerFlags = flags;
  m_hasObject = false;
  if (!m_core) {
    if (m_coreFactory) m_core = m_coreFactory();
    if (!m_core) return KO_ERR_OUT_OF_MEMORY;
  }
  m_core->ResetTracking();
  if (m_core->Initialize(static_cast<int32_t>(width), static_cast<int32_t>(height), flags) == TRACKER_OK &&
      m_core->HasTrackingObject()) {
    m_hasObject = true;
    return 0;
  }
  m_core.reset();
  return KO_ERR_INTERNAL;
}

void CFaceTrackerRT::ReinitTracker(uint32_t trackerMode) {
  if (m_frameCounter != 0 && m_core) {
    m_hasObject = false;
    m_core->ResetTracking();
    // The flags actually in use are remembered, so a later Start compares
    // against them.
    m_trackerFlags = FlagsFor(trackerMode);
    if (m_core->Initialize(static_cast<int32_t>(m_trackingWidth), static_cast<int32_t>(m_trackingHeight),
                           m_trackerFlags) == TRACKER_OK &&
        m_core->HasTrackingObject())
      m_hasObject = true;
    else
      m_core.reset();
  }
  m_frameCounter = 0;
}

int32_t CFaceTrackerRT::Reconfigure(uint32_t trackerMode) {
  CAutoLock<CRecursiveLock> hold(m_trackerLock);
  m_store.Invalidate();
  return CreateTracker(m_trackingWidth, m_trackingHeight, trackerMode);
}

int32_t CFaceTrackerRT::PushFrame(const uint8_t* bytes, uint32_t* count) {
  if (bytes == nullptr || count == nullptr || *count == 0) return KO_ERR_MISSING;
  // Decided here, where the host hears of it, rather than dropped by the
  // worker later.
  if (m_layouts.rowAligned == 0) {
    VOX_LOG(kLogRefusal, "camera frame refused: no converter for the frame kind\n");
    return KO_ERR_FORMAT;
  }
  const uint32_t frameBytes = CameraBufferFrameBytes(m_layouts, *count);
  if (frameBytes == 0) {
    VOX_LOG(kLogRefusal, "camera frame refused: [%u] bytes, frames of [%u] or [%u] expected\n", *count,
            m_layouts.rowAligned, m_layouts.packed);
    return KO_ERR_INVALID_VALUE;
  }
  m_queue.Push(bytes, *count, frameBytes);
  PostCommand(kNewFrame);
  return 0;
}

void CFaceTrackerRT::SetCameraSink(CCameraPictureSink* sink) {
  CAutoLock<CRecursiveLock> hold(m_trackerLock);
  m_cameraSink = sink;
}

void CFaceTrackerRT::SetStepObserver(std::function<void()> observer) {
  CAutoLock<CRecursiveLock> hold(m_trackerLock);
  m_stepObserver = std::move(observer);
}

void CFaceTrackerRT::PostCommand(uint32_t command) {
  CAutoLock<CLock> hold(m_commandLock);
  // A pending stop is never replaced by a new-frame wake-up.
  if (m_command != kStop) m_command = command;
  m_event.Set();
}

int32_t CFaceTrackerRT::GetResult(HeadPose* pose) {
  // Every frame the audio clock allowed is tracked before the result is
  // read, by the worker or else here: the head an output frame shows then
  // depends on the frames and the audio alone, never on how far the worker
  // got, and the same files give the same frames on every run. A worker
  // that keeps up (a live camera) leaves nothing to do here.
  {
    CAutoLock<CRecursiveLock> hold(m_trackerLock);
    TrackDueFrames();
  }
  return m_store.Read(nullptr, pose) ? 0 : KO_NEED_MORE_DATA;
}

void CFaceTrackerRT::AllowFramesUntil(uint32_t time) {
  m_allowedStamp.exchange(SaturatingAdd(time, TwoPeriods()));
  if (m_queue.Count() != 0) PostCommand(kNewFrame);
}

void CFaceTrackerRT::Reset(uint32_t trackerMode) {
  m_allowedStamp.exchange(TwoPeriods());
  m_queue.Clear();
  CAutoLock<CRecursiveLock> hold(m_trackerLock);
  m_store.Invalidate();
  ReinitTracker(trackerMode);
}

void CFaceTrackerRT::ThreadProc() {
  SetCurrentThreadName(kThreadName);
  if (const int error = SetCurrentThreadBelowNormalPriority(); error != 0)
    VOX_LOG(kLogRefusal, "Thread priority not modified. Error [%d]", error);
  for (;;) {
    m_event.Wait();
    uint32_t command;
    {
      CAutoLock<CLock> hold(m_commandLock);
      command = m_command;
      m_event.Reset();
      m_command = kIdle;
    }
    if (command == kStop) return;
    if (command != kNewFrame) continue;
    CAutoLock<CRecursiveLock> hold(m_trackerLock);
    TrackDueFrames();
    if (m_stepObserver) m_stepObserver();
  }
}

int32_t CFaceTrackerRT::ProcessQueuedFrames(const uint8_t** frame) {
  *frame = nullptr;
  std::unique_ptr<CFrameQueue::Buffer> buffer = m_queue.Pop();
  while (buffer) {
    const uint32_t stamp = FrameStamp(m_frameCounter);
    const uint32_t allowed = m_allowedStamp.load();
    if (stamp > allowed) {
      m_queue.PushFront(std::move(buffer));
      return KO_ERR_INVALID_VALUE;
    }
    const uint32_t size = static_cast<uint32_t>(buffer->bytes.size());
    // One frame at a time, so the converter tells its layout by the count.
    uint32_t used = buffer->frameBytes != 0 && buffer->frameBytes < size ? buffer->frameBytes : size;
    const uint8_t* converted = nullptr;
    if (m_converter) converted = m_converter->Convert(buffer->bytes.data(), &used);
    // Whatever the converter reports, each pass consumes at least one byte
    // and never more than the buffer holds.
    if (converted == nullptr || used == 0 || used > size) used = size;
    if (used < size) {
      buffer->bytes.erase(buffer->bytes.begin(), buffer->bytes.begin() + used);
    } else {
      m_queue.Recycle(std::move(buffer));
    }
    if (converted != nullptr) {
      // The rest of the buffer waits at the front for the next call.
      if (buffer) m_queue.PushFront(std::move(buffer));
      ++m_frameCounter;
      *frame = converted;
      return 0;
    }
    if (!buffer) buffer = m_queue.Pop();
  }
  return KO_ERR_INVALID_VALUE;
}

bool CFaceTrackerRT::TrackDueFrames() {
  bool tracked = false;
  const uint8_t* frame = nullptr;
  while (ProcessQueuedFrames(&frame) == 0) {
    tracked = true;
    try {
      TrackFrame(frame);
    } catch (...) {
      // Out of memory inside a step (or a fault reported by a stage) loses
      // this frame's result, never the thread.
      m_store.Withdraw();
    }
  }
  return tracked;
}

void CFaceTrackerRT::TrackFrame(const uint8_t* frame) {
  // Every converted frame reaches the camera picture, face or not: a picture
  // held on the last tracked frame would read as a face still followed. The
  // pose is drawn only for a tracked head, so a lost face shows the live
  // frame without one.
  if (m_cameraSink != nullptr) m_cameraSink->ComposeCameraFrame(frame, m_trackingWidth, m_trackingHeight);
  if (!m_core || !m_hasObject) {
    m_store.Withdraw();
    return;
  }
  const uint32_t rowBytes = m_converter ? std::max(m_converter->RowBytes(), m_trackingWidth) : m_trackingWidth;
  if (m_core->Track(frame, m_trackingWidth, m_trackingHeight, rowBytes) != TRACKER_OK) {
    m_store.Withdraw();
    return;
  }
  m_core->GetObjectResult(&m_trackingResult);
  const HeadPose pose = MakeHeadPose(m_trackingResult, m_trackingWidth, m_trackingHeight,
                                     m_converter ? m_converter->LetterboxRows() : 0);
  m_store.Write(m_trackingResult, pose);
}
