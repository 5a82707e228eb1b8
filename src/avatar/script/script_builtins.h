// Numeric helpers of the behaviour scripts: exponential, bipolar sigmoid,
// and a seeded random generator with gradient noise tables.
#pragma once

#include <cstdint>

float ScriptExp(float x);
float BipolarSigmoid(float x);
float BipolarSigmoidSlope(float x);

class CPerlinNoise {
public:
  static constexpr int kLattice = 256;
  static constexpr int kTableSize = kLattice + kLattice + 2;
  static constexpr uint32_t kFirstSeed = 1;

  // Builds the tables from seed 1; the generator continues from there.
  CPerlinNoise();

  // Advances the generator; the drawn 15-bit number.
  uint32_t Draw();
  // The next draw scaled to [0, 1].
  float Random01();
  float Noise1(float x) const;
  float Noise3(float x, float y, float z) const;
  float FractalNoise1(float x, int32_t octaves, float alpha, float beta) const;

  uint32_t State() const { return state; }
  void SetState(uint32_t value) { state = value; }

  uint32_t state = kFirstSeed;
  int32_t p[kTableSize];
  float g3[kTableSize][3];
  float g2[kTableSize][2];
  float g1[kTableSize];
};
