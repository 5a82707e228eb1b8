#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "common/head_pose.h"
#include "common/video_output.h"
#include "facetrack/tracking_result.h"
#include "support/test_labels.h"

namespace {

// A frame of the given bytes, offered where they are or only as a copy;
// counts the copies.
class CBytesFrame final : public CFrameSource {
public:
  explicit CBytesFrame(std::vector<uint8_t> bytes, bool inPlace = false)
      : m_bytes(std::move(bytes)), m_inPlace(inPlace) {}
  int32_t GetFrameSize(uint32_t* bytes) const override {
    *bytes = static_cast<uint32_t>(m_bytes.size());
    return 0;
  }
  int32_t CopyFrame(uint8_t* destination) override {
    ++copies;
    std::memcpy(destination, m_bytes.data(), m_bytes.size());
    return 0;
  }
  const uint8_t* FinishedFrame() override { return m_inPlace ? m_bytes.data() : nullptr; }

  uint32_t copies = 0;

private:
  std::vector<uint8_t> m_bytes;
  bool m_inPlace;
};

// Records what the two frame callbacks receive.
struct FrameSink {
  std::vector<uint8_t> raw;
  std::vector<uint8_t> encoded;
  const void* encodedData = nullptr;
  uint32_t rawCalls = 0;
  uint32_t encodedCalls = 0;

  static void OnRaw(const void* data, uint32_t bytes, void* user) {
    auto* self = static_cast<FrameSink*>(user);
    self->raw.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
    ++self->rawCalls;
  }
  static void OnEncoded(const void* data, uint32_t bytes, void* user) {
    auto* self = static_cast<FrameSink*>(user);
    self->encoded.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
    self->encodedData = data;
    ++self->encodedCalls;
  }
};

// A video output configured for one format and size, showing camera
// pictures, with a picture whose pixel (x, y) is (x, y, 100 + y, 7), taken
// from a frame as tall as the whole picture.
struct Stage {
  CVideoOutput output;
  FrameSink sink;

