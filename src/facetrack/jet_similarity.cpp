/*
 * Prepares image jets and bunches of model jets into flat aligned integer records and scores them.
 * Allocation zeroes every block. Preparing copies real then imaginary parts into one 32-value
 * array and adds truncated magnitudes and inverse norms. BunchSimilarity reads these from both
 * sides to pick the best bunch entry. The 16-bit doubled copies are filled but not read here.
 */
#include "facetrack/jet_similarity.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "imaging/imaging.h"

namespace {

template <typename T>
void Free64(T** block) {
  void* p = *block;
  AlignedFree64(&p);
  *block = nullptr;
}

// On success the block is zeroed; on failure *block is null.
template <typename T>
bool Alloc64(T** block, uint32_t bytes) {
  *block = static_cast<T*>(AlignedAlloc64(bytes));
  if (*block == nullptr) return false;
  std::memset(*block, 0, bytes);
  return true;
}

int32_t Magnitude(int32_t r, int32_t i) {
  // The squares are taken in 64 bits, since r x r alone can exceed int32. The root is truncated,
  // so (3, 4) gives 5 and (1, 1) gives 1.
  const int64_t energy = static_cast<int64_t>(r) * r + static_cast<int64_t>(i) * i;
  return static_cast<int32_t>(std::sqrt(static_cast<double>(energy)));
}

// An all-zero jet gets 1 here rather than infinity.
float InverseNorm(double energy) { return energy == 0.0 ? 1.0f : static_cast<float>(1.0 / std::sqrt(energy)); }

}  // namespace

uint32_t JetLevelsNum(uint32_t levelMask) {
  // Only gapless masks starting from level 0 count, so 6 gives 0.
  switch (levelMask) {
    case 15: return 4;
    case 7: return 3;
    case 3: return 2;
    case 1: return 1;
    default: return 0;
  }
}

uint32_t AllocPreparedJet(PreparedJet* jet, uint32_t levels) {
  if (jet == nullptr) return 0;
  *jet = PreparedJet{};
  if (levels == 0) return 0;
  // The blocks hold 32 int32 coefficients (16 real, 16 imaginary), 16 int32 magnitudes, 32 doubled
  // int16 values and reserved bytes, giving 128 + 64 + 64 + 64 = 320 bytes.
  if (!Alloc64(&jet->coefficients, 128) || !Alloc64(&jet->magnitudes, 64) || !Alloc64(&jet->doubledCoefficients, 64) ||
      !Alloc64(&jet->reserved, 64)) {
    FreePreparedJet(jet);
    return 0;
  }
  jet->levelCount = levels;
  return 320;
}

void FreePreparedJet(PreparedJet* jet) {
  if (jet == nullptr) return;
  Free64(&jet->coefficients);
  Free64(&jet->magnitudes);
  Free64(&jet->doubledCoefficients);
  Free64(&jet->reserved);
  *jet = PreparedJet{};
}

uint32_t PrepareImageJet(PreparedJet* prepared, const CGaborJet* jet) {
  if (prepared == nullptr || jet == nullptr) return 0;
  // The count comes from the real mask alone and is stored even when the check below fails.
  const uint32_t levels = JetLevelsNum(jet->realLevelMask);
  prepared->levelCount = levels;
  if (levels == 0 || prepared->coefficients == nullptr || prepared->magnitudes == nullptr ||
      prepared->doubledCoefficients == nullptr || prepared->reserved == nullptr) {
    return 0;
  }
  std::memset(prepared->coefficients, 0, 128);
  std::memset(prepared->magnitudes, 0, 64);
  std::memset(prepared->doubledCoefficients, 0, 64);
  std::memset(prepared->reserved, 0, 32);
  // Only 4 x levels pairs are copied and summed into the energy; the rest stay zero.
  const uint32_t n = 4 * levels;
  double energy = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t r = jet->re[i];
    const int32_t m = jet->im[i];
    prepared->coefficients[i] = r;
    prepared->coefficients[kJetCoefficients + i] = m;
    prepared->magnitudes[i] = Magnitude(r, m);
    energy += static_cast<double>(static_cast<int64_t>(r) * r + static_cast<int64_t>(m) * m);
  }
  prepared->normInv = InverseNorm(energy);
  for (uint32_t i = 0; i < n; ++i) {
    // Doubling in u32 avoids signed overflow. The int16 cast keeps only values in -16384 .. 16383
    // unchanged.
    prepared->doubledCoefficients[i] = static_cast<int16_t>(static_cast<uint32_t>(jet->re[i]) * 2u);
    prepared->doubledCoefficients[kJetCoefficients + i] = static_cast<int16_t>(static_cast<uint32_t>(jet->im[i]) * 2u);
  }
  return 1;
}

uint32_t AllocBunchJetSet(BunchJetSet* set, uint32_t n) {
  if (set == nullptr) return 0;
  *set = BunchJetSet{};
  if (n == 0 || n > kMaxBunchEntries) return 0;
  // n x 256 covers the coefficient, magnitude and doubled-coefficient blocks. Four norms (16
  // bytes) and 16 doubled magnitudes (32 bytes) per entry are counted at their RoundUp64 sizes.
  const uint32_t normBytes = RoundUp64(n * 16);
  const uint32_t doubledMagnitudeBytes = RoundUp64(n * 32);
  if (!Alloc64(&set->coefficients, n * 128) || !Alloc64(&set->magnitudes, n * 64) ||
      !Alloc64(&set->normInv, normBytes) || !Alloc64(&set->doubledCoefficients, n * 64) ||
      !Alloc64(&set->doubledMagnitudes, doubledMagnitudeBytes)) {
    FreeBunchJetSet(set);
    return 0;
  }
  set->count = n;
  return n * 256 + normBytes + doubledMagnitudeBytes;
}

