// The search's entry points per processor build: the choice of build from
// the processor features, the dispatching DetectFaces and one entry point
// per build. The search itself is in face_search.cpp.
#include "facedetect/face_search.h"
#include "platform/platform.h"

// Checks run from the widest feature down, so a word with the SSE and MMX bits but not SSE2 gives
// Sse, and a word with none of the three gives Fpu.
DetectorBuild SelectDetectorBuild(uint32_t cpuFeatures) {
  if (cpuFeatures & CpuFeatureFlags::Sse2) return DetectorBuild::Sse2;
  if (cpuFeatures & CpuFeatureFlags::Sse) return DetectorBuild::Sse;
  if (cpuFeatures & CpuFeatureFlags::Mmx) return DetectorBuild::Mmx;
  return DetectorBuild::Fpu;
}

// The feature word is read again on every call, so no build choice is kept between calls.
DetectorBuild CurrentDetectorBuild() { return SelectDetectorBuild(DispatchFeatureWord()); }

// Packs the loose arguments into a request in FaceSearchRequest's field order and runs with
// default options: no stats, no pooled hits, and a capacity derived from maxOut.
uint32_t DetectFaces(const DetectorModel& model, FaceCandidate* out, uint32_t maxOut, const uint8_t* gray,
                     uint32_t width, uint32_t height, uint32_t stride, uint32_t roiX, uint32_t roiY, uint32_t roiW,
                     uint32_t roiH, double threshold, uint32_t minSize, uint32_t maxSize, int32_t firstAngle,
                     int32_t lastAngle) {
  const FaceSearchRequest request = {gray, width, height, stride, roiX, roiY, roiW, roiH,
                                     threshold, minSize, maxSize, firstAngle, lastAngle};
  return SearchFaces(model, CurrentDetectorBuild(), request, out, maxOut);
}

uint32_t DetectFaces(FaceCandidate* out, uint32_t maxOut, const uint8_t* gray, uint32_t width, uint32_t height,
                     uint32_t stride, uint32_t roiX, uint32_t roiY, uint32_t roiW, uint32_t roiH, double threshold,
                     uint32_t minSize, uint32_t maxSize, int32_t firstAngle, int32_t lastAngle) {
  // Without built-in tables the call finds nothing and returns 0 before any other argument is
  // looked at.
  const DetectorModel* model = BuiltInDetectorModel();
  if (model == nullptr) return 0;
  return DetectFaces(*model, out, maxOut, gray, width, height, stride, roiX, roiY, roiW, roiH, threshold, minSize,
                     maxSize, firstAngle, lastAngle);
}

// The per-build entry points differ only in the build they name.
#define VOX_FACE_SEARCH_ENTRY(build)                                                                        \
  uint32_t DetectFaces##build(const DetectorModel& model, FaceCandidate* out, uint32_t maxOut,             \
                              const FaceSearchRequest& request) {                                          \
    return SearchFaces(model, DetectorBuild::build, request, out, maxOut);                                 \
  }
// Each expansion defines one DetectFaces<build>, which skips the processor check and runs the
// named build whatever the features.
VOX_FACE_SEARCH_ENTRY(Fpu)
VOX_FACE_SEARCH_ENTRY(Mmx)
VOX_FACE_SEARCH_ENTRY(Sse)
VOX_FACE_SEARCH_ENTRY(Sse2)
#undef VOX_FACE_SEARCH_ENTRY
