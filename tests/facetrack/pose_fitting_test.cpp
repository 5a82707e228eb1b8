/*
 * Tests fitting the built-in head to pictures with CPoseFitter. The fixture poses the face model
 * from fourteen feature projections and paints a picture in which every vertex's sampled and
 * stamped pixels agree. It samples the vertices from that picture and initialises the fitter with
 * a copy of the model's pose and tracked feature projections. Tests then shift or turn the picture
 * and check that the error measure, the translation grid search, the rigid phase, point tracking,
 * reanchoring and the landmark pose recover the motion. They also check that the morph phase and
 * the face units keep their bounds.
 */
#include "facetrack/pose_fitting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include "facetrack/visibility_mask.h"
#include "tiny_head.h"

namespace {

// The built-in head started on a 176 x 144 picture built so that every
// vertex's sampled pixel (its projection truncated) and stamped pixel (its
// projection rounded) hold the same value: at the start pose the stamped
// samples then equal the model's values exactly.
class PoseFittingTest : public ::testing::Test {
protected:
  static constexpr int32_t kWidth = 176, kHeight = 144;

  // Order matters here. The mask goes in before posing, and Project fills the projected vertices
  // that BuildPicture reads. SampleVertices takes the model's values from the finished picture
  // before the fitter copies the pose.
  void SetUp() override {
    model = CreateFaceModel(kWidth, kHeight, &allocator);
    ASSERT_TRUE(model);
    CImageBuffer mask(&allocator);
    mask.Create(kVisibilityMaskSide, kVisibilityMaskSide, 4);
    ASSERT_TRUE(DecodeVisibilityMask(BuiltinVisibilityMaskWords(), BuiltinVisibilityMaskWordCount(), mask));
    ASSERT_TRUE(model->SetMask(&mask));
    // Eyes about 45 pixels apart, centred.
    FeatureProjection start[14];
    const uint32_t kStart[14] = {17, 18, 2, 3, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (int j = 0; j < 14; ++j) {
      const HeadVertex& p = BuiltinHeadModel().features[kStart[j]].base;
      // A pinhole projection with focal length 225 and the head 400 units away, centred at (88,
      // 70), the middle of the picture.
      start[j] = {kStart[j], 88.0f + 225.0f * p.x / (p.z + 400.0f), 70.0f + 225.0f * p.y / (p.z + 400.0f)};
    }
    ASSERT_TRUE(model->PoseFromCorrespondences(start, 14));
    model->Project();
    BuildPicture(picture);
    model->SampleVertices(&picture);
    ASSERT_TRUE(fitter.Initialize(kWidth, kHeight, model.get(), nullptr));
    model->GetPose(fitter.Pose());
    model->ProjectFeaturePoints(fitter.Features().data(), kTrackedFeatureCount);
  }

  static double Smooth(double x, double y) {
    return 128 + 50 * std::sin(x / 6.0) * std::cos(y / 7.0) + 40 * std::sin((x + 2 * y) / 11.0);
  }

  // Joins each vertex's truncated and rounded pixel into one set. It then paints every pixel with
  // Smooth evaluated at its set's root. Both pixels of a vertex therefore carry one value, as do
  // any pixels chained through shared vertices.
  void BuildPicture(CImageBuffer& out) {
    std::vector<int32_t> parent(kWidth * kHeight);
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](int32_t i) {
      while (parent[i] != i) i = parent[i] = parent[parent[i]];
      return i;
    };
    for (const Vec3& p : model->ProjectedVertices()) {
      int32_t tx = static_cast<int32_t>(p.x), ty = static_cast<int32_t>(p.y);
      int32_t rx = static_cast<int32_t>(p.x + 0.5f), ry = static_cast<int32_t>(p.y + 0.5f);
      // Vertices whose pixels fall off the picture are skipped.
      if (tx < 0 || ty < 0 || rx >= kWidth || ry >= kHeight) continue;
      int32_t a = find(ty * kWidth + tx), b = find(ry * kWidth + rx);
      // The smaller index always becomes the root, so a set's root is its first pixel in row
      // order.
      parent[std::max(a, b)] = std::min(a, b);
    }
    out.Create(kWidth, kHeight, 4);
    for (int32_t i = 0; i < kWidth * kHeight; ++i) {
      int32_t root = find(i);
      // Pixel i lies in row i / kWidth and column i % kWidth.
      out.Row(i / kWidth)[i % kWidth] = static_cast<uint8_t>(std::lround(Smooth(root % kWidth, root / kWidth)));
    }
  }

