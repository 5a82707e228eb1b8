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

}  // namespace