  Stage(int32_t format, uint32_t w, uint32_t h, uint32_t flags = 0) {
    output.SetFlags(flags);
    output.SetCallbacks(&FrameSink::OnEncoded, &sink, &FrameSink::OnRaw, &sink);
    output.EnableCameraPictures(true);
    EXPECT_EQ(output.InitEncoder(format, w, h), 0);
    EXPECT_EQ(output.SetImageFormat(w, h), 0);
    uint32_t stored = (flags & kVideoFlagCameraHalf) ? 2 * h : h;
    std::vector<uint8_t> pattern(static_cast<size_t>(w) * stored * 4);
    for (uint32_t y = 0; y < stored; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t* px = pattern.data() + (static_cast<size_t>(y) * w + x) * 4;
        px[0] = static_cast<uint8_t>(x);
        px[1] = static_cast<uint8_t>(y);
        px[2] = static_cast<uint8_t>(100 + y);
        px[3] = 7;
      }
    CBytesFrame frame(std::move(pattern));
    EXPECT_EQ(output.TakeFrame(frame), 0);
  }
  // Delivers the picture as it stands; the raw frame shows it whole.
  const std::vector<uint8_t>& Picture(uint32_t w, uint32_t h) {
    EXPECT_EQ(output.DeliverPicture(HeadPose{}, w, h), 0);
    return sink.raw;
  }
};

VOX_TEST_LABEL(VideoOutput, threads);
TEST(VideoOutput, FrameBytesPerFormat) {
  struct Case {
    uint32_t format, width, height;
    uint64_t bytes;
  };
  const Case cases[] = {
      {0, 176, 144, 528u * 144}, {1, 176, 144, 176u * 4 * 144}, {2, 176, 144, 176u * 144 * 3 / 2},
      {0, 176, 288, 528u * 288}, {1, 176, 288, 176u * 4 * 288}, {2, 176, 288, 176u * 288 * 3 / 2},
      {0, 175, 144, 76032},      {0, 1, 1, 4},                  {2, 3, 3, 9 + 4 + 4},
      // Odd sizes: both chroma sides round up.
      {2, 175, 145, 175u * 145 + 2 * 88 * 73}, {2, 1, 1, 3}, {3, 176, 144, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CVideoEncoder::FrameBytes(c.format, c.width, c.height), c.bytes)
        << c.format << " " << c.width << "x" << c.height;
}

TEST(VideoOutput, CameraHalfDoublesEveryCount) {
  for (int32_t format = 0; format <= 2; ++format) {
    Stage stage(format, 176, 144, kVideoFlagCameraHalf);
    uint32_t w = 0, h = 0;
    stage.output.GetPictureSize(&w, &h);
    EXPECT_EQ(w, 176u);
    EXPECT_EQ(h, 288u);
    ASSERT_EQ(stage.output.DeliverPicture(HeadPose{}, 176, 144), 0);
    EXPECT_EQ(stage.sink.raw.size(), 176u * 288 * 4);
    EXPECT_EQ(stage.sink.encoded.size(), CVideoEncoder::FrameBytes(format, 176, 288));
  }
}

TEST(VideoOutput, ConvertedFramesKeepOrReverseTheRowOrder) {
  const uint32_t w = 5, h = 3;
  {
    Stage stage(VOF_BGRA32, w, h);
    ASSERT_EQ(stage.output.DeliverPicture(HeadPose{}, w, h), 0);
    ASSERT_EQ(stage.sink.raw.size(), w * h * 4);
    ASSERT_EQ(stage.sink.encoded.size(), w * h * 4);
    for (uint32_t r = 0; r < h; ++r)
      EXPECT_EQ(0, std::memcmp(&stage.sink.encoded[r * w * 4], &stage.sink.raw[(h - 1 - r) * w * 4], w * 4));
  }
  {
    Stage stage(VOF_BGR24, w, h);
    ASSERT_EQ(stage.output.DeliverPicture(HeadPose{}, w, h), 0);
    ASSERT_EQ(stage.sink.encoded.size(), 16u * h);  // 15 bytes padded to 16
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* px = &stage.sink.encoded[y * 16 + x * 3];
        EXPECT_EQ(px[0], x);
        EXPECT_EQ(px[1], y);
        EXPECT_EQ(px[2], 100 + y);
      }
  }
  {
    // Odd 4:2:0 sizes fill exactly the full planes (the sanitizer build
    // catches any write past them).
    Stage stage(VOF_I420, w, h);
    CBytesFrame white(std::vector<uint8_t>(w * h * 4, 255));
    ASSERT_EQ(stage.output.TakeFrame(white), 0);
    ASSERT_EQ(stage.output.DeliverPicture(HeadPose{}, w, h), 0);
    ASSERT_EQ(stage.sink.encoded.size(), 15u + 2 * 3 * 2);
    for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(stage.sink.encoded[i], 255) << i;
    for (uint32_t i = 15; i < 27; ++i) EXPECT_EQ(stage.sink.encoded[i], 128) << i;
  }
}

TEST(VideoOutput, WithoutEncoderNothingIsDelivered) {
  CVideoOutput output;
  FrameSink sink;
  output.SetCallbacks(&FrameSink::OnEncoded, &sink, &FrameSink::OnRaw, &sink);
  EXPECT_EQ(output.CheckEncoder(), KO_ERR_NOT_READY);
  EXPECT_EQ(output.DeliverPicture(HeadPose{}, 176, 144), KO_ERR_NOT_READY);
  uint32_t w = 9, h = 9;
  output.GetPictureSize(&w, &h);
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(h, 0u);

  // A valid encoder, then an unsupported format: no encoder remains.
  ASSERT_EQ(output.InitEncoder(0, 176, 144), 0);
  EXPECT_EQ(output.CheckEncoder(), 0);
  EXPECT_EQ(output.InitEncoder(3, 176, 144), KO_ERR_NOT_SUPPORTED);
  EXPECT_EQ(output.InitEncoder(-1, 176, 144), KO_ERR_NOT_SUPPORTED);
  EXPECT_EQ(output.CheckEncoder(), KO_ERR_NOT_READY);
  EXPECT_EQ(output.InitEncoder(0, 0, 144), KO_ERR_INVALID_VALUE);
  EXPECT_EQ(output.InitEncoder(1, 65536, 65536), KO_ERR_INVALID_VALUE);  // 16 GiB frame

  // An encoder whose picture was never sized is not ready either.
  ASSERT_EQ(output.InitEncoder(1, 4, 4), 0);
  EXPECT_EQ(output.DeliverPicture(HeadPose{}, 4, 4), KO_ERR_NOT_READY);
  EXPECT_EQ(sink.rawCalls + sink.encodedCalls, 0u);
}

TEST(VideoOutput, HostBufferReceivesTheFrames) {
  const uint32_t w = 4, h = 2;
  Stage stage(VOF_BGRA32, w, h);
  std::vector<uint8_t> first(w * h * 4), second(w * h * 4);
  ASSERT_EQ(stage.output.SetOutputBuffer(first.data()), 0);
  ASSERT_EQ(stage.output.DeliverPicture(HeadPose{}, w, h), 0);
  EXPECT_EQ(stage.sink.encodedData, first.data());
  EXPECT_EQ(first[0], 0);  // bottom row first: pixel (0, 1)
  EXPECT_EQ(first[1], 1);

  ASSERT_EQ(stage.output.SetOutputBuffer(second.data()), 0);
  ASSERT_EQ(stage.output.DeliverPicture(HeadPose{}, w, h), 0);
  EXPECT_EQ(stage.sink.encodedData, second.data());

  // Back to a block of the stage's own, also across a later resize.
  ASSERT_EQ(stage.output.SetOutputBuffer(nullptr), 0);
  ASSERT_EQ(stage.output.DeliverPicture(HeadPose{}, w, h), 0);
  EXPECT_NE(stage.sink.encodedData, first.data());
  EXPECT_NE(stage.sink.encodedData, second.data());
  EXPECT_EQ(stage.output.OutputBlock()->Size(), w * h * 4);
  ASSERT_EQ(stage.output.InitEncoder(VOF_BGRA32, 8, 8), 0);
  ASSERT_EQ(stage.output.SetImageFormat(8, 8), 0);
  EXPECT_EQ(stage.output.OutputBlock()->Size(), 8u * 8 * 4);
  ASSERT_EQ(stage.output.DeliverPicture(HeadPose{}, 8, 8), 0);
  EXPECT_EQ(stage.sink.encoded.size(), 8u * 8 * 4);
}

// The stage's own block holds one converted frame, no more: a 4:2:0 frame
// takes 1.5 bytes a pixel, and a later 32-bit format at the same size grows
// it so its frames are delivered whole.
TEST(VideoOutput, OwnBlockHoldsOneConvertedFrame) {
  const uint32_t w = 6, h = 4;
  Stage stage(VOF_I420, w, h);
  ASSERT_EQ(stage.output.DeliverPicture(HeadPose{}, w, h), 0);
  EXPECT_EQ(stage.output.OutputBlock()->Size(), w * h * 3 / 2);
  EXPECT_EQ(stage.sink.encoded.size(), w * h * 3 / 2);
  ASSERT_EQ(stage.output.InitEncoder(VOF_BGRA32, w, h), 0);
  EXPECT_EQ(stage.output.OutputBlock()->Size(), w * h * 4);
  ASSERT_EQ(stage.output.DeliverPicture(HeadPose{}, w, h), 0);
  EXPECT_EQ(stage.sink.encoded.size(), w * h * 4);
  ASSERT_EQ(stage.output.InitEncoder(VOF_BGR24, w, h), 0);
  ASSERT_EQ(stage.output.DeliverPicture(HeadPose{}, w, h), 0);
  EXPECT_EQ(stage.sink.encoded.size(), 20u * h);  // rows of 18 bytes padded to 20
}

TEST(VideoOutput, ShrinkingKeepsTheLargerPicture) {
  Stage stage(VOF_I420, 352, 288);
  ASSERT_EQ(stage.output.InitEncoder(VOF_I420, 176, 144), 0);
  ASSERT_EQ(stage.output.SetImageFormat(176, 144), 0);
  ASSERT_EQ(stage.output.DeliverPicture(HeadPose{}, 176, 144), 0);
  EXPECT_EQ(stage.sink.raw.size(), 352u * 288 * 4);
  EXPECT_EQ(stage.sink.encoded.size(), 176u * 144 * 3 / 2);
}

// Pixel positions that are pure green in a W x H picture.
std::set<std::pair<int, int>> GreenPixels(const uint8_t* p, uint32_t w, uint32_t h) {
  std::set<std::pair<int, int>> green;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* px = p + (y * w + x) * 4;
      if (px[0] == 0 && px[1] == 255 && px[2] == 0 && px[3] == 0) green.insert({static_cast<int>(x), static_cast<int>(y)});
    }
  return green;
}

