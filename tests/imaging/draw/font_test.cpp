/*
 * Tests the built-in bitmap fonts: the glyph and bitmap tables, text width, and DrawGlyph and
 * DrawGlyphGray, which paint one glyph at a pen position and move the pen on by its advance. A
 * glyph is addressed as font * 256 + code. Its coverage bytes run from 0 to 64 and blend the
 * foreground over either the image (transparent) or the background colour (opaque). FindCoverage
 * locates a full and an empty bitmap cell so that single pixels can be checked. The painters'
 * DrawText and GetTextWidth are compared with direct glyph calls.
 */
#include "imaging/draw/font.h"

#include <gtest/gtest.h>

#include <set>

#include "imaging/draw/draw_test_support.h"

namespace {

// Each font has 256 consecutive entries, so f must stay below kBuiltinFontCount and code within 0
// to 255.
const BuiltinFontGlyph& Glyph(int font, int code) { return BuiltinFontGlyphs[code + 256 * font]; }

TEST(BuiltinFont, TablesAreWellFormed) {
  for (int f = 0; f < kBuiltinFontCount; ++f) {
    const BuiltinFontGlyph& missing = Glyph(f, 0);
    EXPECT_GT(missing.height, 0u);
    for (int code = 0; code < 256; ++code) {
      const BuiltinFontGlyph& g = Glyph(f, code);
      // Advances grow with the font number: 4 for font 0 up to 8 for font 4.
      EXPECT_EQ(g.advance, 4 + f) << f << " " << code;
      // The sum is taken in 64 bits so that offset + width * height cannot wrap before the
      // comparison.
      EXPECT_LE(uint64_t{g.bitmapOffset} + uint64_t{g.width} * g.height, BuiltinFontBitmapSize);
      // Control codes, 127 and 152 share glyph 0's bitmap. The two space codes, 32 and 160, have
      // no rows. Every other code owns a bitmap.
      const bool missingCode = code < 32 || code == 127 || code == 152;
      if (missingCode) {
        EXPECT_EQ(g.bitmapOffset, missing.bitmapOffset) << code;
      } else if (code == 32 || code == 160) {
        EXPECT_EQ(g.height, 0u);
      } else {
        EXPECT_GT(g.height, 0u) << f << " " << code;
        EXPECT_NE(g.bitmapOffset, missing.bitmapOffset) << code;
      }
    }
    // Descenders reach below the baseline, capitals stand on it.
    EXPECT_GT(Glyph(f, 'g').height, static_cast<uint32_t>(Glyph(f, 'g').ascent));
    EXPECT_EQ(Glyph(f, 'A').height, static_cast<uint32_t>(Glyph(f, 'A').ascent));
  }
  // Coverage is at most 64, the value that means fully covered.
  for (uint32_t i = 0; i < BuiltinFontBitmapSize; ++i) ASSERT_LE(BuiltinFontBitmaps[i], 64) << i;
  // Cyrillic has its own letters: capital Be differs from every Latin one.
  EXPECT_NE(Glyph(4, 0xC1).bitmapOffset, Glyph(4, 'B').bitmapOffset);
}

TEST(BuiltinFont, TextWidthIsTheSumOfAdvances) {
  TestPicture24 picture(4, 4);
  CPainter painter(&picture.image);
  // Font 4 advances 8 for every byte, including the control code, 0xC0 and the space.
  EXPECT_EQ(painter.GetTextWidth(4, "abc"), 24);
  EXPECT_EQ(painter.GetTextWidth(4, "\x01\xC0 "), 24);
  EXPECT_EQ(painter.GetTextWidth(0, "abc"), 12);
  EXPECT_EQ(painter.GetTextWidth(4, ""), 0);
  // Both an empty string and a null pointer measure 0.
  EXPECT_EQ(painter.GetTextWidth(4, nullptr), 0);
  // Font 9 measures 8 per character, like font 4, and font -3 measures 4, like font 0.
  EXPECT_EQ(painter.GetTextWidth(9, "ab"), 16);  // font numbers clamp
  EXPECT_EQ(painter.GetTextWidth(-3, "ab"), 8);
}

TEST(BuiltinFont, SpaceAdvancesAndPaintsNothing) {
  TestPicture24 picture(20, 20, 9, 9, 9);
  const CColor24 back(1, 2, 3), fore(200, 200, 200);
  int32_t pen = 2;
  // The space of font 4 moves the pen from 2 to 10 and paints nothing, even when opaque.
  EXPECT_TRUE(DrawGlyph(&picture.image, &back, &fore, false, &pen, 5, 4 * 256 + ' '));
  EXPECT_EQ(pen, 10);
  EXPECT_EQ(picture.Changed(9, 9, 9), 0);
  pen = 0;
  // Code 5000 lies past the table: the pen stays put and no pixel changes.
  DrawGlyph(&picture.image, &back, &fore, false, &pen, 5, 5000);  // no such glyph
  EXPECT_EQ(pen, 0);
  EXPECT_EQ(picture.Changed(9, 9, 9), 0);
}

// The column and bitmap row of the first coverage byte equal to value.
bool FindCoverage(const BuiltinFontGlyph& g, uint8_t value, uint32_t* column, uint32_t* row) {
  // The bitmap is scanned row by row, with cell (c, r) at bitmapOffset + r * width + c. If the
  // value is absent, the function returns false and leaves the outputs unchanged.
  for (uint32_t r = 0; r < g.height; ++r)
    for (uint32_t c = 0; c < g.width; ++c)
      if (BuiltinFontBitmaps[g.bitmapOffset + r * g.width + c] == value) {
        *column = c;
        *row = r;
        return true;
      }
  return false;
}

TEST(BuiltinFont, CoverageBlendsForegroundOverTheBase) {
  const BuiltinFontGlyph& g = Glyph(4, 'H');
  uint32_t fullColumn = 0, fullRow = 0, emptyColumn = 0, emptyRow = 0;
  ASSERT_TRUE(FindCoverage(g, 64, &fullColumn, &fullRow));
  ASSERT_TRUE(FindCoverage(g, 0, &emptyColumn, &emptyRow));
  const int32_t penX = 5, y = 4;
  auto pixelOf = [&](uint32_t column, uint32_t row) {
    // Maps a bitmap cell to the image: columns start at pen + xOffset, and the bitmap's top row
    // sits at y + ascent - height.
    return std::pair<int32_t, int32_t>(penX + g.xOffset + static_cast<int32_t>(column),
                                       y + g.ascent - static_cast<int32_t>(g.height) + static_cast<int32_t>(row));
  };
  const CColor24 back(10, 20, 30), fore(100, 150, 250);
  for (bool transparent : {true, false}) {
    TestPicture24 picture(20, 20, 7, 7, 7);
    int32_t pen = penX;
    DrawGlyph(&picture.image, &back, &fore, transparent, &pen, y, 4 * 256 + 'H');
    EXPECT_EQ(pen, penX + 8);
    auto [fx, fy] = pixelOf(fullColumn, fullRow);
    // Coverage 64 gives the foreground exactly, in both modes.
    EXPECT_EQ(picture.At(fx, fy)[0], 100);
    EXPECT_EQ(picture.At(fx, fy)[2], 250);
    auto [ex, ey] = pixelOf(emptyColumn, emptyRow);
    // Coverage 0 keeps the image's 7 when transparent and takes the background colour when opaque.
    EXPECT_EQ(picture.At(ex, ey)[0], transparent ? 7 : 10);
    EXPECT_EQ(picture.At(ex, ey)[2], transparent ? 7 : 30);
    // Opaque text paints the bitmap's whole rectangle, nothing beyond it.
    if (!transparent) {
      EXPECT_EQ(picture.Changed(7, 7, 7), static_cast<int>(g.width * g.height));
    }
  }
}

TEST(BuiltinFont, GlyphsClipPerPixelAndThePenAdvancesFully) {
  const BuiltinFontGlyph& g = Glyph(4, 'W');
  const CColor24 back(0, 0, 0), fore(255, 255, 255);
  for (int32_t x : {-3, 17, -100, 100}) {
    for (int32_t y : {-2, 0, 18, -50}) {
      TestPicture24 picture(20, 20, 5, 5, 5);
      int32_t pen = x;
      DrawGlyph(&picture.image, &back, &fore, false, &pen, y, 4 * 256 + 'W');
      // The pen always moves on by the full advance, even when the glyph falls partly or wholly
      // outside the picture.
      EXPECT_EQ(pen, x + g.advance);
    }
  }
  TestPicture24 picture(20, 20, 5, 5, 5);
  int32_t pen = -3;
  DrawGlyph(&picture.image, &back, &fore, false, &pen, 8, 4 * 256 + 'W');
  EXPECT_GT(picture.Changed(5, 5, 5), 0);
  // Starting at pen -3 clips the left columns, so some pixels change but fewer than the bitmap's
  // area.
  EXPECT_LT(picture.Changed(5, 5, 5), static_cast<int>(g.width * g.height));
  pen = INT32_MAX - 2;
  DrawGlyph(&picture.image, &back, &fore, false, &pen, 8, 4 * 256 + 'W');
  // INT32_MAX - 2 + 8 would overflow, so the pen stops at INT32_MAX.
  EXPECT_EQ(pen, INT32_MAX);
}

TEST(BuiltinFont, HighCodesAreUnsigned) {
  TestPicture24 viaText(30, 20), viaGlyph(30, 20);
  CPainter painter(&viaText.image);
  painter.SetColor(255, 255, 255);
  // The byte 0xC0 must be read as code 192 even where char is signed. The text and the direct
  // glyph call must then give the same pixels.
  painter.DrawText(3, 5, 4, true, "\xC0");
  const CColor24 back(0, 0, 0), fore(255, 255, 255);
  int32_t pen = 3;
  DrawGlyph(&viaGlyph.image, &back, &fore, true, &pen, 5, 4 * 256 + 0xC0);
  EXPECT_EQ(viaText.Pixels(), viaGlyph.Pixels());
  EXPECT_GT(viaText.Changed(0, 0, 0), 10);
}

TEST(BuiltinFont, GrayTextUsesFillAndPenValues) {
  TestPicture8 picture(40, 20, 9);
  CGrayPainter painter(&picture.image);
  painter.SetColor(250);
  painter.SetFillColor(30);
  // Opaque gray text writes the pen value 250 and the fill value 30. The 9 outside the glyph boxes
  // stays.
  painter.DrawText(2, 5, 4, false, "Hi");
  std::set<uint8_t> values;
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 40; ++x) values.insert(picture.At(x, y));
  EXPECT_TRUE(values.count(250));
  EXPECT_TRUE(values.count(30));
  EXPECT_TRUE(values.count(9));
  uint8_t back = 30, fore = 250;
  int32_t pen = 0;
  // The code 'x' is below 256, so it selects font 0, whose advance is 4.
  EXPECT_TRUE(DrawGlyphGray(&picture.image, &back, &fore, true, &pen, 5, 'x'));
  EXPECT_EQ(pen, 4);
}

}  // namespace
