#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "avatar/avatar_renderer.h"
#include "avatar/render/software_device.h"
#include "avatar/script/script_machine.h"
#include "avatar/runtime/runtime_test_support.h"
#include "voxavatar.h"

namespace {

using namespace runtime_test;

// An image handle: u32 0, width, height, then BGRA rows top first.
Bytes ImageHandle(uint32_t width, uint32_t height, uint32_t firstWord = 0) {
  Bytes handle(12 + static_cast<size_t>(width) * height * 4, 0x40);
  uint32_t header[3] = {firstWord, width, height};
  std::memcpy(handle.data(), header, sizeof(header));
  return handle;
}

TEST(AvatarRenderer, InitChecksArgumentsAndKeepsStateAsTold) {
  CAvatarRenderer renderer;
  EXPECT_EQ(renderer.ImageType(), AIT_NONE);
  EXPECT_EQ(renderer.Init(1, 0, 144, 1), KO_ERR_MISSING);
  EXPECT_EQ(renderer.ImageType(), 1u);
  EXPECT_FALSE(renderer.IsInitialized());
  EXPECT_EQ(renderer.Init(1, 176, 144, 4), KO_ERR_MISSING);
  EXPECT_FALSE(renderer.IsInitialized());

  ASSERT_EQ(renderer.Init(1, 176, 144, 1), 0);
  EXPECT_TRUE(renderer.IsInitialized());
  EXPECT_EQ(renderer.Init(1, 0, 144, 1), KO_ERR_MISSING);
  EXPECT_TRUE(renderer.IsInitialized());
  EXPECT_EQ(renderer.Width(), 176u);

  EXPECT_EQ(renderer.SetQuality(4), KO_ERR_MISSING);
  EXPECT_EQ(renderer.Quality(), 1u);
  EXPECT_EQ(renderer.SetQuality(1), 0);
  EXPECT_EQ(renderer.Resize(0, 10), KO_ERR_MISSING);
  EXPECT_EQ(renderer.Resize(176, 144), 0);
}

TEST(AvatarRenderer, BeforeInitNothingHappens) {
  CAvatarRenderer renderer;
  EXPECT_EQ(renderer.SetQuality(1), 0);
  EXPECT_EQ(renderer.SetQuality(2), 0);
  EXPECT_EQ(renderer.Quality(), 2u);
  EXPECT_EQ(renderer.Resize(320, 240), 0);
  EXPECT_EQ(renderer.Width(), 176u);  // not stored before Init
  Bytes handle = ImageHandle(2, 2, 1);
  EXPECT_EQ(renderer.SetBackgroundImage(handle.data(), static_cast<uint32_t>(handle.size())), 0);
  EXPECT_EQ(renderer.LoadAvatar(handle.data(), static_cast<uint32_t>(handle.size()), 0), 0);
  uint8_t frame[4];
  EXPECT_EQ(renderer.CopyFrame(frame), KO_ERR_NOT_READY);
}

TEST(AvatarRenderer, FrameSizes) {
  struct Case {
    uint32_t type, width, height;
    int32_t result;
    uint32_t bytes;
  } cases[] = {{0, 5, 2, 0, 32}, {1, 5, 2, 0, 40}, {2, 4, 2, 0, 12}, {2, 5, 3, 0, 15 + 2 * 3 * 2}, {3, 5, 2, KO_ERR_NOT_SUPPORTED, 0}};
  for (const auto& c : cases) {
    CAvatarRenderer renderer;
    renderer.Init(c.type, c.width, c.height, 1);
    uint32_t bytes = 0;
    EXPECT_EQ(renderer.GetFrameSize(&bytes), c.result) << c.type;
    EXPECT_EQ(bytes, c.bytes) << c.type << " " << c.width << "x" << c.height;
  }
}

TEST(AvatarRenderer, BackgroundImageHandlesAreChecked) {
  CAvatarRenderer renderer;
  ASSERT_EQ(renderer.Init(1, 16, 12, 0), 0);
  Bytes good = ImageHandle(4, 3);
  EXPECT_EQ(renderer.SetBackgroundImage(good.data(), static_cast<uint32_t>(good.size())), 0);
  Bytes badWord = ImageHandle(4, 3, 1);
  EXPECT_EQ(renderer.SetBackgroundImage(badWord.data(), static_cast<uint32_t>(badWord.size())), KO_ERR_INVALID_VALUE);
  Bytes zeroWidth = ImageHandle(0, 3);
  EXPECT_EQ(renderer.SetBackgroundImage(zeroWidth.data(), static_cast<uint32_t>(zeroWidth.size())), KO_ERR_INVALID_VALUE);
  // A header that claims more pixels than the handle holds is never read past.
  Bytes lying = ImageHandle(4, 3);
  lying.resize(20);
  EXPECT_EQ(renderer.SetBackgroundImage(lying.data(), static_cast<uint32_t>(lying.size())), KO_ERR_INVALID_VALUE);
}

TEST(AvatarRenderer, BackgroundColourReachesTheDeviceInItsFormat) {
  CAvatarRenderer rgb;
  ASSERT_EQ(rgb.Init(1, 16, 12, 0), 0);
  EXPECT_EQ(rgb.SetBackgroundColor(0xFF102030u), 0);
  EXPECT_EQ(rgb.Device()->FrameInfo()->backgroundColor, 0x00102030u);

  CAvatarRenderer yuv;
  ASSERT_EQ(yuv.Init(2, 16, 12, 0), 0);
  EXPECT_EQ(yuv.SetBackgroundColor(0x00FFFFFFu), 0);  // white: Y 255, chroma 128
  uint32_t pixel = yuv.Device()->FrameInfo()->backgroundColor;
  EXPECT_EQ((pixel >> 16) & 0xFF, 255u);
  EXPECT_EQ((pixel >> 8) & 0xFF, 128u);
  EXPECT_EQ(pixel & 0xFF, 128u);
}

class RendererWithAvatar : public ::testing::Test {
protected:
  void SetUp() override {
    blob = BlobOf(ReadTestAvatar("full.avatar"));
    ASSERT_EQ(renderer.Init(1, 176, 144, 1), 0);
    ASSERT_EQ(renderer.LoadAvatar(blob.data(), static_cast<uint32_t>(blob.size()), 0), 0);
  }
  Bytes blob;
  CAvatarRenderer renderer;
};

TEST_F(RendererWithAvatar, RendersAndCopiesFrames) {
  EXPECT_TRUE(renderer.HasAvatar());
  EXPECT_NE(renderer.HeadMesh(), nullptr);
  EXPECT_NE(renderer.BodyMesh(), nullptr);
  renderer.BeginRealTime(66.67f, 1);
  renderer.SetTime(0);
  EXPECT_EQ(renderer.RenderFrame(), 0);
  std::vector<uint8_t> frame(176 * 144 * 4);
  EXPECT_EQ(renderer.CopyFrame(frame.data()), 0);
  EXPECT_EQ(renderer.CopyFrame(nullptr), KO_ERR_INTERNAL);
  renderer.End();
  EXPECT_FALSE(renderer.InSession());
}

TEST_F(RendererWithAvatar, ABadBlobKeepsTheLoadedAvatar) {
  Bytes bad = blob;
  bad[0] ^= 0xFF;  // magic
  int32_t result = renderer.LoadAvatar(bad.data(), static_cast<uint32_t>(bad.size()), 0);
  EXPECT_LT(result, 0);
  EXPECT_GT(result, -10300);  // the blob reader's own code
  EXPECT_TRUE(renderer.HasAvatar());
  EXPECT_NE(renderer.HeadMesh(), nullptr);
  EXPECT_EQ(renderer.LoadAvatar(nullptr, 10, 0), KO_ERR_MISSING);
}

TEST_F(RendererWithAvatar, ATypeChangeDropsTheAvatarASizeChangeKeepsIt) {
  EXPECT_EQ(renderer.Init(1, 320, 240, 1), 0);
  EXPECT_TRUE(renderer.IsInitialized());
  EXPECT_NE(renderer.HeadMesh(), nullptr);
  EXPECT_EQ(renderer.SetQuality(3), 0);
  EXPECT_NE(renderer.HeadMesh(), nullptr);
  EXPECT_EQ(renderer.Init(2, 320, 240, 1), 0);
  EXPECT_EQ(renderer.HeadMesh(), nullptr);
  // The I420 device takes textures converted to its internal format.
  EXPECT_EQ(renderer.LoadAvatar(blob.data(), static_cast<uint32_t>(blob.size()), 0), 0);
  EXPECT_EQ(renderer.RenderFrame(), 0);
  uint32_t bytes = 0;
  ASSERT_EQ(renderer.GetFrameSize(&bytes), 0);
  std::vector<uint8_t> frame(bytes);
  EXPECT_EQ(renderer.CopyFrame(frame.data()), 0);
}

float ValueOf(CAvatarRenderer& renderer, const char* name) {
  float value = -1.0f;
  EXPECT_TRUE(renderer.ScriptMachine()->GetValue(std::string(name), value)) << name;
  return value;
}

TEST(AvatarRendererSessions, EachSessionStartsFromAFreshScript) {
  Bytes blob = BlobOf(WithScript(Assemble(kContractScript)));
  CAvatarRenderer renderer;
  ASSERT_EQ(renderer.Init(1, 64, 48, 0), 0);
  ASSERT_EQ(renderer.LoadAvatar(blob.data(), static_cast<uint32_t>(blob.size()), 0), 0);
  for (int session = 0; session < 3; ++session) {
    EXPECT_EQ(ValueOf(renderer, "played"), 0.0f);
    EXPECT_EQ(ValueOf(renderer, "inits"), 1.0f);
    renderer.BeginRealTime(40.0f, 1);
    EXPECT_TRUE(renderer.InSession());
    EXPECT_EQ(ValueOf(renderer, "played"), 1.0f);
    int frames = 0;
    renderer.Stop();
    do {
      renderer.SetTime(static_cast<uint32_t>(frames) * 40);
      EXPECT_EQ(renderer.RenderFrame(), 0);
    } while (!renderer.IsStopped() && ++frames < 10);
    EXPECT_TRUE(renderer.IsStopped());
    renderer.End();
    EXPECT_FALSE(renderer.InSession());
    EXPECT_FALSE(renderer.IsStopped());  // "AvatarStopped" back to its initial 0
  }
}

TEST(AvatarRendererSessions, ARefusedScriptLeavesNoStaleScript) {
  Bytes good = BlobOf(WithScript(Assemble(kContractScript)));
  Bytes garbage = {'Z', 'E', 'L', 'K', 9, 9, 9, 9, 1, 2, 3};
  Bytes bad = BlobOf(WithScript(garbage));
  CAvatarRenderer renderer;
  ASSERT_EQ(renderer.Init(1, 64, 48, 0), 0);
  ASSERT_EQ(renderer.LoadAvatar(good.data(), static_cast<uint32_t>(good.size()), 0), 0);
  EXPECT_EQ(renderer.LoadAvatar(bad.data(), static_cast<uint32_t>(bad.size()), 0), KO_ERR_INVALID_VALUE);
  EXPECT_FALSE(renderer.HasAvatar());
  float value = 0.0f;
  EXPECT_FALSE(renderer.ScriptMachine()->GetValue(std::string("played"), value));
  EXPECT_TRUE(renderer.VisemeBindings().empty());
  // Still usable: a session runs (and ends at once without the variable),
  // and the good avatar loads again.
  renderer.BeginRealTime(40.0f, 1);
  EXPECT_EQ(renderer.RenderFrame(), 0);
  EXPECT_TRUE(renderer.IsStopped());
  renderer.End();
  EXPECT_EQ(renderer.LoadAvatar(good.data(), static_cast<uint32_t>(good.size()), 0), 0);
  EXPECT_TRUE(renderer.HasAvatar());
}

}  // namespace