TEST(VideoOutput, CircleAndLineRasterisation) {
  std::vector<uint8_t> pixels(5 * 5 * 4, 0);
  CVideoOutput::DrawCircle(2, 2, 1, 5, 5, pixels.data());
  EXPECT_EQ(GreenPixels(pixels.data(), 5, 5), (std::set<std::pair<int, int>>{{2, 1}, {1, 2}, {3, 2}, {2, 3}}));

  std::fill(pixels.begin(), pixels.end(), 0);
  CVideoOutput::DrawLine(0, 0, 2, 2, 5, 5, pixels.data());
  EXPECT_EQ(GreenPixels(pixels.data(), 5, 5),
            (std::set<std::pair<int, int>>{{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}}));

  std::fill(pixels.begin(), pixels.end(), 0);
  CVideoOutput::DrawLine(-2, 4, 7, 4, 5, 5, pixels.data());  // clipped at both ends
  EXPECT_EQ(GreenPixels(pixels.data(), 5, 5).size(), 5u);
}

TEST(VideoOutput, PoseIsDrawnOnlyForATrackedFace) {
  const uint32_t w = 64, h = 48;
  HeadPose result;
  result.size = 0.5f;  // radius 12
  {
    Stage stage(VOF_BGRA32, w, h, kVideoFlagDrawPose);
    ASSERT_EQ(stage.output.DeliverPicture(result, w, h), 0);
    EXPECT_TRUE(GreenPixels(stage.sink.raw.data(), w, h).empty());
    result.tracking = 1;
    ASSERT_EQ(stage.output.DeliverPicture(result, w, h), 0);
    auto green = GreenPixels(stage.sink.raw.data(), w, h);
    // Centre (32, 24): circle of radius 12 and the three 41-pixel axes.
    EXPECT_TRUE(green.count({32 + 12, 24}));
    EXPECT_TRUE(green.count({32, 24 - 12}));
    EXPECT_TRUE(green.count({12, 24}));
    EXPECT_TRUE(green.count({32, 4}));
    EXPECT_FALSE(green.count({32 + 13, 25}));
    EXPECT_FALSE(green.count({53, 24}));
  }
  {
    // With a camera half the pose marks the camera picture only, never the
    // avatar above it, and only once a camera frame shows there: before
    // the first one the half stays black, without a pose over it.
    Stage stage(VOF_BGRA32, w, h, kVideoFlagDrawPose | kVideoFlagCameraHalf);
    ASSERT_EQ(stage.output.DeliverPicture(result, w, h), 0);
    EXPECT_TRUE(GreenPixels(stage.sink.raw.data(), w, h).empty());
    EXPECT_TRUE(GreenPixels(stage.sink.raw.data() + w * h * 4, w, h).empty());
    const std::vector<uint8_t> luma(w * h, 50);  // rows of 64 bytes need no padding
    stage.output.ComposeCameraFrame(luma.data(), w, h);
    ASSERT_EQ(stage.output.DeliverPicture(result, w, h), 0);
    EXPECT_TRUE(GreenPixels(stage.sink.raw.data(), w, h).empty());
    EXPECT_TRUE(GreenPixels(stage.sink.raw.data() + w * h * 4, w, h).count({32 + 12, 24}));
  }
  {
    // Camera half switched on after the picture was sized single: only the
    // half that exists is drawn.
    Stage stage(VOF_BGRA32, w, h, kVideoFlagDrawPose);
    stage.output.SetFlags(kVideoFlagDrawPose | kVideoFlagCameraHalf);
    ASSERT_EQ(stage.output.DeliverPicture(result, w, h), 0);
    EXPECT_EQ(stage.sink.raw.size(), w * h * 4);
    EXPECT_FALSE(GreenPixels(stage.sink.raw.data(), w, h).empty());
  }
  {
    // Wild tracking values draw nothing harmful.
    Stage stage(VOF_BGR24, w, h, kVideoFlagDrawPose | kVideoFlagCameraHalf);
    const float wild[] = {std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f,
                          std::numeric_limits<float>::infinity()};
    for (float v : wild) {
      result.x = result.y = result.size = v;
      result.angleX = result.angleY = result.angleZ = v;
      EXPECT_EQ(stage.output.DeliverPicture(result, w, h), 0);
    }
  }
}

