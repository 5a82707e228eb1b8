#include <gtest/gtest.h>

#include <Magick++.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "support/detector_fixtures.h"
#include "facedetect/face_search.h"
#include "platform/cpu_dispatch.h"
#include "support/test_labels.h"

namespace {

// A held-out Congress portrait and its teacher eyes (left x, y, right x, y,
// top row first), from tools/detector/label_congress.py.
constexpr const char* kHeldOutPortrait = "A000109.jpg";
constexpr double kEyes[4] = {36.5, 54.7, 62.5, 54.7};

using detector_fixtures::CascadeRecord;
using detector_fixtures::OwnedModel;

// ---- Rotated picture, integral, sizes ------------------------------------------

TEST(SearchPicture, ShapesAtZeroAndAQuarterTurn) {
  SearchPictureShape s = SearchPictureFor(160, 120, 0.0, 1.0);
  EXPECT_EQ(s.width, 162u);
  EXPECT_EQ(s.height, 122u);
  EXPECT_EQ(s.stride, 176u);
  EXPECT_EQ(s.offX, -1);
  EXPECT_EQ(s.offY, -1);
  s = SearchPictureFor(160, 120, std::sin(std::numbers::pi / 2), std::cos(std::numbers::pi / 2));
  EXPECT_EQ(s.width, 122u);
  EXPECT_EQ(s.height, 162u);
  EXPECT_EQ(s.stride, 128u);
  EXPECT_EQ(s.offX, 19);
  EXPECT_EQ(s.offY, -21);
}

TEST(SearchPicture, ZeroAngleFramesTheRoiWith255) {
  // A 4 x 3 ROI at (1, 1) of a 6 x 5 picture with rows 8 bytes apart.
  std::vector<uint8_t> picture(8 * 5, 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) picture[y * 8 + x] = static_cast<uint8_t>(10 * y + x);
  std::vector<uint8_t> r(16 * 5, 7);
  const SearchPictureShape s = RotateSearchImage(r.data(), picture.data() + 8 + 1, 4, 3, 8, 0.0, 1.0, 255);
  ASSERT_EQ(s.width, 6u);
  ASSERT_EQ(s.height, 5u);
  const uint8_t expected[5][6] = {{255, 255, 255, 255, 255, 255},
                                  {255, 11, 12, 13, 14, 255},
                                  {255, 21, 22, 23, 24, 255},
                                  {255, 31, 32, 33, 34, 255},
                                  {255, 255, 255, 255, 255, 255}};
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(r[y * 16 + x], expected[y][x]) << x << "," << y;
  EXPECT_EQ(r[6], 7);  // the stride's padding is not the picture's
}

TEST(SearchIntegral, InclusiveSums) {
  const uint8_t r[2 * 4] = {1, 2, 3, 0, 4, 5, 6, 0};
  uint32_t ii[2 * 4] = {};
  BuildSearchIntegral(ii, r, 3, 2, 4);
  const uint32_t expected[8] = {1, 3, 6, 0, 5, 12, 21, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ii[i], expected[i]) << i;
}

std::vector<uint32_t> Sizes(uint32_t m, uint32_t maxSize, uint32_t minEff) {
  uint32_t s[64];
  const uint32_t n = SearchSizes(m, maxSize, minEff, s, 64);
  return std::vector<uint32_t>(s, s + n);
}

TEST(SearchSizes, LadderForA160By120Region) {
  // At angle 0 the 160 x 120 ROI gives a 162 x 122 search picture: m = 122,
  // lim = min(115, 96), L = 80.
  const SearchPictureShape shape = SearchPictureFor(160, 120, 0.0, 1.0);
  const uint32_t m = std::min(shape.width, shape.height);
  EXPECT_EQ(m, 122u);
  EXPECT_EQ(Sizes(m, 96, 30), (std::vector<uint32_t>{94, 79, 66, 55, 46, 39, 33}));
  EXPECT_EQ(Sizes(500, 1000, 20), (std::vector<uint32_t>{397, 331, 276, 230, 192, 160, 134, 112, 94, 79, 66, 55,
                                                         46, 39, 33, 28, 24, 20}));
  // maxSize 0 leaves 20, which minEff 30 then skips.
  EXPECT_EQ(Sizes(122, 0, 20), (std::vector<uint32_t>{20}));
  EXPECT_EQ(Sizes(122, 0, 30), (std::vector<uint32_t>{}));
  // A size not below m is skipped: m = 24 keeps 20 only.
  EXPECT_EQ(Sizes(24, 1000, 20), (std::vector<uint32_t>{20}));
}

TEST(SearchPretest, BandsOfTheSmallWindows) {
  const int expected[5][9] = {{20, 7, 10, 12, 14, 15, 6, 10, 13},
                              {24, 8, 12, 14, 16, 18, 7, 12, 15},
                              {28, 9, 14, 16, 19, 21, 9, 14, 18},
                              {33, 11, 16, 19, 23, 24, 10, 16, 21},
                              {39, 13, 19, 23, 27, 29, 12, 19, 25}};
  for (const auto& e : expected) {
    const SmallWindowBands b = SmallWindowBandsOf(e[0]);
    const int got[8] = {b.r35, b.r50, b.r60, b.r70, b.r75, b.c33, b.c50, b.c66};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], e[i + 1]) << e[0] << " " << i;
  }
}

