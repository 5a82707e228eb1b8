// The detector's trained tables as one read-only record: the seven networks
// of the search's chain and the cascade model. The search takes any record
// that passes CheckDetectorModel, so tests and trainers supply their own.
#pragma once

#include <cstdint>

#include "facedetect/detect_faces.h"  // BuiltInDetectorModel, DetectorAvailable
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
