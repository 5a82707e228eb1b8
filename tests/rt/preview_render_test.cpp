// The preview through the library's renderer: the same pixels, whichever
// way the renderer hands out its frame (whole, reduced from double size,
// drawn band by band, or packed Cr, Cb, Y), pinned by their hashes.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "avatar/render/software_device.h"
#include "common/engine_ports.h"
#include "common/engine_renderer.h"
#include "common/preview_buffer.h"
#include "rt/animator_rt.h"
#include "support/avatar_blob.h"
#include "support/live_block.h"
#include "support/session_support.h"

using session_support::FloatParam;
using session_support::Param;
using session_support::PointerParam;

namespace {

struct PreviewCase {
  uint32_t width, height, quality;
  int32_t format;     // key 25: 0 to 2 render 32-bit frames, 3 packed Cr, Cb, Y
  uint32_t bandRows;  // 0: the renderer's own choice (whole frames at these sizes)
  uint64_t hash;      // FNV-1a of the picture's pixel bytes, padding left out
};

uint64_t PixelHash(const koImage& image) {
  uint64_t h = 1469598103934665603u;
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width * 3; ++x) h = (h ^ image.data[size_t{y} * image.stride + x]) * 1099511628211u;
  return h;
}

TEST(PreviewRender, PixelsAreTheSameWhicheverWayTheFrameComes) {
  std::vector<uint8_t> blob;
  ASSERT_EQ(MakeAvatarBlob(session_support::TestAvatar(), &blob), PackageStatus::Ok);
  const PreviewCase cases[] = {
      {176, 144, 1, 0, 0, 0xaa39353bc17a9758u}, {65, 47, 0, 2, 0, 0x0709a7088a9f4279u},
      {90, 64, 3, 1, 0, 0x42fe228cf46156fcu},   {90, 64, 2, 0, 0, 0xc4c2c26078255ac8u},
      {96, 64, 1, 0, 8, 0xcd2ca5538fc315ceu},   {90, 64, 3, 0, 8, 0x42fe228cf46156fcu},
      {64, 48, 1, 3, 0, 0x423816f52cb8533au},   {90, 64, 3, 3, 0, 0x87e0c75df0e6d99cu},
  };
  for (const PreviewCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " quality " << c.quality << " format "
                                    << c.format << " bands " << c.bandRows);
    CEnginePorts ports = CreateEnginePorts();
    auto* renderer = dynamic_cast<CAvatarRendererPort*>(ports.renderer.get());
    ASSERT_NE(renderer, nullptr);
    CAnimatorRT context(std::move(ports));
    // A first size sets the renderer up; the band height takes effect with
    // the real size below.
    std::vector<koParameter> entries = {Param(25, static_cast<uint32_t>(c.format)), Param(27, c.width + 2),
                                        Param(28, c.height), Param(37, c.quality), FloatParam(36, 25.0f)};
    koParameters list{static_cast<uint32_t>(entries.size()), entries.data()};
    ASSERT_EQ(context.SetParameters(&list), 0);
    CSoftwareRenderDevice* device = renderer->Renderer().Runtime().Device();
    ASSERT_NE(device, nullptr);
    if (c.bandRows != 0) device->SetBandRows(c.bandRows);
    CLiveBlock avatar(blob.data(), static_cast<uint32_t>(blob.size()));
    entries = {Param(27, c.width), PointerParam(2, avatar.Handle())};
    list = {static_cast<uint32_t>(entries.size()), entries.data()};
    ASSERT_EQ(context.SetParameters(&list), 0);
    ASSERT_EQ(entries[1].result, 0);
    EXPECT_EQ(device->BandRows(), c.bandRows);
    EXPECT_EQ(renderer->ImageType(), c.format == 3 ? 2u : 1u);
    koImage image{};
    ASSERT_EQ(context.GetPreviewImage(&image), 0);
    ASSERT_NE(image.data, nullptr);
    EXPECT_EQ(PixelHash(image), c.hash) << std::hex << PixelHash(image);
    FreePreviewBuffer(image.data);
  }
}

}  // namespace