// R and its integral for a picture at angle 0.
struct Searchable {
  std::vector<uint8_t> r;
  std::vector<uint32_t> ii;
  SearchPictureShape shape;
  Searchable(const std::vector<uint8_t>& picture, uint32_t w, uint32_t h) {
    const SearchPictureShape s = SearchPictureFor(w, h, 0.0, 1.0);
    r.assign(s.stride * s.height, 0);
    ii.assign(s.stride * s.height, 0);
    shape = RotateSearchImage(r.data(), picture.data(), w, h, w, 0.0, 1.0, 255);
    BuildSearchIntegral(ii.data(), r.data(), shape.width, shape.height, shape.stride);
  }
};

TEST(SearchPretest, PassesTheAlignedFaceAndNoFlatWindow) {
  for (uint32_t side : {20u, 24u, 33u, 39u, 40u, 60u}) {
    const uint32_t w = side + 20;
    std::vector<uint8_t> upright(w * w, 128), flat(w * w, 128);
    detector_fixtures::PasteFace(upright, w, 10, 10, side, true);
    // The frame of R moves the ROI one pixel right and down.
    const Searchable f(upright, w, w);
    EXPECT_TRUE(SearchPretest(f.ii.data(), f.shape.stride, 11, 11, side)) << side;
    const Searchable u(flat, w, w);
    EXPECT_FALSE(SearchPretest(u.ii.data(), u.shape.stride, 11, 11, side)) << side;
  }
}

TEST(SearchPretest, SmallWindowsWantTheBridgeBrighterThanTheEyeBand) {
  // Real faces have a bright nose bridge between the eyes; the same face with
  // a dark bridge fails the windows below 40 pixels and still passes 40.
  for (const auto& [side, passes] : {std::pair{33u, false}, std::pair{39u, false}, std::pair{40u, true}}) {
    const uint32_t w = side + 20;
    std::vector<uint8_t> picture(w * w, 128);
    detector_fixtures::PasteFace(picture, w, 10, 10, side, true);
    for (uint32_t r = 0; r < side; ++r)
      for (uint32_t c = 0; c < side; ++c)
        if (r * 20 / side >= 5 && r * 20 / side <= 6 && c * 20 / side >= 7 && c * 20 / side <= 12)
          picture[(10 + side - 1 - r) * w + 10 + c] = 0;
    const Searchable f(picture, w, w);
    EXPECT_EQ(SearchPretest(f.ii.data(), f.shape.stride, 11, 11, side), passes) << side;
  }
}

// ---- Hits -----------------------------------------------------------------------

FaceHit Hit(float side, int16_t x, int16_t y, float sum, uint32_t count = 1, float angle = 0.0f) {
  return {side, angle, sum, count, x, y};
}

TEST(MergeDetection, AveragesWithAQuarterOfTheNewCount) {
  FaceHit hits[4];
  uint32_t n = 0;
  ASSERT_TRUE(MergeDetection(hits, &n, 4, 40, 40, 40, 0.0, 0.5f));
  ASSERT_TRUE(MergeDetection(hits, &n, 4, 43, 41, 46, 0.0, 0.7f));
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(hits[0].count, 2u);
  EXPECT_EQ(hits[0].x, 41);  // (40 + 43 + 0) / 2
  EXPECT_EQ(hits[0].y, 40);  // (40 + 41 + 0) / 2
  EXPECT_FLOAT_EQ(hits[0].side, 43.0f);
  EXPECT_FLOAT_EQ(hits[0].scoreSum, 1.2f);
  ASSERT_TRUE(MergeDetection(hits, &n, 4, 46, 44, 46, 0.0, 0.5f));
  EXPECT_EQ(hits[0].x, 42);  // (2 x 41 + 46 + 0) / 3
  ASSERT_TRUE(MergeDetection(hits, &n, 4, 47, 44, 46, 0.0, 0.5f));
  EXPECT_EQ(hits[0].x, 43);  // (3 x 42 + 47 + 1) / 4
  EXPECT_EQ(hits[0].y, 42);  // (3 x 41 + 44 + 1) / 4
  // Too far (d = trunc(0.25 x 44.5) = 11), too large, or another angle.
  ASSERT_TRUE(MergeDetection(hits, &n, 4, 54, 42, 46, 0.0, 0.5f));
  EXPECT_EQ(n, 2u);
  ASSERT_TRUE(MergeDetection(hits, &n, 4, 43, 42, 90, 0.0, 0.5f));
  EXPECT_EQ(n, 3u);
  // The fourth hit fills a list of capacity 4: the search must restart.
  EXPECT_FALSE(MergeDetection(hits, &n, 4, 43, 42, 46, 0.5, 0.5f));
  EXPECT_EQ(n, 4u);
}