  // The picture's content moved by (dx, dy); uncovered pixels repeat the edge.
  void Shifted(CImageBuffer& out, int32_t dx, int32_t dy) {
    out.Create(kWidth, kHeight, 4);
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        out.Row(y)[x] = picture.Row(std::clamp(y - dy, 0, kHeight - 1))[std::clamp(x - dx, 0, kWidth - 1)];
      }
    }
  }

  CAlignedAllocator allocator;
  FaceModelPtr model;
  CImageBuffer picture{&allocator};
  CPoseFitter fitter;
};

TEST_F(PoseFittingTest, ErrorIsZeroAtTheStartPoseOnTheStartPicture) {
  // At the start pose the samples equal the model's values, so the error is exactly 0. A turn of
  // 0.1 about y breaks that.
  EXPECT_EQ(fitter.FitError(fitter.Pose(), picture), 0);
  float moved[6];
  std::copy(fitter.Pose(), fitter.Pose() + 6, moved);
  moved[POSE_ROT_Y] += 0.1f;
  EXPECT_GT(fitter.FitError(moved, picture), 0);
}

TEST_F(PoseFittingTest, KnownIntegerShiftIsRecovered) {
  CImageBuffer shifted(&allocator);
  // Content moves 2 right and 1 up, which matches +2 in TX and -1 in TY and gives an error of
  // exactly 0.
  Shifted(shifted, 2, -1);
  float target[6];
  std::copy(fitter.Pose(), fitter.Pose() + 6, target);
  target[POSE_TX] += 2;
  target[POSE_TY] -= 1;
  EXPECT_EQ(fitter.FitError(target, shifted), 0);
  float candidate[6];
  std::copy(fitter.Pose(), fitter.Pose() + 6, candidate);
  uint32_t samples = 0;
  // The candidate pose is moved in place to the best pose found. It is expected to land exactly on
  // the target, with at least 400 samples counted.
  int32_t error = fitter.EvaluatePose(candidate, shifted, 5, 3, &samples, 1.0f);
  EXPECT_GE(samples, 400u);
  EXPECT_EQ(candidate[POSE_TX], target[POSE_TX]);
  EXPECT_EQ(candidate[POSE_TY], target[POSE_TY]);
  EXPECT_LT(error, fitter.FitError(fitter.Pose(), shifted));
}

TEST_F(PoseFittingTest, RigidPhaseFollowsAShiftedPicture) {
  CImageBuffer shifted(&allocator);
  Shifted(shifted, 2, -1);
  float start[6];
  std::copy_n(fitter.Pose(), 6, start);
  // RigidPhase updates the fitter's own pose.
  RigidPhaseResult result = fitter.RigidPhase(shifted);
  EXPECT_FALSE(result.lost);
  EXPECT_NEAR(fitter.Pose()[POSE_TX], start[POSE_TX] + 2, 1e-4);
  EXPECT_NEAR(fitter.Pose()[POSE_TY], start[POSE_TY] - 1, 1e-4);
  EXPECT_NEAR(fitter.Pose()[POSE_ROT_Y], 0.0f, 0.021f);
  EXPECT_LT(result.error, 500);
  EXPECT_GE(result.iterations, 2);
  EXPECT_LE(result.iterations, 4);
}

