// The codes the public header names are the ones the readers answer.
#include <gtest/gtest.h>

#include "avatar/avatar_package.h"
#include "voxavatar.h"

namespace {

static_assert(KO_ERR_PACKAGE_NO_DATA == AVP_ERR_ARGUMENT);
static_assert(KO_ERR_PACKAGE_DIRECTORY == AVP_ERR_DIRECTORY);
static_assert(KO_ERR_PACKAGE_ENTRY == AVP_ERR_MODEL);
static_assert(KO_ERR_PACKAGE_DESCRIPTION == AVP_ERR_DESCRIPTION);
static_assert(KO_ERR_PACKAGE_CHARACTER == AVP_ERR_CHARACTER);
static_assert(KO_ERR_AVATAR_BLOB == AVP_ERR_BLOB);

TEST(StatusCodes, ReadersAnswerTheNamedCodes) {
  koHandle handle = nullptr;
  const uint8_t shortPackage[3] = {1, 0, 0};
  EXPECT_EQ(koCreateAvatarCtx(shortPackage, 3, &handle), KO_ERR_PACKAGE_DIRECTORY);
  const uint8_t noPicture[16] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'};
  EXPECT_EQ(koCreateImageCtx(noPicture, sizeof noPicture, &handle), KO_ERR_PICTURE_UNREADABLE);
  EXPECT_EQ(handle, nullptr);
}

}  // namespace