TEST(PoolHits, SmallerSumGivesAndEqualSumsKeepTheEarlier) {
  FaceHit hits[4] = {Hit(40, 100, 100, 1.0f), Hit(44, 110, 105, 3.0f, 2), Hit(40, 200, 200, 2.0f),
                     Hit(40, 210, 200, 2.0f)};
  PoolHits(hits, 4);
  EXPECT_EQ(hits[0].count, 0u);
  EXPECT_EQ(hits[0].scoreSum, 0.0f);
  EXPECT_EQ(hits[1].count, 3u);
  EXPECT_EQ(hits[1].scoreSum, 4.0f);
  EXPECT_EQ(hits[1].x, 110);  // the receiver keeps its own centre and side
  EXPECT_EQ(hits[1].side, 44.0f);
  EXPECT_EQ(hits[2].count, 2u);
  EXPECT_EQ(hits[2].scoreSum, 4.0f);
  EXPECT_EQ(hits[3].count, 0u);
  // Not pooled: sides 1.5 apart, or the angle 0.15 apart.
  FaceHit apart[3] = {Hit(40, 100, 100, 1.0f), Hit(60, 100, 100, 2.0f), Hit(40, 101, 100, 3.0f, 1, 0.15f)};
  PoolHits(apart, 3);
  for (const FaceHit& h : apart) EXPECT_EQ(h.count, 1u);
}

TEST(ConfirmHits, TheLargerSquareMayConfirm) {
  // A dark band in columns 26-29 lies inside the square of radius 1.2 x 20
  // around (50, 50) but outside those of radius 20 and 16.
  const uint32_t w = 100;
  std::vector<uint8_t> p(w * w, 150);
  for (uint32_t y = 0; y < w; ++y)
    for (uint32_t x = 26; x < 30; ++x) p[y * w + x] = 0;
  const std::vector<uint8_t> record = CascadeRecord({{1.0f, {{-1.0f, 1.0f, false, 0}}}});
  const auto cascade = cv::CreateCascadeClassifier(record.data(), static_cast<uint32_t>(record.size()));
  cv::CCascadeClassifier* c = cascade.get();
  ASSERT_TRUE(cv::CascadeSetGrayImage(c, w, w, w, p.data()));
  FaceHit hits[2] = {Hit(20, 45, 40, 1.0f), Hit(20, 70, 60, 1.0f)};
  // ROI origin (5, 10): the first hit's centre is (50, 50).
  ConfirmHits(c, hits, 2, 5, 10, w, w);
  EXPECT_EQ(hits[0].count, 1u);
  EXPECT_EQ(hits[1].count, 0u);
  EXPECT_EQ(hits[1].scoreSum, 0.0f);
}

TEST(ConfirmHits, RadiiAndSquaresCutAtThePictureEdges) {
  int64_t radii[3];
  ConfirmationRadii(33.0f, radii);
  EXPECT_EQ(radii[0], 33);
  EXPECT_EQ(radii[1], 39);
  EXPECT_EQ(radii[2], 26);
  // Centre (10, 130) of a 176 x 144 picture: corner clamped to 0, far
  // corner cut at the last row.
  const ConfirmationSquare q = ConfirmationSquareOf(10, 130, 33, 176, 144);
  EXPECT_EQ(q.x, 0);
  EXPECT_EQ(q.y, 97);
  EXPECT_EQ(q.side, 43);
  EXPECT_EQ(q.height, 46);
}

TEST(RankHits, SortsBySumAndCutsAtTheFirstWeakOrDiscardedHit) {
  FaceHit hits[5] = {Hit(40, 0, 0, 0.9f), Hit(40, 1, 0, 2.4f, 3), Hit(40, 2, 0, 0.0f, 0), Hit(40, 3, 0, 1.5f, 4),
                     Hit(40, 4, 0, 1.8f, 2)};
  FaceHit* ranked[5];
  // By sum: 2.4, 1.8, 1.5, 0.9, 0; the 1.5 over 4 detections is below
  // 4 x 0.5 and ends the list although 0.9 over 1 would pass.
  EXPECT_EQ(RankHits(hits, 5, ranked, 0.5), 2u);
  EXPECT_EQ(ranked[0]->x, 1);
  EXPECT_EQ(ranked[1]->x, 4);
  EXPECT_EQ(ranked[2]->x, 3);
  EXPECT_EQ(ranked[3]->x, 0);
  EXPECT_TRUE(CompareHitScores(&hits[1], &hits[0]));
  EXPECT_FALSE(CompareHitScores(&hits[0], &hits[0]));
}