// Luma at the tracking size whose row y holds the value y (rows padded to 4).
std::vector<uint8_t> RowLuma(uint32_t w, uint32_t h) {
  const uint32_t stride = (w + 3) & ~3u;
  std::vector<uint8_t> luma(stride * h, 0xEE);
  for (uint32_t y = 0; y < h; ++y) std::fill_n(&luma[y * stride], w, static_cast<uint8_t>(y));
  return luma;
}

// A frame that offers its own bytes converts as the same frame in the
// picture would; whenever the picture is needed (raw frames, a pose to draw,
// a camera half, a frame of another size) the frame is copied into it.
TEST(VideoOutput, FramesConvertWhereTheyAreOnlyWhenThePictureIsNotNeeded) {
  const uint32_t w = 10, h = 6;
  std::vector<uint8_t> bytes(w * h * 4);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 29 + 3);
  HeadPose tracked;
  tracked.tracking = 1;
  tracked.size = 0.5f;
  for (int32_t format : {VOF_BGR24, VOF_BGRA32, VOF_I420}) {
    CVideoOutput output;
    FrameSink sink;
    output.SetCallbacks(&FrameSink::OnEncoded, &sink, nullptr, nullptr);
    ASSERT_EQ(output.InitEncoder(format, w, h), 0);
    ASSERT_EQ(output.SetImageFormat(w, h), 0);
    CBytesFrame inPlace(bytes, true);
    ASSERT_EQ(output.DeliverFrame(inPlace, HeadPose{}, w, h).status, 0);
    EXPECT_EQ(inPlace.copies, 0u);
    const std::vector<uint8_t> handedOver = sink.encoded;
    CBytesFrame copied(bytes);
    ASSERT_EQ(output.DeliverFrame(copied, HeadPose{}, w, h).status, 0);
    EXPECT_EQ(copied.copies, 1u);
    EXPECT_EQ(handedOver, sink.encoded) << format;
    // A frame of another size goes through the picture.
    CBytesFrame shorter(std::vector<uint8_t>(bytes.begin(), bytes.end() - 4), true);
    ASSERT_EQ(output.DeliverFrame(shorter, HeadPose{}, w, h).status, 0);
    EXPECT_EQ(shorter.copies, 1u);
    output.SetFlags(kVideoFlagDrawPose);
    ASSERT_EQ(output.DeliverFrame(inPlace, HeadPose{}, w, h).status, 0);  // nothing tracked
    EXPECT_EQ(inPlace.copies, 0u);
    ASSERT_EQ(output.DeliverFrame(inPlace, tracked, w, h).status, 0);
    EXPECT_EQ(inPlace.copies, 1u);
    output.SetFlags(0);
    output.SetCallbacks(&FrameSink::OnEncoded, &sink, &FrameSink::OnRaw, &sink);
    ASSERT_EQ(output.DeliverFrame(inPlace, HeadPose{}, w, h).status, 0);
    EXPECT_EQ(inPlace.copies, 2u);
    EXPECT_EQ(sink.raw, bytes);
    output.SetCallbacks(&FrameSink::OnEncoded, &sink, nullptr, nullptr);
    output.SetFlags(kVideoFlagCameraHalf);
    ASSERT_EQ(output.DeliverFrame(inPlace, HeadPose{}, w, h).status, 0);
    EXPECT_EQ(inPlace.copies, 3u);
    EXPECT_EQ(sink.encodedCalls, 7u);
    EXPECT_EQ(sink.rawCalls, 1u);
  }
}

