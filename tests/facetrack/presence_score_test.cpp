// The face/no-face score of a tracked patch: its features stand a face
// upright whatever its tilt, a patch mostly outside the picture tells
// nothing, a flat one shows no face, and the built-in model tells a face
// from what lies beside it.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "facetrack/presence_score.h"
#include "imaging/image_buffer.h"

#ifdef VOX_HAVE_FACE_RENDER
#include "face_render.h"
#endif

namespace {

constexpr int32_t kW = 176, kH = 144;

// A smooth pattern with detail in every direction.
void PaintPattern(CImageBuffer& picture) {
  picture.Create(kW, kH, 4);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x)
      picture.Row(y)[x] = static_cast<uint8_t>(128 + 60 * std::sin(0.21 * x + 0.05 * y) * std::cos(0.13 * y - 0.07 * x));
}

TEST(PresenceScoreTest, TheBuiltInModelHasOneFiniteWeightAFeature) {
  EXPECT_EQ(kPresenceFeatures, kPresenceCells * kPresenceCells + 2 * kPresenceGradientCells * kPresenceGradientCells);
  size_t used = 0;
  for (uint32_t k = 0; k < kPresenceFeatures; ++k) {
    ASSERT_TRUE(std::isfinite(kPresenceWeights[k])) << k;
    used += kPresenceWeights[k] != 0.0f;
  }
  EXPECT_TRUE(std::isfinite(kPresenceBias));
  // A trained table, not an empty one.
  EXPECT_GT(used, kPresenceFeatures / 2);
}

TEST(PresenceScoreTest, SquaresItCannotReadTellNothing) {
  CAlignedAllocator allocator;
  CImageBuffer picture(&allocator);
  PaintPattern(picture);
  float features[kPresenceFeatures];
  struct Case {
    FaceSquare square;
    double angle;
  };
  const Case cases[] = {
      {{88.0, 72.0, 0.0}, 0.0},          // no size
      {{88.0, 72.0, NAN}, 0.0},          // no size at all
      {{NAN, 72.0, 40.0}, 0.0},          // nowhere
      {{88.0, 72.0, 40.0}, NAN},         // no tilt
      {{-20.0, 72.0, 40.0}, 0.0},        // mostly past the left edge
      {{88.0, kH + 10.0, 40.0}, 0.0},    // past the bottom
      {{5.0, 5.0, 60.0}, 0.3},           // three quarters outside
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PresenceFeatures(picture, c.square, c.angle, features), PresencePatch::kOutside)
        << c.square.centerX << "," << c.square.centerY << "," << c.square.side;
    EXPECT_EQ(PresenceScore(picture, c.square, c.angle), kPresenceUnknown);
  }
  CImageBuffer empty(&allocator);
  EXPECT_EQ(PresenceScore(empty, FaceSquare{88.0, 72.0, 40.0}, 0.0), kPresenceUnknown);
  // A square a little past the edge is still read.
  EXPECT_EQ(PresenceFeatures(picture, FaceSquare{20.0, 72.0, 40.0}, 0.0, features), PresencePatch::kPatch);
}

TEST(PresenceScoreTest, AFlatPatchShowsNoFace) {
  CAlignedAllocator allocator;
  CImageBuffer picture(&allocator);
  picture.Create(kW, kH, 4);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) picture.Row(y)[x] = static_cast<uint8_t>(100 + ((x + y) & 1));
  float features[kPresenceFeatures];
  EXPECT_EQ(PresenceFeatures(picture, FaceSquare{88.0, 72.0, 50.0}, 0.0, features), PresencePatch::kFlat);
  EXPECT_EQ(PresenceScore(picture, FaceSquare{88.0, 72.0, 50.0}, 0.0), kPresenceFlatScore);
}

// The same pattern turned a quarter turn about the square's centre reads
// the same once the square is turned with it; the contrast and brightness
// of the picture do not matter.
TEST(PresenceScoreTest, FeaturesStandThePatchUprightAndIgnoreContrast) {
  CAlignedAllocator allocator;
  CImageBuffer picture(&allocator), turned(&allocator), dim(&allocator);
  PaintPattern(picture);
  turned.Create(kW, kH, 4);
  dim.Create(kW, kH, 4);
  const int32_t cx = 88, cy = 72;
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t x = 0; x < kW; ++x) {
      // turned(x, y) = picture at the point turned back by a quarter turn.
      const int32_t sx = cx + (y - cy), sy = cy - (x - cx);
      turned.Row(y)[x] = sx >= 0 && sy >= 0 && sx < kW && sy < kH ? picture.Row(sy)[sx] : 0;
      dim.Row(y)[x] = static_cast<uint8_t>(20 + picture.Row(y)[x] / 2);
    }
  }
  const FaceSquare square{cx, cy, 48.0};
  float upright[kPresenceFeatures], quarter[kPresenceFeatures], darker[kPresenceFeatures];
  ASSERT_EQ(PresenceFeatures(picture, square, 0.0, upright), PresencePatch::kPatch);
  ASSERT_EQ(PresenceFeatures(turned, square, std::numbers::pi / 2, quarter), PresencePatch::kPatch);
  ASSERT_EQ(PresenceFeatures(dim, square, 0.0, darker), PresencePatch::kPatch);
  for (uint32_t k = 0; k < kPresenceFeatures; ++k) {
    EXPECT_NEAR(quarter[k], upright[k], 0.02) << k;
    EXPECT_NEAR(darker[k], upright[k], 0.05) << k;
  }
  EXPECT_NEAR(PresenceScore(turned, square, std::numbers::pi / 2), PresenceScore(picture, square, 0.0), 0.05);
}