TEST(RemoveOverlappingHits, ConcentricHitsKeepTheLarger) {
  FaceHit small = Hit(30, 100, 100, 3.0f, 3), large = Hit(50, 100, 100, 2.0f, 2);
  FaceHit a[2] = {small, large};
  FaceHit* ranked[2] = {&a[0], &a[1]};
  ASSERT_EQ(RemoveOverlappingHits(ranked, 2), 1u);
  // The larger one's data take the smaller one's place in the ranking.
  EXPECT_EQ(ranked[0], &a[0]);
  EXPECT_EQ(ranked[0]->side, 50.0f);
  EXPECT_EQ(ranked[0]->scoreSum, 2.0f);
  FaceHit b[2] = {large, small};
  FaceHit* ranked2[2] = {&b[0], &b[1]};
  ASSERT_EQ(RemoveOverlappingHits(ranked2, 2), 1u);
  EXPECT_EQ(ranked2[0]->side, 50.0f);
}

TEST(RemoveOverlappingHits, DisjointAndTurnedSquares) {
  // Touching edges do not overlap; a turned square over a corner does.
  FaceHit h[4] = {Hit(20, 100, 100, 4.0f), Hit(20, 120, 100, 3.0f), Hit(20, 100, 200, 2.0f),
                  Hit(20, 108, 208, 1.0f, 1, static_cast<float>(std::numbers::pi / 4))};
  FaceHit* ranked[4] = {&h[0], &h[1], &h[2], &h[3]};
  ASSERT_EQ(RemoveOverlappingHits(ranked, 4), 3u);
  EXPECT_EQ(ranked[0]->x, 100);
  EXPECT_EQ(ranked[1]->x, 120);
  EXPECT_EQ(ranked[2]->y, 200);
}

TEST(WriteCandidates, EyePointsTruncationAndLowMeans) {
  FaceHit h[3] = {Hit(40, 50, 60, 1.8f, 2), Hit(20, 10, 10, 0.3f, 1), Hit(40, 90, 60, 0.9f, 1)};
  FaceHit* ranked[3] = {&h[0], &h[1], &h[2]};
  FaceCandidate out[3] = {};
  out[1].score = -1;
  // The second hit's mean 0.3 is below 0.5 and ends the output.
  ASSERT_EQ(WriteCandidates(out, 3, ranked, 3, 0.5, 5, 7), 1u);
  EXPECT_EQ(out[1].score, -1.0);
  const FaceCandidate& c = out[0];
  EXPECT_FLOAT_EQ(static_cast<float>(c.score), 0.9f);
  EXPECT_EQ(c.centerX, 55.0);
  EXPECT_EQ(c.centerY, 67.0);
  EXPECT_EQ(c.side, 40.0);
  EXPECT_EQ(c.firstEyeX, 55.0 - 12);
  EXPECT_EQ(c.firstEyeY, 67.0 + 10);
  EXPECT_EQ(c.secondEyeX, 55.0 + 12);
  EXPECT_EQ(c.secondEyeY, 67.0 + 10);
  EXPECT_EQ(c.angle, 0.0);
  // maxOut truncates.
  FaceHit* good[2] = {&h[0], &h[2]};
  EXPECT_EQ(WriteCandidates(out, 1, good, 2, 0.5, 0, 0), 1u);
  EXPECT_EQ(WriteCandidates(out, 2, good, 2, 0.5, 0, 0), 2u);
  EXPECT_EQ(out[1].centerX, 90.0);
  // A turned face turns its eye points: a quarter turn puts the first eye
  // above the centre.
  FaceHit turned = Hit(40, 50, 60, 0.8f, 1, static_cast<float>(std::numbers::pi / 2));
  FaceHit* one[1] = {&turned};
  ASSERT_EQ(WriteCandidates(out, 1, one, 1, 0.5, 0, 0), 1u);
  EXPECT_NEAR(out[0].firstEyeX, 50 + 10, 1e-5);
  EXPECT_NEAR(out[0].firstEyeY, 60 + 12, 1e-5);
  EXPECT_NEAR(out[0].angle, 90.0, 1e-5);
}

// ---- The whole search -------------------------------------------------------------

// The face-matching networks and a one-stage cascade that passes the square
// around the pasted face and refuses a plain one.
class SyntheticFace : public ::testing::Test {
protected:
  static constexpr uint32_t kWidth = 160, kHeight = 120;
  static constexpr uint32_t kFaceX = 60, kFaceY = 40, kFaceSide = 40;

  void SetUp() override {
    picture.assign(kWidth * kHeight, 128);
    detector_fixtures::PasteFace(picture, kWidth, kFaceX, kFaceY, kFaceSide, true);
    // The same face upside down (top row first) is no upright face.
    detector_fixtures::PasteFace(picture, kWidth, 5, 5, kFaceSide, false);
    owned.nets = detector_fixtures::FaceMatchingNets();
    owned.cascade = FaceCascade();
    model = owned.Model();
    ASSERT_TRUE(CheckDetectorModel(model));
    request = {picture.data(), kWidth, kHeight, kWidth, 0, 0, kWidth, kHeight, detector_fixtures::kMainThreshold,
               30, 60, 0, 0};
  }

