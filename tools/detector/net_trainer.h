// A small deterministic trainer for one of the detector's bias-free
// networks: plain per-sample gradient descent on the squared error of
// tanh(x / 2) units, over the network's fixed sparse runs only, so every
// padding weight and every spare output slot stays 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "facedetect/face_search.h"

namespace detector_tools {

struct NetTrainSettings {
  int epochs = 12;
  double rate = 0.01;
  double positiveBoost = 6.0;  // extra weight of the faces: each net must keep nearly all of them
  uint64_t seed = 1;
  bool warmStart = false;      // continue from the net's current weights
};

// Where the networks' training faces and near misses sit (the nets step's
// options; the defaults are the recipe of the tables built in). Shifts are
// in sides of the window (0.05 is 1 pixel of 20), per axis for the faces,
// as a radius for the near misses.
struct NetsRecipe {
  double positiveShift = 0.05;   // faces shifted by up to this either way in x and y
  double positiveGrow = 0.1;     // faces up to this much larger than the window
  double positiveShrink = 0.16;  // and up to this much smaller
  double nearShiftMin = 0.125;   // near misses shifted by this to nearShiftMax
  double nearShiftMax = 0.25;
  double nearScale = 1.25;       // or scaled by this factor up to e^nearSpan times it, either way
  double nearSpan = 0.25;
  int nearCopies = 12;           // near misses per training face
  uint64_t seed = 0;             // 0: the built-in tables' seeds; else moves the faces' and training order's
  // Webcam shots (camera_shots.h): per training face, shots whose windows,
  // cut as the search cuts them, give faces (windows on the face as above),
  // near misses and windows on parts of the face; and face-free shots
  // mined for false hits as the face-free pictures are. 0: none.
  int cameraShots = 0;
  int freeShots = 0;
  // Head-model renders per London training person (yaw, pitch and roll
  // the photographs lack), cut as the shots are. 0: none.
  int headShots = 0;
  double faceWeight = 6.0;  // the faces' extra weight in every network's training
  // Extra webcam shots per training face in the conditions that lose the
  // most faces: light from one side, under-exposure or both, three in four
  // with an eye distance of 16.5-23 pixels. 0: none.
  int hardShots = 0;
  // Extra webcam shots per training face of a person wearing glasses or a
  // headset, against the light or looking slightly down (camera_shots.h,
  // WornBits), half of them with an eye distance of 16.5-27 pixels. 0: none.
  int wornShots = 0;
  // Extra plain webcam shots per training face of a real glasses wearer:
  // the faces listed as 'glasses NAME' in glassesList (congress_glasses.txt),
  // three in four with an eye distance of 16.5-25 pixels, where glasses
  // wearers are lost most. 0 or no list: none.
  int glassesShots = 0;
  std::string glassesList;
  // Share of the near misses and of the windows on parts of the face cut
  // from the faces of glassesList's wearers (plain and webcam shots) that
  // stay negatives; the rest are dropped, drawn per window. Those windows
  // put rims where a face's eyes would be. 1: all kept.
  double glassesNearShare = 1.0;
  // Rounds after all others that mine the whole detector's false hits
  // (confirmed_mining.h) with WORK/cascade.bin: face-free shots and shots
  // per training face a round, copies of each mined window. 0: none.
  uint32_t confirmedRounds = 0;
  int confirmedFreeShots = 20000;
  int confirmedFaceShots = 4;
  int confirmedCopies = 3;
};
// Reads `--name value` pairs (pos-shift, pos-grow, pos-shrink, near-shift
// LO HI, near-scale, near-span, near-copies, seed, camera-shots,
// free-shots, head-shots, face-weight, hard-shots, worn-shots,
// glasses-shots, glasses-list FILE, glasses-near-share, confirmed-rounds,
// confirmed-free, confirmed-faces, confirmed-copies) from args; false with
// a message on stderr on anything else.
bool ParseNetsRecipe(const std::vector<std::string>& args, NetsRecipe* recipe);

// Inputs are rows of `inputs` floats; targets +0.9 for faces, -0.9 for the
// rest. The weights are trained on inputs scaled to unit spread and stored
// rescaled, so the net takes the library's raw inputs.
void TrainNet(FaceNetData* net, FaceNetKind kind, const std::vector<const float*>& faces,
              const std::vector<const float*>& others, const NetTrainSettings& settings);

}  // namespace detector_tools
