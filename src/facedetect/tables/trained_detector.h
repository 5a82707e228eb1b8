// The detector's trained tables (generated: trained_detector.cpp, made by
// tools/detector; see the command in its header comment).
#pragma once

#include "facedetect/detector_model.h"

const DetectorModel& TrainedDetectorModel();
