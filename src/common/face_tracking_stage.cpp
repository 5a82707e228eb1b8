/*
 * Adapts the library's gray frame converter and frame-level face tracker to the two interfaces the
 * tracker thread drives, and builds that thread over them. The thread gets the two factories. It
 * calls the converter factory on each Start and the tracker factory only when it holds no tracker.
 * Both factories answer null on short memory instead of throwing. The tracker adapter keeps the
 * tracking object it found at its last successful Initialize and reads every result through it.
 */
#include "common/face_tracking_stage.h"

#include <new>

#include "common/face_tracker_rt.h"
#include "facetrack/facetrack.h"
#include "imaging/imaging.h"

namespace {

class CGrayFrameConverterStage final : public CCameraFrameConverterPort {
public:
  CGrayFrameConverterStage(uint32_t kind, uint32_t w, uint32_t h, uint32_t tw, uint32_t th)
      : m_converter(kind, w, h, tw, th) {}
  const uint8_t* Convert(const uint8_t* bytes, uint32_t* used) override { return m_converter.Convert(bytes, used); }
  // A non-positive stride is reported as 0; the thread then takes the larger of this and the
  // tracking width, so the width serves as row distance.
  uint32_t RowBytes() const override {
    const int32_t stride = m_converter.Stride();
    return stride > 0 ? static_cast<uint32_t>(stride) : 0;
  }
  CameraFrameLayouts Layouts() const override { return m_converter.Layouts(); }
  // Fitted to the width, the rows above and below the picture are empty.
  uint32_t LetterboxRows() const override {
    // A margin of zero or less gives 0 rows even for a picture fitted to the width.
    return m_converter.Wide() && m_converter.Margin() > 0 ? static_cast<uint32_t>(m_converter.Margin()) : 0;
  }

private:
  CGrayFrameConverter m_converter;
};

class CFaceFeatureTrackerStage final : public CFaceTrackerCorePort {
public:
  explicit CFaceFeatureTrackerStage(std::unique_ptr<CFaceFeatureTracker> tracker) : m_tracker(std::move(tracker)) {}

  TrackerStatus ResetTracking() override { return m_tracker->ResetTracking(); }
  TrackerStatus Initialize(int32_t width, int32_t height, uint32_t flags) override {
    // Cleared first, so a failed Initialize leaves no object from the previous configuration.
    // HasTrackingObject then answers false, and the thread drops the tracker.
    m_object = nullptr;
    TrackerParams params;
    params.width = width;
    params.height = height;
    // One tracking object: the thread only ever reads object 0.
    params.objectCount = 1;
    params.scaleMode = 0;
    params.flags = flags;
    const TrackerStatus r = m_tracker->Initialize(&params);
    if (r == TRACKER_OK) m_object = m_tracker->GetTrackingObject(0);
    return r;
  }
  bool HasTrackingObject() override { return m_object != nullptr; }
  TrackerStatus Track(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t rowBytes) override {
    TrackerImage image;
    image.width = width;
    image.height = height;
    image.rowBytes = rowBytes;
    // The image only refers to the converter's picture. That picture is valid until the next
    // Convert, and the thread converts and tracks under one lock.
    image.pixels = pixels;
    return m_tracker->Track(&image);
  }
  void GetObjectResult(TrackingResult* out) override {
    // Without an object, *out is left as it was.
    if (m_object != nullptr) GetTrackingResult(*m_object, out);
  }

private:
  std::unique_ptr<CFaceFeatureTracker> m_tracker;
  CTrackingObject* m_object = nullptr;
};

}  // namespace

std::unique_ptr<CCameraFrameConverterPort> CreateGrayFrameConverterStage(uint32_t kind, uint32_t inputWidth,
                                                                         uint32_t inputHeight,
                                                                         uint32_t trackingWidth,
                                                                         uint32_t trackingHeight) {
  // The converter's pictures are allocated as it is built; short memory
  // there counts as no converter.
  try {
    return std::make_unique<CGrayFrameConverterStage>(kind, inputWidth, inputHeight, trackingWidth, trackingHeight);
  } catch (...) {
    return nullptr;
  }
}

std::unique_ptr<CFaceTrackerCorePort> CreateFaceFeatureTrackerStage() {
  std::unique_ptr<CFaceFeatureTracker> tracker = CreateFaceFeatureTracker();
  if (tracker == nullptr) return nullptr;
  // If this allocation fails, null is returned and the tracker, never handed on, is released with
  // the local pointer.
  return std::unique_ptr<CFaceTrackerCorePort>(new (std::nothrow) CFaceFeatureTrackerStage(std::move(tracker)));
}

std::unique_ptr<CFaceTrackerPort> CreateFaceTrackerStage() {
  // The two functions convert to the std::function factories the thread stores.
  return std::make_unique<CFaceTrackerRT>(&CreateFaceFeatureTrackerStage, &CreateGrayFrameConverterStage);
}
