/*
 * Exercises CAvatarRenderer from argument checks to finished frames. Init, SetQuality and Resize
 * validate their arguments; before Init the setters report Ok but keep no size and CopyFrame is
 * not ready. The tests then cover frame sizes per image type, background image handles and
 * colours, loading, rendering and copying a packaged avatar, re-Init with a new size or type,
 * banded drawing of very large frames, and script sessions that restart from fresh state.
 * RendererWithAvatar gives later tests a renderer of type 1 at 176 x 144 with an avatar already
 * loaded.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "avatar/avatar_renderer.h"
#include "avatar/avatar_runtime.h"
#include "avatar/render/software_device.h"
#include "avatar/script/script_machine.h"
#include "avatar/runtime/runtime_test_support.h"

namespace {

using namespace runtime_test;

// An image handle: u32 0, width, height, then BGRA rows top first.
Bytes ImageHandle(uint32_t width, uint32_t height, uint32_t firstWord = 0) {
  // The handle is a 12-byte header followed by width * height four-byte pixels, all filled with
  // 0x40.
  Bytes handle(12 + static_cast<size_t>(width) * height * 4, 0x40);
  uint32_t header[3] = {firstWord, width, height};
  std::memcpy(handle.data(), header, sizeof(header));
  return handle;
}

TEST(AvatarRenderer, InitChecksArgumentsAndKeepsStateAsTold) {
  CAvatarRenderer renderer;
  EXPECT_EQ(renderer.ImageType(), AIT_NONE);
  // Arguments are image type, width, height and quality; zero width is refused, yet the type is
  // still recorded.
  EXPECT_EQ(renderer.Init(1, 0, 144, 1), RendererStatus::BadArgument);
  EXPECT_EQ(renderer.ImageType(), 1u);
  EXPECT_FALSE(renderer.IsInitialized());
  // Quality 4 is out of range, as SetQuality(4) shows below.
  EXPECT_EQ(renderer.Init(1, 176, 144, 4), RendererStatus::BadArgument);
  EXPECT_FALSE(renderer.IsInitialized());

  ASSERT_EQ(renderer.Init(1, 176, 144, 1), RendererStatus::Ok);
  EXPECT_TRUE(renderer.IsInitialized());
  // A failed re-Init leaves the earlier successful setup in place.
  EXPECT_EQ(renderer.Init(1, 0, 144, 1), RendererStatus::BadArgument);
  EXPECT_TRUE(renderer.IsInitialized());
  EXPECT_EQ(renderer.Width(), 176u);

  EXPECT_EQ(renderer.SetQuality(4), RendererStatus::BadArgument);
  EXPECT_EQ(renderer.Quality(), 1u);
  EXPECT_EQ(renderer.SetQuality(1), RendererStatus::Ok);
  EXPECT_EQ(renderer.Resize(0, 10), RendererStatus::BadArgument);
  EXPECT_EQ(renderer.Resize(176, 144), RendererStatus::Ok);
}

TEST(AvatarRenderer, BeforeInitNothingHappens) {
  CAvatarRenderer renderer;
  // Before Init these calls report Ok even with values that would be checked later.
  EXPECT_EQ(renderer.SetQuality(1), RendererStatus::Ok);
  EXPECT_EQ(renderer.SetQuality(2), RendererStatus::Ok);
  EXPECT_EQ(renderer.Quality(), 2u);
  EXPECT_EQ(renderer.Resize(320, 240), RendererStatus::Ok);
  // 176 is the width reported by default.
  EXPECT_EQ(renderer.Width(), 176u);  // not stored before Init
  Bytes handle = ImageHandle(2, 2, 1);
  EXPECT_EQ(renderer.SetBackgroundImage(handle.data(), static_cast<uint32_t>(handle.size())), RendererStatus::Ok);
  // A 2 x 2 image handle is not an avatar package, yet LoadAvatar still reports Ok before Init.
  EXPECT_EQ(renderer.LoadAvatar(handle.data(), static_cast<uint32_t>(handle.size())), RendererStatus::Ok);
  uint8_t frame[4];
  EXPECT_EQ(renderer.CopyFrame(frame), RendererStatus::NotReady);
}

TEST(AvatarRenderer, FrameSizes) {
  struct Case {
    uint32_t type, width, height;
    RendererStatus result;
    // Expected GetFrameSize result and byte count; failure leaves bytes at 0.
    uint32_t bytes;
  } cases[] = {{0, 5, 2, RendererStatus::Ok, 32},
               {1, 5, 2, RendererStatus::Ok, 40},
               {2, 4, 2, RendererStatus::Ok, 12},
               {2, 5, 3, RendererStatus::Ok, 15 + 2 * 3 * 2},
               {3, 5, 2, RendererStatus::NoFormat, 0}};
  // Type 0 gives 16 bytes per 5-pixel row, type 1 four bytes per pixel, type 2 a full luma plane
  // plus two chroma planes rounded up: 5 x 3 gives 15 + 2 * (3 * 2).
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
  ASSERT_EQ(renderer.Init(1, 16, 12, 0), RendererStatus::Ok);
  Bytes good = ImageHandle(4, 3);
  EXPECT_EQ(renderer.SetBackgroundImage(good.data(), static_cast<uint32_t>(good.size())), RendererStatus::Ok);
  // A header whose first word is not 0 is refused.
  Bytes badWord = ImageHandle(4, 3, 1);
  EXPECT_EQ(renderer.SetBackgroundImage(badWord.data(), static_cast<uint32_t>(badWord.size())), RendererStatus::BadValue);
  Bytes zeroWidth = ImageHandle(0, 3);
  EXPECT_EQ(renderer.SetBackgroundImage(zeroWidth.data(), static_cast<uint32_t>(zeroWidth.size())), RendererStatus::BadValue);
  // A header that claims more pixels than the handle holds is never read past.
  Bytes lying = ImageHandle(4, 3);
  // Twenty bytes hold the header and two pixels while the header claims twelve.
  lying.resize(20);
  EXPECT_EQ(renderer.SetBackgroundImage(lying.data(), static_cast<uint32_t>(lying.size())), RendererStatus::BadValue);
}

TEST(AvatarRenderer, BackgroundColourReachesTheDeviceInItsFormat) {
  CAvatarRenderer rgb;
  ASSERT_EQ(rgb.Init(1, 16, 12, 0), RendererStatus::Ok);
  EXPECT_EQ(rgb.SetBackgroundColor(0xFF102030u), RendererStatus::Ok);
  // The alpha byte is dropped on the way to the RGB device.
  EXPECT_EQ(rgb.Runtime().Device()->FrameInfo()->backgroundColor, 0x00102030u);

  CAvatarRenderer yuv;
  ASSERT_EQ(yuv.Init(2, 16, 12, 0), RendererStatus::Ok);
  EXPECT_EQ(yuv.SetBackgroundColor(0x00FFFFFFu), RendererStatus::Ok);  // white: Y 255, chroma 128
  uint32_t pixel = yuv.Runtime().Device()->FrameInfo()->backgroundColor;
  // The YUV device packs Y in bits 16 to 23 and the two chroma bytes below it.
  EXPECT_EQ((pixel >> 16) & 0xFF, 255u);
  EXPECT_EQ((pixel >> 8) & 0xFF, 128u);
  EXPECT_EQ(pixel & 0xFF, 128u);
}

class RendererWithAvatar : public ::testing::Test {
protected:
  void SetUp() override {
    blob = BlobOf(ReadTestAvatar("full.avatar"));
    // The avatar can only be loaded once Init has created a device.
    ASSERT_EQ(renderer.Init(1, 176, 144, 1), RendererStatus::Ok);
    ASSERT_EQ(renderer.LoadAvatar(blob.data(), static_cast<uint32_t>(blob.size())), RendererStatus::Ok);
  }
  Bytes blob;
  CAvatarRenderer renderer;
};

TEST_F(RendererWithAvatar, RendersAndCopiesFrames) {
  EXPECT_TRUE(renderer.HasAvatar());
  EXPECT_NE(renderer.Runtime().HeadMesh(), nullptr);
  EXPECT_NE(renderer.Runtime().BodyMesh(), nullptr);
  renderer.BeginRealTime(66.67f, true);
  renderer.SetTime(0);
  EXPECT_EQ(renderer.RenderFrame(), RendererStatus::Ok);
  std::vector<uint8_t> frame(176 * 144 * 4);
  EXPECT_EQ(renderer.CopyFrame(frame.data()), RendererStatus::Ok);
  // A null destination is refused with Failed, while a valid one succeeds.
  EXPECT_EQ(renderer.CopyFrame(nullptr), RendererStatus::Failed);
  renderer.End();
  EXPECT_FALSE(renderer.InSession());
}

TEST_F(RendererWithAvatar, ABadBlobKeepsTheLoadedAvatar) {
  Bytes bad = blob;
  // Flipping the first byte breaks the package's magic.
  bad[0] ^= 0xFF;  // magic
  PackageStatus package = PackageStatus::Ok;
  // The optional third argument receives the package reader's own status.
  EXPECT_EQ(renderer.LoadAvatar(bad.data(), static_cast<uint32_t>(bad.size()), &package), RendererStatus::BadPackage);
  EXPECT_EQ(package, PackageStatus::BadBlob);  // the blob reader's own answer
  EXPECT_TRUE(renderer.HasAvatar());
  EXPECT_NE(renderer.Runtime().HeadMesh(), nullptr);
  // A null pointer with a nonzero size is refused before anything is read.
  EXPECT_EQ(renderer.LoadAvatar(nullptr, 10), RendererStatus::BadArgument);
}

TEST_F(RendererWithAvatar, ATypeChangeDropsTheAvatarASizeChangeKeepsIt) {
  // Same type, new size: the loaded avatar and its meshes are kept.
  EXPECT_EQ(renderer.Init(1, 320, 240, 1), RendererStatus::Ok);
  EXPECT_TRUE(renderer.IsInitialized());
  EXPECT_NE(renderer.Runtime().HeadMesh(), nullptr);
  EXPECT_EQ(renderer.SetQuality(3), RendererStatus::Ok);
  EXPECT_NE(renderer.Runtime().HeadMesh(), nullptr);
  // Changing the image type drops the avatar, so it must be loaded again.
  EXPECT_EQ(renderer.Init(2, 320, 240, 1), RendererStatus::Ok);
  EXPECT_EQ(renderer.Runtime().HeadMesh(), nullptr);
  // The I420 device takes textures converted to its internal format.
  EXPECT_EQ(renderer.LoadAvatar(blob.data(), static_cast<uint32_t>(blob.size())), RendererStatus::Ok);
  EXPECT_EQ(renderer.RenderFrame(), RendererStatus::Ok);
  uint32_t bytes = 0;
  ASSERT_EQ(renderer.GetFrameSize(&bytes), RendererStatus::Ok);
  std::vector<uint8_t> frame(bytes);
  EXPECT_EQ(renderer.CopyFrame(frame.data()), RendererStatus::Ok);
}

// The engine's renderer keeps large frames' buffers small: beyond 16 MiB of
// render pixels it draws in bands whose colour and depth buffers are a
// sixteenth of an output frame or less, and still delivers the whole frame.
TEST_F(RendererWithAvatar, LargeFramesAreDrawnInBands) {
  // The device object is kept across the later Init calls, so this pointer stays usable.
  CSoftwareRenderDevice* device = renderer.Runtime().Device();
  ASSERT_EQ(renderer.Init(1, 640, 480, 3), RendererStatus::Ok);
  // 640 x 480 is drawn in one piece, with no band rows.
  EXPECT_EQ(device->BandRows(), 0u);
  // 2048 * 2049 * 4 bytes is just over 16 MiB, the smallest frame past that limit with this width.
  const uint32_t width = 2048, height = 2049;
  for (uint32_t quality : {0u, 3u}) {
    ASSERT_EQ(renderer.Init(1, width, height, quality), RendererStatus::Ok);
    EXPECT_NE(device->BandRows(), 0u) << quality;
    // The colour buffer holds at most 2048 * 2049 * 4 / 16 bytes, about 1 MiB.
    EXPECT_LE(device->FrameInfo()->colourBytes, size_t{width} * height * 4 / 16) << quality;
    renderer.BeginRealTime(40.0f, true);
    renderer.SetTime(0);
    ASSERT_EQ(renderer.RenderFrame(), RendererStatus::Ok);
    // Filling with 0xEEEEEEEE shows which rows the copy never reached.
    std::vector<uint32_t> frame(size_t{width} * height, 0xEEEEEEEEu);
    ASSERT_EQ(renderer.CopyFrame(reinterpret_cast<uint8_t*>(frame.data())), RendererStatus::Ok);
    renderer.End();
    // Every band written, the avatar drawn over the background.
    for (uint32_t row : {0u, height / 2, height - 1})
      EXPECT_NE(frame[size_t{row} * width], 0xEEEEEEEEu) << quality << " row " << row;
    // Fewer than all pixels equal pixel 0, so something besides the background was drawn.
    EXPECT_LT(std::count(frame.begin(), frame.end(), frame[0]), static_cast<long>(frame.size())) << quality;
  }
}

float ValueOf(CAvatarRenderer& renderer, const char* name) {
  // -1 is left when the variable does not exist, alongside the failed expectation.
  float value = -1.0f;
  EXPECT_TRUE(renderer.Runtime().ScriptMachine()->GetValue(std::string(name), value)) << name;
  return value;
}

TEST(AvatarRendererSessions, EachSessionStartsFromAFreshScript) {
  Bytes blob = BlobOf(WithScript(Assemble(kContractScript)));
  CAvatarRenderer renderer;
  ASSERT_EQ(renderer.Init(1, 64, 48, 0), RendererStatus::Ok);
  ASSERT_EQ(renderer.LoadAvatar(blob.data(), static_cast<uint32_t>(blob.size())), RendererStatus::Ok);
  for (int session = 0; session < 3; ++session) {
    // Before each BeginRealTime the script is in its initial state: never played, initialised
    // once.
    EXPECT_EQ(ValueOf(renderer, "played"), 0.0f);
    EXPECT_EQ(ValueOf(renderer, "inits"), 1.0f);
    renderer.BeginRealTime(40.0f, true);
    EXPECT_TRUE(renderer.InSession());
    EXPECT_EQ(ValueOf(renderer, "played"), 1.0f);
    int frames = 0;
    // Stop is asked for before the first frame; the loop renders at 40 ms steps until the renderer
    // reports stopped, giving up after 10 frames.
    renderer.Stop();
    do {
      renderer.SetTime(static_cast<uint32_t>(frames) * 40);
      EXPECT_EQ(renderer.RenderFrame(), RendererStatus::Ok);
    } while (!renderer.IsStopped() && ++frames < 10);
    EXPECT_TRUE(renderer.IsStopped());
    renderer.End();
    EXPECT_FALSE(renderer.InSession());
    // End resets the stopped state along with the session.
    EXPECT_FALSE(renderer.IsStopped());  // "AvatarStopped" back to its initial 0
  }
}

TEST(AvatarRendererSessions, ARefusedScriptLeavesNoStaleScript) {
  Bytes good = BlobOf(WithScript(Assemble(kContractScript)));
  // Bytes that are not an assembled script, to be wrapped into an otherwise valid package.
  Bytes garbage = {'Z', 'E', 'L', 'K', 9, 9, 9, 9, 1, 2, 3};
  Bytes bad = BlobOf(WithScript(garbage));
  CAvatarRenderer renderer;
  ASSERT_EQ(renderer.Init(1, 64, 48, 0), RendererStatus::Ok);
  ASSERT_EQ(renderer.LoadAvatar(good.data(), static_cast<uint32_t>(good.size())), RendererStatus::Ok);
  // A refused script drops the previous avatar as well.
  EXPECT_EQ(renderer.LoadAvatar(bad.data(), static_cast<uint32_t>(bad.size())), RendererStatus::BadValue);
  EXPECT_FALSE(renderer.HasAvatar());
  float value = 0.0f;
  EXPECT_FALSE(renderer.Runtime().ScriptMachine()->GetValue(std::string("played"), value));
  // No viseme bindings remain from the good avatar.
  EXPECT_TRUE(renderer.Runtime().VisemeBindings().empty());
  // Still usable: a session runs (and ends at once without the variable),
  // and the good avatar loads again.
  renderer.BeginRealTime(40.0f, true);
  // With no variable to read, the session is stopped after its first frame.
  EXPECT_EQ(renderer.RenderFrame(), RendererStatus::Ok);
  EXPECT_TRUE(renderer.IsStopped());
  renderer.End();
  EXPECT_EQ(renderer.LoadAvatar(good.data(), static_cast<uint32_t>(good.size())), RendererStatus::Ok);
  EXPECT_TRUE(renderer.HasAvatar());
}

}  // namespace