// A turn about the face's own centre, as the point-tracking step leaves it
// (the landmarks' mean already in place): the rigid phase reads the whole
// turn, not a smaller one with the face slid sideways.
TEST_F(PoseFittingTest, RigidPhaseReadsAWholeTurnAboutTheFace) {
  struct Case {
    int32_t axis;
    float turn;
  };
  for (const Case& c : {Case{POSE_ROT_Y, 0.06f}, Case{POSE_ROT_Y, -0.06f}, Case{POSE_ROT_X, 0.06f}}) {
    SCOPED_TRACE(testing::Message() << "axis " << c.axis << " turn " << c.turn);
    float start[6], target[6];
    std::copy_n(fitter.Pose(), 6, start);
    std::copy_n(start, 6, target);
    target[c.axis] += c.turn;
    // Where the tracked landmarks' mean lands before and after the turn.
    Vec3 centre{0, 0, 0};
    // The mean of the tracked features in model coordinates.
    for (uint32_t f : kTrackedFeatures) {
      Vec3 p;
      model->GetFeaturePoint(f, &p.x, &p.y, &p.z);
      centre = centre + p;
    }
    centre = ScaledVec3(centre, 1.0f / kTrackedFeatureCount);
    float u0, v0, u1, v1;
    model->SetPose(start);
    model->ProjectPoint(centre.x, centre.y, centre.z, &u0, &v0);
    model->SetPose(target);
    model->ProjectPoint(centre.x, centre.y, centre.z, &u1, &v1);
    // Slides the turned pose so the landmarks' mean projects where it did at the start.
    target[POSE_TX] += u0 - u1;
    target[POSE_TY] += v0 - v1;
    // The turned face: every pixel the model stamps at the target pose
    // shows the value that vertex had at the start, spread to the pixels
    // between them; the rest is flat.
    model->SetPose(target);
    model->Project();
    int32_t box[4];
    const uint8_t zero = 0;
    // With a zero value, the call returns the mark that tags this stamping. Each stamped cell
    // holds two bytes: the vertex value, then that mark.
    const uint8_t stamp = model->StampVertices(&zero, box);
    CImageBuffer stamped(&allocator), turned(&allocator);
    model->GetStampImage(&stamped);
    ASSERT_NE(stamped.pixels, nullptr);
    std::vector<int32_t> value(kWidth * kHeight, -1);
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        const uint8_t* cell = stamped.Row(y) + 2 * x;
        // Only cells marked by this stamping take a value; the others stay -1.
        if (cell[1] == stamp) value[y * kWidth + x] = cell[0];
      }
    }
    for (int32_t pass = 0; pass < 4; ++pass) {
      // Each pass reads only the previous pass, so values spread one pixel per pass, four in all.
      // The border rows and columns are never filled.
      std::vector<int32_t> next = value;
      for (int32_t y = 1; y + 1 < kHeight; ++y) {
        for (int32_t x = 1; x + 1 < kWidth; ++x) {
          const int32_t i = y * kWidth + x;
          for (int32_t n : {i - 1, i + 1, i - kWidth, i + kWidth}) {
            if (next[i] < 0 && value[n] >= 0) next[i] = value[n];
          }
        }
      }
      value.swap(next);
    }
    turned.Create(kWidth, kHeight, 4);
    for (int32_t i = 0; i < kWidth * kHeight; ++i) {
      // Pixels left unreached get a flat 128.
      turned.Row(i / kWidth)[i % kWidth] = static_cast<uint8_t>(value[i] < 0 ? 128 : value[i]);
    }
    // Both the fitter and the model go back to the start pose, so the fit begins from there.
    std::copy_n(start, 6, fitter.Pose());
    model->SetPose(start);
    const RigidPhaseResult result = fitter.RigidPhase(turned);
    EXPECT_FALSE(result.lost);
    EXPECT_NEAR(fitter.Pose()[c.axis], target[c.axis], 0.011f);
    EXPECT_NEAR(fitter.Pose()[POSE_TX], target[POSE_TX], 1.0f);
    EXPECT_NEAR(fitter.Pose()[POSE_TY], target[POSE_TY], 1.0f);
    // Restoring the start pose lets the next case begin from the same place.
    std::copy_n(start, 6, fitter.Pose());
  }
}