void FreeBunchJetSet(BunchJetSet* set) {
  if (set == nullptr) return;
  Free64(&set->coefficients);
  Free64(&set->magnitudes);
  Free64(&set->normInv);
  Free64(&set->doubledCoefficients);
  Free64(&set->doubledMagnitudes);
  *set = BunchJetSet{};
}

uint32_t PrepareBunchJets(BunchJetSet* set, const CGaborJet* jets, uint32_t n) {
  if (set == nullptr || jets == nullptr || n == 0 || n > set->count || set->coefficients == nullptr ||
      set->magnitudes == nullptr || set->normInv == nullptr) {
    return 0;
  }
  for (uint32_t e = 0; e < n; ++e) {
    const CGaborJet& jet = jets[e];
    int32_t* coefficients = set->coefficients + static_cast<size_t>(e) * 32;
    int32_t* magnitudes = set->magnitudes + static_cast<size_t>(e) * 16;
    float* normInv = set->normInv + static_cast<size_t>(e) * 4;
    double energy = 0.0;
    // The energy grows level by level, so each norm covers levels 0 through the current one.
    // BunchSimilarity's index 4 - L then reads index 3 for L = 1 and index 0 for L = 4.
    for (int32_t i = 0; i < kJetCoefficients; ++i) {
      const int32_t r = jet.re[i];
      const int32_t m = jet.im[i];
      coefficients[i] = r;
      coefficients[kJetCoefficients + i] = m;
      magnitudes[i] = Magnitude(r, m);
      energy += static_cast<double>(static_cast<int64_t>(r) * r + static_cast<int64_t>(m) * m);
      // After each level: index 3 covers level 0 alone, index 0 all four.
      if (i % 4 == 3) normInv[3 - i / 4] = InverseNorm(energy);
    }
  }
  // Missing doubled blocks are skipped rather than treated as a failure.
  if (set->doubledCoefficients != nullptr) {
    for (uint32_t i = 0; i < n * 32; ++i) {
      set->doubledCoefficients[i] = static_cast<int16_t>(static_cast<uint32_t>(set->coefficients[i]) * 2u);
    }
  }
  if (set->doubledMagnitudes != nullptr) {
    for (uint32_t i = 0; i < n * 16; ++i) {
      set->doubledMagnitudes[i] = static_cast<int16_t>(static_cast<uint32_t>(set->magnitudes[i]) * 2u);
    }
  }
  return 1;
}

int32_t BunchSimilarity(const int32_t* bunchCoefficients, const int32_t* bunchMagnitudes, const float* bunchNormInv,
                        const int32_t* imageCoefficients, const int32_t* imageMagnitudes, float imageNormInv,
                        float* bestScore, uint32_t entries, uint32_t levels) {
  if (entries == 0 || bunchCoefficients == nullptr || bunchMagnitudes == nullptr || bunchNormInv == nullptr ||
      imageCoefficients == nullptr || imageMagnitudes == nullptr) {
    return -1;
  }
  // Any other level count compares level 0 only.
  const uint32_t L = (levels == 4 || levels == 3 || levels == 2) ? levels : 1;
  const uint32_t n = 4 * L;
  int32_t best = -1;
  float bestValue = 0.0f;
  // Entries are visited from the last one, and an entry replaces the best only on a strictly
  // higher score, so ties go to the higher index. The first entry visited is always taken, even at
  // score 0.
  for (uint32_t step = 0; step < entries; ++step) {
    const uint32_t e = entries - 1 - step;
    const int32_t* coefficients = bunchCoefficients + static_cast<size_t>(e) * 32;
    const int32_t* magnitudes = bunchMagnitudes + static_cast<size_t>(e) * 16;
    // d sums the squared magnitude differences, and p is the real part of the inner product.
    int64_t d = 0;
    int64_t p = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const int64_t diff = static_cast<int64_t>(magnitudes[i]) - imageMagnitudes[i];
      d += diff * diff;
      p += static_cast<int64_t>(coefficients[i]) * imageCoefficients[i] +
           static_cast<int64_t>(coefficients[kJetCoefficients + i]) * imageCoefficients[kJetCoefficients + i];
    }
    // f is the product of the two inverse norms, so p x f is a normalised product and 1 - d x f
    // discounts magnitude mismatch, with the score 0 once that factor reaches 0. An entry equal to
    // the image jet gives d = 0, p = E, f = 1 / E and score 1.
    const float f = imageNormInv * bunchNormInv[static_cast<size_t>(e) * 4 + 4 - L];
    const double m = 1.0 - static_cast<double>(d) * f;
    const float score = m > 0.0 ? static_cast<float>(m * static_cast<double>(p) * f) : 0.0f;
    if (best < 0 || score > bestValue) {
      best = static_cast<int32_t>(e);
      bestValue = score;
    }
  }
  if (bestScore != nullptr) *bestScore = bestValue;
  return best;
}
