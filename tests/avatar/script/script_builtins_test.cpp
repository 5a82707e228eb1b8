/*
 * Checks the numeric helpers behind the script runtime. These are the noise object's permutation
 * and gradient tables built from its default seed, its random generator's end values, the 1D and
 * 3D noise that is zero at lattice points, the fractal sum of 1D noise, and the exp and bipolar
 * sigmoid functions. Table entries and following draws are pinned exactly, so any change in how
 * the tables are built or in the order of draws shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "avatar/script/script_builtins.h"

namespace {

TEST(PerlinNoise, TablesFromSeedOne) {
  CPerlinNoise noise;
  const int p[] = {0, 253, 163, 241, 54, 174, 119, 152};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(noise.p[i], p[i]) << i;
  EXPECT_EQ(noise.p[255], 222);
  const float g1[] = {-0.83984375f, -0.1640625f, -0.05859375f, -0.14453125f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(noise.g1[i], g1[i]) << i;
  // The upper half repeats the lower one so index sums need no wrap.
  for (int i = 0; i < 258; ++i) {
    EXPECT_EQ(noise.p[256 + i], noise.p[i]);
    EXPECT_EQ(noise.g3[256 + i][2], noise.g3[i][2]);
  }
  // Gradient 7 is checked for unit length as a sample of the normalised 3D gradients.
  const float g3Length = std::sqrt(noise.g3[7][0] * noise.g3[7][0] + noise.g3[7][1] * noise.g3[7][1] +
                                   noise.g3[7][2] * noise.g3[7][2]);
  EXPECT_NEAR(g3Length, 1.0f, 1e-6f);
  // 1,791 draws built the tables; the generator continues from there.
  EXPECT_NEAR(noise.Random01(), 0.478072f, 1e-6f);
  EXPECT_NEAR(noise.Random01(), 0.328166f, 1e-6f);
  EXPECT_NEAR(noise.Random01(), 0.674581f, 1e-6f);
}

TEST(PerlinNoise, GeneratorEnds) {
  CPerlinNoise noise;
  // The state whose next step draws r: solve state * a + c = r << 16.
  auto stateBefore = [](uint32_t r) {
    // Starting from a itself gives 3 correct low bits, because a*a is 1 mod 8 for any odd a. Each
    // step doubles that to 6, 12, 24 and then 48 bits, so five steps cover all 32.
    uint32_t inverse = 214013u;  // Newton: a * inv = 1 mod 2^32
    for (int i = 0; i < 5; ++i) inverse *= 2u - 214013u * inverse;
    // Unsigned wraparound supplies the mod 2^32, so subtracting c and multiplying by the inverse
    // undoes one step of state * a + c.
    return ((r << 16) - 2531011u) * inverse;
  };
  noise.SetState(stateBefore(0));
  EXPECT_EQ(noise.Random01(), 0.0f);
  noise.SetState(stateBefore(0x7fff));
  // A draw of 0x7fff must give at most 1 and more than 0.9999.
  const float top = noise.Random01();
  EXPECT_LE(top, 1.0f);
  EXPECT_GT(top, 0.9999f);
}

TEST(PerlinNoise, NoiseShape) {
  const CPerlinNoise noise;
  // Integer coordinates give exactly 0, including negatives and 256, one full table length away.
  for (float x : {-3.0f, 0.0f, 1.0f, 17.0f, 255.0f, 256.0f})
    EXPECT_EQ(noise.Noise1(x), 0.0f) << x;
  EXPECT_EQ(noise.Noise3(2.0f, -5.0f, 9.0f), 0.0f);
  EXPECT_NE(noise.Noise1(0.3f), 0.0f);
  EXPECT_NE(noise.Noise3(0.3f, 0.6f, 0.2f), 0.0f);
  // Zero octaves sum nothing, and one octave is plain noise. With both factors 2, the second
  // octave samples at 0.6 with weight 0.5.
  EXPECT_EQ(noise.FractalNoise1(0.3f, 0, 2.0f, 2.0f), 0.0f);
  EXPECT_EQ(noise.FractalNoise1(0.3f, 1, 2.0f, 2.0f), noise.Noise1(0.3f));
  EXPECT_FLOAT_EQ(noise.FractalNoise1(0.3f, 2, 2.0f, 2.0f), noise.Noise1(0.3f) + 0.5f * noise.Noise1(0.6f));
  // Coordinates without a lattice cell give 0 instead of an undefined cast.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // 3e9 and -1e30 lie outside the int range, as NaN and the infinities do.
  for (float bad : {nan, inf, -inf, 3e9f, -1e30f}) {
    EXPECT_EQ(noise.Noise1(bad), 0.0f);
    EXPECT_EQ(noise.Noise3(0.5f, bad, 0.5f), 0.0f);
  }
}

TEST(ScriptFunctions, ExpAndSigmoid) {
  EXPECT_FLOAT_EQ(ScriptExp(1.0f), 2.7182817f);
  EXPECT_EQ(ScriptExp(0.0f), 1.0f);
  EXPECT_EQ(BipolarSigmoid(0.0f), 0.0f);
  // The slope of 2/(1+e^-x)-1 at 0 is 2*1/(1+1)^2 = 0.5.
  EXPECT_EQ(BipolarSigmoidSlope(0.0f), 0.5f);
  EXPECT_NEAR(BipolarSigmoid(2.0f), 2.0f / (1.0f + std::exp(-2.0f)) - 1.0f, 1e-6f);
  EXPECT_NEAR(BipolarSigmoid(-50.0f), -1.0f, 1e-6f);
  // Far out on either side the slope comes out as exactly 0.
  EXPECT_EQ(BipolarSigmoidSlope(-1000.0f), 0.0f);
  EXPECT_EQ(BipolarSigmoidSlope(1000.0f), 0.0f);
}

}  // namespace