  // The top/bottom feature of the 16 x 16 size at (4, 4), which sees the
  // eyes against the cheeks in the square of twice the face's side.
  std::vector<uint8_t> FaceCascade() {
    const uint16_t feature = 81 * 5 + 4 * 5 + 1;
    const std::vector<uint8_t> probe = CascadeRecord({});
    cv::CCascadeClassifier c(probe.data(), static_cast<uint32_t>(probe.size()));
    EXPECT_TRUE(cv::CascadeSetGrayImage(&c, kWidth, kHeight, kWidth, picture.data()));
    const int32_t x0 = kFaceX + kFaceSide / 2 - kFaceSide, y0 = kFaceY + kFaceSide / 2 - kFaceSide;
    const double value = cv::HaarFeatureValue(*c.PairPicture(), c.Features().At(feature), x0, y0, 2 * kFaceSide) *
                         cv::WindowNorm(*c.PairPicture(), x0, y0, 2 * kFaceSide);
    EXPECT_GT(std::fabs(value), 0.05);
    return CascadeRecord({{1.0f, {{static_cast<float>(value / 2), 1.0f, value > 0, feature}}}});
  }

  std::vector<uint8_t> picture;
  OwnedModel owned;
  DetectorModel model;
  FaceSearchRequest request;
};

TEST_F(SyntheticFace, FoundAtItsPlaceSizeAndEyesInEveryBuild) {
  for (DetectorBuild build : {DetectorBuild::Fpu, DetectorBuild::Mmx, DetectorBuild::Sse, DetectorBuild::Sse2}) {
    FaceCandidate out[4];
    FaceSearchStats stats;
    const uint32_t n = SearchFaces(model, build, request, out, 4, {0, &stats});
    ASSERT_EQ(n, 1u) << static_cast<int>(build);
    const FaceCandidate& c = out[0];
    const double cx = kFaceX + kFaceSide / 2.0, cy = kFaceY + kFaceSide / 2.0;
    EXPECT_NEAR(c.centerX, cx, 2.5);
    EXPECT_NEAR(c.centerY, cy, 2.5);
    EXPECT_NEAR(c.side, kFaceSide, 6);
    EXPECT_GE(c.score, detector_fixtures::kMainThreshold);
    EXPECT_EQ(c.angle, 0.0);
    // The eye points of the pasted face's square (0.3 side beside and 0.25
    // side above its centre), over its dark eyes (columns 1-6 and 13-18).
    const double eyeRow = kFaceY + 0.75 * kFaceSide;
    EXPECT_NEAR(c.firstEyeX, kFaceX + 0.2 * kFaceSide, 3);
    EXPECT_NEAR(c.secondEyeX, kFaceX + 0.8 * kFaceSide, 3);
    EXPECT_NEAR(c.firstEyeY, eyeRow, 3);
    EXPECT_NEAR(c.secondEyeY, eyeRow, 3);
    EXPECT_GT(c.firstEyeX, kFaceX + kFaceSide * 1.0 / 20);
    EXPECT_LT(c.firstEyeX, kFaceX + kFaceSide * 7.0 / 20);
    EXPECT_GT(c.secondEyeX, kFaceX + kFaceSide * 13.0 / 20);
    EXPECT_LT(c.secondEyeX, kFaceX + kFaceSide * 19.0 / 20);
    EXPECT_EQ(stats.build, build);
    EXPECT_GT(stats.pretestPassed, 0u);
    EXPECT_LT(stats.pretestPassed, stats.windows);
    EXPECT_GE(stats.confirmed, 1u);
  }
}

TEST_F(SyntheticFace, PooledHitsAreTakenBeforeTheConfirmation) {
  // A cascade that confirms nothing: the face's hit is still handed out.
  OwnedModel rejecting;
  rejecting.nets = detector_fixtures::FaceMatchingNets();
  rejecting.cascade = CascadeRecord({{1e9f, {{0.0f, 1.0f, true, 0}}}});
  std::vector<FaceHit> pooled;
  FaceSearchOptions options;
  options.pooledHits = &pooled;
  FaceCandidate out[4];
  EXPECT_EQ(SearchFaces(rejecting.Model(), DetectorBuild::Sse2, request, out, 4, options), 0u);
  ASSERT_EQ(pooled.size(), 1u);
  EXPECT_GT(pooled[0].count, 0u);
  EXPECT_NEAR(pooled[0].x, kFaceX + kFaceSide / 2.0, 2.5);
  EXPECT_NEAR(pooled[0].y, kFaceY + kFaceSide / 2.0, 2.5);
}

