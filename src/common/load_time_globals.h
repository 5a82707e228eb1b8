// The objects that exist once per loaded library, built in a fixed order by
// the library's load-time initialiser before any export can run: the
// logger, the (still empty) default visemes map, the feature transform
// tables, the filter bank, the processor-feature word and the Gabor width.
// Each is a function-local static, so a use before the initialiser (another
// load-time object) builds it as well; torn down at unload in the reverse
// order, except the logger, which stays usable until the process ends.
#pragma once

#include <cstdint>

class CLogger;
class CVisemeMap;
class FeatureTransformTables;
class FilterBank;

struct LoadTimeGlobals {
  CLogger* logger = nullptr;
  CVisemeMap* defaultVisemeMap = nullptr;
  const FeatureTransformTables* featureTables = nullptr;
  const FilterBank* filterBank = nullptr;
  uint32_t cpuFeatures = 0;
  double gaborSigma = 0.0;
};

// Builds every global in order (idempotent) and tells where they are.
LoadTimeGlobals BuildLoadTimeGlobals();
