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
  int freeShots = 0;
};
// Reads `--camera-shots N` and `--free-shots N`; false on anything else.
bool ParseCascadeRecipe(const std::vector<std::string>& args, CascadeRecipe* recipe);

// Writes WORK/cascade.bin (a cascade record of the stages done so far)
// after every stage and resumes from it.
int TrainCascade(const std::string& data, const std::vector<FaceSource>& faces,
                 const std::vector<std::string>& pictures, const std::string& work,
                 const CascadeRecipe& recipe = CascadeRecipe{});

}  // namespace detector_tools