// Which step refused a frame: taking it (the frame's own failure, or a
// picture that cannot hold it) or delivering it.
TEST(VideoOutput, DeliveriesTellWhichStepFailed) {
  const uint32_t w = 4, h = 2;
  CVideoOutput output;
  CBytesFrame frame(std::vector<uint8_t>(w * h * 4, 9));
  FrameDelivery d = output.DeliverFrame(frame, HeadPose{}, w, h);  // no picture yet
  EXPECT_EQ(d.status, KO_ERR_NOT_READY);
  EXPECT_FALSE(d.taken);
  EXPECT_EQ(frame.copies, 0u);
  ASSERT_EQ(output.InitEncoder(VOF_BGRA32, w, h), 0);
  ASSERT_EQ(output.SetImageFormat(w, h), 0);
  CBytesFrame tooLarge(std::vector<uint8_t>(w * h * 4 + 1, 9));
  d = output.DeliverFrame(tooLarge, HeadPose{}, w, h);
  EXPECT_EQ(d.status, KO_ERR_NOT_READY);
  EXPECT_FALSE(d.taken);
  EXPECT_EQ(output.TakeFrame(tooLarge), KO_ERR_NOT_READY);
  EXPECT_EQ(tooLarge.copies, 0u);
  EXPECT_EQ(output.InitEncoder(3, w, h), KO_ERR_NOT_SUPPORTED);  // no converter any more
  d = output.DeliverFrame(frame, HeadPose{}, w, h);
  EXPECT_EQ(d.status, KO_ERR_NOT_READY);
  EXPECT_TRUE(d.taken);
  EXPECT_EQ(frame.copies, 1u);
}

