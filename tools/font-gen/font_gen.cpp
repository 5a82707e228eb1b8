// Writes the built-in font's tables (src/imaging/draw/tables/builtin_font.cpp)
// from a monospaced TrueType font: five sizes whose advances are 4 to 8
// pixels, each glyph of code page 1251 rendered anti-aliased through the
// image library and reduced to 65 coverage levels. Deterministic: one
// thread, fixed sizes and positions.
//
//   vox_font_gen FONT.ttf OUTPUT.cpp
#include <Magick++.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Unicode of the bytes 0x80 to 0xFF of code page 1251; 0 where the code page
// assigns nothing (0x98).
constexpr uint16_t kUpperHalf[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};

// A monospaced advance of 1233 units in a 2048-unit em (the DejaVu mono
// faces): the point size whose advance is the given number of pixels.
constexpr double kAdvanceUnits = 1233.0;
constexpr double kEmUnits = 2048.0;

struct Glyph {
  int32_t width = 0, height = 0, advance = 0, xOffset = 0, ascent = 0;
  std::vector<uint8_t> rows;  // top row first
};

std::string Utf8(uint32_t code) {
  std::string s;
  if (code < 0x80) {
    s += static_cast<char>(code);
  } else if (code < 0x800) {
    s += static_cast<char>(0xC0 | (code >> 6));
    s += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (code >> 12));
    s += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (code & 0x3F));
  }
  return s;
}

uint32_t UnicodeOf(int code) { return code < 128 ? static_cast<uint32_t>(code) : kUpperHalf[code - 128]; }

bool IsMissing(int code) { return code < 32 || code == 127 || code == 152; }

// Renders one character with its pen at (penX, baseline) of a black cell
// and crops the coverage to its bounding box.
Glyph Render(const std::string& font, double pointSize, int advance, uint32_t unicode) {
  const int side = 6 * advance + 16, penX = 2 * advance + 4, baseline = 4 * advance + 4;
  Magick::Image cell(Magick::Geometry(side, side), Magick::Color("black"));
  cell.density(Magick::Geometry(72, 72));
  cell.font(font);
  cell.fontPointsize(pointSize);
  cell.antiAlias(true);
  cell.fillColor(Magick::Color("white"));
  cell.draw(Magick::DrawableText(penX, baseline, Utf8(unicode), "UTF-8"));
  std::vector<uint8_t> gray(static_cast<size_t>(side) * side);
  cell.write(0, 0, side, side, "R", Magick::CharPixel, gray.data());
  Glyph g;
  g.advance = advance;
  int top = side, bottom = -1, left = side, right = -1;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      if ((gray[static_cast<size_t>(y) * side + x] * 64 + 127) / 255 != 0) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        left = std::min(left, x);
        right = std::max(right, x);
      }
  if (bottom < 0) return g;  // nothing to see
  g.width = right - left + 1;
  g.height = bottom - top + 1;
  g.xOffset = left - penX;
  // Pixel rows above the baseline line are baseline - 1 and up.
  g.ascent = baseline - top;
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x)
      g.rows.push_back(static_cast<uint8_t>((gray[static_cast<size_t>(y) * side + x] * 64 + 127) / 255));
  return g;
}

// The missing-glyph picture: the question mark in a full-coverage frame.
Glyph MissingGlyph(const Glyph& question) {
  Glyph g = question;
  g.width = question.width + 2;
  g.height = question.height + 2;
  g.xOffset = question.xOffset - 1;
  g.ascent = question.ascent + 1;
  g.rows.assign(static_cast<size_t>(g.width) * g.height, 64);
  for (int y = 0; y < question.height; ++y)
    for (int x = 0; x < question.width; ++x)
      g.rows[static_cast<size_t>(y + 1) * g.width + x + 1] = question.rows[static_cast<size_t>(y) * question.width + x];
  return g;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FONT.ttf OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  const std::string font = argv[1];
  Magick::InitializeMagick(nullptr);
  MagickCore::SetMagickResourceLimit(MagickCore::ThreadResource, 1);

  std::vector<uint8_t> bitmaps;
  std::vector<std::string> records;
  std::vector<size_t> fontStarts;
  for (int f = 0; f < 5; ++f) {
    const int advance = 4 + f;
    const double pointSize = advance * kEmUnits / kAdvanceUnits;
    fontStarts.push_back(bitmaps.size());
    auto render = [&](uint32_t unicode) { return Render(font, pointSize, advance, unicode); };
    const Glyph missing = MissingGlyph(render('?'));
    const uint32_t missingOffset = static_cast<uint32_t>(bitmaps.size());
    // Stored bottom row first.
    for (int y = missing.height - 1; y >= 0; --y)
      bitmaps.insert(bitmaps.end(), missing.rows.begin() + static_cast<size_t>(y) * missing.width,
                     missing.rows.begin() + static_cast<size_t>(y + 1) * missing.width);
    int largestWidth = 0, largestHeight = 0;
    for (int code = 0; code < 256; ++code) {
      Glyph g;
      uint32_t offset = static_cast<uint32_t>(bitmaps.size());
      if (IsMissing(code)) {
        g = missing;
        offset = missingOffset;
      } else if (code == 32 || code == 160) {
        g.advance = advance;
      } else {
        g = render(UnicodeOf(code));
        for (int y = g.height - 1; y >= 0; --y)
          bitmaps.insert(bitmaps.end(), g.rows.begin() + static_cast<size_t>(y) * g.width,
                         g.rows.begin() + static_cast<size_t>(y + 1) * g.width);
      }
      if (g.height == 0) offset = 0;
      largestWidth = std::max(largestWidth, g.width);
      largestHeight = std::max(largestHeight, g.height);
      char line[160];
      std::snprintf(line, sizeof(line), "    {%u, %d, %d, %d, %d, %d},  // font %d, code %d", offset, g.width,
                    g.height, g.advance, g.xOffset, g.ascent, f, code);
      records.push_back(line);
    }
    std::printf("font %d: advance %d, point size %.4f, largest %d x %d, bitmaps from %zu\n", f, advance, pointSize,
                largestWidth, largestHeight, fontStarts.back());
  }

  std::ofstream out(argv[2]);
  out << "// Generated by tools/font-gen; do not edit. Made with (one line, from\n"
         "// the repository's root, after building the tool):\n"
         "//   build/tools/font-gen/vox_font_gen\n"
         "//     /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf\n"
         "//     src/imaging/draw/tables/builtin_font.cpp\n"
         "// from DejaVu Sans Mono (Debian package fonts-dejavu-core; Bitstream Vera\n"
         "// licence, see NOTICE), rendered anti-aliased through ImageMagick at point\n"
         "// sizes whose advances are 4 to 8 pixels.\n"
         "#include \"imaging/draw/font.h\"\n\n";
  out << "const uint32_t BuiltinFontBitmapSize = " << bitmaps.size() << ";\n\n";
  out << "const uint8_t BuiltinFontBitmaps[" << bitmaps.size() << "] = {\n";
  for (size_t i = 0; i < bitmaps.size(); i += 24) {
    out << "   ";
    for (size_t j = i; j < std::min(bitmaps.size(), i + 24); ++j) out << ' ' << int{bitmaps[j]} << ',';
    out << '\n';
  }
  out << "};\n\n";
  out << "const BuiltinFontGlyph BuiltinFontGlyphs[kBuiltinFontGlyphCount] = {\n";
  for (const std::string& r : records) out << r << '\n';
  out << "};\n";
  return out.good() ? 0 : 1;
}
