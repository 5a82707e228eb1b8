#include "common/load_time_globals.h"

#include "facetrack/gabor_kernels.h"
#include "platform/cpu_dispatch.h"
#include "platform/logger.h"
#include "speech/feature_transform.h"
#include "speech/speech_front_end.h"
#include "speech/viseme_map.h"

LoadTimeGlobals BuildLoadTimeGlobals() {
  LoadTimeGlobals g;
  // The logger first: anything after it may log.
  g.logger = &CLogger::Instance();
  g.defaultVisemeMap = &GetDefaultVisemeMap();
  g.featureTables = &GetFeatureTransformTables();
  g.filterBank = &GetFilterBank();
  // The processor-feature point, probed here once for every dispatcher.
  g.cpuFeatures = static_cast<uint32_t>(ProcessorFeatures());
  g.gaborSigma = GaborSigma;
  return g;
}
