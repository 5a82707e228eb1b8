/*
 * Exercises a texture list built on a software render device. It covers adding named textures from
 * a memory block, lookup that ignores case, refusal of duplicates and bad input, making a record
 * the device's current texture, removal, and unbinding then rebinding every texture. The fixture
 * owns one device, the list built on it, and a pixel buffer that Add refills before each call, so
 * each block handed to the list lives only for that call. Results are compared as raw integer
 * codes, with 0 for success. CTexture::CreateFilled is also checked on its own.
 */
#include <gtest/gtest.h>

#include <vector>

#include "avatar/render/software_device.h"
#include "avatar/texture_list.h"

namespace {

class Textures : public ::testing::Test {
protected:
  int32_t Add(const char* name, uint32_t w, uint32_t h) {
    // Each pixel takes 4 bytes, plus 4 spare bytes, all set to 0x11; a 2x2 texture gets 20 bytes.
    // size_t{w} widens before the multiply so the product cannot wrap in 32 bits.
    pixels.assign(size_t{w} * h * 4 + 4, 0x11);
    CMemoryBlockRef block(pixels.data(), static_cast<uint32_t>(pixels.size()));
    return list.Add(name, &block, 0, w, h);
  }
  CSoftwareRenderDevice device{0, 0};
  CTextureList list{&device};
  std::vector<uint8_t> pixels;
};

TEST_F(Textures, NamesAreUniqueWithoutRegardToCase) {
  ASSERT_EQ(Add("Face", 2, 2), 0);
  // 12 is the duplicate-name code, and it is returned whatever the case of the name.
  EXPECT_EQ(Add("Face", 2, 2), 12);
  EXPECT_EQ(Add("face", 2, 2), 12);
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_NE(list.Find("FACE"), nullptr);
}

TEST_F(Textures, BadSizesAndNamesAreNotAdded) {
  // A zero width returns 1 and stores no record.
  EXPECT_EQ(Add("empty", 0, 4), 1);
  EXPECT_EQ(list.Find("empty"), nullptr);
  const std::string longName(300, 'n');
  // A 300-character name is refused with 3, the same code as a short block or a null name.
  EXPECT_EQ(Add(longName.c_str(), 2, 2), 3);
  // A block shorter than the pixels it should hold.
  std::vector<uint8_t> few(8);
  CMemoryBlockRef block(few.data(), 8);
  // A 4x4 texture needs 64 bytes but the block holds only 8.
  EXPECT_EQ(list.Add("short", &block, 0, 4, 4), 3);
  EXPECT_EQ(list.Add(nullptr, &block, 0, 1, 1), 3);
  EXPECT_EQ(list.Count(), 0u);
}

TEST_F(Textures, SelectMakesTheRecordCurrentAndMissingNamesKeepIt) {
  ASSERT_EQ(Add("a", 2, 2), 0);
  ASSERT_EQ(Add("b", 3, 1), 0);
  ASSERT_EQ(list.Select("A"), 0);
  const TextureRecord* a = device.CurrentTexture();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->width, 2u);
  // An unknown name returns 10 and leaves the device's current record untouched.
  EXPECT_EQ(list.Select("missing"), 10);
  EXPECT_EQ(device.CurrentTexture(), a);
  // The texture copied the pixels: the record does not point at the source.
  EXPECT_NE(a->pixels, pixels.data());
}

TEST_F(Textures, UnbindAndRebindRestoreTheSamePixels) {
  ASSERT_EQ(Add("a", 2, 2), 0);
  const CTexture* texture = list.Find("a")->texture.get();
  const uint8_t* before = texture->GetRecord()->pixels;
  // Unbinding clears the record's pixel pointer, and rebinding restores the very same address and
  // width.
  list.UnbindAll();
  EXPECT_EQ(texture->GetRecord()->pixels, nullptr);
  list.RebindAll();
  EXPECT_EQ(texture->GetRecord()->pixels, before);
  EXPECT_EQ(texture->GetRecord()->width, 2u);
  uint32_t width = 0;
  // A null output pointer is refused with 3 rather than dereferenced.
  EXPECT_EQ(texture->GetWidth(nullptr), 3);
  EXPECT_EQ(texture->GetWidth(&width), 0);
  EXPECT_EQ(width, 2u);
}

TEST_F(Textures, RemovingTheCurrentTextureForgetsIt) {
  ASSERT_EQ(Add("a", 2, 2), 0);
  ASSERT_EQ(list.Select("a"), 0);
  // Removing the selected texture also clears the device's current record, and a second removal
  // reports 10 like any unknown name.
  ASSERT_EQ(list.Remove("a"), 0);
  EXPECT_EQ(device.CurrentTexture(), nullptr);
  EXPECT_EQ(list.Remove("a"), 10);
}

TEST(Texture, CreateFilled) {
  CSoftwareRenderDevice device(0, 0);
  CTexture texture(&device);
  // A zero width is refused with 3.
  EXPECT_EQ(texture.CreateFilled(0, 2, 1), 3);
  ASSERT_EQ(texture.CreateFilled(2, 2, 0x01020304), 0);
  // 2 x 2 pixels at 4 bytes each gives 16.
  EXPECT_EQ(texture.GetByteSize(), 16u);
  // The first stored byte is 4, the low byte of 0x01020304, so the fill colour is written low byte
  // first.
  EXPECT_EQ(texture.GetPixels()[0], 4);
}

}  // namespace
