#include "facetrack/face_feature_tracker.h"

#include <cmath>
#include <cstring>
#include <new>

#include "facetrack/detector_adapters.h"
#include "facetrack/lk_point_tracker.h"
#include "facetrack/track_policy.h"
#include "facetrack/tracking_object.h"
#include "platform/platform.h"

uint32_t DownscaleHalf(int32_t width, int32_t height, const uint8_t* const* sourceRows, uint8_t* const* rows) {
  if ((width & 1) != 0 || (height & 1) != 0 || height < 1 || width < 1) return 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* a = sourceRows[2 * y];
    const uint8_t* b = sourceRows[2 * y + 1];
    uint8_t* out = rows[y];
    for (int32_t x = 0; x < width; ++x)
      out[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) / 4);
  }
  return 0;
}

CFaceFeatureTracker::CFaceFeatureTracker()
    : m_detectorAdapter(std::make_unique<CFaceDetectorAdapter>()),
      m_featureDetector(std::make_unique<CFeatureDetector>()),
      m_policyParams(std::make_unique<TrackPolicyParams>()) {}

CFaceFeatureTracker::~CFaceFeatureTracker() { Uninitialize(); }

std::unique_ptr<CFaceFeatureTracker> CreateFaceFeatureTracker() {
  try {
    return std::make_unique<CFaceFeatureTracker>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void CFaceFeatureTracker::SetDetectorModel(const DetectorModel* model) { m_detectorAdapter->SetModel(model); }

void CFaceFeatureTracker::SetPolicyParams(const TrackPolicyParams& params) {
  *m_policyParams = params;
  for (auto& object : m_objects) object->SetPolicyParams(params);
}

TrackerStatus CFaceFeatureTracker::Uninitialize() {
  m_initialized = false;
  m_halfBuffer.Release();
  m_workA.Release();
  m_workB.Release();
  m_fullBuffer.Release();
  m_detectorAdapter->Clear();
  // The objects borrow the LK tracker: they go first.
  m_objects.clear();
  m_pLkTracker.reset();
  return TRACKER_OK;
}

TrackerStatus CFaceFeatureTracker::Initialize(const TrackerParams* params) {
  if (params == nullptr) return TRACKER_NULL_ARGUMENT;
  const int32_t w = params->width, h = params->height;
  // The upper bound keeps every buffer size within 32 bits.
  if (w < 16 || h < 16 || (w % 8) != 0 || (h % 8) != 0 || w > 8192 || h > 8192) return TRACKER_BAD_ARGUMENT;
  Uninitialize();
  if (params->flags & TRACKER_VERBOSE) m_verbose = 1;
  switch (params->scaleMode) {
    case 0: m_workWidth = w; m_workHeight = h; m_factor = 1; break;
    case 1: m_workWidth = w / 2; m_workHeight = h / 2; m_factor = 2; break;
    case 2:
      m_workWidth = w / 4;
      m_workHeight = h / 4;
      m_factor = 4;
      m_halfBuffer.Create(2 * m_workWidth, 2 * m_workHeight, 4);
      break;
    default: return TRACKER_BAD_ARGUMENT;
  }
  // One tracking object per face; far more than a picture of this size can
  // hold is refused rather than allocated.
  if (params->objectCount > 64) return TRACKER_BAD_ARGUMENT;
  m_workA.Create(m_workWidth, m_workHeight, 4);
  m_workB.Create(m_workWidth, m_workHeight, 4);
  m_pCurrent = &m_workA;
  m_pPrevious = &m_workB;
  m_objects.clear();
  for (uint32_t i = 0; i < params->objectCount; ++i) m_objects.push_back(std::make_unique<CTrackingObject>());
  m_scaleMode = params->scaleMode;
  m_fullWidth = w;
  m_fullHeight = h;
  m_fullBuffer.Create(w, h, 4);
  if (m_workA.pixels == nullptr || m_workB.pixels == nullptr || m_fullBuffer.pixels == nullptr ||
      (m_scaleMode == 2 && m_halfBuffer.pixels == nullptr))
    return TRACKER_NOT_TRACKING;
  // Both work images start black, so the first frame's previous picture is
  // defined.
  const uint8_t zero = 0;
  m_workA.Fill(zero);
  m_workB.Fill(zero);
  m_detectorAdapter->Setup(m_workWidth, m_workHeight, params->objectCount);
  m_featureDetector->Create();
  m_pLkTracker = CreateLkPointTracker();
  if (m_pLkTracker != nullptr) m_pLkTracker->Init(m_workWidth, m_workHeight, 3, &m_allocator);
  for (auto& object : m_objects) {
    const TrackerStatus status = object->Initialize(m_workWidth, m_workHeight, m_factor, m_featureDetector.get(),
                                                    m_pLkTracker.get(), params->flags, &m_allocator);
    if (status != TRACKER_OK) return status;
    object->SetFaceDetector(m_detectorAdapter.get());
    object->SetPolicyParams(*m_policyParams);
  }
  m_initialized = true;
  if (m_verbose) VOX_LOG(kLogProgress, "CFaceFeatureTracker::Initialize OK.\n");
  return TRACKER_OK;
}

TrackerStatus CFaceFeatureTracker::GetVersion(TrackerVersion* out) {
  if (out == nullptr) return TRACKER_NULL_ARGUMENT;
  out->major = 1;
  out->minor = 1;
  return TRACKER_OK;
}

TrackerStatus CFaceFeatureTracker::ResetTracking() {
  m_countdown = 0;
  m_recheck = false;
  for (auto& object : m_objects) object->StopTrack();
  return TRACKER_OK;
}

TrackerStatus CFaceFeatureTracker::SetDetectionInterval(const uint32_t* interval) {
  if (interval == nullptr) return TRACKER_NULL_ARGUMENT;
  if (*interval == 0) return TRACKER_BAD_ARGUMENT;
  m_interval = *interval;
  return TRACKER_OK;
}

TrackerStatus CFaceFeatureTracker::GetDetectionInterval(uint32_t* out) {
  if (out == nullptr) return TRACKER_NULL_ARGUMENT;
  *out = m_interval;
  return TRACKER_OK;
}

TrackerStatus CFaceFeatureTracker::GetMaxObjects(uint32_t* out) {
  if (out == nullptr) return TRACKER_NULL_ARGUMENT;
  *out = 10;
  return TRACKER_OK;
}

CTrackingObject* CFaceFeatureTracker::GetTrackingObject(uint32_t index) {
  if (index >= m_objects.size()) return nullptr;
  return m_objects[index].get();
}

TrackerStatus CFaceFeatureTracker::Track(const TrackerImage* image) {
  if (image == nullptr) return TRACKER_NULL_ARGUMENT;
  if (!m_initialized || image->width != static_cast<uint32_t>(m_fullWidth) ||
      image->height != static_cast<uint32_t>(m_fullHeight))
    return TRACKER_BAD_ARGUMENT;
  if (image->pixels == nullptr) return TRACKER_NULL_ARGUMENT;
  if (image->rowBytes < image->width) return TRACKER_BAD_ARGUMENT;
  std::swap(m_pCurrent, m_pPrevious);

  std::vector<const uint8_t*> frameRows(static_cast<size_t>(m_fullHeight));
  for (int32_t y = 0; y < m_fullHeight; ++y) frameRows[y] = image->pixels + static_cast<size_t>(y) * image->rowBytes;
  std::vector<uint8_t*> workRows(static_cast<size_t>(m_workHeight));
  for (int32_t y = 0; y < m_workHeight; ++y) workRows[y] = m_pCurrent->Row(y);
  if (m_scaleMode == 0) {
    for (int32_t y = 0; y < m_fullHeight; ++y) std::memcpy(workRows[y], frameRows[y], static_cast<size_t>(m_fullWidth));
  } else if (m_scaleMode == 1) {
    DownscaleHalf(m_workWidth, m_workHeight, frameRows.data(), workRows.data());
  } else {
    std::vector<uint8_t*> halfRows(static_cast<size_t>(m_halfBuffer.height));
    for (int32_t y = 0; y < m_halfBuffer.height; ++y) halfRows[y] = m_halfBuffer.Row(y);
    DownscaleHalf(m_halfBuffer.width, m_halfBuffer.height, frameRows.data(), halfRows.data());
    DownscaleHalf(m_workWidth, m_workHeight, halfRows.data(), workRows.data());
  }

  uint32_t trackingCount = 0;
  for (auto& object : m_objects)
    if (object->IsTracking()) ++trackingCount;

  if (m_countdown == 0 || m_recheck) {
    if (trackingCount == m_objects.size()) {
      m_recheck = false;
      m_countdown = m_interval;
    } else {
      if (!SearchAndStart(frameRows, nullptr)) {
        m_countdown = m_interval;
        return TRACKER_NOT_TRACKING;
      }
      m_countdown = m_interval;
    }
  }
  // A track that ends frees its object: the search runs again on the next
  // frame rather than when the countdown comes round, so a face that
  // returns (or was never the one followed) is taken as if it were new.
  // A track whose fit gave up (the rigid phase or the face check) is also
  // searched for at once: a face still where it was, at its size, is taken
  // up again in the same frame, so the track goes on without a frame lost.
  // The template a track compares the face with is its start frame's
  // stamp, and on a head that is not the tracker's model the fit to it
  // grows with the turn until the face check gives up on a face in plain
  // view; the new start stamps the face as it is now. A track the watch
  // ended (the search saw no face on its square while its fit held) waits
  // for the next frame's search as before.
  const CTrackingObject* ended = nullptr;
  bool searchAgain = false;
  for (auto& object : m_objects) {
    const bool wasTracking = object->IsTracking();
    object->Track(m_pCurrent, m_pPrevious);
    if (wasTracking && !object->IsTracking() && ended == nullptr && !object->Policy().EndedByWatch())
      ended = object.get();
    if (wasTracking && !object->IsTracking()) searchAgain = true;
  }
  --m_countdown;
  if (searchAgain) m_countdown = 0;
  // A take-up whose start is refused leaves the frame as a loss: the ended
  // track's untracked result is this frame's answer, so the host hears of
  // the loss in the frame it happened rather than holding the last pose.
  if (ended != nullptr) SearchAndStart(frameRows, ended);
  return TRACKER_OK;
}

bool CFaceFeatureTracker::SearchAndStart(const std::vector<const uint8_t*>& frameRows, const CTrackingObject* ended) {
  // What the ended track left (its object may be the one started again).
  FaceSquare lost;
  float angles[2] = {0.0f, 0.0f};
  if (ended != nullptr) {
    lost = ended->TrackedSquare();
    angles[0] = ended->Result().rotationY;
    angles[1] = ended->Result().rotationZ;
  }
  m_detectorAdapter->Detect(m_pCurrent);
  ++m_detections;
  // A start held back in the last frame is taken in this one only where the
  // search finds it again.
  const bool recheck = m_recheck && ended == nullptr;
  if (ended == nullptr) m_recheck = false;
  if (m_verbose)
    VOX_LOG(kLogProgress, m_detectorAdapter->KeptCount() > 0 ? "CFaceFeatureTracker::Track: Face detected.\n"
                                                          : "CFaceFeatureTracker::Track: Face not detected.\n");
  for (uint32_t c = 0; c < m_detectorAdapter->KeptCount(); ++c) {
    const FaceCandidate& candidate = m_detectorAdapter->Kept(c);
    // A candidate within half a face of a tracked face is that face.
    auto within = [&](const TrackingResult& r) {
      const double dx = m_factor * candidate.centerX - r.x, dy = m_factor * candidate.centerY - r.y;
      return std::sqrt(dx * dx + dy * dy) < 0.5 * std::sqrt(static_cast<double>(r.width) * r.height);
    };
    if (ended != nullptr &&
        !CTrackPolicy::WithinReach(*m_policyParams, candidate, lost.centerX, lost.centerY, lost.side))
      continue;
    bool followed = false;
    for (auto& object : m_objects)
      if (object->IsTracking() && within(object->Result())) followed = true;
    if (followed) continue;
    CTrackingObject* free = nullptr;
    for (auto& object : m_objects) {
      if (!object->IsTracking()) {
        free = object.get();
        break;
      }
    }
    if (free == nullptr) continue;
    const float f = static_cast<float>(m_factor);
    FacePos position;
    position.centerX = static_cast<int32_t>(static_cast<int32_t>(candidate.centerX) * f);
    position.centerY = static_cast<int32_t>(static_cast<int32_t>(candidate.centerY) * f);
    position.side = static_cast<int32_t>(static_cast<int32_t>(candidate.side) * f);
    position.firstEyeX = static_cast<float>(candidate.firstEyeX) * f;
    position.firstEyeY = static_cast<float>(candidate.firstEyeY) * f;
    position.secondEyeX = static_cast<float>(candidate.secondEyeX) * f;
    position.secondEyeY = static_cast<float>(candidate.secondEyeY) * f;
    for (int32_t y = 0; y < m_fullHeight; ++y)
      std::memcpy(m_fullBuffer.Row(y), frameRows[y], static_cast<size_t>(m_fullWidth));
    // A start whose patch reads faintly is held back unless the last
    // frame's search held it back at the same place; one that takes up the
    // face of a track ended in this frame never is.
    const bool seenBefore = recheck && CTrackPolicy::WithinReach(*m_policyParams, candidate, m_heldStart[0],
                                                                 m_heldStart[1], m_heldStart[2]);
    const CTrackPolicy::StartVerdict verdict =
        free->TryStart(m_pCurrent, &m_fullBuffer, &position, f, ended != nullptr, seenBefore);
    if (verdict == CTrackPolicy::StartVerdict::kRefuse) return false;
    // A start reads the head as facing the camera: one that takes up the
    // face of a track ended in this frame goes on from the yaw and roll
    // that track published. Not its pitch: the pitch of a fit giving up
    // lags a nod, and carried from one take-up to the next the lag adds up
    // (on the development clips carrying it raised the pitch error, where
    // carrying the yaw lowered the yaw error); a take-up reads the pitch
    // from 0, as a start does.
    if (ended != nullptr) {
      free->CarryAngles(angles[0], 0.0f, angles[1]);
    } else if (verdict == CTrackPolicy::StartVerdict::kHoldBack) {
      free->StopTrack();
      m_heldStart[0] = candidate.centerX;
      m_heldStart[1] = candidate.centerY;
      m_heldStart[2] = candidate.side;
      m_recheck = true;
    }
  }
  return true;
}
