// Sample pictures made in memory with the image library, so no binary
// fixtures are needed.
#pragma once

#include <Magick++.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/image_codec.h"

// One RGBA pixel as the picture holds it (alpha 255 opaque).
struct Rgba {
  uint8_t r, g, b, a;
};

// Encodes a width x height picture given top row first, in a format the
// library names ("PNG", "BMP", "JPEG", ...).
inline std::vector<uint8_t> MakePicture(const std::string& format, uint32_t width, uint32_t height,
                                        const std::vector<Rgba>& pixels) {
  InitImageLibrary();
  std::vector<uint8_t> rgba;
  for (const Rgba& p : pixels) rgba.insert(rgba.end(), {p.r, p.g, p.b, p.a});
  Magick::Image image;
  image.read(width, height, "RGBA", Magick::CharPixel, rgba.data());
  image.depth(8);
  image.magick(format);
  Magick::Blob blob;
  image.write(&blob);
  const auto* bytes = static_cast<const uint8_t*>(blob.data());
  return std::vector<uint8_t>(bytes, bytes + blob.length());
}

// A picture of one colour.
inline std::vector<uint8_t> MakeFlatPicture(const std::string& format, uint32_t width, uint32_t height, Rgba colour) {
  return MakePicture(format, width, height, std::vector<Rgba>(static_cast<size_t>(width) * height, colour));
}

// The kept test pictures (seeds/, refused/, bounded/; see their README).
inline const std::filesystem::path kPictures = std::filesystem::path(VOX_SOURCE_DIR) / "tests/imaging/pictures";

inline std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Inputs that are not raster pictures: vector drawings, scripts, documents,
// text and addresses. Each must be refused without the library opening a
// coder for it.
inline std::vector<std::vector<uint8_t>> NonRasterInputs() {
  return {
      Bytes("<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\">"
            "<rect width=\"4\" height=\"4\" fill=\"red\"/></svg>"),
      Bytes("<svg width=\"4\" height=\"4\"><image href=\"file:///etc/passwd\"/></svg>"),
      Bytes("push graphic-context\nviewbox 0 0 4 4\nfill red\nrectangle 0,0 4,4\npop graphic-context\n"),
      Bytes("<?xml version=\"1.0\"?><image><read filename=\"/etc/passwd\"/></image>"),
      Bytes("hello, this is only text\n"),
      Bytes("https://example.com/picture.png"),
      Bytes("%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n"),
      Bytes("%!PS-Adobe-3.0\n0 0 moveto\nshowpage\n"),
  };
}
