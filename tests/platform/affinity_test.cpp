/*
 * Checks the thread-affinity helpers. The calling thread is pinned to the last CPU of its mask,
 * read back, then restored exactly. An empty mask or a CPU number far beyond any present is
 * refused.
 */
#include "platform/affinity.h"

#include <gtest/gtest.h>


TEST(Affinity, PinsTheCallingThreadAndRestores) {
  CpuMask before;
  ASSERT_TRUE(GetThreadAffinity(before));
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(SetThreadAffinity(CpuMask{before.back()}));
  CpuMask pinned;
  ASSERT_TRUE(GetThreadAffinity(pinned));
  EXPECT_EQ(pinned, CpuMask{before.back()});
  ASSERT_TRUE(SetThreadAffinity(before));
  CpuMask after;
  ASSERT_TRUE(GetThreadAffinity(after));
  EXPECT_EQ(after, before);
  EXPECT_FALSE(SetThreadAffinity(CpuMask{}));
  EXPECT_FALSE(SetThreadAffinity(CpuMask{1u << 20}));
  EXPECT_GE(SystemProcessors().size(), before.size());
  YieldProcessor();
}

TEST(Affinity, CpuidExistsOnThisProcessor) { EXPECT_EQ(CpuidIdFlagToggles(), 1); }