TEST_F(PoseFittingTest, RoundThatImprovesNothingEndsAfterOneIteration) {
  // On the start picture a second round finds nothing to improve: one iteration and error 0.
  fitter.SetSecondRound(true);
  RigidPhaseResult result = fitter.RigidPhase(picture);
  EXPECT_EQ(result.iterations, 1);
  EXPECT_EQ(result.error, 0);
  EXPECT_FALSE(result.lost);
}

TEST_F(PoseFittingTest, UnrelatedPictureLosesTheFace) {
  CImageBuffer noise(&allocator);
  noise.Create(kWidth, kHeight, 4);
  uint32_t seed = 12345;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      // A linear congruential generator whose top byte gives pixels unrelated to the head.
      seed = seed * 1664525u + 1013904223u;
      noise.Row(y)[x] = static_cast<uint8_t>(seed >> 24);
    }
  }
  RigidPhaseResult result = fitter.RigidPhase(noise);
  EXPECT_TRUE(result.lost);
  EXPECT_GT(result.error, 5078);
}

TEST_F(PoseFittingTest, TranslationGridNarrowsBeyond0Point8) {
  // Up to 0.8 in either sign the grid is 5 wide; anything beyond gives 3.
  EXPECT_EQ(RigidGridWidth(0.8f), 5);
  EXPECT_EQ(RigidGridWidth(-0.8f), 5);
  EXPECT_EQ(RigidGridWidth(0.80001f), 3);
  EXPECT_EQ(RigidGridWidth(-0.9f), 3);
}

TEST_F(PoseFittingTest, TooFewSamplesCannotBeScored) {
  float far[6];
  std::copy(fitter.Pose(), fitter.Pose() + 6, far);
  // 500 pixels to the left leaves too few samples on the picture. EvaluatePose also reports 0
  // samples.
  far[POSE_TX] -= 500;
  EXPECT_EQ(fitter.FitError(far, picture), kUnscorable);
  uint32_t samples = 99;
  EXPECT_EQ(fitter.EvaluatePose(far, picture, 5, 3, &samples, 1.0f), kUnscorable);
  EXPECT_EQ(samples, 0u);
}

TEST_F(PoseFittingTest, SubpixelCorrelationDropsTheLastColumn) {
  int32_t box[4];
  // The box receives the samples' extent; box[1] is its right edge.
  uint32_t n = fitter.PrepareSamples(fitter.Pose(), picture, box);
  ASSERT_GT(n, 400u);
  // Inside the picture a zero fraction reads the same pixels.
  EXPECT_NEAR(fitter.SampleCorrelation(box, n, 0, 0), 1.0, 1e-6);
  // Zero fractions give the same value as whole-pixel offsets of zero.
  EXPECT_EQ(fitter.SampleCorrelationSubpixel(box, n, 0.0f, 0.0f), fitter.SampleCorrelation(box, n, 0, 0));
  // Pushed against the right edge, samples in the last column count for
  // the whole-pixel correlation but not for the sub-pixel one.
  float right[6];
  std::copy(fitter.Pose(), fitter.Pose() + 6, right);
  // 70 pixels to the right pushes samples into the last column, as the next assertion checks.
  right[POSE_TX] += 70;
  n = fitter.PrepareSamples(right, picture, box);
  ASSERT_EQ(box[1], kWidth - 1);
  EXPECT_NE(fitter.SampleCorrelation(box, n, 0, 0), fitter.SampleCorrelationSubpixel(box, n, 0.0f, 0.0f));
}

