// Discrete AdaBoost for the detector's cascade: single-feature stumps over
// the 2610 generated features, the built-in layout's 39 stage sizes, stage
// thresholds sharing one budget of lost faces, positives from the search's
// own hits on training faces, negatives mined afresh for every stage from
// the squares around its false hits on face-free pictures that the stages
// so far pass. Feature values come from the library's own pair picture,
// feature and brightness-spread code, so training sees the runtime's numbers.
#pragma once

#include <string>
#include <vector>

#include "detector_data.h"

namespace detector_tools {

// Webcam shots (camera_shots.h) in the cascade's material: per training
// face, shots in place of the plain frames its positives come from (0:
// the plain frames), and face-free shots searched for false hits beside
// the face-free pictures' frames; the face shots' hits beside the face
// (on parts of it, or on the face at the wrong size) join the mined pool.
struct CascadeRecipe {
  int cameraShots = 0;
  // Shots per training face of a person wearing glasses or a headset,
  // against the light or looking slightly down (CameraShotSettings::worn),
  // after the plain shots.
  int wornShots = 0;
  int freeShots = 0;
  // Plain frames per training face (a face warped into a tracker frame, on
  // its portrait or laid over a face-free crop) besides the shots; -1: 10
  // when there are no shots, else none.
  int plainCopies = -1;
  // Networks whose hits on the webcam shots count as well (those the
  // cascade is combined with, when it is mined with others): their hits on
  // the face give positives, all others join the pool. Empty: none.
  std::string alsoNets;
  // Negatives each stage trains on (a fifth of them random squares), and
  // face-free frames cut from the pictures for the mined pool.
  int negatives = 3000;
  int poolFrames = 150000;
  // Share of the training faces all stages together keep.
  double keptFaces = 0.985;
  // The face-free pictures also turned by one, two and three quarter turns
  // (with the frames' random mirroring, every way round): more textures
  // for the false hits to come from, still without a face.
  bool turnedPictures = false;
};
// Reads `--camera-shots N`, `--free-shots N`, `--plain-copies N`,
// `--also-nets NETS.vxdt`, `--negatives N`, `--pool-frames N`,
// `--kept-faces F` and `--turned-pictures 1`; false on anything else.
bool ParseCascadeRecipe(const std::vector<std::string>& args, CascadeRecipe* recipe);

// Writes WORK/cascade.bin (a cascade record of the stages done so far)
// after every stage and resumes from it.
int TrainCascade(const std::string& data, const std::vector<FaceSource>& faces,
                 const std::vector<std::string>& pictures, const std::string& work,
                 const CascadeRecipe& recipe = CascadeRecipe{});

}  // namespace detector_tools
