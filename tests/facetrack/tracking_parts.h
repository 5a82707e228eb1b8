// What a tracking object borrows from its tracker, for tests: the
// allocator, a Lucas-Kanade tracker and a feature detector for 176 x 144
// working pictures, and textured pictures to track.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "face_pictures.h"
#include "facetrack/tracking_object.h"

namespace facetest {

class TrackingParts : public ::testing::Test {
protected:
  static constexpr int32_t kPartsWidth = 176, kPartsHeight = 144;

  void SetUp() override {
    lk = CreateLkPointTracker();
    ASSERT_EQ(lk->Init(kPartsWidth, kPartsHeight, 3, &allocator), 0);
  }
  // A smooth random texture (its own seed gives another picture).
  void Paint(CImageBuffer& buffer, uint32_t seed) {
    cvipl::CImage8 image;
    PaintTexture(image, kPartsWidth, kPartsHeight, seed);
    buffer.Create(kPartsWidth, kPartsHeight, 4);
    for (int32_t y = 0; y < kPartsHeight; ++y) std::memcpy(buffer.Row(y), image.Rows()[y], kPartsWidth);
  }

  CAlignedAllocator allocator;
  std::unique_ptr<CLkPointTracker> lk;
  CFeatureDetector detector;
};

}  // namespace facetest