TEST_F(PoseFittingTest, PointTrackingMovesTheTranslation) {
  CAlignedAllocator lkAllocator;
  const std::unique_ptr<CLkPointTracker> lk = CreateLkPointTracker();
  ASSERT_EQ(lk->Init(kWidth, kHeight, 3, &lkAllocator), 0);
  fitter.SetLkTracker(lk.get());
  for (uint32_t i = 0; i < kTrackedFeatureCount; ++i)
    fitter.TrackedPoints()[i] = {LK_TRACKED, fitter.Features()[i].x, fitter.Features()[i].y};
  CImageBuffer shifted(&allocator);
  Shifted(shifted, 2, 1);
  const float tx = fitter.Pose()[POSE_TX], ty = fitter.Pose()[POSE_TY];
  // shifted is the new frame and picture the previous one; the content moved by (2, 1).
  EXPECT_TRUE(fitter.TrackPointsLK(shifted, picture));
  EXPECT_NEAR(fitter.Pose()[POSE_TX], tx + 2, 0.25);
  EXPECT_NEAR(fitter.Pose()[POSE_TY], ty + 1, 0.25);
  // Velocity is expected at half the shift: 1.0 and 0.5.
  EXPECT_NEAR(fitter.Velocity()[0], 1.0f, 0.125);
  EXPECT_NEAR(fitter.Velocity()[1], 0.5f, 0.125);
}

// Also on a head turned up to 0.7 radians (40 degrees), so that the points
// the landmark pose rests on do not drift through a held turn.
TEST_F(PoseFittingTest, ReanchoringNeedsAGoodFitAndAModestTurn) {
  for (uint32_t i = 0; i < kTrackedFeatureCount; ++i) {
    // Every point sits 10 pixels right of its feature.
    fitter.TrackedPoints()[i] = {LK_TRACKED, fitter.Features()[i].x + 10.0f, fitter.Features()[i].y};
  }
  fitter.TrackedPoints()[3].state = LK_LOST;
  // An error of 1992 does not reanchor: the points keep their offset and lost point 3 stays lost.
  fitter.Reanchor(1992);
  EXPECT_EQ(fitter.TrackedPoints()[0].x, fitter.Features()[0].x + 10.0f);
  EXPECT_EQ(fitter.TrackedPoints()[3].state, LK_LOST);
  fitter.Pose()[POSE_ROT_Y] = -0.7f;
  // With a turn of -0.7, even an error of 100 leaves the points alone.
  fitter.Reanchor(100);
  EXPECT_EQ(fitter.TrackedPoints()[0].x, fitter.Features()[0].x + 10.0f);
  fitter.Pose()[POSE_ROT_Y] = 0.69f;
  // At a turn of 0.69 with error 1991, every point returns to its feature and is tracked again,
  // the lost one included.
  fitter.Reanchor(1991);
  for (uint32_t i = 0; i < kTrackedFeatureCount; ++i) {
    EXPECT_EQ(fitter.TrackedPoints()[i].state, LK_TRACKED) << i;
    EXPECT_EQ(fitter.TrackedPoints()[i].x, fitter.Features()[i].x) << i;
  }
}

