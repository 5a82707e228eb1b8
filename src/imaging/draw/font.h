// The built-in bitmap font: five monospaced sizes of 256 glyphs each over
// code page 1251 (ASCII and Cyrillic), anti-aliased with 65 coverage levels
// (0 nothing to 64 full). A glyph's bitmap is stored bottom row first, so
// text stands upright in bottom-up images with its baseline on row y.
#pragma once

#include <cstdint>

#include "imaging/draw/canvas.h"

struct BuiltinFontGlyph {
  uint32_t bitmapOffset;  // into BuiltinFontBitmaps
  uint32_t width;
  uint32_t height;  // 0: no bitmap
  int32_t advance;
  int32_t xOffset;  // bitmap's left edge relative to the pen
  int32_t ascent;   // bitmap rows at or above the baseline
};

constexpr int32_t kBuiltinFontCount = 5;
constexpr int32_t kBuiltinFontGlyphCount = kBuiltinFontCount * 256;

// Indexed by character code + 256 x font number.
extern const BuiltinFontGlyph BuiltinFontGlyphs[kBuiltinFontGlyphCount];
extern const uint8_t BuiltinFontBitmaps[];
extern const uint32_t BuiltinFontBitmapSize;

// Draws one glyph at the pen and moves the pen by its advance; always true.
// Each covered channel becomes ((64 - a) base + a foreground) / 64 with
// base the pixel (transparent) or the background. Pixels outside the image
// are skipped; a glyph index outside the table draws nothing.
bool DrawGlyph(CImageBuffer24* image, const CColor24* background, const CColor24* foreground, bool transparent,
               int32_t* penX, int32_t y, int32_t glyphIndex);
bool DrawGlyphGray(CImageBuffer* image, const uint8_t* background, const uint8_t* foreground, bool transparent,
                   int32_t* penX, int32_t y, int32_t glyphIndex);

// Font numbers outside 0 to 4 are taken as the nearest one.
int32_t ClampFont(int32_t font);
// The sum of the advances of the text's glyphs (bytes as unsigned codes).
int32_t BuiltinTextWidth(int32_t font, const char* text);
