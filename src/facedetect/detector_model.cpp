/*
 * Checks a detector record, each network against its kind's shape and the cascade record by
 * building a classifier from it, and reports whether the built-in record passes.
 */
#include "facedetect/detector_model.h"

#include "facedetect/cascade_classifier.h"
#include "facedetect/tables/trained_detector.h"

bool CheckDetectorModel(const DetectorModel& model) {
  for (uint32_t k = 0; k < kFaceNetCount; ++k)
    if (!CheckFaceNet(model.nets[k], static_cast<FaceNetKind>(k))) return false;
  const auto cascade = cv::CreateCascadeClassifier(model.cascadeModel, model.cascadeModelBytes);
  return cascade != nullptr && cascade->ModelUsable();
}

const DetectorModel* BuiltInDetectorModel() { return &TrainedDetectorModel(); }

bool DetectorAvailable() {
  const DetectorModel* model = BuiltInDetectorModel();
  // Each call checks every network again and builds and frees a new cascade classifier.
  return model != nullptr && CheckDetectorModel(*model);
}
