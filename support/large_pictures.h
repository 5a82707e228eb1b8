// Valid pictures of 16 Mpx (4096 x 4096) in every format the picture decoder
// reads, written by the image library from a picture that compresses like a
// photograph would (smooth gradients with a little noise), so benchmarks can
// time what a valid picture at the kept size costs. Writing some formats at
// this size takes the library seconds (JPEG 2000, lossless WebP, GIF's
// colour reduction); make them once.
#pragma once

#include <Magick++.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/image_codec.h"

struct LargePicture {
  const char* file;    // a name for it, its extension the format's
  const char* format;  // the library's name of the format to write
  const char* compression;  // "" for the format's default
};

inline std::vector<LargePicture> LargePictures() {
  return {
      {"large-4096.png", "PNG", ""},   {"large-4096.jpg", "JPEG", ""},
      {"large-4096-progressive.jpg", "JPEG", "progressive"},           {"large-4096.gif", "GIF", ""},
      {"large-4096.bmp", "BMP3", ""},  {"large-4096.tif", "TIFF", "LZW"}, {"large-4096.psd", "PSD", "RLE"},
      {"large-4096.tga", "TGA", "RLE"}, {"large-4096.pcx", "PCX", ""},    {"large-4096.jp2", "JP2", ""},
      {"large-4096.webp", "WEBP", ""}, {"large-4096-lossless.webp", "WEBP", "lossless"},
      {"large-4096.ppm", "PPM", ""},
  };
}

// The library's resource limits, raised while a large picture is written
// (its writers hold several copies) and put back after.
class RaisedLibraryLimits {
public:
  RaisedLibraryLimits() {
    for (size_t i = 0; i < kCount; ++i) {
      m_saved[i] = MagickCore::GetMagickResourceLimit(kTypes[i]);
      MagickCore::SetMagickResourceLimit(kTypes[i], ~MagickCore::MagickSizeType{0} >> 1);
    }
  }
  ~RaisedLibraryLimits() {
    for (size_t i = 0; i < kCount; ++i) MagickCore::SetMagickResourceLimit(kTypes[i], m_saved[i]);
  }

private:
  static constexpr size_t kCount = 3;
  static constexpr MagickCore::ResourceType kTypes[kCount] = {MagickCore::MemoryResource, MagickCore::MapResource,
                                                              MagickCore::DiskResource};
  MagickCore::MagickSizeType m_saved[kCount];
};

inline std::vector<uint8_t> MakeLargePicture(const LargePicture& picture, uint32_t side = 4096) {
  InitImageLibrary();
  RaisedLibraryLimits raised;
  std::vector<uint8_t> rgb(size_t{side} * side * 3);
  uint32_t noise = 12345;
  for (uint32_t y = 0; y < side; ++y) {
    for (uint32_t x = 0; x < side; ++x) {
      noise = noise * 1103515245u + 12345u;
      const int jitter = static_cast<int>((noise >> 16) & 7) - 4;
      uint8_t* p = &rgb[(size_t{y} * side + x) * 3];
      p[0] = static_cast<uint8_t>(std::clamp(static_cast<int>(x * 255 / side) + jitter, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(static_cast<int>(y * 255 / side) + jitter, 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp(static_cast<int>((x + y) * 127 / side) + jitter, 0, 255));
    }
  }
  Magick::Image image;
  image.read(side, side, "RGB", Magick::CharPixel, rgb.data());
  image.depth(8);
  const std::string compression = picture.compression;
  if (compression == "LZW") image.compressType(MagickCore::LZWCompression);
  if (compression == "RLE") image.compressType(MagickCore::RLECompression);
  if (compression == "lossless") image.defineValue("webp", "lossless", "true");
  if (compression == "progressive") image.interlaceType(MagickCore::PlaneInterlace);
  if (std::string(picture.format) == "JPEG") image.quality(90);
  image.magick(picture.format);
  Magick::Blob blob;
  image.write(&blob);
  const auto* bytes = static_cast<const uint8_t*>(blob.data());
  return std::vector<uint8_t>(bytes, bytes + blob.length());
}
