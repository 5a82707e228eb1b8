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
  int32_t CopyFrame(uint8_t*) override {
    std::vector<uint8_t> copy = pixels;
    if (observer != nullptr) observer->OnFrame(RenderedFrame{copy.data(), width, height, packedYuv});
    return 0;
  }

  std::vector<uint8_t> pixels;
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

}  // namespace
