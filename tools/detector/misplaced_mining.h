// Near misses taken from the search itself: training faces are laid into
// tracker frames, the upright search's windows around each face go through
// the integral test and the networks, and the windows the chain accepts are
// sorted by where they would put the eyes. Those more than `offLimit` eye
// distances off are what pulls a merged hit away from the face (the merge's
// truncating running mean keeps a hit near the first windows it meets), so
// they become negatives of the last networks in extra bootstrapping rounds;
// those within `tightLimit` become extra positives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "detector_data.h"

namespace detector_tools {

struct MisplacedSettings {
  uint32_t rounds = 0;        // extra rounds after the face-free ones (0: none)
  int framesPerFace = 4;      // tracker frames per training face and round
  double offLimit = 0.08;     // eye error (eye distances) beyond which an accepted window is misplaced
  double tightLimit = 0.05;   // eye error within which an accepted window is a positive
  uint32_t firstNet = 4;      // chain position of the first network that trains on them
};

// Reads `--misplaced ROUNDS[,OFF[,TIGHT[,FIRSTNET]]]` out of argv (removing
// it); false on a malformed value.
bool TakeMisplacedOption(int* argc, char** argv, MisplacedSettings* settings);

struct MisplacedWindows {
  std::vector<WindowInputs> misplaced, tight;
  uint32_t frames = 0, found = 0;  // frames, and frames with an accepted window on the face
  uint64_t accepted = 0;           // accepted windows on the faces
};

// One mining pass with `model` (threshold 0.5 for the main network, as the
// tracker searches); deterministic for a given seed.
MisplacedWindows MineMisplaced(const std::vector<FaceSource>& faces, const DetectorModel& model,
                               const MisplacedSettings& settings, uint64_t seed);

}  // namespace detector_tools
