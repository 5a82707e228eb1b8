/*
 * Checks the Gabor kernel bank: the sigma and the kernel side per scale, and the layout of one
 * scale with four orientations as 21x21 int8 kernels, real ones first. Also checks truncating,
 * clamping quantisation, the zero-mean correction applied to one sign, zeroed new jets and integer
 * powers.
 */
#include "facetrack/gabor_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "facetrack/jet_extraction.h"

namespace {

TEST(GaborKernelsTest, SigmaAndKernelSizes) {
  EXPECT_NEAR(GaborSigma, 4.0023223167666595, 1e-12);
  EXPECT_EQ(GaborKernelSize(GaborSigma, 0), 21);
  // The kernel side grows with the scale index: 21 at scale 0 and 45 at scale 1.
  EXPECT_EQ(GaborKernelSize(GaborSigma, 1), 45);
}

TEST(GaborKernelsTest, BankHasEightKernelsOfTwentyOneSquare) {
  CGaborKernelBank bank;
  // Four orientations spread over half a turn: pi / 4 apart.
  EXPECT_DOUBLE_EQ(bank.orientationStep, 0.7853981633974483);
  EXPECT_EQ(bank.scaleCount, 1);
  EXPECT_EQ(bank.orientationCount, 4);
  EXPECT_EQ(bank.kernelSize[0], 21);
  for (const auto& kernel : bank.kernels) EXPECT_NE(kernel, nullptr);
  // Real kernels first, then the imaginary ones.
  EXPECT_EQ(bank.GetKernel(0, 3, true), bank.kernels[7].get());
  EXPECT_EQ(bank.GetKernel(0, 0, false), bank.kernels[0].get());
  // An orientation or scale outside the bank gives nullptr rather than a kernel.
  EXPECT_EQ(bank.GetKernel(0, 4, false), nullptr);
  EXPECT_EQ(bank.GetKernel(1, 0, false), nullptr);
  // The real kernel of orientation 0 peaks at its centre with the full
  // scale; the imaginary one is odd along x.
  const int8_t* real0 = bank.GetKernel(0, 0, false);
  const int8_t* imag0 = bank.GetKernel(0, 0, true);
  // Index 10 * 21 + 10 is the centre of a 21x21 row-major kernel.
  EXPECT_EQ(real0[10 * 21 + 10], 127);
  EXPECT_EQ(imag0[10 * 21 + 10], 0);
  // Columns 12 and 8 lie 2 either side of the centre, so odd symmetry makes them opposite.
  EXPECT_EQ(imag0[10 * 21 + 12], -imag0[10 * 21 + 8]);
}

TEST(GaborKernelsTest, QuantisationTruncatesAndClamps) {
  EXPECT_EQ(QuantizeKernelValue(1.0), 127);
  EXPECT_EQ(QuantizeKernelValue(-1.0), -127);
  // 0.999 * 127 = 126.87, truncated to 126. Values past ±1 clamp to the int8 limits, 127 and -128.
  EXPECT_EQ(QuantizeKernelValue(0.999), 126);
  EXPECT_EQ(QuantizeKernelValue(-0.999), -126);
  EXPECT_EQ(QuantizeKernelValue(1.5), 127);
  EXPECT_EQ(QuantizeKernelValue(-1.5), -128);
  EXPECT_EQ(QuantizeKernelValue(0.0), 0);
}

TEST(GaborKernelsTest, RealKernelsSumToZeroBeforeQuantisation) {
  for (int32_t o = 0; o < 4; ++o) {
    std::vector<double> values(21 * 21);
    MakeGaborKernel(values.data(), 21, 21, GaborSigma, 0, o, 0);
    // After the correction, the real kernel's samples must add up to zero within rounding.
    ZeroMeanKernel(values.data(), 21 * 21);
    double sum = 0.0;
    for (double v : values) sum += v;
    EXPECT_NEAR(sum, 0.0, 1e-9) << o;
  }
}

TEST(GaborKernelsTest, ZeroMeanCorrectionTakesTheSumOffOneSign) {
  // Sum 0.5 > 0 with two negative values: each loses 0.25; values within
  // 1e-6 of zero stay.
  double values[5] = {1.0, 0.5, -0.5, -0.5, 5e-7};
  ZeroMeanKernel(values, 5);
  EXPECT_DOUBLE_EQ(values[0], 1.0);
  EXPECT_DOUBLE_EQ(values[1], 0.5);
  EXPECT_NEAR(values[2], -0.75, 1e-6);
  EXPECT_NEAR(values[3], -0.75, 1e-6);
  EXPECT_DOUBLE_EQ(values[4], 5e-7);
  double negative[3] = {-1.0, 0.25, 0.25};
  // The sum here is -0.5, so the correction goes to the two positive values, each gaining 0.25.
  ZeroMeanKernel(negative, 3);
  EXPECT_DOUBLE_EQ(negative[1], 0.5);
  EXPECT_DOUBLE_EQ(negative[2], 0.5);
}

TEST(GaborKernelsTest, NewJetIsZero) {
  CGaborJet jet;
  for (int32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(jet.re[i], 0);
    EXPECT_EQ(jet.im[i], 0);
  }
  EXPECT_EQ(jet.realLevelMask, 0u);
  EXPECT_EQ(jet.imagLevelMask, 0u);
}

TEST(GaborKernelsTest, IntPowSquaresAndInverts) {
  EXPECT_EQ(IntPow(2.0, 0), 1.0);
  EXPECT_EQ(IntPow(2.0, 3), 8.0);
  // A negative exponent yields the reciprocal power: 2^-2 = 0.25.
  EXPECT_EQ(IntPow(2.0, -2), 0.25);
  EXPECT_EQ(IntPow(3.0, 5), 243.0);
}

}  // namespace
