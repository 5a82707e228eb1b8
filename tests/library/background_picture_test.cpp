// Pictures people have as backgrounds: a 24-megapixel phone photo (kept at
// half size) and a WebP picture become image handles and show behind the
// avatar in the frames of a session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/memory_block.h"
#include "support/flat_jpeg.h"
#include "support/session_support.h"

using namespace session_support;

namespace {

uint32_t U32At(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

TEST(BackgroundPicture, PhonePhotoAndWebpShowBehindTheAvatar) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t width, height;
  } cases[] = {
      {"6000 x 4000 JPEG", FlatJpeg(6000, 4000), 3000, 2000},
      {"WebP", ReadFile(std::string(VOX_SOURCE_DIR) + "/tests/imaging/pictures/seeds/seed-opaque.webp"), 8, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    koHandle picture = nullptr;
    ASSERT_EQ(koCreateImageCtx(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &picture), 0);
    const auto* block = static_cast<const CMemoryBlock*>(picture);
    ASSERT_EQ(block->Size(), 12 + c.width * c.height * 4);
    EXPECT_EQ(U32At(block->ConstData() + 4), c.width);
    EXPECT_EQ(U32At(block->ConstData() + 8), c.height);
    // The picture's bottom-left pixel, where the frame's bottom-left corner
    // samples it.
    const uint8_t* corner = block->ConstData() + 12 + size_t{c.height - 1} * c.width * 4;
    const uint8_t expected[3] = {corner[0], corner[1], corner[2]};

    CSessionHost host;
    ASSERT_EQ(host.Configure(SessionSettings{}), 0);
    // A red background colour first: the picture set after it wins, and
    // the corner shows which one is drawn.
    static const uint8_t kRed[3] = {0, 0, 255};
    koParameter background[2] = {{0, reinterpret_cast<uintptr_t>(kRed), 0},
                                 {1, reinterpret_cast<uintptr_t>(picture), 0}};
    koParameters list{2, background};
    ASSERT_EQ(koSetParameters(host.ctx, &list), 0);
    EXPECT_EQ(background[1].result, 0);
    EXPECT_EQ(koDestroyImageCtx(picture), 0);
    ASSERT_GE(host.Feed(SpeechAudio(400), 1600), 0);
    ASSERT_EQ(host.Close(), 0);
    EXPECT_GT(host.counter.frames, 0u);

    // The preview's first row is the frame's bottom row.
    koImage image{};
    ASSERT_EQ(koGetPreviewImage(host.ctx, &image), 0);
    for (int channel = 0; channel < 3; ++channel) {
      EXPECT_NEAR(image.data[channel], expected[channel], 2) << channel;
    }
    EXPECT_EQ(koFreePreviewImage(&image), 0);
  }
}

}  // namespace
