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

// Writes WORK/cascade.bin (a cascade record of the stages done so far)
// after every stage and resumes from it.
int TrainCascade(const std::string& data, const std::vector<FaceSource>& faces,
                 const std::vector<std::string>& pictures, const std::string& work);

}  // namespace detector_tools
