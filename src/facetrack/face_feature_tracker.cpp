#include "facetrack/face_feature_tracker.h"

#include <cmath>
#include <cstring>
#include <new>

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

CFaceFeatureTracker::CFaceFeatureTracker() = default;

CFaceFeatureTracker::~CFaceFeatureTracker() { Uninitialize(); }

std::unique_ptr<CFaceFeatureTracker> CreateFaceFeatureTracker() {
  return std::unique_ptr<CFaceFeatureTracker>(new (std::nothrow) CFaceFeatureTracker());
}

TrackerStatus CFaceFeatureTracker::Uninitialize() {
  bInitialized = false;
  halfBuffer.Release();
  workA.Release();
  workB.Release();
  fullBuffer.Release();
  detectorAdapter.Clear();
  // The objects borrow the LK tracker: they go first.
  objects.clear();
  pLkTracker.reset();
  return TRACKER_OK;
}

TrackerStatus CFaceFeatureTracker::Initialize(const TrackerParams* params) {
  if (params == nullptr) return TRACKER_NULL_ARGUMENT;
  const int32_t w = params->width, h = params->height;
  // The upper bound keeps every buffer size within 32 bits.
  if (w < 16 || h < 16 || (w % 8) != 0 || (h % 8) != 0 || w > 8192 || h > 8192) return TRACKER_BAD_ARGUMENT;
  Uninitialize();
  if (params->flags & TRACKER_VERBOSE) bVerbose = 1;
  switch (params->scaleMode) {
    case 0: nWorkWidth = w; nWorkHeight = h; nFactor = 1; break;
    case 1: nWorkWidth = w / 2; nWorkHeight = h / 2; nFactor = 2; break;
    case 2:
      nWorkWidth = w / 4;
      nWorkHeight = h / 4;
      nFactor = 4;
      halfBuffer.Create(2 * nWorkWidth, 2 * nWorkHeight, 4);
      break;
    default: return TRACKER_BAD_ARGUMENT;
  }
  // One tracking object per face; far more than a picture of this size can
  // hold is refused rather than allocated.
  if (params->objectCount > 64) return TRACKER_BAD_ARGUMENT;
  workA.Create(nWorkWidth, nWorkHeight, 4);
  workB.Create(nWorkWidth, nWorkHeight, 4);
  pCurrent = &workA;
  pPrevious = &workB;
  objects.clear();
  for (uint32_t i = 0; i < params->objectCount; ++i) objects.push_back(std::make_unique<CTrackingObject>());
  nScaleMode = params->scaleMode;
  nFullWidth = w;
  nFullHeight = h;
  fullBuffer.Create(w, h, 4);
  if (workA.pixels == nullptr || workB.pixels == nullptr || fullBuffer.pixels == nullptr ||
      (nScaleMode == 2 && halfBuffer.pixels == nullptr))
    return TRACKER_NOT_TRACKING;
  // Both work images start black, so the first frame's previous picture is
  // defined.
  const uint8_t zero = 0;
  workA.Fill(zero);
  workB.Fill(zero);
  detectorAdapter.Setup(nWorkWidth, nWorkHeight, params->objectCount);
  featureDetector.Create();
  pLkTracker = CreateLkPointTracker();
  if (pLkTracker != nullptr) pLkTracker->Init(nWorkWidth, nWorkHeight, 3, &allocator);
  for (auto& object : objects) {
    const TrackerStatus status = object->Initialize(nWorkWidth, nWorkHeight, nFactor, &featureDetector,
                                                    pLkTracker.get(), params->flags, &allocator);
    if (status != TRACKER_OK) return status;
  }
  bInitialized = true;
  if (bVerbose) VOX_LOG(kLogProgress, "CFaceFeatureTracker::Initialize OK.\n");
  return TRACKER_OK;
}

TrackerStatus CFaceFeatureTracker::GetVersion(TrackerVersion* out) {
  if (out == nullptr) return TRACKER_NULL_ARGUMENT;
  out->major = 1;
  out->minor = 1;
  return TRACKER_OK;
}

TrackerStatus CFaceFeatureTracker::ResetTracking() {
  nCountdown = 0;
  for (auto& object : objects) object->StopTrack();
  return TRACKER_OK;
}

TrackerStatus CFaceFeatureTracker::SetDetectionInterval(const uint32_t* interval) {
  if (interval == nullptr) return TRACKER_NULL_ARGUMENT;
  if (*interval == 0) return TRACKER_BAD_ARGUMENT;
  nInterval = *interval;
  return TRACKER_OK;
}

TrackerStatus CFaceFeatureTracker::GetDetectionInterval(uint32_t* out) {
  if (out == nullptr) return TRACKER_NULL_ARGUMENT;
  *out = nInterval;
  return TRACKER_OK;
}

TrackerStatus CFaceFeatureTracker::GetMaxObjects(uint32_t* out) {
  if (out == nullptr) return TRACKER_NULL_ARGUMENT;
  *out = 10;
  return TRACKER_OK;
}

