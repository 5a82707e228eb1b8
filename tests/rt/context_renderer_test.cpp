// The output-video and scene groups over the real avatar renderer.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/engine_renderer.h"
#include "imaging/memory_block.h"
#include "rt/context_fixture.h"
#include "support/live_block.h"
#include "support/log_capture.h"

using namespace paramgroup;

namespace {

class ContextRenderer : public ContextFixture {
protected:
  ContextRenderer() {
    Build([this](CEnginePorts& ports) {
      auto renderer = std::make_unique<CAvatarRendererPort>();
      port = renderer.get();
      ports.renderer = std::move(renderer);
    });
  }

  CAvatarRendererPort* port = nullptr;
};

TEST_F(ContextRenderer, OutputFormatChoosesTheRendererType) {
  std::vector<koParameter> entries{Entry(25, 2), Entry(27, 320), Entry(28, 240)};
  Set(entries);
  for (const koParameter& e : entries) EXPECT_EQ(e.result, 0) << "key " << e.key;
  EXPECT_EQ(port->ImageType(), 1u);
  EXPECT_EQ(port->Renderer().Width(), 320u);
  // The background colour was applied after the renderer was set up.
  EXPECT_EQ(context->Dirty().Scene, 0u);
  EXPECT_TRUE(context->IsInitialised());
  // Format 3 has no converter and no raw callback: packed Cr, Cb, Y.
  std::vector<koParameter> planar{Entry(25, 3)};
  Set(planar);
  EXPECT_EQ(port->ImageType(), 2u);
}

TEST_F(ContextRenderer, BytesThatAreNoAvatarKeepTheSceneDirty) {
  LogCapture capture(0);
  uint8_t junk[64] = {1, 2, 3};
  CLiveBlock block(junk, sizeof(junk));
  std::vector<koParameter> entries{Entry(25, 0), Entry(2, Ptr(block.Handle()))};
  Set(entries);
  EXPECT_LT(entries[1].result, 0);
  EXPECT_NE(entries[1].result, kUnwritten);
  EXPECT_TRUE(capture.HasAt(1, "3d model loading error\n"));
  EXPECT_EQ(context->Dirty().Scene, kSceneAvatar);
  EXPECT_FALSE(context->IsInitialised());
  EXPECT_FALSE(port->Renderer().HasAvatar());
}

// A pointer that names no live avatar handle leaves the context as bytes
// that are no avatar do: the same code, the load's error line, the avatar
// step pending and the context not initialised; a later call without key 2
// keeps it so and loads nothing.
TEST_F(ContextRenderer, AMistakenAvatarHandleFailsAsBytesThatAreNoAvatar) {
  uint8_t junk[64] = {1, 2, 3};
  uint8_t pixels[64] = {};
  CLiveBlock noAvatar(junk, sizeof(junk));
  CLiveBlock image(pixels, sizeof(pixels), HandleKind::Image);
  auto gone = std::make_unique<CLiveBlock>(junk, sizeof(junk));
  const void* const destroyed = gone->Handle();
  gone.reset();
  const struct {
    const char* what;
    const void* value;
  } cases[] = {{"bytes that are no avatar", noAvatar.Handle()},
               {"image handle", image.Handle()},
               {"destroyed avatar handle", destroyed},
               {"odd address", reinterpret_cast<const void*>(uintptr_t{0xDEADBEEF1})}};
  int32_t failedLoad = kUnwritten;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture capture(0);
    std::vector<koParameter> entries{Entry(25, 0), Entry(2, Ptr(c.value))};
    Set(entries);
    if (failedLoad == kUnwritten) failedLoad = entries[1].result;
    EXPECT_LT(entries[1].result, 0);
    EXPECT_EQ(entries[1].result, failedLoad);
    EXPECT_TRUE(capture.HasAt(1, "3d model loading error\n"));
    EXPECT_EQ(context->Dirty().Scene, kSceneAvatar);
    EXPECT_FALSE(context->IsInitialised());

    capture.Clear();
    std::vector<koParameter> later{Entry(37, 1)};
    Set(later);
    EXPECT_FALSE(capture.Has("3d model loading error\n"));
    EXPECT_EQ(context->Dirty().Scene, kSceneAvatar);
    EXPECT_FALSE(context->IsInitialised());
  }
  EXPECT_FALSE(port->Renderer().HasAvatar());
}

}  // namespace