TEST(VideoOutput, CameraPictureFillsTheSecondHalfUpsideDown) {
  const uint32_t w = 176, h = 144;
  {
    Stage stage(VOF_BGRA32, w, h, kVideoFlagCameraHalf);
    std::vector<uint8_t> luma = RowLuma(w, h);
    stage.output.ComposeCameraFrame(luma.data(), w, h);
    const std::vector<uint8_t>& picture = stage.Picture(w, h);
    const uint8_t* half = picture.data() + w * h * 4;
    for (uint32_t r : {0u, 1u, 77u, 143u})
      for (uint32_t x : {0u, 100u, 175u}) {
        const uint8_t* px = half + (r * w + x) * 4;
        EXPECT_EQ(px[0], h - 1 - r);
        EXPECT_EQ(px[1], h - 1 - r);
        EXPECT_EQ(px[2], h - 1 - r);
        EXPECT_EQ(px[3], 0);
      }
    EXPECT_EQ(picture[0], 0);  // the avatar half is untouched
    EXPECT_EQ(picture[2], 100);
  }
  {
    // Output 352 x 288: scaled by 2, each output row from one camera row.
    Stage stage(VOF_I420, 2 * w, 2 * h, kVideoFlagCameraHalf);
    std::vector<uint8_t> luma = RowLuma(w, h);
    stage.output.ComposeCameraFrame(luma.data(), w, h);
    const uint8_t* half = stage.Picture(2 * w, 2 * h).data() + 4 * w * h * 4;
    int previous = 256;
    for (uint32_t r = 0; r < 2 * h; ++r) {
      const uint8_t* row = half + r * 2 * w * 4;
      // Linear weights sum to 65535, so interior samples may come out one
      // below the row's value.
      for (uint32_t x = 0; x < 2 * w; ++x) ASSERT_LE(std::abs(row[x * 4] - row[0]), 1) << r << " " << x;
      EXPECT_LE(row[0], previous + 1);
      EXPECT_LE(row[0], h - 1);
      previous = row[0];
    }
    EXPECT_GE(half[0], h - 2);
    EXPECT_EQ(half[(2 * h - 1) * 2 * w * 4], 0);
  }
}

