/*
 * Draws glyphs of the built-in font into 24-bit and 8-bit images and measures text. DrawGlyph and
 * DrawGlyphGray turn their colours into byte arrays and share DrawGlyphBytes. That template looks
 * the glyph up through GlyphAt, moves the caller's pen with the saturating Advanced, then blends
 * each bitmap row into the image row placed relative to the baseline. BuiltinTextWidth uses the
 * same lookup and saturation, so from pen 0 it equals the pen movement of drawing the same glyph
 * indices.
 */
#include "imaging/draw/font.h"

#include <algorithm>

namespace {

// Null for an index outside the table or for a glyph whose bitmap would run past
// BuiltinFontBitmapSize; the sum is taken in 64 bits so a large offset cannot wrap.
const BuiltinFontGlyph* GlyphAt(int32_t index) {
  if (index < 0 || index >= kBuiltinFontGlyphCount) return nullptr;
  const BuiltinFontGlyph& g = BuiltinFontGlyphs[index];
  if (static_cast<uint64_t>(g.bitmapOffset) + uint64_t{g.width} * g.height > BuiltinFontBitmapSize) return nullptr;
  return &g;
}

int32_t Advanced(int32_t pen, int32_t advance) {
  const int64_t next = int64_t{pen} + advance;
  return static_cast<int32_t>(next > INT32_MAX ? INT32_MAX : (next < INT32_MIN ? INT32_MIN : next));
}

// One implementation for both pixel sizes: background and foreground point
// at kBytes bytes in pixel order.
template <int kBytes>
void DrawGlyphBytes(const ImageBufferFields* image, const uint8_t* background, const uint8_t* foreground,
                    bool transparent, int32_t* penX, int32_t y, int32_t glyphIndex) {
  const BuiltinFontGlyph* g = GlyphAt(glyphIndex);
  if (g == nullptr || penX == nullptr) return;
  // The pen moves before the drawing checks, so a missing image or colour still advances it; only
  // a missing glyph or pen leaves it where it was.
  const int32_t pen = *penX;
  *penX = Advanced(pen, g->advance);
  if (g->height < 1 || image == nullptr || image->pixels == nullptr || foreground == nullptr) return;
  if (!transparent && background == nullptr) return;
  const int64_t left = int64_t{pen} + g->xOffset;
  // Columns are clipped to the image, so x - left below always indexes inside the glyph's width.
  const int64_t firstColumn = left < 0 ? 0 : left;
  const int64_t endColumn = std::min<int64_t>(left + g->width, image->width);
  const uint8_t* bitmap = BuiltinFontBitmaps + g->bitmapOffset;
  for (uint32_t i = 0; i < g->height; ++i) {
    // Bitmap row i, stored bottom first, lands on image row y + ascent - height + i; ascent 10,
    // height 12 and y 100 give rows 98 to 109, with row 100 at i = 2.
    const int64_t row = int64_t{y} + g->ascent - g->height + i;
    if (row < 0 || row >= image->height) continue;
    uint8_t* pixels = image->pixels + row * image->rowBytes;
    const uint8_t* coverage = bitmap + static_cast<size_t>(i) * g->width;
    for (int64_t x = firstColumn; x < endColumn; ++x) {
      const int a = coverage[x - left];
      uint8_t* p = pixels + kBytes * x;
      for (int c = 0; c < kBytes; ++c) {
        const int base = transparent ? p[c] : background[c];
        p[c] = static_cast<uint8_t>(((64 - a) * base + a * foreground[c]) / 64);
      }
    }
  }
}

}  // namespace

bool DrawGlyph(CImageBuffer24* image, const CColor24* background, const CColor24* foreground, bool transparent,
               int32_t* penX, int32_t y, int32_t glyphIndex) {
  // Colours are stored b, g, r to match the pixel byte order; a null colour goes on as null so the
  // shared code can refuse it.
  uint8_t back[3] = {0, 0, 0}, fore[3] = {0, 0, 0};
  if (background != nullptr) {
    back[0] = background->b;
    back[1] = background->g;
    back[2] = background->r;
  }
  if (foreground != nullptr) {
    fore[0] = foreground->b;
    fore[1] = foreground->g;
    fore[2] = foreground->r;
  }
  DrawGlyphBytes<3>(image, background ? back : nullptr, foreground ? fore : nullptr, transparent, penX, y,
                    glyphIndex);
  return true;
}

bool DrawGlyphGray(CImageBuffer* image, const uint8_t* background, const uint8_t* foreground, bool transparent,
                   int32_t* penX, int32_t y, int32_t glyphIndex) {
  DrawGlyphBytes<1>(image, background, foreground, transparent, penX, y, glyphIndex);
  return true;
}

int32_t ClampFont(int32_t font) { return font < 0 ? 0 : (font >= kBuiltinFontCount ? kBuiltinFontCount - 1 : font); }

int32_t BuiltinTextWidth(int32_t font, const char* text) {
  if (text == nullptr) return 0;
  const int32_t base = 256 * ClampFont(font);
  int32_t width = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    const BuiltinFontGlyph* g = GlyphAt(base + static_cast<unsigned char>(*c));
    if (g != nullptr) width = Advanced(width, g->advance);
  }
  return width;
}
