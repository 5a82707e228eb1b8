// The preview on its own: the frame the renderer shows it becomes 24-bit
// rows, last frame row first, in the host's buffer or one of the engine's.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "avatar/avatar_renderer.h"
#include "common/preview_buffer.h"
#include "common/preview_image.h"
#include "rt/fake_engine_ports.h"

namespace {

// Shows a frame of its own to the observer when the frame is copied out.
class CShowingRenderer final : public CFakeRenderer {
public:
  using CFakeRenderer::CFakeRenderer;
  void SetFrameObserver(CFrameObserver* o) override {
    observer = o;
    ++observerChanges;
  }
  int32_t RenderFrame() override { return renderResult; }
  int32_t GetFrameSize(uint32_t* bytes) const override {
    *bytes = static_cast<uint32_t>(pixels.size());
    return 0;
  }
  // Writes the frame to the destination as the library's 32-bit frames go,
  // showing the observer a copy of its own.
  int32_t CopyFrame(uint8_t* destination) override {
    ++copies;
    std::vector<uint8_t> copy = pixels;
    if (observer != nullptr) observer->OnFrame(RenderedFrame{copy.data(), width, height, packedYuv});
    if (type == AIT_BGRA32) std::memcpy(destination, pixels.data(), pixels.size());
    return 0;
  }
  const uint8_t* FinishedFrame() override { return finished ? pixels.data() : nullptr; }

  std::vector<uint8_t> pixels;
  bool finished = false;  // the frame can be read where it is
  int copies = 0;
  uint32_t width = 2, height = 2;
  bool packedYuv = false;
  int32_t renderResult = 0;
  CFrameObserver* observer = nullptr;
  int observerChanges = 0;
};

class Preview : public ::testing::Test {
protected:
  Preview() {
    auto r = std::make_unique<CShowingRenderer>(journal);
    renderer = r.get();
    stages.renderer = std::move(r);
    params.videoWidth = 2;
    params.videoHeight = 2;
    // Rows top to bottom: (1,2,3) (4,5,6) / (7,8,9) (10,11,12).
    renderer->pixels = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
  }

  FakeJournal journal;
  CEnginePorts stages;
  CAnimatorParams params;
  CPreviewImage preview{stages, params};
  CShowingRenderer* renderer = nullptr;
};

TEST_F(Preview, RowsComeLastFirstInTheEnginesBuffer) {
  koImage image{};
  ASSERT_EQ(preview.Render(&image), 0);
  ASSERT_NE(image.data, nullptr);
  EXPECT_EQ(image.width, 2u);
  EXPECT_EQ(image.height, 2u);
  EXPECT_EQ(image.stride, 8u);
  EXPECT_EQ(image.padding, 2u);
  const uint8_t expected[12] = {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(std::memcmp(image.data, expected, 6), 0);
  EXPECT_EQ(std::memcmp(image.data + 8, expected + 6, 6), 0);
  // The observer is removed again once the preview is done.
  EXPECT_EQ(renderer->observer, nullptr);
  EXPECT_EQ(renderer->observerChanges, 2);
  FreePreviewBuffer(image.data);
}

TEST_F(Preview, PackedYuvFramesAreConvertedIntoTheHostsBuffer) {
  renderer->packedYuv = true;
  // White (Y 235) on top, black (Y 16) below; chroma neutral.
  renderer->pixels = {128, 128, 235, 0, 128, 128, 235, 0, 128, 128, 16, 0, 128, 128, 16, 0};
  std::vector<uint8_t> host(16, 0xAA);
  koImage image{0, 0, 0, 0, host.data()};
  ASSERT_EQ(preview.Render(&image), 0);
  EXPECT_EQ(image.data, host.data());
  const std::vector<uint8_t> expected = {0, 0, 0, 0, 0, 0, 0xAA, 0xAA, 255, 255, 255, 255, 255, 255, 0xAA, 0xAA};
  EXPECT_EQ(host, expected);
}

TEST_F(Preview, AFrameOfAnotherSizeOrNoFrameLeavesThePicture) {
  std::vector<uint8_t> host(16, 0xAA);
  koImage image{0, 0, 0, 0, host.data()};
  renderer->width = 3;
  EXPECT_EQ(preview.Render(&image), 0);
  EXPECT_EQ(host, std::vector<uint8_t>(16, 0xAA));
  renderer->width = 2;
  renderer->renderResult = KO_ERR_INTERNAL;
  EXPECT_EQ(preview.Render(&image), 0);
  EXPECT_EQ(host, std::vector<uint8_t>(16, 0xAA));
}

// 32-bit frames are read without an observer: where the renderer finished
// them, else copied into the engine's rows and packed there (or into a copy
// for the host's rows). The pixels are those of the observer's way.
TEST_F(Preview, ThirtyTwoBitFramesNeedNoObserver) {
  renderer->type = AIT_BGRA32;
  const uint8_t expected[16] = {7, 8, 9, 10, 11, 12, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0};
  for (const bool finished : {true, false}) {
    SCOPED_TRACE(finished);
    renderer->finished = finished;
    renderer->copies = 0;
    koImage image{};
    ASSERT_EQ(preview.Render(&image), 0);
    ASSERT_NE(image.data, nullptr);
    EXPECT_EQ(std::memcmp(image.data, expected, 16), 0);  // padding 0 in the engine's rows
    EXPECT_EQ(PreviewBufferBytes(image.data), 16u);       // no bigger than the picture
    EXPECT_EQ(renderer->copies, finished ? 0 : 1);
    EXPECT_TRUE(FreePreviewBuffer(image.data));
    std::vector<uint8_t> host(16, 0xAA);
    koImage hosted{0, 0, 0, 0, host.data()};
    ASSERT_EQ(preview.Render(&hosted), 0);
    EXPECT_EQ(std::vector<uint8_t>(host.begin(), host.begin() + 6), std::vector<uint8_t>(expected, expected + 6));
    EXPECT_EQ(std::vector<uint8_t>(host.begin() + 8, host.begin() + 14),
              std::vector<uint8_t>(expected + 8, expected + 14));
    EXPECT_EQ(host[6], 0xAA);  // the host's padding is left alone
  }
  EXPECT_EQ(renderer->observerChanges, 0);
  // A frame of another size is not taken.
  renderer->width = 3;
  renderer->pixels.resize(3 * 2 * 4);
  std::vector<uint8_t> host(16, 0xAA);
  koImage hosted{0, 0, 0, 0, host.data()};
  ASSERT_EQ(preview.Render(&hosted), 0);
  EXPECT_EQ(host, std::vector<uint8_t>(16, 0xAA));
}

}  // namespace
