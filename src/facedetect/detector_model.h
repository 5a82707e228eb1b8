// The detector's trained tables as one read-only record: the seven networks
// of the search's chain and the cascade model. The search takes any record
// that passes CheckDetectorModel, so tests and trainers supply their own.
#pragma once

#include <cstdint>

#include "facedetect/detector_networks.h"

struct DetectorModel {
  FaceNet nets[kFaceNetCount];  // in FaceNetKind order
  const uint8_t* cascadeModel = nullptr;
  uint32_t cascadeModelBytes = 0;

  const FaceNet& Net(FaceNetKind kind) const { return nets[static_cast<uint32_t>(kind)]; }
};

// True when every network passes CheckFaceNet for its kind and the cascade
// record parses, its feature indices naming generated features.
bool CheckDetectorModel(const DetectorModel& model);

// The tables built into the library, or null while there are none; without
// them the detector is not offered and DetectFaces finds nothing.
const DetectorModel* BuiltInDetectorModel();
bool DetectorAvailable();
