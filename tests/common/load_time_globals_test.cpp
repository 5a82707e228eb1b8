#include "common/load_time_globals.h"

#include <gtest/gtest.h>

#include "facetrack/gabor_kernels.h"
#include "platform/cpu_probe.h"
#include "platform/logger.h"
#include "speech/feature_transform.h"
#include "speech/speech_front_end.h"
#include "speech/viseme_map.h"

TEST(LoadTimeGlobals, EachIsBuiltOnceAndIsTheOneTheEngineReads) {
  const LoadTimeGlobals first = BuildLoadTimeGlobals();
  const LoadTimeGlobals second = BuildLoadTimeGlobals();
  EXPECT_EQ(first.logger, &CLogger::Instance());
  EXPECT_EQ(first.defaultVisemeMap, &GetDefaultVisemeMap());
  EXPECT_EQ(first.featureTables, &GetFeatureTransformTables());
  EXPECT_EQ(first.filterBank, &GetFilterBank());
  EXPECT_EQ(first.cpuFeatures, CpuFeatures());
  EXPECT_EQ(first.gaborSigma, GaborSigma);
  EXPECT_GT(first.gaborSigma, 0.0);
  EXPECT_EQ(second.logger, first.logger);
  EXPECT_EQ(second.defaultVisemeMap, first.defaultVisemeMap);
  EXPECT_EQ(second.featureTables, first.featureTables);
  EXPECT_EQ(second.filterBank, first.filterBank);
}
