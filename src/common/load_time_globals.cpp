/*
 * Touches each once-per-library object in a fixed order, with the logger first, and returns their
 * addresses together with the processor-feature word and the Gabor width.
 */
#include "common/load_time_globals.h"

#include "facetrack/facetrack.h"
#include "platform/platform.h"
#include "speech/speech.h"

LoadTimeGlobals BuildLoadTimeGlobals() {
  LoadTimeGlobals g;
  // The logger first: anything after it may log.
  g.logger = &CLogger::Instance();
  g.defaultVisemeMap = &GetDefaultVisemeMap();
  g.featureTables = &GetFeatureTransformTables();
  g.filterBank = &GetFilterBank();
  g.cpuFeatures = CpuFeatures();
  g.gaborSigma = GaborSigma;
  return g;
}
