// Comparing an image jet with a node's bunch of model jets. Both sides are
// prepared once into flat integer records with magnitudes and inverse norms,
// so that scoring a position against every bunch entry needs only integer
// products and a few floating-point operations.
//
// Coefficient order everywhere: 16 real parts, then 16 imaginary parts,
// index level x 4 + orientation; a jet of L levels uses the first 4 L of each.
#pragma once

#include <cstdint>

#include "facetrack/gabor_kernels.h"

// One image jet, four 64-byte aligned blocks of 128, 64, 64 and 64 bytes.
struct PreparedJet {
  int32_t* coefficients = nullptr;
  int32_t* magnitudes = nullptr;
  int16_t* doubledCoefficients = nullptr;
  uint8_t* reserved = nullptr;
  float normInv = 0.0f;
  uint32_t levelCount = 0;
};

// The prepared bunch of one graph node, n entries. normInv[4 e + 4 - L] is
// the inverse norm of entry e over its first L levels.
struct BunchJetSet {
  int32_t* coefficients = nullptr;
  int32_t* magnitudes = nullptr;
  float* normInv = nullptr;
  int16_t* doubledCoefficients = nullptr;
  int16_t* doubledMagnitudes = nullptr;
  uint32_t count = 0;
};

// Largest bunch a set is made for; keeps every block size within 32 bits.
constexpr uint32_t kMaxBunchEntries = 1u << 20;

// 320 (bytes allocated) with the blocks zeroed and levelCount = levels; 0
// with the record cleared for 0 levels or when memory is short.
uint32_t AllocPreparedJet(PreparedJet* jet, uint32_t levels);
void FreePreparedJet(PreparedJet* jet);
// 1, or 0 for a missing record or jet, a real level mask other than 15, 7, 3
// or 1, or missing blocks (the record then keeps what it held).
uint32_t PrepareImageJet(PreparedJet* prepared, const CGaborJet* jet);

// Bytes allocated, or 0 (record cleared) for n = 0, n above the bound or
// short memory.
uint32_t AllocBunchJetSet(BunchJetSet* set, uint32_t n);
void FreeBunchJetSet(BunchJetSet* set);
// Prepares entries 0 .. n - 1 from jets 0 .. n - 1 (all four levels,
// whatever the masks). 0 for missing pointers or blocks, n = 0 or n beyond
// the set's count; 1 otherwise.
uint32_t PrepareBunchJets(BunchJetSet* set, const CGaborJet* jets, uint32_t n);

// Index of the bunch entry most similar to the image jet over levels (4, 3,
// 2; anything else counts as 1) and its score in *bestScore (when not null);
// ties go to the higher index. -1, score untouched, for no entries or a
// missing array.
int32_t BunchSimilarity(const int32_t* bunchCoefficients, const int32_t* bunchMagnitudes, const float* bunchNormInv,
                        const int32_t* imageCoefficients, const int32_t* imageMagnitudes, float imageNormInv,
                        float* bestScore, uint32_t entries, uint32_t levels);

// Levels present in a mask of the consecutive form 15, 7, 3 or 1; 0 else.
uint32_t JetLevelsNum(uint32_t levelMask);
