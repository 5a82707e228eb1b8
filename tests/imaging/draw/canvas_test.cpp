/*
 * Tests for the colour and gray painters: their default settings, how setters store colours (blue,
 * green, red order), how SetPixel truncates and clips coordinates, whose allocator their own
 * blocks come from, and that a painter with no image or no pixels draws nothing. A counting
 * allocator wraps the aligned one so the tests can check the painter's own blocks come from, and
 * go back to, the image's allocator.
 */
#include "imaging/draw/canvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "imaging/draw/draw_test_support.h"

namespace {

// Counts the blocks it hands out, to see the painter release its own.
class CCountingAllocator : public CAlignedAllocator {
public:
  // Counts up before handing on, so live stays the number of blocks handed out and not yet freed.
  void* Alloc(uint32_t size, uint32_t alignment) override {
    ++live;
    return CAlignedAllocator::Alloc(size, alignment);
  }
  void Free(void* block) override {
    --live;
    CAlignedAllocator::Free(block);
  }
  int live = 0;
};

TEST(Painter, NewPainterDrawsOpaqueBlackWithWidthOneAntiAliasedUnfilled) {
  TestPicture24 picture(8, 6);
  CPainter painter(&picture.image);
  const PainterSettings& s = *painter.GetSettings();
  EXPECT_EQ(s.pen[0] + s.pen[1] + s.pen[2], 0);
  EXPECT_EQ(s.fill[0] + s.fill[1] + s.fill[2], 0);
  EXPECT_EQ(s.lineWidth, 1.0);
  EXPECT_EQ(s.antiAlias, 1u);
  EXPECT_EQ(s.transparency, 0);
  EXPECT_EQ(s.fillRule, 2);
  EXPECT_EQ(s.a, 1.0);
  EXPECT_EQ(s.b, 0.0);
  EXPECT_EQ(s.c, 0.0);
  EXPECT_EQ(s.d, 1.0);
  EXPECT_EQ(painter.Filled(), 0);
  ASSERT_NE(painter.Rows(), nullptr);
  // The row table points straight at the image's own rows, so drawing changes the picture in
  // place.
  EXPECT_EQ(painter.Rows()[5], picture.image.Row(5));
}

TEST(Painter, ColoursAreStoredBlueGreenRed) {
  TestPicture24 picture(8, 6);
  CPainter painter(&picture.image);
  painter.SetColor(0, 160, 0);
  EXPECT_EQ(painter.GetSettings()->pen[0], 0);
  EXPECT_EQ(painter.GetSettings()->pen[1], 160);
  EXPECT_EQ(painter.GetSettings()->pen[2], 0);
  painter.SetColor(255, 0, 0);
  EXPECT_EQ(painter.GetSettings()->pen[0], 0);
  EXPECT_EQ(painter.GetSettings()->pen[2], 255);
  painter.SetFillColor(1, 2, 3);
  EXPECT_EQ(painter.GetSettings()->fill[0], 3);
  EXPECT_EQ(painter.GetSettings()->fill[2], 1);
  painter.SetPixel(1, 1);
  // The pen's red went to index 2, and SetPixel writes the pen's bytes as stored, so byte 2 of the
  // pixel holds 255.
  EXPECT_EQ(picture.At(1, 1)[2], 255);  // red in a blue, green, red picture
  EXPECT_EQ(picture.At(1, 1)[0], 0);
  painter.SetTransparency(150);
  painter.SetLineWidth(2.5);
  painter.SetAntiAlias(false);
  painter.SetFilled(1);
  EXPECT_EQ(painter.GetSettings()->transparency, 150);
  EXPECT_EQ(painter.GetSettings()->lineWidth, 2.5);
  EXPECT_EQ(painter.GetSettings()->antiAlias, 0u);
  EXPECT_EQ(painter.Filled(), 1);
}

TEST(Painter, SetPixelTruncatesAndClips) {
  TestPicture24 picture(8, 6, 9, 9, 9);
  CPainter painter(&picture.image);
  painter.SetColor(10, 20, 30);
  painter.SetTransparency(150);  // ignored by SetPixel
  // Expected to land on column 0, row 3: -0.5 truncates toward zero rather than down to -1, and
  // 3.9 drops to 3. Changed then counts one pixel differing from the 9, 9, 9 fill.
  painter.SetPixel(-0.5, 3.9);
  EXPECT_EQ(picture.At(0, 3)[0], 30);
  EXPECT_EQ(picture.At(0, 3)[2], 10);
  EXPECT_EQ(picture.Changed(9, 9, 9), 1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each coordinate is past the 8 by 6 picture, huge or NaN, and none may write a pixel.
  for (double x : {8.0, -1.0, 1e300, -1e300, nan}) painter.SetPixel(x, 0);
  for (double y : {6.0, -1.0, 1e300, nan}) painter.SetPixel(0, y);
  EXPECT_EQ(picture.Changed(9, 9, 9), 1);
}

TEST(Painter, OwnBlocksComeFromAndGoBackToTheImagesAllocator) {
  CCountingAllocator allocator;
  {
    CImageBuffer24 image(&allocator);
    image.Create(4, 4, 4);
    EXPECT_EQ(allocator.live, 1);
    {
      CPainter painter(&image);
      // Constructing the painter takes two more blocks from the image's allocator, one for the row
      // table and one for the settings.
      EXPECT_EQ(allocator.live, 3);  // pixels, row table, settings
    }
    EXPECT_EQ(allocator.live, 1);
    {
      // The gray canvas with no image takes no block; the canvas on the colour image takes one.
      CGrayCanvas wrong(nullptr);
      CCanvas canvas(&image);
      EXPECT_EQ(allocator.live, 2);
    }
  }
  // Zero once the image is gone, so its pixel block also went back through the same allocator.
  EXPECT_EQ(allocator.live, 0);
}

TEST(Painter, WithoutImageOrPixelsNothingHappens) {
  CPainter none(nullptr);
  none.SetColor(1, 2, 3);
  none.SetPixel(0, 0);
  EXPECT_EQ(none.DrawLine(0, 0, 5, 5), 0);
  EXPECT_EQ(none.DrawRectangle(0, 0, 5, 5), 0);
  none.DrawCircle(2, 2, 2);
  none.DrawHairline(0, 0, 3, 3, true);
  none.DrawText(0, 0, 4, false, "abc");
  // Text width needs no image: three characters in font 4 measure 24, 8 each.
  EXPECT_EQ(none.GetTextWidth(4, "abc"), 24);

  // Create without an allocator leaves pixels null, so the painter built on it gets no row table.
  CImageBuffer24 empty;  // no allocator: no pixels
  empty.Create(10, 10, 4);
  ASSERT_EQ(empty.pixels, nullptr);
  CPainter painter(&empty);
  EXPECT_EQ(painter.Rows(), nullptr);
  EXPECT_EQ(painter.DrawLine(0, 0, 5, 5), 0);
  painter.DrawCircle(2, 2, 2);

  CGrayPainter gray(nullptr);
  gray.SetColor(7);
  EXPECT_EQ(gray.DrawLine(0, 0, 5, 5), 0);
}

TEST(GrayPainter, SettersAndDefaults) {
  TestPicture8 picture(5, 5);
  CGrayPainter painter(&picture.image);
  EXPECT_EQ(painter.GetSettings()->pen, 0);
  EXPECT_EQ(painter.GetSettings()->lineWidth, 1.0);
  painter.SetColor(200);
  painter.SetFillColor(40);
  painter.SetTransparency(3);
  painter.SetLineWidth(0.5);
  painter.SetAntiAlias(false);
  EXPECT_EQ(painter.GetSettings()->pen, 200);
  EXPECT_EQ(painter.GetSettings()->fill, 40);
  EXPECT_EQ(painter.GetSettings()->transparency, 3);
  EXPECT_EQ(painter.GetSettings()->lineWidth, 0.5);
  EXPECT_EQ(painter.GetSettings()->antiAlias, 0u);
}

}  // namespace