TEST_F(SyntheticFace, TheFourBuildsAgree) {
  FaceCandidate first[4], other[4];
  const uint32_t n = DetectFacesFpu(model, first, 4, request);
  for (auto detect : {DetectFacesMmx, DetectFacesSse, DetectFacesSse2}) {
    ASSERT_EQ(detect(model, other, 4, request), n);
    for (uint32_t k = 0; k < n; ++k) {
      EXPECT_EQ(other[k].centerX, first[k].centerX);
      EXPECT_EQ(other[k].centerY, first[k].centerY);
      EXPECT_EQ(other[k].side, first[k].side);
      EXPECT_NEAR(other[k].score, first[k].score, 1e-5);
    }
  }
}

TEST_F(SyntheticFace, RoiOffsetsTheCandidates) {
  FaceCandidate whole[2], part[2];
  ASSERT_EQ(SearchFaces(model, DetectorBuild::Sse2, request, whole, 2), 1u);
  FaceSearchRequest inner = request;
  inner.roiX = 40;
  inner.roiY = 20;
  inner.roiW = 100;
  inner.roiH = 90;
  ASSERT_EQ(SearchFaces(model, DetectorBuild::Sse2, inner, part, 2), 1u);
  EXPECT_NEAR(part[0].centerX, whole[0].centerX, 2.5);
  EXPECT_NEAR(part[0].centerY, whole[0].centerY, 2.5);
}

TEST_F(SyntheticFace, CascadeThatRefusesTheSquareRemovesTheFace) {
  std::vector<uint8_t> refusing = owned.cascade;
  // Stage threshold above the one weak classifier's vote.
  const float high = 2.0f;
  std::memcpy(refusing.data() + 4, &high, 4);
  DetectorModel m = model;
  m.cascadeModel = refusing.data();
  FaceCandidate out[2];
  FaceSearchStats stats;
  EXPECT_EQ(SearchFaces(m, DetectorBuild::Sse2, request, out, 2, {0, &stats}), 0u);
  EXPECT_GE(stats.hits, 1u);
  EXPECT_EQ(stats.confirmed, 0u);
}

// A thread keeps the cascade it built for a model: a model changed in place
// (same address and length) must still be the one that confirms, on this
// thread and on others running at the same time.
VOX_TEST_LABEL(SyntheticFace.TheCascadeFollowsTheModelsBytes, threads);
TEST_F(SyntheticFace, TheCascadeFollowsTheModelsBytes) {
  FaceCandidate out[2];
  ASSERT_EQ(SearchFaces(model, DetectorBuild::Sse2, request, out, 2), 1u);
  const std::vector<uint8_t> kept = owned.cascade;
  const float high = 2.0f;
  std::memcpy(owned.cascade.data() + 4, &high, 4);
  EXPECT_EQ(SearchFaces(model, DetectorBuild::Sse2, request, out, 2), 0u);
  owned.cascade = kept;
  model = owned.Model();
  EXPECT_EQ(SearchFaces(model, DetectorBuild::Sse2, request, out, 2), 1u);

  OwnedModel refusing = owned;
  std::memcpy(refusing.cascade.data() + 4, &high, 4);
  const DetectorModel refusingModel = refusing.Model();
  uint32_t found[2][8] = {};
  std::thread other([&] {
    for (uint32_t& n : found[1]) n = SearchFaces(refusingModel, DetectorBuild::Sse2, request, out + 1, 1);
  });
  FaceCandidate mine[1];
  for (uint32_t& n : found[0]) n = SearchFaces(model, DetectorBuild::Sse2, request, mine, 1);
  other.join();
  for (uint32_t k = 0; k < 8; ++k) {
    EXPECT_EQ(found[0][k], 1u);
    EXPECT_EQ(found[1][k], 0u);
  }
}

TEST_F(SyntheticFace, NothingIsSearchedOrAllocatedForRefusedCalls) {
  FaceCandidate out[2];
  FaceSearchStats stats;
  FaceSearchRequest r = request;
  r.roiW = 19;
  r.roiH = 40;
  EXPECT_EQ(SearchFaces(model, DetectorBuild::Sse2, r, out, 2, {0, &stats}), 0u);
  EXPECT_EQ(stats.capacity, 0u);
  r = request;
  r.firstAngle = 5;
  r.lastAngle = 0;
  EXPECT_EQ(SearchFaces(model, DetectorBuild::Sse2, r, out, 2, {0, &stats}), 0u);
  EXPECT_EQ(stats.windows, 0u);
  EXPECT_EQ(stats.capacity, 0u);
  EXPECT_EQ(SearchFaces(model, DetectorBuild::Sse2, request, nullptr, 2), 0u);
  EXPECT_EQ(SearchFaces(model, DetectorBuild::Sse2, request, out, 0), 0u);
  r = request;
  r.roiX = 1;  // reaches past the picture
  EXPECT_EQ(SearchFaces(model, DetectorBuild::Sse2, r, out, 2), 0u);
  r = request;
  r.stride = kWidth - 1;
  EXPECT_EQ(SearchFaces(model, DetectorBuild::Sse2, r, out, 2), 0u);
  DetectorModel broken = model;
  broken.nets[3].runCount = 0;
  EXPECT_EQ(SearchFaces(broken, DetectorBuild::Sse2, request, out, 2), 0u);
  broken = model;
  broken.cascadeModelBytes -= 1;
  EXPECT_EQ(SearchFaces(broken, DetectorBuild::Sse2, request, out, 2), 0u);
}