CTrackingObject* CFaceFeatureTracker::GetTrackingObject(uint32_t index) {
  if (index >= objects.size()) return nullptr;
  return objects[index].get();
}

TrackerStatus CFaceFeatureTracker::Track(const TrackerImage* image) {
  if (image == nullptr) return TRACKER_NULL_ARGUMENT;
  if (!bInitialized || image->width != static_cast<uint32_t>(nFullWidth) ||
      image->height != static_cast<uint32_t>(nFullHeight))
    return TRACKER_BAD_ARGUMENT;
  if (image->pixels == nullptr) return TRACKER_NULL_ARGUMENT;
  if (image->rowBytes < image->width) return TRACKER_BAD_ARGUMENT;
  std::swap(pCurrent, pPrevious);

  std::vector<const uint8_t*> frameRows(static_cast<size_t>(nFullHeight));
  for (int32_t y = 0; y < nFullHeight; ++y) frameRows[y] = image->pixels + static_cast<size_t>(y) * image->rowBytes;
  std::vector<uint8_t*> workRows(static_cast<size_t>(nWorkHeight));
  for (int32_t y = 0; y < nWorkHeight; ++y) workRows[y] = pCurrent->Row(y);
  if (nScaleMode == 0) {
    for (int32_t y = 0; y < nFullHeight; ++y) std::memcpy(workRows[y], frameRows[y], static_cast<size_t>(nFullWidth));
  } else if (nScaleMode == 1) {
    DownscaleHalf(nWorkWidth, nWorkHeight, frameRows.data(), workRows.data());
  } else {
    std::vector<uint8_t*> halfRows(static_cast<size_t>(halfBuffer.height));
    for (int32_t y = 0; y < halfBuffer.height; ++y) halfRows[y] = halfBuffer.Row(y);
    DownscaleHalf(halfBuffer.width, halfBuffer.height, frameRows.data(), halfRows.data());
    DownscaleHalf(nWorkWidth, nWorkHeight, halfRows.data(), workRows.data());
  }

  uint32_t trackingCount = 0;
  for (auto& object : objects)
    if (object->IsTracking()) ++trackingCount;

  if (nCountdown == 0) {
    if (trackingCount == objects.size()) {
      nCountdown = nInterval;
    } else {
      detectorAdapter.Detect(pCurrent);
      ++nDetections;
      if (bVerbose)
        VOX_LOG(kLogProgress, detectorAdapter.KeptCount() > 0 ? "CFaceFeatureTracker::Track: Face detected.\n"
                                                              : "CFaceFeatureTracker::Track: Face not detected.\n");
      for (uint32_t c = 0; c < detectorAdapter.KeptCount(); ++c) {
        const FaceCandidate& candidate = detectorAdapter.Kept(c);
        bool followed = false;
        for (auto& object : objects) {
          if (!object->IsTracking()) continue;
          const TrackingResult& r = object->Result();
          const double dx = nFactor * candidate.centerX - r.x, dy = nFactor * candidate.centerY - r.y;
          if (std::sqrt(dx * dx + dy * dy) < 0.5 * std::sqrt(static_cast<double>(r.width) * r.height)) followed = true;
        }
        if (followed) continue;
        CTrackingObject* free = nullptr;
        for (auto& object : objects) {
          if (!object->IsTracking()) {
            free = object.get();
            break;
          }
        }
        if (free == nullptr) continue;
        FacePos position;
        position.centerX = static_cast<int32_t>(candidate.centerX);
        position.centerY = static_cast<int32_t>(candidate.centerY);
        position.side = static_cast<int32_t>(candidate.side);
        position.firstEyeX = static_cast<float>(candidate.firstEyeX);
        position.firstEyeY = static_cast<float>(candidate.firstEyeY);
        position.secondEyeX = static_cast<float>(candidate.secondEyeX);
        position.secondEyeY = static_cast<float>(candidate.secondEyeY);
        for (int32_t y = 0; y < nFullHeight; ++y)
          std::memcpy(fullBuffer.Row(y), frameRows[y], static_cast<size_t>(nFullWidth));
        const float f = static_cast<float>(nFactor);
        position.centerX = static_cast<int32_t>(position.centerX * f);
        position.centerY = static_cast<int32_t>(position.centerY * f);
        position.side = static_cast<int32_t>(position.side * f);
        position.firstEyeX *= f;
        position.firstEyeY *= f;
        position.secondEyeX *= f;
        position.secondEyeY *= f;
        if (free->StartTrack(pCurrent, &fullBuffer, &position, f) != TRACKER_OK) {
          nCountdown = nInterval;
          return TRACKER_NOT_TRACKING;
        }
      }
      nCountdown = nInterval;
    }
  }
  for (auto& object : objects) object->Track(pCurrent, pPrevious);
  --nCountdown;
  return TRACKER_OK;
}
