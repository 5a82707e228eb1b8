#include "support/camera_view.h"

#include <algorithm>
#include <cstring>

namespace {

// The face search's least face side in tracking pixels, and its largest as
// a share of the tracking height; the eye distance is 0.6 of the side.
constexpr double kLeastSide = 30.0;
constexpr double kMostSideShare = 0.8;
constexpr double kEyeShareOfSide = 0.6;

uint32_t EvenDown(double v) { return static_cast<uint32_t>(v / 2.0) * 2; }

}  // namespace

CameraFit FitCamera(uint32_t width, uint32_t height) {
  CameraFit fit;
  if (width == 0 || height == 0) return fit;
  const bool small = width < 128 && height < 96;
  fit.trackingWidth = small ? 128 : 176;
  fit.trackingHeight = small ? 96 : 144;
  fit.scale = std::min(static_cast<double>(fit.trackingWidth) / width,
                       static_cast<double>(fit.trackingHeight) / height);
  const double mostSide = static_cast<uint32_t>(kMostSideShare * fit.trackingHeight);
  fit.leastEye = kEyeShareOfSide * kLeastSide / fit.scale;
  fit.mostEye = kEyeShareOfSide * mostSide / fit.scale;
  return fit;
}

double ArmLengthTrackingEye(uint32_t frameWidth, const CameraWindow& window) {
  return kArmLengthEyeShare * frameWidth * FitCamera(window.width, window.height).scale;
}

CameraWindow ArmLengthWindow(uint32_t width, uint32_t height) {
  const CameraWindow whole{0, 0, width, height};
  if (width < 2 || height < 2) return whole;
  // A window of the tracking picture's shape (176 x 144) whose fit gives
  // the face kArmLengthTrackingEye pixels; cut to the frame's height.
  const double aspect = 176.0 / 144.0;
  double w = 176.0 * kArmLengthEyeShare * width / kArmLengthTrackingEye;
  w = std::min({w, static_cast<double>(width), height * aspect});
  CameraWindow window;
  window.width = std::max<uint32_t>(2, EvenDown(w));
  window.height = std::max<uint32_t>(2, std::min(EvenDown(w / aspect), EvenDown(height)));
  window.x = EvenDown((width - window.width) / 2.0);
  window.y = EvenDown((height - window.height) / 2.0);
  // Very small cameras: a window below 128 x 96 gets the smaller tracking
  // size and may bring the face no nearer than the whole frame.
  if (ArmLengthTrackingEye(width, window) <= ArmLengthTrackingEye(width, whole)) return whole;
  return window;
}

bool CutI420Window(const uint8_t* frame, uint32_t width, uint32_t height, const CameraWindow& window,
                   std::vector<uint8_t>* out) {
  if (frame == nullptr || out == nullptr || window.x % 2 != 0 || window.y % 2 != 0 || window.width == 0 ||
      window.height == 0 || window.x > width || window.width > width - window.x || window.y > height ||
      window.height > height - window.y)
    return false;
  const size_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  const size_t wcw = (window.width + 1) / 2, wch = (window.height + 1) / 2;
  out->resize(static_cast<size_t>(window.width) * window.height + 2 * wcw * wch);
  uint8_t* to = out->data();
  const uint8_t* plane = frame;
  const struct {
    size_t stride, x, y, w, h;
  } planes[3] = {{width, window.x, window.y, window.width, window.height},
                 {cw, window.x / 2, window.y / 2, wcw, wch},
                 {cw, window.x / 2, window.y / 2, wcw, wch}};
  for (int p = 0; p < 3; ++p) {
    const auto& q = planes[p];
    for (size_t r = 0; r < q.h; ++r, to += q.w) std::memcpy(to, plane + (q.y + r) * q.stride + q.x, q.w);
    plane += q.stride * (p == 0 ? height : ch);
  }
  return true;
}
