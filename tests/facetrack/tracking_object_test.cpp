#include "facetrack/tracking_object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "face_pictures.h"
#include "tracking_parts.h"

namespace {

constexpr int32_t kW = 176, kH = 144;

class TrackingObjectTest : public facetest::TrackingParts {
protected:
  void SetUp() override {
    TrackingParts::SetUp();
    Paint(a, 1);
    Paint(b, 1);
    Paint(other, 9);
  }
  void TearDown() override {
    object.reset();
    lk.reset();
  }
  void Start(uint32_t flags) {
    object = std::make_unique<CTrackingObject>();
    ASSERT_EQ(object->Initialize(kW, kH, 1, &detector, lk.get(), flags, &allocator), 0u);
    FacePos position{88, 68, 50, 73, 80, 103, 80};
    ASSERT_EQ(object->StartTrack(&a, &a, &position, 1.0f), 0u);
  }

  CImageBuffer a{&allocator}, b{&allocator}, other{&allocator};
  std::unique_ptr<CTrackingObject> object;
};

TEST_F(TrackingObjectTest, FlagsOutsideTheMaskAreRefused) {
  CTrackingObject o;
  EXPECT_EQ(o.Initialize(kW, kH, 1, &detector, lk.get(), 0x2000, &allocator), 4u);
  EXPECT_EQ(o.Initialize(kW, kH, 1, &detector, lk.get(), 0x80, &allocator), 4u);
  EXPECT_EQ(o.Initialize(kW, kH, 1, &detector, lk.get(), 0x1700, &allocator), 0u);
  FacePos position{88, 68, 50, 73, 80, 103, 80};
  EXPECT_EQ(o.StartTrack(&a, &a, nullptr, 1.0f), 1u);
  // Without start detection the object starts from the eyes alone.
  EXPECT_EQ(o.StartTrack(&a, &a, &position, 1.0f), 0u);
}

TEST_F(TrackingObjectTest, StartFrameKeepsThePoseAndTheNextFrameFits) {
  Start(0x1500);
  TrackingResult result;
  object->GetResult(&result);
  EXPECT_EQ(result.tracking, 1);
  float pose[6];
  std::memcpy(pose, object->Pose(), sizeof(pose));
  EXPECT_EQ(object->Track(&b, &a), 0u);
  EXPECT_EQ(std::memcmp(pose, object->Pose(), sizeof(pose)), 0);
  EXPECT_EQ(object->Track(&a, &b), 0u);
  object->GetResult(&result);
  EXPECT_EQ(result.tracking, 1);
  EXPECT_NEAR(object->Pose()[3], 1.0f, 0.05f);
}

TEST_F(TrackingObjectTest, ALostFrameStillComputesAResult) {
  Start(0x1500);
  object->Track(&b, &a);  // start frame
  object->Track(&a, &b);
  TrackingResult before;
  object->GetResult(&before);
  ASSERT_EQ(before.tracking, 1);
  EXPECT_EQ(object->Track(&other, &a), 0u);  // lost here, result still computed
  TrackingResult lost;
  object->GetResult(&lost);
  EXPECT_EQ(lost.tracking, 0);
  EXPECT_NE(lost.fap[49] | lost.fap[48] | lost.fap[50] | static_cast<int32_t>(lost.x), 0);
  EXPECT_EQ(object->Track(&other, &other), 1u);
  object->GetResult(&lost);
  for (int32_t word : lost.fap) EXPECT_EQ(word, 0);
}

// Every mode fits the thinned vertex grid. The full tracker once fitted
// every vertex of the head: a turned head's near cheek then outweighed the
// far side that shows the turn, and on rendered yaw sweeps the pose ran off
// to 40 degrees and stayed there while the face turned back.
TEST_F(TrackingObjectTest, EveryModeFitsTheThinnedVertexGrid) {
  CTrackingObject coarse;
  ASSERT_EQ(coarse.Initialize(kW, kH, 1, &detector, lk.get(), 0x500, &allocator), 0u);
  const uint32_t thinned = coarse.Model()->VertexCount();
  EXPECT_GT(thinned, 200u);  // enough to be scored
  for (uint32_t flags : {0x0u, 0x100u, 0x200u}) {
    CTrackingObject o;
    ASSERT_EQ(o.Initialize(kW, kH, 1, &detector, lk.get(), flags, &allocator), 0u);
    EXPECT_EQ(o.Model()->VertexCount(), thinned) << flags;
  }
}

TEST_F(TrackingObjectTest, HistoriesTakeThePoseInTheirOwnOrder) {
  Start(0x1500);
  // Pose order: rot y, rot z, rot x, scale, x, y.
  const float pose[6] = {0.01f, 0.02f, 0.03f, 1.04f, 5.0f, 6.0f};
  object->SetPose(pose);
  object->SmoothPose();
  const float expected[HIST_COUNT] = {1.04f, 5.0f, 6.0f, 0.01f, 0.03f, 0.02f};
  for (uint32_t i = 0; i < HIST_COUNT; ++i) {
    const CValueHistory& h = object->History(i);
    EXPECT_EQ(h.values[(h.writeIndex + 9) % 10], expected[i]) << i;
  }
}

TEST(ValueHistory, PushReturnsATenthOfTheSpread) {
  CValueHistory h;
  EXPECT_EQ(h.Push(0.0f), 0.0f);
  // Ten values: one 10, nine 0: mean 1, squares 81 + 9 = 90.
  EXPECT_FLOAT_EQ(h.Push(10.0f), 0.1f * std::sqrt(90.0f));
  EXPECT_EQ(h.writeIndex, 2u);
  for (int i = 0; i < 8; ++i) h.Push(0.0f);
  EXPECT_EQ(h.writeIndex, 0u);
}

TEST_F(TrackingObjectTest, TurnedHeadMakesEyeAndMouthStatesUnavailable) {
  Start(0x1000);
  const float turned[6] = {0.5f, 0, 0, 1, 0, 0};
  object->SetPose(turned);
  object->UpdateStates(&a);
  const TrackingResult& r = object->Result();
  EXPECT_EQ(r.groups[TPG_LEFT_EYE].state, 2u);
  EXPECT_EQ(r.groups[TPG_RIGHT_EYE].state, 2u);
  EXPECT_EQ(r.groups[TPG_MOUTH].state, 2u);
}

TEST_F(TrackingObjectTest, MouthStateHasMemory) {
  object = std::make_unique<CTrackingObject>();
  ASSERT_EQ(object->Initialize(kW, kH, 1, &detector, lk.get(), 0, &allocator), 0u);
  const float turned[6] = {0.6f, 0, 0, 1, 0, 0};
  object->SetPose(turned);
  object->UpdateStates(&a);
  ASSERT_EQ(object->Result().groups[TPG_MOUTH].state, 2u);
  const float frontal[6] = {0, 0, 0, 1, 0, 0};
  object->SetPose(frontal);
  const uint32_t expected[4] = {1, 0, 0, 1};
  const float m2[4] = {0.25f, 0.36f, 0.25f, 0.19f};
  for (int i = 0; i < 4; ++i) {
    const float weights[4] = {0.3f, 0, m2[i], 0};
    object->SetShapeWeights(weights);
    object->UpdateStates(&a);
    EXPECT_EQ(object->Result().groups[TPG_MOUTH].state, expected[i]) << i;
  }
}

TEST_F(TrackingObjectTest, ExpressionWordFollowsTheBrows) {
  Start(0x1500);
  const float weights[4] = {1.2f, 0.0f, 0.0f, 0.0f};  // (1.2 - 0.3) x 138.24 = 124.4
  object->SetShapeWeights(weights);
  object->ComputeResult();
  EXPECT_EQ(object->Result().fap[33], 124);
  EXPECT_EQ(object->Result().fap[34], 124);
  EXPECT_EQ(object->Result().fap[2], 6);
  const float smile[4] = {0.3f, 1.0f, 0.0f, 0.0f};
  object->SetShapeWeights(smile);
  object->ComputeResult();
  EXPECT_EQ(object->Result().fap[2], 1);
  const float pose[6] = {0.1f, -0.2f, 0.3f, 1, 0, 0};
  object->SetPose(pose);
  object->ComputeResult();
  EXPECT_EQ(object->Result().fap[48], 30000);
  EXPECT_EQ(object->Result().fap[49], 10000);
  EXPECT_EQ(object->Result().fap[50], -20000);
  // Brows, nose: always unavailable.
  EXPECT_EQ(object->Result().groups[TPG_NOSE].state, 2u);
}

TEST_F(TrackingObjectTest, StopTrackFreesTheObject) {
  Start(0x1500);
  object->StopTrack();
  EXPECT_FALSE(object->IsTracking());
  EXPECT_EQ(object->Track(&a, &b), 1u);
}

// A 24-bit picture of the full frame, black, and what was drawn on it.
struct OverlayPicture {
  explicit OverlayPicture(int32_t w, int32_t h) {
    picture.Create(w, h, 4);
    for (int32_t y = 0; y < h; ++y) std::memset(picture.Row(y), 0, 3 * static_cast<size_t>(w));
  }
  // Pixels within reach of (cx, cy) whose blue, green, red bytes pass.
  template <class Test>
  int Near(double cx, double cy, double reach, Test test) const {
    int n = 0;
    for (int32_t y = 0; y < picture.height; ++y)
      for (int32_t x = 0; x < picture.width; ++x) {
        const uint8_t* p = picture.Row(y) + 3 * x;
        n += std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= reach && test(p[0], p[1], p[2]);
      }
    return n;
  }
  int Drawn(double cx = 0, double cy = 0, double reach = 1e9) const {
    return Near(cx, cy, reach, [](uint8_t b, uint8_t g, uint8_t r) { return (b | g | r) != 0; });
  }
  CAlignedAllocator allocator;
  CImageBuffer24 picture{&allocator};
};

// Feature circles are red over black (anti-aliased: any red alone), vertex
// pixels the overlay's green.
constexpr auto kRed = [](uint8_t b, uint8_t g, uint8_t r) { return r != 0 && g == 0 && b == 0; };
constexpr auto kGreen = [](uint8_t b, uint8_t g, uint8_t r) { return r == 0 && g == 160 && b == 0; };

TEST_F(TrackingObjectTest, DrawModelCodes) {
  OverlayPicture full(kW, kH);
  CTrackingObject fresh;
  EXPECT_EQ(fresh.DrawModel(&full.picture), 1u);
  EXPECT_EQ(fresh.DrawModel(nullptr), 2u);
  Start(0x1500);
  EXPECT_EQ(object->DrawModel(nullptr), 2u);
  CImageBuffer24 empty(&allocator);
  EXPECT_EQ(object->DrawModel(&empty), 2u);
  object->StopTrack();
  EXPECT_EQ(object->DrawModel(&full.picture), 1u);
  EXPECT_EQ(full.Drawn(), 0);
}

// The overlay lands where the model is: red around each eye point, green
// vertices inside the model's box, nothing beyond it; at scale 2 on a
// picture twice the size, at twice the positions.
TEST_F(TrackingObjectTest, DrawModelDrawsWhereTheModelIs) {
  for (uint32_t scale : {1u, 2u}) {
    object = std::make_unique<CTrackingObject>();
    ASSERT_EQ(object->Initialize(kW, kH, scale, &detector, lk.get(), 0x1500, &allocator), 0u);
    const int32_t f = static_cast<int32_t>(scale);
    const FacePos position{88 * f, 68 * f, 50 * f, 73.0f * f, 80.0f * f, 103.0f * f, 80.0f * f};
    ASSERT_EQ(object->StartTrack(&a, &a, &position, static_cast<float>(scale)), 0u);
    OverlayPicture full(kW * f, kH * f);
    ASSERT_EQ(object->DrawModel(&full.picture), 0u) << scale;

    FeatureProjection eyes[2] = {{17, 0, 0}, {18, 0, 0}};
    object->Model()->ProjectFeaturePoints(eyes, 2);
    for (const FeatureProjection& eye : eyes)
      EXPECT_GT(full.Near(eye.x * f, eye.y * f, 3.5, kRed), 6) << "scale " << scale << ", feature " << eye.feature;
    int32_t box[4];
    ASSERT_TRUE(object->Model()->GetBoundingBox(box));
    const double cx = 0.5 * (box[0] + box[1]) * f, cy = 0.5 * (box[2] + box[3]) * f;
    const double reach = (0.5 * std::hypot(box[1] - box[0], box[3] - box[2]) + 4.0) * f;
    EXPECT_GT(full.Near(cx, cy, reach, kGreen), 50) << scale;
    EXPECT_EQ(full.Drawn(cx, cy, reach), full.Drawn()) << "drawn beyond the model at scale " << scale;
  }
}

}  // namespace
