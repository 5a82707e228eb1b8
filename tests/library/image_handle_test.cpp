/*
 * Tests the image-context exports. A bitmap built in memory becomes a handle whose memory block
 * holds a three-word header and four bytes per pixel. Unreadable input is refused with a decoder
 * code. Each create and destroy writes a log line naming the handle.
 */
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/bitmap_writer.h"
#include "imaging/memory_block.h"
#include "support/log_capture.h"
#include "voxavatar.h"

namespace {

// Formats a handle the way the log lines print it: uppercase hex, zero-padded to at least eight
// digits, so a null handle reads 00000000.
std::string HandleText(const void* handle) {
  char text[32];
  std::snprintf(text, sizeof(text), "%08" PRIXPTR, reinterpret_cast<uintptr_t>(handle));
  return text;
}

TEST(ImageHandle, TwoByThreePictureTopRowFirst) {
  // Rows top to bottom: (1,2,3)(4,5,6) / (7,8,9)(10,11,12) / (13,14,15)(16,17,18).
  std::vector<uint8_t> bgr;
  for (uint8_t v = 1; v <= 18; ++v) bgr.push_back(v);
  const std::vector<uint8_t> bmp = MakeBitmap(2, 3, bgr);
  LogCapture capture(0);
  koHandle handle = nullptr;
  ASSERT_EQ(koCreateImageCtx(bmp.data(), static_cast<uint32_t>(bmp.size()), &handle), 0);
  ASSERT_NE(handle, nullptr);
  // The handle is a memory block; its bytes are read through the block's
  // virtual interface, as the engine context reads them.
  const auto* block = static_cast<const CMemoryBlock*>(handle);
  // 36 bytes is a 12-byte header of three 32-bit words plus 2×3 pixels at four bytes each.
  ASSERT_EQ(block->Size(), 36u);
  const uint8_t* bytes = block->ConstData();
  uint32_t header[3];
  std::memcpy(header, bytes, sizeof(header));
  EXPECT_EQ(header[0], 0u);
  EXPECT_EQ(header[1], 2u);
  EXPECT_EQ(header[2], 3u);
  for (uint32_t i = 0; i < 6; ++i) {
    // Pixels follow the header in the input's top-down order, with pixel i at byte 12 + 4i. Pixel
    // 5 spans bytes 32 to 35 and carries input values 16, 17, 18.
    const uint8_t* pixel = bytes + 12 + 4 * i;
    EXPECT_EQ(pixel[0], bgr[3 * i]) << i;
    EXPECT_EQ(pixel[1], bgr[3 * i + 1]) << i;
    EXPECT_EQ(pixel[2], bgr[3 * i + 2]) << i;
    EXPECT_EQ(pixel[3], 0) << i;  // opaque
  }
  EXPECT_TRUE(capture.HasAt(0, "[koCreateImageCtx] for [" + HandleText(handle) + "] done. ([36]bytes)\n"));
  EXPECT_EQ(koDestroyImageCtx(handle), 0);
  EXPECT_TRUE(capture.HasAt(0, "[koDestroyImageCtx] for [" + HandleText(handle) + "] done\n"));
}

TEST(ImageHandle, GarbageAndNonRasterInputsGiveTheDecoderCode) {
  const std::vector<std::string> inputs = {
      "garbage bytes that hold no picture",
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2\" height=\"3\"><rect width=\"2\" height=\"3\"/></svg>",
  };
  for (const std::string& input : inputs) {
    LogCapture capture(0);
    koHandle handle = nullptr;
    // An SVG is text but not a raster, so it fails like garbage: code -2301, no handle, and a
    // level-1 line with the code.
    EXPECT_EQ(koCreateImageCtx(reinterpret_cast<const uint8_t*>(input.data()), static_cast<uint32_t>(input.size()),
                               &handle),
              -2301);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(capture.HasAt(1, "result [-2301]"));
  }
}

TEST(ImageHandle, NullOutputAndNullHandle) {
  const std::vector<uint8_t> bmp = MakeBitmap(1, 1, {1, 2, 3});
  EXPECT_EQ(koCreateImageCtx(bmp.data(), static_cast<uint32_t>(bmp.size()), nullptr), KO_ERR_MISSING);
  LogCapture capture(0);
  // Destroying a null handle succeeds and still logs.
  EXPECT_EQ(koDestroyImageCtx(nullptr), 0);
  EXPECT_TRUE(capture.HasAt(0, "[koDestroyImageCtx] for [00000000] done\n"));
}

}  // namespace
