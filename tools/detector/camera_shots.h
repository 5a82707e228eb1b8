// Training faces as a webcam shows them and the camera path hands them to
// the search: the face laid over a face-free picture in a 640x480, 320x240
// or 176x144 camera frame, with the faults of cheap webcams drawn per frame
// (light from one side, under- and over-exposure with gamma, defocus blur,
// sensor noise, block compression), then the frame (whole, or the example
// host's arm's-length window of it) fitted into the tracking size by the
// library's own frame converter. The face sizes are drawn in the tracking
// picture, over the search's whole range with many near its bottom.
#pragma once

#include <cstdint>
#include <vector>

#include "detector_data.h"
#include "search_walk.h"

namespace detector_tools {

// The webcam faults a shot was given.
enum WebcamFault : uint32_t {
  kFaultSideLight = 1,
  kFaultDark = 2,
  kFaultBright = 4,
  kFaultBlur = 8,
  // Not a fault drawn: asks for no over-exposure (a camera against the light).
  kFaultBacklit = 16,
};

// What a shot's person wears or how the shot is lit and posed beyond the
// webcam faults (CameraShotSettings::worn).
enum WornBits : uint32_t {
  kWornGlasses = 1,    // dark-rimmed spectacles, tinted lenses
  kWornHeadset = 2,    // band over the head, ear cups, microphone boom
  kWornBacklight = 4,  // bright background, face under-exposed and flat
  kWornLookDown = 8,   // face foreshortened below the eyes
};

struct CameraShot {
  Gray picture;     // 176 x 144, bottom row first, as the tracker hands it over
  EyePair eyes{};   // the true eyes in the picture
  double side = 0;  // the face's side in the picture (eye distance / 0.6)
  uint32_t faults = 0;
  uint32_t worn = 0;  // WornBits
};

struct CameraShotSettings {
  double leastEye = 16.5;    // eye distance in the tracking picture
  double mostEye = 70.0;
  double smallShare = 0.5;   // share of faces with an eye distance below smallEye
  double smallEye = 27.0;
  double maxRoll = 15.0;     // degrees
  bool faults = true;
  // WebcamFault bits of light from one side and under-exposure that every
  // shot gets (the conditions that lose the most faces); 0: drawn as usual.
  uint32_t forcedFaults = 0;
  // Draws glasses, a headset, backlight and a face looking down (each at its
  // own odds, at least one) before the faults.
  bool worn = false;
};

// Face-free pictures for the shots' backgrounds.
std::vector<Gray> LoadBackgrounds(const std::vector<std::string>& pictures);

// One shot of the face (its picture `face`, eyes in `source`); `rng` draws
// everything, so a shot follows from the generator's state.
CameraShot MakeCameraShot(Random& rng, const Gray& face, const FaceSource& source,
                          const std::vector<Gray>& backgrounds, const CameraShotSettings& settings);

// The webcam faults on a camera-resolution luma frame about the face
// (centre, side in frame pixels); returns the WebcamFault bits applied.
// `forced` (kFaultSideLight, kFaultDark) applies those faults whatever the
// draw says, kFaultBacklit turns a drawn over-exposure into about right;
// the draws are the same either way.
uint32_t ApplyWebcamFaults(Random& rng, Gray* frame, double cx, double cy, double side, uint32_t forced = 0);

// A face-free camera frame through the same faults and fit (the search's
// false hits on what a webcam shows).
Gray MakeFaceFreeShot(Random& rng, const std::vector<Gray>& backgrounds, bool faults);

// Head-model renders with real face textures, for the poses the
// photographs lack: one renderer and the textures of the London training
// people's neutral pictures (warped through their landmark templates).
class CHeadShots {
public:
  // faces: London faces with templates (`.tem` beside the picture).
  explicit CHeadShots(const std::vector<FaceSource>& faces);
  ~CHeadShots();
  CHeadShots(const CHeadShots&) = delete;
  CHeadShots& operator=(const CHeadShots&) = delete;
  size_t Count() const;
  // A shot of texture `index`: yaw up to +-30, pitch +-20, roll +-15
  // degrees, light from a random side, over a face-free picture, with the
  // webcam faults and the fit; eyes are the rendered eye centres.
  CameraShot Make(Random& rng, size_t index, const std::vector<Gray>& backgrounds,
                  const CameraShotSettings& settings) const;

private:
  struct State;
  State* m_state;
};

// Lays `frame`'s face (oval about (cx, cy), bottom row first, eyes above the
// centre) over the w x h crop of `background` at (bx, by), its edge
// feathered over a few percent of the side.
void LayOverBackground(Random& rng, Gray* frame, const Gray& background, int32_t bx, int32_t by, double cx, double cy,
                       double side);

}  // namespace detector_tools