// The landmark pose: the tracked points where the features of a turned head
// project give that turn back; points that no pose explains, or a turn too
// large for one frame, give nothing.
TEST_F(PoseFittingTest, PoseFromTrackedPointsReadsTheTurnThePointsShow) {
  struct Case {
    uint32_t axis;
    float turn;
    float displaced;  // of tracked point 4, in eye distances
    bool read;
  } const kCases[] = {{POSE_ROT_Y, 0.2f, 0.0f, true},  {POSE_ROT_Y, -0.25f, 0.0f, true},
                      {POSE_ROT_X, 0.15f, 0.0f, true}, {POSE_ROT_Y, 0.2f, 0.5f, false},
                      {POSE_ROT_Y, 0.4f, 0.0f, false}};
  float start[6];
  std::copy_n(fitter.Pose(), 6, start);
  // Eye distance is measured between features 0 and 1.
  const float eyes = std::hypot(fitter.Features()[1].x - fitter.Features()[0].x,
                                fitter.Features()[1].y - fitter.Features()[0].y);
  for (const Case& c : kCases) {
    float turned[6];
    std::copy_n(start, 6, turned);
    turned[c.axis] += c.turn;
    // A 3-pixel slide on top of the turn.
    turned[POSE_TX] += 3.0f;
    std::array<FeatureProjection, kTrackedFeatureCount> seen = fitter.Features();
    model->SetPose(turned);
    // Finds where the features appear under the turned pose; the model then goes back to the start
    // pose.
    model->ProjectFeaturePoints(seen.data(), kTrackedFeatureCount);
    model->SetPose(start);
    for (uint32_t i = 0; i < kTrackedFeatureCount; ++i) fitter.TrackedPoints()[i] = {LK_TRACKED, seen[i].x, seen[i].y};
    // Moving point 4 by half an eye distance leaves a set of points that no pose explains.
    fitter.TrackedPoints()[4].x += c.displaced * eyes;
    float read[6];
    ASSERT_EQ(fitter.PoseFromTrackedPoints(read), c.read) << c.axis << " " << c.turn << " " << c.displaced;
    if (!c.read) continue;
    // Rotations, the indices before POSE_TX, must match within 0.01; translations within 0.1.
    for (uint32_t k = 0; k < 6; ++k) EXPECT_NEAR(read[k], turned[k], k < POSE_TX ? 0.01 : 0.1) << c.turn << " " << k;
  }
  // Too few points to say anything.
  for (uint32_t i = 0; i < 5; ++i) fitter.TrackedPoints()[i].state = LK_LOST;
  float read[6];
  // With five of the tracked points lost, too few are left.
  EXPECT_FALSE(fitter.PoseFromTrackedPoints(read));
}

TEST_F(PoseFittingTest, MorphPhaseKeepsTheLidAndJawBounds) {
  // Weight 3 starts at 1 and weight 2 at -0.05; the phase must keep them within 1 and -0.1.
  fitter.ShapeWeights()[3] = 1.0f;
  fitter.ShapeWeights()[2] = -0.05f;
  MorphPhaseResult result = fitter.MorphPhase(picture);
  EXPECT_LE(fitter.ShapeWeights()[3], 1.0f);
  EXPECT_GE(fitter.ShapeWeights()[2], -0.1f);
  EXPECT_GE(result.iterations, 0);
}

TEST_F(PoseFittingTest, FaceUnitsMeasureDisplacements) {
  CFapUnits units(model.get());
  EXPECT_GT(units.EyeSeparation(), 60.0f);
  EXPECT_FLOAT_EQ(units.EyelidUnit(), 0.1f * units.EyeSeparation());
  const float none[4] = {0, 0, 0, 0};
  units.ApplyShapeWeights(none);
  int32_t a = 7, b = 7;
  // With zero weights, point 16 has not moved.
  units.MeasurePoint(16, &a, &b);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  // The jaw weight (mode 1) lowers the lower lip.
  const float jaw[4] = {0, 0, 1, 0};
  units.ApplyShapeWeights(jaw);
  EXPECT_EQ(model->ModeCoefficient(1), 1.0f);
  units.MeasurePoint(16, &a, &b);
  EXPECT_LT(b, -1024 * 20 / 40);
  // Brows follow weight 0 through the targets of feature points 9 and 10.
  const float brows[4] = {1, 0, 0, 0};
  units.ApplyShapeWeights(brows);
  float rx, ry, rz;
  model->GetReferencePoint(9, &rx, &ry, &rz);
  // Weight 1 moves feature 9's target in y by 0.135 eye-nose separations from its reference point.
  EXPECT_FLOAT_EQ(model->FeatureTarget(9).y, ry + units.EyeNoseSeparation() * 0.135f);
  // Points without a unit write nothing.
  a = b = 5;
  units.MeasurePoint(19, &a, &b);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 5);
}

}  // namespace
