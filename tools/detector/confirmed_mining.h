// The whole detector's own false hits as negatives of the networks: the
// search with the networks being trained and a trained cascade runs at the
// tracker's settings on face-free webcam shots of the training pictures and
// on webcam shots of the training faces, and every face it reports that is
// not the shot's face (on a face-free picture, on part of a face, beside it
// or at the wrong size) gives the windows the networks accepted into it.
// Those windows score highest among what the cascade lets through, so they
// decide the recall at the lowest false positive rates.
#pragma once

#include <cstdint>
#include <vector>

#include "detector_data.h"

namespace detector_tools {

struct ConfirmedSettings {
  uint32_t rounds = 0;  // extra rounds after all others (0: none)
  int freeShots = 0;    // face-free shots a round
  int faceShots = 0;    // shots of every training face a round
  int copies = 1;       // copies of each mined window among the negatives
};

struct ConfirmedWindows {
  std::vector<WindowInputs> windows;
  uint32_t frames = 0, framesWithFalse = 0, falseHits = 0;
};

// One mining pass with `model` (its networks and cascade) over fresh shots
// drawn from `seed`; deterministic for a given seed.
ConfirmedWindows MineConfirmed(const std::vector<FaceSource>& faces, const std::vector<Gray>& backgrounds,
                               const DetectorModel& model, const ConfirmedSettings& settings, uint64_t seed);

}  // namespace detector_tools
