// The output-video and scene groups over the real avatar renderer.
#include <gtest/gtest.h>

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

}  // namespace
