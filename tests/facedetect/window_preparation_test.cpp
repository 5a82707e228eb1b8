/*
 * Checks the preparation of a 20 x 20 face window: the FaceMask shape, FitLightingPlane's masked
 * sum and gradients, and PrepareWindow. PrepareWindow takes that fit and removes the plane into
 * window B. It then counts a 380-pixel histogram, equalises through a ramp into window A, and
 * writes centred inputs to the main and coarse network buffers along with two contrast values. The
 * fixture builds a workspace on FaceMask and the net buffers before each test and frees them
 * after. Its Prepare helper always runs the fit before PrepareWindow, which needs the fit's sum
 * and gradients; windows sit in buffers with rows 32 bytes apart.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

#include "facedetect/face_search.h"
#include "facedetect/window_preparation.h"

namespace {

// Workspace and buffers of one test.
class PreparedWindow : public ::testing::Test {
protected:
  void SetUp() override {
    // Both inits return 1 on success; an ASSERT failing in SetUp keeps the test body from running
    // on a half-built fixture.
    ASSERT_EQ(InitWindowWorkspace(&ws, FaceMask, 20, 20, kEqualizeCount, 8, 8), 1);
    ASSERT_EQ(InitNetBuffers(&nb, kDetectorBufferShapes), 1);
  }
  void TearDown() override {
    // Freed in the reverse order of SetUp.
    FreeNetBuffers(&nb);
    FreeWindowWorkspace(&ws);
  }
  // Fits the plane and prepares a 20 x 20 window with rows 32 bytes apart.
  int Prepare(const std::vector<uint8_t>& window, PlaneStartOrder order = PlaneStartOrder::Fpu) {
    uint32_t sum;
    int32_t dx, dy;
    // The plane's sum and x and y gradients feed PrepareWindow, so the fit must come first; the
    // window origin passed is 0, 0, and pos and neg receive the two contrast values.
    EXPECT_EQ(FitLightingPlane(&sum, &dx, &dy, window.data(), 20, 20, 32), 1);
    return PrepareWindow(&ws, &nb, window.data(), 20, 20, 32, 0, 0, static_cast<int32_t>(sum), dx, dy, &pos, &neg,
                         order);
  }
  WindowWorkspace ws;
  NetBuffers nb;
  // Start at -1 so a test can tell whether PrepareWindow wrote them; the refusal test checks that
  // pos is still -1.
  double pos = -1, neg = -1;
};

// A whole window buffer, 20 rows of 32 bytes, every byte v, padding included.
std::vector<uint8_t> Flat(uint8_t v) { return std::vector<uint8_t>(20 * 32, v); }

TEST(FaceMask, SquareWithTenPixelsCutAtEachCorner) {
  // Each corner loses 4, 3, 2 and 1 pixels over its four rows, 10 in all, so 400 − 40 = 360 pixels
  // are 255.
  const uint32_t perRow[20] = {12, 14, 16, 18, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 18, 16, 14, 12};
  uint32_t total = 0;
  for (int r = 0; r < 20; ++r) {
    uint32_t n = 0;
    for (int c = 0; c < 20; ++c) n += FaceMask[r * 20 + c] == 255 ? 1 : 0;
    EXPECT_EQ(n, perRow[r]) << "row " << r;
    total += n;
  }
  EXPECT_EQ(total, 360u);
  EXPECT_EQ(FaceMask[0 * 20 + 3], 0);
  EXPECT_EQ(FaceMask[0 * 20 + 4], 255);
  EXPECT_EQ(FaceMask[19 * 20 + 15], 255);
  EXPECT_EQ(FaceMask[19 * 20 + 16], 0);
}

TEST(FitLightingPlane, FlatWindowAndHalves) {
  uint32_t sum;
  int32_t dx, dy;
  std::vector<uint8_t> w = Flat(90);
  ASSERT_EQ(FitLightingPlane(&sum, &dx, &dy, w.data(), 20, 20, 32), 1);
  // Every masked pixel counts once: 360 × 90 = 32400, and a flat window has no gradient.
  EXPECT_EQ(sum, 360u * 90);
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
  // Left half 0, right half 255: the full 45900 difference.
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 32; ++c) w[r * 32 + c] = c < 10 ? 0 : 255;
  // Columns 20 to 31 are 255 but do not count: 45900 is 180 masked pixels at 255, the right half
  // of the mask.
  ASSERT_EQ(FitLightingPlane(&sum, &dx, &dy, w.data(), 20, 20, 32), 1);
  EXPECT_EQ(sum, 45900u);
  EXPECT_EQ(dx, -45900);
  EXPECT_EQ(dy, 0);
  // Refused with 0: a first size of 19, a stride of 19 below the 20 columns, and a null picture.
  EXPECT_EQ(FitLightingPlane(&sum, &dx, &dy, w.data(), 19, 20, 32), 0);
  EXPECT_EQ(FitLightingPlane(&sum, &dx, &dy, w.data(), 20, 20, 19), 0);
  EXPECT_EQ(FitLightingPlane(&sum, &dx, &dy, nullptr, 20, 20, 32), 0);
}

TEST_F(PreparedWindow, FlatWindowGivesZeroInputsAndOneSidedContrast) {
  for (uint8_t v : {0, 37, 128, 254}) {
    ASSERT_EQ(Prepare(Flat(v)), 1);
    // Whatever the level, removing the fitted plane leaves every pixel of window B at 128.
    for (uint32_t i = 0; i < 400; ++i) ASSERT_EQ(ws.windowB[i], 128) << int(v);
    // All 380 histogram pixels sit in bin 128, so it maps to the ramp's top, ramp[380] = 223.
    EXPECT_EQ(ws.equalizeLut[128], 223);
    // Each input is 400 × value − sum400, so equal values give exactly zero, for the 400 main
    // inputs and the 64 coarse ones.
    for (uint32_t i = 0; i < 400; ++i) ASSERT_EQ(nb.main.input[i], 0.0f);
    for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(nb.coarse.input[i], 0.0f);
    // sum400 = 400 x 223 = 89200: nothing above the mean.
    EXPECT_EQ(pos, 0.0);
    EXPECT_DOUBLE_EQ(neg, 255.0 / 76400);
  }
}

TEST_F(PreparedWindow, HistogramCounts380PixelsWithTheLowerCornersOnly) {
  // Flat 100 with different corner pixels: the plane only sees the mask,
  // so the corners come out as their own values in window B.
  std::vector<uint8_t> w = Flat(100);
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 20; ++c)
      if (FaceMask[r * 20 + c] == 0) w[r * 32 + c] = r < 10 ? 50 : 150;
  ASSERT_EQ(Prepare(w), 1);
  uint32_t total = 0;
  for (int v = 0; v < 256; ++v) total += ws.histogram[v];
  // 380 is the 360 mask pixels plus the 2 + 4 + 6 + 8 cut pixels of rows 16 to 19.
  EXPECT_EQ(total, 380u);
  // With the plane fitted on the flat 100 under the mask, a pixel becomes value − 100 + 128: 100
  // gives 128, 150 gives 178 and 50 gives 78.
  EXPECT_EQ(ws.histogram[128], 360);
  EXPECT_EQ(ws.histogram[178], 20);  // rows 16-19 corners, counted
  EXPECT_EQ(ws.histogram[78], 0);    // rows 0-3 corners, not counted
}

TEST_F(PreparedWindow, HalvesGiveAPlaneBrightOnTheRight) {
  std::vector<uint8_t> w(20 * 32);
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 32; ++c) w[r * 32 + c] = c < 10 ? 0 : 255;
  // The input differs only by column and dy is 0, so every row of window B must match the same 20
  // values.
  ASSERT_EQ(Prepare(w), 1);
  const uint8_t expected[20] = {128, 128, 128, 128, 128, 116, 90, 65, 39, 14,
                                243, 218, 192, 167, 141, 128, 128, 128, 128, 128};
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 20; ++c) ASSERT_EQ(ws.windowB[r * 20 + c], expected[c]) << r << "," << c;
}

TEST_F(PreparedWindow, EqualisedValuesStayInRangeAndInputsAreCentred) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<uint8_t> w(20 * 32);
    for (uint8_t& v : w) v = static_cast<uint8_t>(byte(rng));
    // Odd trials use the Simd plane start order and even ones Fpu; both must pass the same checks.
    ASSERT_EQ(Prepare(w, trial % 2 ? PlaneStartOrder::Simd : PlaneStartOrder::Fpu), 1);
    uint32_t sum400 = 0;
    for (uint32_t i = 0; i < 400; ++i) {
      ASSERT_GE(ws.windowA[i], 32);
      // Equalised values stay within the ramp's range, 32 at count 0 to 223 at count 380.
      ASSERT_LE(ws.windowA[i], 223);
      sum400 += ws.windowA[i];
    }
    double centred = 0;
    for (uint32_t i = 0; i < 400; ++i) centred += nb.main.input[i];
    // Exact zero holds because every input is an integer no larger than 400 × 223 = 89200, which
    // float holds exactly, so the double sum cannot round.
    EXPECT_EQ(centred, 0.0);
    EXPECT_EQ(nb.main.input[0], 400.0f * ws.windowA[0] - static_cast<float>(sum400));
    EXPECT_GE(pos, 0.0);
    EXPECT_GE(neg, 0.0);
  }
}

TEST(EqualizeLut, RampMapsCountsInto32To223) {
  WindowWorkspace ws;
  ASSERT_EQ(InitWindowWorkspace(&ws, FaceMask, 20, 20, kEqualizeCount, 8, 8), 1);
  // The ramp matches 32 + (190 + 191 × i) / 380 in integer division: i = 1 gives 381 / 380 = 1, so
  // 33; i = 379 gives 72579 / 380 = 190, so 222.
  const std::pair<uint32_t, uint8_t> ramp[] = {{0, 32}, {1, 33}, {2, 33}, {190, 128}, {379, 222}, {380, 223}};
  for (auto [i, v] : ramp) EXPECT_EQ(ws.ramp[i], v) << i;
  uint16_t histogram[256] = {};
  histogram[10] = 100;
  histogram[200] = 280;
  uint8_t table[256];
  // Each value maps to the ramp at the count of pixels at or below it: values 10 to 199 see 100,
  // and 200 sees all 380.
  BuildEqualizeLut(table, histogram, ws.ramp);
  EXPECT_EQ(table[9], 32);
  EXPECT_EQ(table[10], 82);  // 32 + (190 + 19100) / 380
  EXPECT_EQ(table[199], 82);
  EXPECT_EQ(table[200], 223);
  FreeWindowWorkspace(&ws);
}

TEST(WindowWorkspace, RefusesMissingMaskAndOtherShapes) {
  WindowWorkspace ws;
  // Refused: a null mask, a zero size, a zero count and a 24 x 24 shape.
  EXPECT_EQ(InitWindowWorkspace(&ws, nullptr, 20, 20, 380, 8, 8), 0);
  EXPECT_EQ(InitWindowWorkspace(&ws, FaceMask, 0, 20, 380, 8, 8), 0);
  EXPECT_EQ(InitWindowWorkspace(&ws, FaceMask, 20, 20, 0, 8, 8), 0);
  EXPECT_EQ(InitWindowWorkspace(&ws, FaceMask, 24, 24, 380, 8, 8), 0);
  // A refused init leaves block null.
  EXPECT_EQ(ws.block, nullptr);
}

TEST_F(PreparedWindow, RefusesWindowsThatDoNotFit) {
  std::vector<uint8_t> w = Flat(50);
  // Refused: first offset 1 overruns the 20-wide picture, then a stride below the width, a zero
  // size, and a null workspace.
  EXPECT_EQ(PrepareWindow(&ws, &nb, w.data(), 20, 20, 32, 1, 0, 18000, 0, 0, &pos, &neg), 0);
  EXPECT_EQ(PrepareWindow(&ws, &nb, w.data(), 20, 20, 19, 0, 0, 18000, 0, 0, &pos, &neg), 0);
  EXPECT_EQ(PrepareWindow(&ws, &nb, w.data(), 0, 20, 32, 0, 0, 18000, 0, 0, &pos, &neg), 0);
  EXPECT_EQ(PrepareWindow(nullptr, &nb, w.data(), 20, 20, 32, 0, 0, 18000, 0, 0, &pos, &neg), 0);
  EXPECT_EQ(pos, -1.0);
  // A 20 x 20 window inside a larger picture is fine.
  std::vector<uint8_t> big(30 * 40, 50);
  // In a 30 x 30 picture with stride 40, the window fits at offset 10 (10 + 20 = 30) but not at
  // 11.
  EXPECT_EQ(PrepareWindow(&ws, &nb, big.data(), 30, 30, 40, 10, 10, 18000, 0, 0, &pos, &neg), 1);
  EXPECT_EQ(PrepareWindow(&ws, &nb, big.data(), 30, 30, 40, 11, 10, 18000, 0, 0, &pos, &neg), 0);
}

TEST(ExtractSubWindow, ScalesEachSideOfTheMean) {
  std::vector<float> full(400);
  // Values run from −200 to 199, so positive ones take the first factor and negative ones the
  // second.
  for (int i = 0; i < 400; ++i) full[i] = static_cast<float>(i - 200);
  float eye[64];
  ExtractSubWindow(eye, full.data(), 20, 20, 80, 12, 12, 8, 8, 2.0f, 0.5f);
  // The 8 x 8 rectangle at column 12, row 12: its first value, 52, is positive and so doubled.
  EXPECT_EQ(eye[0], 2.0f * (12 * 20 + 12 - 200));
  EXPECT_EQ(eye[63], 2.0f * (19 * 20 + 19 - 200));
  float band[160];
  ExtractSubWindow(band, full.data(), 20, 20, 80, 0, 0, 20, 8, 2.0f, 0.5f);
  // The 20 x 8 band from the top left: −200 and row 7's last value, −41, are both halved.
  EXPECT_EQ(band[0], 0.5f * -200);
  EXPECT_EQ(band[159], 0.5f * (7 * 20 + 19 - 200));
  // Nothing is written for a rectangle that does not fit.
  float untouched[64] = {7.0f};
  // Refused in turn: column 13 + 8 overruns 20 columns, a fifth argument of 40 instead of 80, and
  // a zero width.
  ExtractSubWindow(untouched, full.data(), 20, 20, 80, 13, 12, 8, 8, 2.0f, 0.5f);
  ExtractSubWindow(untouched, full.data(), 20, 20, 40, 0, 0, 8, 8, 2.0f, 0.5f);
  ExtractSubWindow(untouched, full.data(), 20, 20, 80, 0, 0, 0, 8, 2.0f, 0.5f);
  EXPECT_EQ(untouched[0], 7.0f);
}

}  // namespace