TEST(VideoOutput, CameraPictureNeedsAHalfToGoTo) {
  const uint32_t w = 16, h = 8;
  std::vector<uint8_t> luma = RowLuma(w, h);
  {
    CVideoOutput output;  // never sized: nothing to write into
    output.EnableCameraPictures(true);
    ASSERT_EQ(output.InitEncoder(VOF_BGRA32, w, h), 0);
    output.SetFlags(kVideoFlagCameraHalf);
    output.ComposeCameraFrame(luma.data(), w, h);
    EXPECT_EQ(output.PictureSize(), 0u);
  }
  {
    // Picture and encoder sized single, camera half switched on afterwards.
    Stage stage(VOF_BGRA32, w, h);
    const std::vector<uint8_t> before = stage.Picture(w, h);
    stage.output.SetFlags(kVideoFlagCameraHalf);
    stage.output.ComposeCameraFrame(luma.data(), w, h);
    EXPECT_EQ(before, stage.Picture(w, h));
  }
  {
    // Camera half off: no copy.
    Stage stage(VOF_BGRA32, w, h, kVideoFlagCameraHalf);
    stage.output.SetFlags(0);
    const uint8_t mark = stage.Picture(w, h)[w * h * 4];
    stage.output.ComposeCameraFrame(luma.data(), w, h);
    EXPECT_EQ(stage.Picture(w, h)[w * h * 4], mark);
  }
  {
    // Camera pictures switched off (the context is not ready): no copy.
    Stage stage(VOF_BGRA32, w, h, kVideoFlagCameraHalf);
    stage.output.EnableCameraPictures(false);
    const uint8_t mark = stage.Picture(w, h)[w * h * 4];
    stage.output.ComposeCameraFrame(luma.data(), w, h);
    EXPECT_EQ(stage.Picture(w, h)[w * h * 4], mark);
    stage.output.EnableCameraPictures(true);
    stage.output.ComposeCameraFrame(luma.data(), w, h);
    EXPECT_EQ(stage.Picture(w, h)[w * h * 4], h - 1);
  }
}