TEST_F(SyntheticFace, MaxSizeZeroSearchesOnlyTwenty) {
  FaceSearchRequest r = request;
  r.maxSize = 0;
  r.minSize = 0;
  FaceCandidate out[2];
  FaceSearchStats stats;
  SearchFaces(model, DetectorBuild::Sse2, r, out, 2, {0, &stats});
  // 20 x 20 windows at every position of the 162 x 122 search picture that
  // leaves its last row and column free.
  EXPECT_EQ(stats.windows, 142u * 102u);
  r.minSize = 30;
  SearchFaces(model, DetectorBuild::Sse2, r, out, 2, {0, &stats});
  EXPECT_EQ(stats.windows, 0u);
}

TEST(DetectFaces, BuiltInTablesHaveTheLayout) {
  const DetectorModel* model = BuiltInDetectorModel();
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(DetectorAvailable());
  EXPECT_EQ(model->cascadeModelBytes, cv::kCascadeModelBytes);
  cv::CCascadeClassifier cascade(model->cascadeModel, model->cascadeModelBytes);
  ASSERT_TRUE(cascade.ModelUsable());
  const std::vector<uint16_t>& sizes = detector_fixtures::StandardStageSizes();
  ASSERT_EQ(cascade.Stages().Size(), sizes.size());
  for (uint32_t s = 0; s < sizes.size(); ++s) EXPECT_EQ(cascade.Stages().At(s).weakCount, sizes[s]) << s;
}

TEST(DetectFaces, BuiltInTablesFindNothingInAFlatPicture) {
  std::vector<uint8_t> picture(176 * 144, 128);
  FaceCandidate out[2] = {};
  out[0].score = 42;
  EXPECT_EQ(DetectFaces(out, 2, picture.data(), 176, 144, 176, 0, 0, 176, 144, 0.5, 30, 115, 0, 0), 0u);
  EXPECT_EQ(out[0].score, 42.0);
}

// A portrait the tables never saw (the training holds out every fifth
// Congress portrait), read from the project's face data, which the
// repository does not carry: only with -DVOX_FACE_DATA=DIR, skipped otherwise.
TEST(DetectFaces, BuiltInTablesFindAHeldOutFace) {
  if (std::string(VOX_FACE_DATA).empty()) GTEST_SKIP() << "configure with -DVOX_FACE_DATA=DIR to run";
  const std::string path = std::string(VOX_FACE_DATA) + "/faces/congress/" + kHeldOutPortrait;
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is missing";
  Magick::Image image(path);
  image.type(Magick::GrayscaleType);
  const uint32_t w = static_cast<uint32_t>(image.columns()), h = static_cast<uint32_t>(image.rows());
  ASSERT_EQ(w, 102u);
  ASSERT_EQ(h, 125u);
  std::vector<uint8_t> rows(w * h);
  image.write(0, 0, w, h, "I", Magick::CharPixel, rows.data());
  // Into a mid-gray tracker frame at (37, 10), bottom row first.
  constexpr uint32_t kW = 176, kH = 144, kX = 37, kY = 10;
  std::vector<uint8_t> frame(kW * kH, 128);
  for (uint32_t y = 0; y < h; ++y) std::copy_n(&rows[(h - 1 - y) * w], w, &frame[(kY + y) * kW + kX]);
  FaceCandidate out[4] = {};
  const uint32_t n = DetectFaces(out, 4, frame.data(), kW, kH, kW, 0, 0, kW, kH, 0.5, 30, 115, 0, 0);
  ASSERT_GE(n, 1u);
  // The teacher's eyes of this portrait, in the frame (bottom row first).
  const double eyeX = kX + 0.5 * (kEyes[0] + kEyes[2]), eyeY = kY + (h - 1) - 0.5 * (kEyes[1] + kEyes[3]);
  const double eyeDistance = kEyes[2] - kEyes[0];
  const FaceCandidate& c = out[0];
  EXPECT_NEAR(0.5 * (c.firstEyeX + c.secondEyeX), eyeX, 0.5 * eyeDistance);
  EXPECT_NEAR(0.5 * (c.firstEyeY + c.secondEyeY), eyeY, 0.5 * eyeDistance);
  EXPECT_NEAR(0.6 * c.side, eyeDistance, 0.5 * eyeDistance);
  EXPECT_GE(c.score, 0.5);
}

