// The exports answer the codes the public header names for bad packages and pictures.
#include <gtest/gtest.h>

#include "voxavatar.h"

namespace {

TEST(StatusCodes, ReadersAnswerTheNamedCodes) {
  koHandle handle = nullptr;
  const uint8_t shortPackage[3] = {1, 0, 0};
  EXPECT_EQ(koCreateAvatarCtx(shortPackage, 3, &handle), KO_ERR_PACKAGE_DIRECTORY);
  const uint8_t noPicture[16] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'};
  EXPECT_EQ(koCreateImageCtx(noPicture, sizeof noPicture, &handle), KO_ERR_PICTURE_UNREADABLE);
  EXPECT_EQ(handle, nullptr);
}

// Missing bytes, a zero size and a missing output, for both handle exports:
// the package reader has a code of its own for no bytes, the picture export
// answers the interface's missing-argument code. Nothing is created.
TEST(StatusCodes, MissingArgumentsOfTheHandleExports) {
  using Create = int32_t (*)(const uint8_t*, uint32_t, koHandle*);
  const uint8_t bytes[16] = {1, 2, 3};
  struct Case {
    const char* name;
    Create create;
    const uint8_t* data;
    uint32_t size;
    bool out;
    int32_t expected;
  } cases[] = {
      {"avatar, null data", koCreateAvatarCtx, nullptr, 100, true, -22},
      {"avatar, null data, size 0", koCreateAvatarCtx, nullptr, 0, true, -22},
      {"avatar, size 0", koCreateAvatarCtx, bytes, 0, true, -22},
      {"avatar, null out", koCreateAvatarCtx, bytes, 16, false, -10302},
      {"avatar, all missing", koCreateAvatarCtx, nullptr, 0, false, -10302},
      {"image, null data", koCreateImageCtx, nullptr, 100, true, -10302},
      {"image, null data, size 0", koCreateImageCtx, nullptr, 0, true, -10302},
      {"image, size 0", koCreateImageCtx, bytes, 0, true, -10302},
      {"image, null out", koCreateImageCtx, bytes, 16, false, -10302},
      {"image, all missing", koCreateImageCtx, nullptr, 0, false, -10302},
  };
  EXPECT_EQ(KO_ERR_PACKAGE_NO_DATA, -22);
  EXPECT_EQ(KO_ERR_MISSING, -10302);
  for (const Case& c : cases) {
    koHandle handle = nullptr;
    EXPECT_EQ(c.create(c.data, c.size, c.out ? &handle : nullptr), c.expected) << c.name;
    EXPECT_EQ(handle, nullptr) << c.name;
  }
}

}  // namespace
