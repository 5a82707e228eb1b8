#include "common/head_pose.h"

#include <cmath>
#include <numbers>

#include "facetrack/facetrack.h"

namespace {

// Overlay coordinates are clamped to this range: far beyond any picture
// side, so nothing visible changes, while a wild tracking value can neither
// overflow the integer conversion nor make the circle loop run long.
constexpr double kDrawLimit = 65536.0;

int32_t TruncClamped(double v) {
  if (std::isnan(v)) return 0;
  if (v > kDrawLimit) v = kDrawLimit;
  if (v < -kDrawLimit) v = -kDrawLimit;
  return static_cast<int32_t>(v);
}

// Times the reciprocal of pi, in double, rather than a division: the angles
// hosts and scripts were tuned with come from exactly this arithmetic.
float Degrees(float radians) {
  return static_cast<float>(static_cast<double>(radians) * 180.0 * (1.0 / std::numbers::pi));
}

}  // namespace

HeadPose MakeHeadPose(const TrackingResult& result, uint32_t width, uint32_t height, uint32_t letterboxRows) {
  HeadPose pose;
  pose.tracking = result.tracking;
  pose.x = result.x;
  pose.y = result.y;
  pose.size = result.width;
  pose.angleX = result.rotationX;
  pose.angleY = result.rotationY;
  pose.angleZ = result.rotationZ;
  if (!result.IsTracking() || width == 0 || height == 0) return pose;
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  pose.x = 2.0f * result.x / w - 1.0f;
  pose.y = (2.0f * result.y / h - 1.0f) * h / w;
  pose.size = (static_cast<float>(letterboxRows) + result.height) / h;
  pose.angleX = -result.rotationX;
  pose.angleY = -result.rotationY;
  pose.angleZ = -result.rotationZ;
  return pose;
}

std::array<HeadInput, kHeadInputCount> HeadPoseInputs(const HeadPose& pose) {
  return {{{"in_ft_is_present", pose.IsTracking() ? 1.0f : 0.0f},
           {"in_ft_x", pose.x},
           {"in_ft_y", pose.y},
           {"in_ft_size", pose.size},
           {"in_ft_angle_x", Degrees(pose.angleX)},
           {"in_ft_angle_y", Degrees(pose.angleY)},
           {"in_ft_angle_z", Degrees(pose.angleZ)}}};
}

PoseMarks PoseMarksOn(const HeadPose& pose, uint32_t width, uint32_t height) {
  const double w = width;
  const double h = height;
  PoseMarks marks;
  marks.radius = TruncClamped(static_cast<double>(pose.size) * h * 0.5);
  marks.centerX = TruncClamped((static_cast<double>(pose.x) + 1.0) * w * 0.5);
  // Row 0 is the picture's top, while y grows upwards.
  marks.centerY = static_cast<int32_t>(height) - TruncClamped((static_cast<double>(pose.y) + 1.0) * h * 0.5);
  // The marks are as long as the radius; sines of the angles in screen
  // terms (the nod and the tilt turn the other way there).
  const float length = static_cast<float>(marks.radius);
  marks.nod = TruncClamped(std::sin(-static_cast<double>(pose.angleX)) * length);
  marks.turn = TruncClamped(std::sin(static_cast<double>(pose.angleY)) * length);
  marks.tiltX = TruncClamped(std::sin(-static_cast<double>(pose.angleZ)) * length);
  marks.tiltY = TruncClamped(std::cos(-static_cast<double>(pose.angleZ)) * length);
  return marks;
}
