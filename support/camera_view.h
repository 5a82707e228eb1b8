// What a host hands the engine of its camera, and which faces the tracker
// can find in it.
//
// The engine fits every camera frame, whole, into its tracking size (176 x
// 144, or 128 x 96 for a camera narrower than 128 and lower than 96) and its
// face search finds faces of 30 px up to 0.8 of the tracking height there:
// eye distances of 18 px up to 0.48 of the tracking height. A face at arm's
// length before a webcam (about 60 cm, a field of view of about 60 degrees)
// shows an eye distance of about 0.094 of the frame's width, whatever the
// resolution, so after the fit it arrives at about 16.5 px: below the range.
// A host keeps it in range by handing the engine a centred window of its
// frames (the camera keys then give the window's size), a digital zoom that
// costs field of view.
#pragma once

#include <cstdint>
#include <vector>

// The tracking size the engine chooses for a camera of that size, the fit's
// scale, and the eye distances in camera pixels its face search covers.
struct CameraFit {
  uint32_t trackingWidth = 0;
  uint32_t trackingHeight = 0;
  double scale = 0.0;     // camera pixels to tracking pixels
  double leastEye = 0.0;  // camera pixels
  double mostEye = 0.0;
};
CameraFit FitCamera(uint32_t width, uint32_t height);

// Eye distance of a face at arm's length, as a share of the frame's width.
inline constexpr double kArmLengthEyeShare = 0.094;
// Where the host wants that face in the tracking picture: a margin above
// the search's least 18 px, where small faces are found less often.
inline constexpr double kArmLengthTrackingEye = 22.0;

// A window of the camera frame in its pixels (top-left corner, even).
struct CameraWindow {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};
// The centred window, of the tracking picture's shape where the frame
// allows, in which a face at arm's length reaches kArmLengthTrackingEye, or
// as near to it as the frame allows; the whole frame when no window brings
// the face nearer. Even offsets and sides (4:2:0 frames), the least 2 x 2.
CameraWindow ArmLengthWindow(uint32_t width, uint32_t height);
// Eye distance of a face at arm's length in the tracking picture when the
// window is handed over.
double ArmLengthTrackingEye(uint32_t frameWidth, const CameraWindow& window);

// Copies the window out of a planar 4:2:0 frame (three planes, either row
// order: rows are counted from the start of each plane). The window must lie
// inside the frame with even offsets; false (out untouched) otherwise.
bool CutI420Window(const uint8_t* frame, uint32_t width, uint32_t height, const CameraWindow& window,
                   std::vector<uint8_t>* out);
