#include "facedetect/detector_model.h"

#include "facedetect/cascade_classifier.h"

bool CheckDetectorModel(const DetectorModel& model) {
  for (uint32_t k = 0; k < kFaceNetCount; ++k)
    if (!CheckFaceNet(model.nets[k], static_cast<FaceNetKind>(k))) return false;
  cv::CCascadeClassifier* cascade = cv::CreateCascadeClassifier(model.cascadeModel, model.cascadeModelBytes);
  if (cascade == nullptr) return false;
  const bool usable = cascade->ModelUsable();
  cv::CascadeRelease(cascade);
  return usable;
}

// No trained networks or cascade are built in yet.
const DetectorModel* BuiltInDetectorModel() { return nullptr; }

bool DetectorAvailable() {
  const DetectorModel* model = BuiltInDetectorModel();
  return model != nullptr && CheckDetectorModel(*model);
}
