#include <gtest/gtest.h>

#include "avatar/avatar_package.h"
#include "package_test_support.h"

namespace {

// Through the picture codecs: textures are decoded to 32-bit blue, green,
// red, opacity pixels with the picture's top row first.
TEST(AvatarPackageDecoding, TexturesDecodeFlippedToBgra) {
  Bytes bytes = ReadTestAvatar("full.avatar");
  CAvatarImagePackage package;
  CMemoryBlockRef block(bytes.data(), static_cast<uint32_t>(bytes.size()));
  ASSERT_EQ(package.ReadPackage(&block, "realtime"), PackageStatus::Ok);
  const CPlanarImage& head = package.Part(0).image;
  ASSERT_EQ(head.Width(), 32u);
  ASSERT_EQ(head.Height(), 32u);
  // The picture's top-left cell is (230, 190, 160), the cell below it
  // (200, 150, 120); the top row is the image's first.
  const uint8_t* top = head.Pixels();
  const uint8_t* below = head.Pixels() + 4 * head.Stride();
  EXPECT_EQ((std::vector<int>{top[0], top[1], top[2], top[3]}), (std::vector<int>{160, 190, 230, 0}));
  EXPECT_EQ((std::vector<int>{below[0], below[1], below[2], below[3]}), (std::vector<int>{120, 150, 200, 0}));

  // A texture that is no picture fails the package with -2403.
  PackageEntries entries = PackageEntries::Parse(bytes);
  (*entries.Find("body.png"))[3] = 'X';
  Bytes broken = entries.Build();
  CMemoryBlockRef brokenBlock(broken.data(), static_cast<uint32_t>(broken.size()));
  CAvatarImagePackage failing;
  EXPECT_EQ(failing.ReadPackage(&brokenBlock, "realtime"), PackageStatus::BadModel);
}

}  // namespace