TEST(VideoOutput, CameraCopiesAndResizingDoNotOverlap) {
  // The tracker's thread composes while the session delivers and regrows
  // the picture; the sanitizer build catches a write into a freed picture.
  CVideoOutput output;
  FrameSink sink;
  output.SetCallbacks(&FrameSink::OnEncoded, &sink, &FrameSink::OnRaw, &sink);
  output.SetFlags(kVideoFlagCameraHalf);
  output.EnableCameraPictures(true);
  ASSERT_EQ(output.InitEncoder(VOF_I420, 32, 24), 0);
  ASSERT_EQ(output.SetImageFormat(32, 24), 0);
  std::vector<uint8_t> luma = RowLuma(32, 24);
  std::atomic<bool> stop{false};
  std::thread camera([&] {
    while (!stop.load()) output.ComposeCameraFrame(luma.data(), 32, 24);
  });
  for (uint32_t i = 0; i < 60; ++i) {
    const uint32_t w = 32 + 4 * (i % 10), h = 24 + 2 * (i % 10);
    ASSERT_EQ(output.InitEncoder(VOF_I420, w, h), 0);
    ASSERT_EQ(output.SetImageFormat(w, h), 0);
    ASSERT_EQ(output.DeliverPicture(HeadPose{}, w, h), 0);
  }
  stop = true;
  camera.join();
  EXPECT_EQ(sink.encodedCalls, 60u);
}

TEST(VideoOutput, DecimalScale) {
  EXPECT_EQ(CVideoOutput::DecimalScale(3.0f), 1);
  EXPECT_EQ(CVideoOutput::DecimalScale(2.5f), 10);
  EXPECT_EQ(CVideoOutput::DecimalScale(0.25f), 100);
  EXPECT_EQ(CVideoOutput::DecimalScale(0.125f), 1000);
  EXPECT_EQ(CVideoOutput::DecimalScale(std::numeric_limits<float>::quiet_NaN()), 1000000000);
}

TEST(TrackingResultRecord, StoreKeepsTheReceiversPointGroups) {
  float sourcePoints[18] = {};
  float ownPoints[18] = {};
  TrackingResult source;
  source.x = 0.25f;
  source.y = -0.5f;
  source.width = 0.75f;
  source.height = 9.0f;
  source.rotationY = 0.1f;
  source.rotationZ = 0.2f;
  source.rotationX = 0.3f;
  source.fap[kFapHeadYaw] = 1234;
  source.fap[kTrackingFapCount - 1] = -7;
  for (uint32_t g = 0; g < TPG_COUNT; ++g) {
    source.groups[g] = {sourcePoints, kTrackingPointCounts[g], g % 2};
  }
  source.tracking = 1;

  TrackingResult stored;
  stored.groups[TPG_MOUTH] = {ownPoints, 2, TPS_NOT_AVAILABLE};
  StoreTrackingResult(stored, source);
  EXPECT_EQ(stored.x, 0.25f);
  EXPECT_EQ(stored.height, 9.0f);
  EXPECT_EQ(stored.rotationX, 0.3f);
  EXPECT_EQ(stored.fap[kFapHeadYaw], 1234);
  EXPECT_EQ(stored.fap[kTrackingFapCount - 1], -7);
  EXPECT_TRUE(stored.IsTracking());
  EXPECT_EQ(stored.groups[TPG_MOUTH].pPoints, ownPoints);
  EXPECT_EQ(stored.groups[TPG_MOUTH].count, 2u);
  EXPECT_EQ(stored.groups[TPG_MOUTH].state, 1u);
  EXPECT_EQ(stored.groups[TPG_LEFT_EYE].pPoints, nullptr);
  EXPECT_EQ(stored.groups[TPG_LEFT_EYE].count, 0u);

  TrackingResult full;
  CopyTrackingResult(full, source);
  EXPECT_EQ(full.groups[TPG_NOSE].pPoints, sourcePoints);
  EXPECT_EQ(full.groups[TPG_NOSE].count, 3u);

  ClearTrackingResult(stored);
  EXPECT_FALSE(stored.IsTracking());
  EXPECT_EQ(stored.x, 0.0f);
  EXPECT_EQ(stored.fap[kFapHeadYaw], 0);
  EXPECT_EQ(stored.groups[TPG_MOUTH].pPoints, ownPoints);
}

}  // namespace
