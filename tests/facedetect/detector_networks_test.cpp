/*
 * Tests the detector's small networks: the activation table and the two functions that read it to
 * give tanh of half the input, and network evaluation in a double-precision form and a four-lane
 * SSE form. They also cover the seven network layouts with their validation, and the scratch block
 * that InitNetBuffers splits into five input/hidden groups. A typical test builds a network with
 * MakeFaceNetLayout or ScaledRandomNet, fills a group's input and calls EvaluateFaceNet with the
 * four-lane flag off or on. Each test that calls InitNetBuffers releases the block with
 * FreeNetBuffers at its end.
 */
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "support/detector_fixtures.h"
#include "facedetect/face_search.h"

namespace {

using detector_fixtures::ScaledRandomNet;

TEST(ActivationTable, HeaderAndTheStatedEndSegments) {
  const ActivationTableData& t = ActivationTable;
  for (float s : t.saturation) EXPECT_EQ(s, 35.2319221496582f);
  EXPECT_EQ(t.segmentsPerUnit, 10.0f);
  // 160 bytes per unit matches 10 segments per unit, each holding four 4-byte float coefficients.
  EXPECT_EQ(t.bytesPerUnit, 160.0f);
  EXPECT_EQ(t.segmentCount, 354u);
  // The first segment's constant 0 and slope 0.5 match tanh(x/2) near zero, and the last segment's
  // constant 1 is the saturated value.
  const float first[4] = {0.0f, 0.5f, -8.316494e-06f, -0.04154188f};
  const float last[4] = {1.0f, 6.671338e-10f, -1.8871812e-11f, 1.7794783e-13f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(t.coefficients[0][i], first[i]) << i;
    EXPECT_FLOAT_EQ(t.coefficients[353][i], last[i]) << i;
  }
}

TEST(NetActivation, FitsTanhOfHalfWithinTheTablesError) {
  double worstDouble = 0, worstFourLane = 0;
  // The sweep runs from -40 to 40 in steps of 0.001, past the stated saturation on both sides, so
  // the table's clamped ends are checked as well as its inside.
  for (int i = -40000; i <= 40000; ++i) {
    const float x = static_cast<float>(i * 0.001);
    const double exact = std::tanh(static_cast<double>(x) / 2);
    // NetActivation is compared as a double, while the four-lane form returns a float and is
    // widened before the difference is taken.
    worstDouble = std::max(worstDouble, std::fabs(NetActivation(x) - exact));
    worstFourLane = std::max(worstFourLane, std::fabs(static_cast<double>(NetActivationSse(x)) - exact));
  }
  EXPECT_LE(worstDouble, 1.3e-7);
  // Single precision and rounding toward zero cost a few more last bits.
  EXPECT_LE(worstFourLane, 2e-6);
}

TEST(NetActivation, WorkedValues) {
  EXPECT_EQ(NetActivation(0.0f), 0.0);
  // Inputs beyond the saturation give exactly plus or minus 1, not just a close value.
  EXPECT_EQ(NetActivation(40.0f), 1.0);
  EXPECT_EQ(NetActivation(-40.0f), -1.0);
  EXPECT_NEAR(NetActivation(-0.05f), -0.024994792968420686, 1e-7);
  // A NaN input comes out as 1.0, so a NaN never reaches the network's output sum.
  EXPECT_EQ(NetActivation(std::nanf("")), 1.0);
  // 35.3 lies just past the header's saturation value, and -1e30 lies far past it on the other
  // side.
  EXPECT_NEAR(NetActivationSse(35.3f), 1.0f, 2e-7f);
  EXPECT_NEAR(NetActivationSse(-1e30f), -1.0f, 2e-7f);
}

// Coarse layout, unit 0 with every weight 0.01 and output weight 2, the
// other units without weight: input 1 everywhere gives tanh(tanh(0.32)).
TEST(EvaluateNet, HandMadeNetworkInBothForms) {
  FaceNetData net = MakeFaceNetLayout(FaceNetKind::Coarse);
  for (uint32_t i = 0; i < 64; ++i) net.hiddenWeights[net.runs[0].weightOffset + i] = 0.01f;
  net.outWeights[0] = 2.0f;
  NetBuffers nb;
  // InitNetBuffers returns 1 on success and 0 on refused shapes, as shown at the end of
  // LayoutOfTheFiveGroups.
  ASSERT_EQ(InitNetBuffers(&nb, kDetectorBufferShapes), 1);
  std::fill(nb.coarse.input, nb.coarse.input + 64, 1.0f);
  const FaceNet view = net.View();
  // Worked value: 64 inputs of 1 times 0.01 give 0.64, and tanh(0.32) = 0.3095. Times the output
  // weight 2 this gives 0.619, and tanh(0.3095) = 0.29999.
  EXPECT_NEAR(EvaluateFaceNet(view, nb.coarse, false), 0.29998845843475547, 1e-6);
  EXPECT_NEAR(EvaluateFaceNet(view, nb.coarse, true), 0.29998845843475547, 2e-6);
  FreeNetBuffers(&nb);
}

TEST(EvaluateNet, RefusesBadArguments) {
  FaceNetData net = MakeFaceNetLayout(FaceNetKind::EyeLeft);
  std::vector<float> hidden(16, 0.0f), input(64, 1.0f);
  const float* w = net.hiddenWeights.data();
  const float* o = net.outWeights.data();
  // Each call changes one count from the eye layout's, or passes a null hidden buffer. Every such
  // refusal returns exactly 0.
  EXPECT_EQ(EvaluateNet(hidden.data(), w, o, input.data(), net.runs.data(), 9, 8, 8), 0.0);
  EXPECT_EQ(EvaluateNet(hidden.data(), w, o, input.data(), net.runs.data(), 0, 8, 8), 0.0);
  EXPECT_EQ(EvaluateNet(hidden.data(), w, o, input.data(), net.runs.data(), 8, 8, 0), 0.0);
  EXPECT_EQ(EvaluateNet(nullptr, w, o, input.data(), net.runs.data(), 8, 8, 8), 0.0);
  EXPECT_EQ(EvaluateNetSse(hidden.data(), w, o, input.data(), net.paddedRuns.data(), 9, 8, 8), 0.0f);
  EXPECT_EQ(EvaluateNetSse(hidden.data(), w, o, input.data(), net.paddedRuns.data(), 8, 6, 8), 0.0f);
  // A run naming a unit beyond the hidden units.
  std::vector<NetConnection> runs = net.runs;
  // Unit 8 is one past the last of the eye network's eight hidden units.
  runs[3].hiddenUnit = 8;
  EXPECT_EQ(EvaluateNet(hidden.data(), w, o, input.data(), runs.data(), 8, 8, 8), 0.0);
}

TEST(EvaluateNet, MainWithZeroInputScoresZero) {
  std::mt19937 rng(3);
  FaceNetData net = ScaledRandomNet(FaceNetKind::Main, rng);
  NetBuffers nb;
  ASSERT_EQ(InitNetBuffers(&nb, kDetectorBufferShapes), 1);
  std::fill(nb.main.input, nb.main.input + 400, 0.0f);
  // The result is exactly zero because a zero input gives zero sums, activation of 0 is exactly 0,
  // and no bias enters anywhere.
  EXPECT_EQ(EvaluateFaceNet(net.View(), nb.main, false), 0.0);
  EXPECT_EQ(EvaluateFaceNet(net.View(), nb.main, true), 0.0);
  FreeNetBuffers(&nb);
}

TEST(EvaluateNet, FourLaneFormAgreesWithDoublePrecision) {
  std::mt19937 rng(11);
  NetBuffers nb;
  ASSERT_EQ(InitNetBuffers(&nb, kDetectorBufferShapes), 1);
  // Kinds with the same shapes share one buffer group, so the two eye networks share a group and
  // so do the two band networks.
  const std::pair<FaceNetKind, const NetBufferGroup*> cases[] = {
      {FaceNetKind::Coarse, &nb.coarse},    {FaceNetKind::EyeLeft, &nb.eye},  {FaceNetKind::EyeRight, &nb.eye},
      {FaceNetKind::MouthBand, &nb.band},   {FaceNetKind::EyeBand, &nb.band}, {FaceNetKind::Bands, &nb.bands},
      {FaceNetKind::Main, &nb.main}};
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  double worst = 0;
  uint32_t saturated = 0;
  for (auto [kind, group] : cases) {
    for (int trial = 0; trial < 40; ++trial) {
      const FaceNetData net = ScaledRandomNet(kind, rng);
      const double magnitude = detector_fixtures::InputMagnitude(kind);
      for (uint32_t i = 0; i < group->inputCount; ++i)
        group->input[i] = static_cast<float>(std::round(magnitude * unit(rng)));
      const double plain = EvaluateFaceNet(net.View(), *group, false);
      const double fourLane = EvaluateFaceNet(net.View(), *group, true);
      worst = std::max(worst, std::fabs(plain - fourLane));
      saturated += std::fabs(plain) > 0.999 ? 1 : 0;
    }
  }
  EXPECT_LE(worst, 1e-5);
  // If the scores all sat at the saturated ends, both forms would agree there trivially.
  EXPECT_LT(saturated, 20u);  // the scores are spread, not all at +-1
  FreeNetBuffers(&nb);
}

// Weights and inputs from simple formulas, so the four-lane form's order of
// additions (per unit, lane k over positions k, k + 4, ...) is pinned: the
// coarse network's single-run units and the main network's many-run ones.
TEST(EvaluateNetSse, KeepsItsOrderOfAdditions) {
  NetBuffers nb;
  ASSERT_EQ(InitNetBuffers(&nb, kDetectorBufferShapes), 1);
  // The expected scores are exact floats, so a change in the order of the four-lane additions
  // shows up in their last bits.
  const std::pair<FaceNetKind, float> cases[] = {{FaceNetKind::Coarse, -0x1.005d4p-2f},
                                                 {FaceNetKind::Main, -0x1.34f98p-1f}};
  for (auto [kind, expected] : cases) {
    FaceNetData net = MakeFaceNetLayout(kind);
    for (const NetConnection& r : net.runs)
      for (uint32_t i = 0; i < r.length; ++i)
        net.hiddenWeights[r.weightOffset + i] =
            static_cast<float>(((r.inputOffset + i) * 37 + r.hiddenUnit * 11) % 17) * 1e-4f - 8e-4f;
    for (uint32_t u = 0; u < net.outWeights.size(); ++u) net.outWeights[u] = static_cast<float>(u % 5) * 0.25f - 0.5f;
    const NetBufferGroup& g = kind == FaceNetKind::Coarse ? nb.coarse : nb.main;
    // (i * 131) % 401 runs from 0 to 400, giving inputs from -2000 to 2000 in steps of 10.
    for (uint32_t i = 0; i < g.inputCount; ++i) g.input[i] = static_cast<float>((i * 131) % 401) * 10.0f - 2000.0f;
    EXPECT_EQ(static_cast<float>(EvaluateFaceNet(net.View(), g, true)), expected);
  }
  FreeNetBuffers(&nb);
}

TEST(EvaluateNetSse, LeavesTheCallersControlWordAlone) {
  std::mt19937 rng(5);
  const FaceNetData net = ScaledRandomNet(FaceNetKind::Bands, rng);
  NetBuffers nb;
  ASSERT_EQ(InitNetBuffers(&nb, kDetectorBufferShapes), 1);
  // Filling main.input feeds the Bands network, because the bands group aliases the main group's
  // input.
  for (uint32_t i = 0; i < 400; ++i) nb.main.input[i] = static_cast<float>(i % 37) * 100.0f - 1800.0f;
  const unsigned saved = _mm_getcsr();
  for (unsigned mode : {_MM_ROUND_UP, _MM_ROUND_DOWN, _MM_ROUND_NEAREST}) {
    // Rounding mode and flush-to-zero are replaced, and the inexact mask is set. Comparing the
    // whole register afterwards means the evaluation must also restore the status flags.
    const unsigned caller = (saved & ~(_MM_ROUND_MASK | _MM_FLUSH_ZERO_MASK)) | mode | _MM_MASK_INEXACT;
    _mm_setcsr(caller);
    EvaluateFaceNet(net.View(), nb.bands, true);
    NetActivationSse(0.7f);
    const unsigned after = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(after, caller) << std::hex << mode;
  }
  FreeNetBuffers(&nb);
}

TEST(EvaluateNetSse, UnitsWithoutRunsIgnoreWhatTheBufferHeld) {
  // Units 32-51 of the main network have output weights but no runs.
  std::mt19937 rng(9);
  const FaceNetData net = ScaledRandomNet(FaceNetKind::Main, rng);
  NetBuffers nb;
  ASSERT_EQ(InitNetBuffers(&nb, kDetectorBufferShapes), 1);
  for (uint32_t i = 0; i < 400; ++i) nb.main.input[i] = static_cast<float>((i * 7919) % 4001) - 2000.0f;
  const float clean = static_cast<float>(EvaluateFaceNet(net.View(), nb.main, true));
  std::fill(nb.main.hidden, nb.main.hidden + 64, 0.75f);
  // Overwriting the hidden buffer must not change the score, so units without runs must not read
  // values left over from an earlier call.
  EXPECT_EQ(static_cast<float>(EvaluateFaceNet(net.View(), nb.main, true)), clean);
  FreeNetBuffers(&nb);
}

TEST(FaceNetLayout, TheSevenShapes) {
  struct Expected {
    FaceNetKind kind;
    uint32_t inputs, hidden, slots, runs, weights, inUse;
  } expected[] = {{FaceNetKind::Coarse, 64, 16, 16, 16, 1024, 1024},   {FaceNetKind::EyeLeft, 64, 8, 16, 8, 512, 512},
                  {FaceNetKind::EyeRight, 64, 8, 16, 8, 512, 512},     {FaceNetKind::MouthBand, 160, 8, 16, 8, 1280, 1280},
                  {FaceNetKind::EyeBand, 160, 8, 16, 8, 1280, 1280},   {FaceNetKind::Bands, 400, 16, 16, 16, 2560, 2560},
                  {FaceNetKind::Main, 400, 64, 64, 372, 4240, 3200}};
  for (const Expected& e : expected) {
    const FaceNetData net = MakeFaceNetLayout(e.kind);
    const FaceNet view = net.View();
    EXPECT_EQ(view.inputCount, e.inputs);
    EXPECT_EQ(view.hiddenUnits, e.hidden);
    EXPECT_EQ(view.outputSlots, e.slots);
    EXPECT_EQ(view.runCount, e.runs);
    // Each run has exactly one padded counterpart.
    EXPECT_EQ(view.paddedRunCount, e.runs);
    EXPECT_EQ(view.hiddenWeightCount, e.weights);
    uint32_t inUse = 0;
    for (const NetConnection& r : net.runs) inUse += r.length;
    EXPECT_EQ(inUse, e.inUse);
    EXPECT_TRUE(CheckFaceNet(view, e.kind));
  }
}

TEST(FaceNetLayout, MainFieldsAndPaddedRuns) {
  const FaceNetData net = MakeFaceNetLayout(FaceNetKind::Main);
  std::vector<uint32_t> perUnit(64, 0);
  for (const NetConnection& r : net.runs) perUnit[r.hiddenUnit] += r.length;
  // Units 32 to 51 own no inputs at all.
  for (uint32_t u = 0; u < 64; ++u) EXPECT_EQ(perUnit[u], u < 4 ? 100u : u < 20 ? 25u : u < 32 || u >= 52 ? 100u : 0u) << u;
  // Unit 1: rows 10-19, columns 10-19; unit 7: rows 15-19, columns 15-19.
  EXPECT_EQ(net.runs[10].inputOffset, 210u);
  EXPECT_EQ(net.runs[10].hiddenUnit, 1u);
  // The stripe of columns 15-19 (unit 26) starts at input 15: its padded run
  // starts at 12 and covers 8 values, its weights 3 zeros later.
  for (size_t i = 0; i < net.runs.size(); ++i) {
    if (net.runs[i].hiddenUnit != 26) continue;
    const NetConnection& p = net.paddedRuns[i];
    EXPECT_EQ(net.runs[i].inputOffset, 15u);
    // 15 is rounded down to the multiple of 4 at 12, and the length 8 covers inputs 12 to 19. Its
    // weights therefore start 3 slots before the run's, on a 4-aligned offset.
    EXPECT_EQ(p.inputOffset, 12u);
    EXPECT_EQ(p.length, 8u);
    EXPECT_EQ(net.runs[i].weightOffset, p.weightOffset + 3);
    EXPECT_EQ(p.weightOffset % 4, 0u);
    break;
  }
}

TEST(CheckFaceNet, RefusesEachKindOfDamage) {
  const FaceNetData good = MakeFaceNetLayout(FaceNetKind::Bands);
  ASSERT_TRUE(CheckFaceNet(good.View(), FaceNetKind::Bands));
  // A sound layout checked as the wrong kind fails the check.
  EXPECT_FALSE(CheckFaceNet(good.View(), FaceNetKind::Main));
  auto damaged = [&](auto change) {
    FaceNetData net = good;
    change(net);
    return CheckFaceNet(net.View(), FaceNetKind::Bands);
  };
  EXPECT_FALSE(damaged([](FaceNetData& n) { n.runs[15].inputOffset = 241; }));
  // Unit 16 is one past the Bands network's 16 hidden units.
  EXPECT_FALSE(damaged([](FaceNetData& n) { n.runs[15].hiddenUnit = 16; }));
  // Runs must stay grouped by hidden unit, so moving one run to unit 9 fails the check.
  EXPECT_FALSE(damaged([](FaceNetData& n) { n.runs[3].hiddenUnit = 9; }));  // no longer grouped
  EXPECT_FALSE(damaged([](FaceNetData& n) { n.runs[2].weightOffset = 2500; }));
  EXPECT_FALSE(damaged([](FaceNetData& n) { n.paddedRuns[4].length = 164; }));
  // Non-finite hidden or output weights fail the check.
  EXPECT_FALSE(damaged([](FaceNetData& n) { n.hiddenWeights[7] = std::nanf(""); }));
  EXPECT_FALSE(damaged([](FaceNetData& n) { n.outWeights[1] = INFINITY; }));
  EXPECT_FALSE(damaged([](FaceNetData& n) { n.paddedRuns.pop_back(); }));
  EXPECT_FALSE(damaged([](FaceNetData& n) { n.inputCount = 399; }));
}

TEST(NetBuffers, LayoutOfTheFiveGroups) {
  NetBuffers nb;
  ASSERT_EQ(InitNetBuffers(&nb, kDetectorBufferShapes), 1);
  // The byte offsets follow from the float counts. Main's 400 inputs take 1600 bytes, and its 64
  // hidden values take 256 more, reaching 1856. The eye group's 64 inputs end at 2112, while the
  // band group's 160 inputs end at 2496.
  EXPECT_EQ(nb.blockBytes, 2560u);
  auto offset = [&](const float* p) { return reinterpret_cast<const uint8_t*>(p) - static_cast<uint8_t*>(nb.block); };
  EXPECT_EQ(offset(nb.main.input), 0);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(nb.yTable) - static_cast<uint8_t*>(nb.block), 80);
  EXPECT_EQ(nb.bands.input, nb.main.input);
  EXPECT_EQ(offset(nb.main.hidden), 1600);
  EXPECT_EQ(nb.bands.hidden, nb.main.hidden);
  EXPECT_EQ(offset(nb.eye.input), 1856);
  EXPECT_EQ(nb.band.input, nb.eye.input);
  EXPECT_EQ(offset(nb.eye.hidden), 1856 + 256);
  EXPECT_EQ(offset(nb.band.hidden), 1856 + 640);
  // The coarse group's hidden values share the eye group's space.
  EXPECT_EQ(offset(nb.coarse.hidden), 1856 + 256);
  EXPECT_EQ(nb.bands.hiddenCapacity, 16u);
  EXPECT_EQ(nb.main.hiddenCapacity, 64u);
  for (const NetBufferGroup* g : {&nb.main, &nb.bands, &nb.eye, &nb.band, &nb.coarse}) {
    // Each input and hidden pointer is 16-byte aligned, as the four-lane loads need.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(g->input) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(g->hidden) % 16, 0u);
  }
  FreeNetBuffers(&nb);
  // FreeNetBuffers sets the block pointer to null.
  EXPECT_EQ(nb.block, nullptr);
  NetBufferShapes bad = kDetectorBufferShapes;
  bad.eye.hidden = 0;
  // A zero hidden size in any group makes InitNetBuffers refuse the whole shape set.
  EXPECT_EQ(InitNetBuffers(&nb, bad), 0);
}

TEST(ClearNetPadding, ZeroesBetweenCountAndCapacity) {
  float in[8] = {1, 1, 1, 1, 1, 1, 1, 1}, hidden[4] = {2, 2, 2, 2};
  // With counts 5 and 3 and capacities 8 and 4, only in[5..7] and hidden[3] are zeroed, and the
  // live values are left as they were.
  ClearNetPadding(in, hidden, 5, 3, 8, 4);
  EXPECT_EQ(in[4], 1.0f);
  EXPECT_EQ(in[5], 0.0f);
  EXPECT_EQ(in[7], 0.0f);
  EXPECT_EQ(hidden[2], 2.0f);
  EXPECT_EQ(hidden[3], 0.0f);
}

}  // namespace
