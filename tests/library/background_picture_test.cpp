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
#include "support/png_builder.h"
#include "support/session_support.h"

using namespace session_support;

namespace {

uint32_t U32At(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

// A session whose background is the colour (blue, green, red) and then the
// picture made from bytes; the blue, green and red of the frame's
// bottom-left corner, where the avatar never reaches.
std::vector<uint8_t> CornerBehindTheAvatar(const std::vector<uint8_t>& bytes, const uint8_t (&colour)[3]) {
  koHandle picture = nullptr;
  EXPECT_EQ(koCreateImageCtx(bytes.data(), static_cast<uint32_t>(bytes.size()), &picture), 0);
  if (picture == nullptr) return {};
  CSessionHost host;
  EXPECT_EQ(host.Configure(SessionSettings{}), 0);
  // The picture set after the colour wins.
  koParameter background[2] = {{0, reinterpret_cast<uintptr_t>(colour), 0},
                               {1, reinterpret_cast<uintptr_t>(picture), 0}};
  koParameters list{2, background};
  EXPECT_EQ(koSetParameters(host.ctx, &list), 0);
  EXPECT_EQ(background[1].result, 0);
  EXPECT_EQ(koDestroyImageCtx(picture), 0);
  EXPECT_GE(host.Feed(SpeechAudio(400), 1600), 0);
  EXPECT_EQ(host.Close(), 0);
  EXPECT_GT(host.counter.frames, 0u);
  // The preview's first row is the frame's bottom row.
  koImage image{};
  EXPECT_EQ(koGetPreviewImage(host.ctx, &image), 0);
  if (image.data == nullptr) return {};
  std::vector<uint8_t> corner(image.data, image.data + 3);
  EXPECT_EQ(koFreePreviewImage(&image), 0);
  return corner;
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
    EXPECT_EQ(koDestroyImageCtx(picture), 0);

    // A red background colour first: the corner shows which one is drawn.
    static const uint8_t kRed[3] = {0, 0, 255};
    const std::vector<uint8_t> shown = CornerBehindTheAvatar(c.bytes, kRed);
    ASSERT_EQ(shown.size(), 3u);
    for (int channel = 0; channel < 3; ++channel) EXPECT_NEAR(shown[channel], expected[channel], 2) << channel;
  }
}

// The picture's opacity is not used: a transparent or half-transparent
// background shows the colour its file stores, not the background colour
// set before it (the header and the manual say so; a host flattens
// pictures with alpha itself).
TEST(BackgroundPicture, OpacityIsNotUsedTheStoredColourShows) {
  struct Case {
    const char* name;
    uint8_t alpha;
  } cases[] = {{"fully transparent", 0}, {"half transparent", 128}, {"opaque", 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 4 x 4 RGBA pixels of red 10, green 200, blue 30 at the case's alpha.
    std::vector<uint8_t> row = {0};
    for (int x = 0; x < 4; ++x) row.insert(row.end(), {10, 200, 30, c.alpha});
    static const uint8_t kBlue[3] = {255, 0, 0};
    const std::vector<uint8_t> shown = CornerBehindTheAvatar(PngOfRows(4, 4, 6, 8, row, {}), kBlue);
    ASSERT_EQ(shown.size(), 3u);
    const uint8_t stored[3] = {30, 200, 10};  // blue, green, red
    for (int channel = 0; channel < 3; ++channel) EXPECT_NEAR(shown[channel], stored[channel], 2) << channel;
  }
}

}  // namespace