#ifdef VOX_HAVE_FACE_RENDER
// A procedural painted face on the head model at the pose, with a little
// sensor noise.
void RenderPaintedFace(uint32_t textureSeed, const RenderPose& pose, CImageBuffer& frame, RenderTruth& truth) {
  CFaceRenderer renderer(BuiltinHeadModel());
  RenderOptions options;
  options.noise = 2.0f;
  renderer.Render(MakeProceduralTexture(textureSeed), pose, RenderLight{}, options, frame, &truth);
}

// A painted face on the head model, frontal, turned and tilted: the square
// on its eyes reads as a face, the same square beside it (the smooth
// background) does not.
TEST(PresenceScoreTest, AFaceScoresAboveWhatLiesBesideIt) {
  CAlignedAllocator allocator;
  struct Case {
    float yaw, pitch, roll;
  };
  for (const Case c : {Case{0, 0, 0}, Case{20, 0, 0}, Case{0, 12, 0}, Case{0, 0, 18}}) {
    RenderPose pose = CentredStartPose(kW, kH, 30.0f);
    constexpr float kRadian = std::numbers::pi_v<float> / 180.0f;
    pose.yaw += c.yaw * kRadian;
    pose.pitch += c.pitch * kRadian;
    pose.roll += c.roll * kRadian;
    CImageBuffer frame(&allocator);
    RenderTruth truth;
    RenderPaintedFace(2, pose, frame, truth);
    const auto& e = truth.eyes;
    const double angle = std::atan2(e[3] - e[1], e[2] - e[0]);
    // The eye distance of the head turned to face the camera.
    const double side =
        std::hypot(e[2] - e[0], e[3] - e[1]) / std::cos(c.yaw * std::numbers::pi / 180.0) / kFaceSquareEyeShare;
    // The square's centre lies a quarter side below the eye line (rows run
    // bottom first).
    const double below = kFaceSquareEyeLine * side;
    const FaceSquare face{0.5 * (e[0] + e[2]) + below * std::sin(angle), 0.5 * (e[1] + e[3]) - below * std::cos(angle),
                          side};
    const double score = PresenceScore(frame, face, angle);
    EXPECT_GT(score, 0.0) << c.yaw << "," << c.pitch << "," << c.roll;
    EXPECT_LT(score, kPresenceUnknown);
    const FaceSquare beside{face.centerX < kW / 2 ? face.centerX + 1.3 * side : face.centerX - 1.3 * side,
                            face.centerY, side};
    EXPECT_LT(PresenceScore(frame, beside, angle), 0.0) << c.yaw << "," << c.pitch << "," << c.roll;
  }
}

// A square slid a third of its side off the painted face, any way, or the
// face's square scaled 0.6 or 1.6 times, holds half a face or a face lost
// in its surroundings: it reads as no face, where the square on the face
// reads as one.
TEST(PresenceScoreTest, ASquareSlidOrScaledOffTheFaceReadsNoFace) {
  CAlignedAllocator allocator;
  CImageBuffer frame(&allocator);
  RenderTruth truth;
  RenderPaintedFace(3, CentredStartPose(kW, kH, 30.0f), frame, truth);
  const auto& e = truth.eyes;
  const double side = std::hypot(e[2] - e[0], e[3] - e[1]) / kFaceSquareEyeShare;
  const double cx = 0.5 * (e[0] + e[2]), cy = 0.5 * (e[1] + e[3]) - kFaceSquareEyeLine * side;
  ASSERT_GT(PresenceScore(frame, FaceSquare{cx, cy, side}, 0.0), 1.0);
  struct Case {
    double dx, dy, scale;  // the shift in sides, the side's scale
  } const kCases[] = {{1.0 / 3, 0, 1}, {-1.0 / 3, 0, 1}, {0, 1.0 / 3, 1}, {0, -1.0 / 3, 1},
                      {0.24, 0.24, 1}, {0, 0, 0.6},      {0, 0, 1.6}};
  for (const Case& c : kCases) {
    const FaceSquare off{cx + c.dx * side, cy + c.dy * side, side * c.scale};
    EXPECT_LT(PresenceScore(frame, off, 0.0), 0.0) << c.dx << "," << c.dy << "," << c.scale;
  }
}
#endif

}  // namespace
