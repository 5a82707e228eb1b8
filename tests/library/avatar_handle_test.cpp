/*
 * Exercises koCreateAvatarCtx and koDestroyAvatarCtx on packages read from the build's
 * test-avatars folder. A good package yields a handle that is a CMemoryBlock whose bytes begin
 * with "ZOAVFMEM" and stay intact after the host's buffer is zeroed. Each create and destroy logs
 * a level-0 line naming the handle. A failing create returns the package's error code, logs it at
 * level 1 and sets the handle to null.
 */
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/memory_block.h"
#include "support/log_capture.h"
#include "voxavatar.h"

namespace {

std::vector<uint8_t> TestAvatar(const std::string& name) {
  std::ifstream in(std::string(VOX_BINARY_DIR) + "/test-avatars/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string HandleText(const void* handle) {
  char text[32];
  // Formats the pointer in upper-case hex, at least 8 digits, as the library's log lines show it;
  // null gives 00000000.
  std::snprintf(text, sizeof text, "%08" PRIXPTR, reinterpret_cast<uintptr_t>(handle));
  return text;
}

koHandle* const kNoHandle = nullptr;
// A non-null start value, so a test can tell that a failing create wrote null into the handle
// rather than leaving it alone.
void* const kSentinel = reinterpret_cast<void*>(uintptr_t{0x5A5A5A5A});

TEST(AvatarHandle, GoodPackageGivesABlobHandle) {
  std::vector<uint8_t> package = TestAvatar("full.avatar");
  LogCapture capture(0);
  koHandle handle = kSentinel;
  ASSERT_EQ(koCreateAvatarCtx(package.data(), static_cast<uint32_t>(package.size()), &handle), KO_OK);
  ASSERT_NE(handle, nullptr);
  ASSERT_NE(handle, kSentinel);
  auto* block = static_cast<CMemoryBlock*>(handle);
  // The block holds at least 44 bytes, of which only the first 8 are checked.
  ASSERT_GE(block->Size(), 44u);
  EXPECT_EQ(std::memcmp(block->ConstData(), "ZOAVFMEM", 8), 0);
  EXPECT_TRUE(capture.HasAt(0, "[koCreateAvatarCtx] for [" + HandleText(handle) + "] done. ([" +
                                   std::to_string(block->Size()) + "]bytes)\n"));
  // The handle does not depend on the host's bytes once made.
  std::fill(package.begin(), package.end(), 0);
  // Zeroing the package left the block unchanged, so the handle holds its own copy of the bytes.
  EXPECT_EQ(std::memcmp(block->ConstData(), "ZOAVFMEM", 8), 0);
  EXPECT_EQ(koDestroyAvatarCtx(handle), KO_OK);
  EXPECT_TRUE(capture.HasAt(0, "[koDestroyAvatarCtx] for [" + HandleText(handle) + "] done\n"));
}

TEST(AvatarHandle, BrokenPackagesPassTheirCodeAndSetNoHandle) {
  struct Case {
    const char* name;
    int32_t expected;
  } cases[] = {
      {"no-model.avatar", -2403},
      {"bad-description.avatar", -2405},
      {"missing-character.avatar", -2406},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> package = TestAvatar(c.name);
    LogCapture capture(0);
    koHandle handle = kSentinel;
    EXPECT_EQ(koCreateAvatarCtx(package.data(), static_cast<uint32_t>(package.size()), &handle), c.expected)
        << c.name;
    EXPECT_EQ(handle, nullptr) << c.name;
    EXPECT_TRUE(capture.HasAt(1, "result [" + std::to_string(c.expected) + "]")) << c.name;
  }
  std::vector<uint8_t> tooMany = {1, 1, 0, 0, 0, 0, 0, 0};  // 257 entries
  koHandle handle = kSentinel;
  // An eight-byte package announcing 257 entries is refused with -2401 and gets no handle.
  EXPECT_EQ(koCreateAvatarCtx(tooMany.data(), static_cast<uint32_t>(tooMany.size()), &handle), -2401);
  EXPECT_EQ(handle, nullptr);
}

TEST(AvatarHandle, MissingArguments) {
  std::vector<uint8_t> package = TestAvatar("minimal.avatar");
  koHandle handle = kSentinel;
  // A null output pointer gives KO_ERR_MISSING, while null package bytes or a zero size give -22
  // and still clear the handle.
  EXPECT_EQ(koCreateAvatarCtx(package.data(), static_cast<uint32_t>(package.size()), kNoHandle), KO_ERR_MISSING);
  EXPECT_EQ(koCreateAvatarCtx(nullptr, 100, &handle), -22);
  EXPECT_EQ(handle, nullptr);
  handle = kSentinel;
  EXPECT_EQ(koCreateAvatarCtx(package.data(), 0, &handle), -22);
  EXPECT_EQ(handle, nullptr);
}

TEST(AvatarHandle, DestroyingNullLogsZeroHandle) {
  LogCapture capture(0);
  EXPECT_EQ(koDestroyAvatarCtx(nullptr), KO_OK);
  EXPECT_TRUE(capture.HasAt(0, "[koDestroyAvatarCtx] for [00000000] done\n"));
}

}  // namespace
