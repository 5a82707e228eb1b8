// A small deterministic trainer for one of the detector's bias-free
// networks: plain per-sample gradient descent on the squared error of
// tanh(x / 2) units, over the network's fixed sparse runs only, so every
// padding weight and every spare output slot stays 0.
#pragma once

#include <cstdint>
#include <vector>

#include "facedetect/facedetect.h"

namespace detector_tools {

struct NetTrainSettings {
  int epochs = 12;
  double rate = 0.01;
  double positiveBoost = 6.0;  // extra weight of the faces: each net must keep nearly all of them
  uint64_t seed = 1;
  bool warmStart = false;      // continue from the net's current weights
};

// Inputs are rows of `inputs` floats; targets +0.9 for faces, -0.9 for the
// rest. The weights are trained on inputs scaled to unit spread and stored
// rescaled, so the net takes the library's raw inputs.
void TrainNet(FaceNetData* net, FaceNetKind kind, const std::vector<const float*>& faces,
              const std::vector<const float*>& others, const NetTrainSettings& settings);

}  // namespace detector_tools