TEST(DetectFaces, BuildChosenFromTheFeatureWordOnEveryCall) {
  EXPECT_EQ(SelectDetectorBuild(0), DetectorBuild::Fpu);
  EXPECT_EQ(SelectDetectorBuild(0x01), DetectorBuild::Mmx);
  EXPECT_EQ(SelectDetectorBuild(0x21), DetectorBuild::Sse);
  EXPECT_EQ(SelectDetectorBuild(0x20), DetectorBuild::Sse);
  EXPECT_EQ(SelectDetectorBuild(0x61), DetectorBuild::Sse2);
  // x86-64 always has SSE2.
  EXPECT_EQ(SelectDetectorBuild(CpuFeatures()), DetectorBuild::Sse2);
  EXPECT_EQ(CurrentDetectorBuild(), DetectorBuild::Sse2);
  // The test mask reaches the detector on the call it is in force for.
  const struct {
    uint64_t mask;
    DetectorBuild build;
  } levels[] = {{kCpuPlainBuildsOnly, DetectorBuild::Fpu},
                {CpuFeatureFlags::Mmx, DetectorBuild::Mmx},
                {CpuFeatureFlags::Mmx | CpuFeatureFlags::Sse, DetectorBuild::Sse},
                {kCpuFeatureWordBuilds, DetectorBuild::Sse2}};
  for (const auto& level : levels) {
    CCpuFeatureMask mask(level.mask);
    EXPECT_EQ(CurrentDetectorBuild(), level.build) << level.mask;
  }
  EXPECT_EQ(CurrentDetectorBuild(), DetectorBuild::Sse2);
}

// DetectFaces under each mask gives what the build the mask leaves gives
// when asked for by name (the x87 build's scores may differ in the last bits
// from the vector builds', so each is compared with its own).
TEST_F(SyntheticFace, DetectFacesRunsTheMaskedBuild) {
  using Detect = uint32_t (*)(const DetectorModel&, FaceCandidate*, uint32_t, const FaceSearchRequest&);
  const struct {
    uint64_t mask;
    Detect named;
  } levels[] = {{kCpuPlainBuildsOnly, DetectFacesFpu},
                {CpuFeatureFlags::Mmx, DetectFacesMmx},
                {CpuFeatureFlags::Mmx | CpuFeatureFlags::Sse, DetectFacesSse},
                {kCpuFeatureWordBuilds, DetectFacesSse2}};
  for (const auto& level : levels) {
    FaceCandidate out[2], namedOut[2];
    uint32_t n;
    {
      CCpuFeatureMask mask(level.mask);
      n = DetectFaces(model, out, 2, picture.data(), kWidth, kHeight, kWidth, 0, 0, kWidth, kHeight,
                      detector_fixtures::kMainThreshold, 30, 60, 0, 0);
    }
    ASSERT_EQ(n, 1u) << level.mask;
    ASSERT_EQ(level.named(model, namedOut, 2, request), 1u);
    EXPECT_EQ(std::memcmp(&out[0], &namedOut[0], sizeof(FaceCandidate)), 0) << level.mask;
  }
}

// Many faces: more distinct hits than the first list holds.
TEST(CapacityRestart, EqualsAStartWithTheLargerCapacity) {
  const uint32_t w = 330, h = 330;
  std::vector<uint8_t> picture(w * h, 128);
  for (uint32_t y = 0; y + 22 <= h; y += 22)
    for (uint32_t x = 0; x + 22 <= w; x += 22) detector_fixtures::PasteFace(picture, w, x + 1, y + 1, 20);
  OwnedModel owned;
  owned.nets = detector_fixtures::FaceMatchingNets();
  // A cascade without stages confirms every hit.
  owned.cascade = CascadeRecord({});
  const DetectorModel model = owned.Model();
  const FaceSearchRequest request = {picture.data(), w, h, w, 0, 0, w, h, 0.3, 20, 0, 0, 0};
  FaceCandidate a[1], b[1];
  FaceSearchStats first, second;
  const uint32_t na = SearchFaces(model, DetectorBuild::Sse2, request, a, 1, {0, &first});
  EXPECT_EQ(first.restarts, 1u);
  EXPECT_EQ(first.capacity, 400u);
  EXPECT_GE(first.hits, 200u);
  const uint32_t nb = SearchFaces(model, DetectorBuild::Sse2, request, b, 1, {400, &second});
  EXPECT_EQ(second.restarts, 0u);
  ASSERT_EQ(na, 1u);
  ASSERT_EQ(nb, 1u);
  EXPECT_EQ(std::memcmp(&a[0], &b[0], sizeof(FaceCandidate)), 0);
  EXPECT_EQ(first.hits, second.hits);
  EXPECT_EQ(first.windows, second.windows);
}

}  // namespace
