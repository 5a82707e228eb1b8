#include "imaging/colour_statistics.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "imaging/decode_gate.h"
#include "imaging/image_codec.h"
#include "imaging/picture_handover.h"

namespace {

// 8-bit samples widen exactly: the full sample range is a multiple of 255.
Magick::Quantum QuantumOf(uint8_t v) {
  using namespace MagickCore;
  return static_cast<Magick::Quantum>(v * (QuantumRange / 255));
}

uint64_t ColourKey(uint64_t r, uint64_t g, uint64_t b) { return (r << 32) | (g << 16) | b; }

// The reduced picture's pixels, all rows top first, as 16-bit red, green,
// blue.
std::vector<uint16_t> PixelsOf(Magick::Image& image) {
  std::vector<uint16_t> pixels(image.columns() * image.rows() * 3);
  image.write(0, 0, image.columns(), image.rows(), "RGB", Magick::ShortPixel, pixels.data());
  return pixels;
}

// The colour map as the reduced picture's pixels show it, after the picture
// is brought back to sRGB. The image library may leave a reduced picture in
// the reduction's colour space (pixels and map), or turn the pixels back and
// keep the map as it was; so when the raw map entries are not what the
// pixels hold, the map is converted from that colour space the same way the
// pixels were.
std::vector<uint16_t> ColourMapInSrgb(Magick::Image& image, MagickCore::ColorspaceType reduction,
                                      const std::vector<uint16_t>& pixels) {
  const size_t n = image.colorMapSize();
  std::vector<uint16_t> map(n * 3);
  for (size_t i = 0; i < n; ++i) {
    const Magick::Color c = image.colorMap(i);
    map[3 * i] = c.redQuantum();
    map[3 * i + 1] = c.greenQuantum();
    map[3 * i + 2] = c.blueQuantum();
  }
  std::unordered_set<uint64_t> entries;
  for (size_t i = 0; i < n; ++i) entries.insert(ColourKey(map[3 * i], map[3 * i + 1], map[3 * i + 2]));
  bool allFound = true;
  for (size_t i = 0; i < pixels.size() && allFound; i += 3) {
    allFound = entries.count(ColourKey(pixels[i], pixels[i + 1], pixels[i + 2])) != 0;
  }
  if (allFound) return map;
  Magick::Image converted;
  converted.read(n, 1, "RGB", Magick::ShortPixel, map.data());
  MagickCore::SetImageColorspace(converted.image(), reduction);
  converted.colorSpace(MagickCore::sRGBColorspace);
  converted.write(0, 0, n, 1, "RGB", Magick::ShortPixel, map.data());
  return map;
}

// Per-colour pixel counts and coordinate sums of a reduced picture, one
// entry per colour-map entry; the picture is left in sRGB. y runs from the
// top row, or from the bottom row when bottomUp.
void Gather(Magick::Image& image, MagickCore::ColorspaceType reduction, bool bottomUp,
            cvipl::CArray<Magick::Color>& colours, cvipl::CArray<uint32_t>& mass, cvipl::CArray<uint64_t>& sumX,
            cvipl::CArray<uint64_t>& sumY) {
  // Throws when the reduction left no colour map.
  const size_t count = image.colorMapSize();
  if (count == 0 || count > UINT32_MAX) throw std::runtime_error("no colour map");
  if (image.colorSpace() != MagickCore::sRGBColorspace) image.colorSpace(MagickCore::sRGBColorspace);
  const std::vector<uint16_t> pixels = PixelsOf(image);
  const std::vector<uint16_t> map = ColourMapInSrgb(image, reduction, pixels);
  const uint32_t n = static_cast<uint32_t>(count);
  colours.Resize(n, Magick::Color());
  mass.Resize(n, 0);
  sumX.Resize(n, 0);
  sumY.Resize(n, 0);
  // Colours are compared at the library's full sample depth; several map
  // entries may share one colour, and a pixel counts for each of them.
  std::unordered_map<uint64_t, std::vector<uint32_t>> indexOf;
  for (uint32_t i = 0; i < n; ++i) {
    colours.At(i) = Magick::Color(map[3 * i], map[3 * i + 1], map[3 * i + 2]);
    indexOf[ColourKey(map[3 * i], map[3 * i + 1], map[3 * i + 2])].push_back(i);
  }
  const size_t w = image.columns(), h = image.rows();
  for (size_t r = 0; r < h; ++r) {
    const uint64_t y = bottomUp ? h - 1 - r : r;
    const uint16_t* row = pixels.data() + r * w * 3;
    for (size_t x = 0; x < w; ++x) {
      auto found = indexOf.find(ColourKey(row[3 * x], row[3 * x + 1], row[3 * x + 2]));
      if (found == indexOf.end()) continue;
      for (uint32_t i : found->second) {
        mass.At(i) += 1;
        sumX.At(i) += x;
        sumY.At(i) += y;
      }
    }
  }
}

// Turns the sums into means and prints one line per colour; false at the
// first colour no pixel has.
bool Report(cvipl::CArray<Magick::Color>& colours, cvipl::CArray<uint32_t>& mass, cvipl::CArray<uint64_t>& meanX,
            cvipl::CArray<uint64_t>& meanY) {
  for (uint32_t i = 0; i < colours.Count(); ++i) {
    const uint32_t m = mass.At(i);
    if (m == 0) return false;
    meanX.At(i) = static_cast<uint64_t>(static_cast<int64_t>(meanX.At(i)) / static_cast<int64_t>(m));
    meanY.At(i) = static_cast<uint64_t>(static_cast<int64_t>(meanY.At(i)) / static_cast<int64_t>(m));
    const Magick::Color& c = colours.At(i);
    std::printf("Color %i: %i, %i, %i   Mass:%i   CX:%i   CY:%i\r\n", static_cast<int>(i),
                MagickCore::ScaleQuantumToChar(c.redQuantum()), MagickCore::ScaleQuantumToChar(c.greenQuantum()),
                MagickCore::ScaleQuantumToChar(c.blueQuantum()), static_cast<int>(m),
                static_cast<int>(static_cast<uint32_t>(meanX.At(i))),
                static_cast<int>(static_cast<uint32_t>(meanY.At(i))));
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

bool ColourStatistics(const cvipl::CImage24& picture, const char* path, uint32_t colours) {
  try {
    FormatOfPath(path);  // a path that names no format fails before the work
    // The library's copies of the picture take memory a decode in flight may
    // need, so this waits in the memory gate; it prints as it goes, so it is
    // never run a second time alone.
    const CDecodeGate::CPass pass = LibraryMemoryGate().Enter(LibraryPictureBytes(picture));
    Magick::Image image = HandOverPicture(picture);
    image.compressType(MagickCore::NoCompression);
    image.quantizeColorSpace(MagickCore::YUVColorspace);
    image.quantizeColors(colours);
    image.quantizeDither(true);
    image.quantize(false);
    cvipl::CArray<Magick::Color> colourMap;
    cvipl::CArray<uint32_t> mass;
    cvipl::CArray<uint64_t> sumX, sumY;
    Gather(image, MagickCore::YUVColorspace, false, colourMap, mass, sumX, sumY);
    if (!Report(colourMap, mass, sumX, sumY)) return true;
    WritePictureFile(image, path);
    return false;
  } catch (...) {
    return true;
  }
}

bool SegmentColourStatistics(const cvipl::CImage24& picture, cvipl::CArray<uint64_t>& meanX,
                             cvipl::CArray<uint64_t>& meanY, cvipl::CArray<uint32_t>& mass) {
  try {
    cvipl::CArray<Magick::Color> colours;
    // Only the library's work may run a second time; the report prints once.
    RunWithLibraryMemory(LibraryPictureBytes(picture), [&] {
      Magick::Image image = HandOverPicture(picture);
      image.quantizeColorSpace(MagickCore::YUVColorspace);
      image.segment(2.5, 2.5);
      Gather(image, MagickCore::YUVColorspace, true, colours, mass, meanX, meanY);
    });
    return !Report(colours, mass, meanX, meanY);
  } catch (...) {
    return true;
  }
}

uint32_t DrawTextImage(cvipl::CImage24& target, const char* text, uint32_t width, uint32_t height, uint32_t x,
                       uint32_t y, double pointSize, const uint8_t* colour) {
  constexpr uint32_t kFailed = 5;
  if (text == nullptr || colour == nullptr || width == 0 || height == 0) return kFailed;
  // The glyphs' own bitmaps grow with the square of the size; beyond the
  // bound no glyph fits any picture the codecs accept.
  if (!(pointSize > 0.0 && pointSize <= kMaxTextPointSize)) return kFailed;
  // Sizes the library would refuse anyway are refused before the target is
  // allocated.
  if (width > kMaxCodecSide || height > kMaxCodecSide ||
      static_cast<uint64_t>(width) * height > kMaxPictureArea) {
    return kFailed;
  }
  try {
    RunWithLibraryMemory(LibraryPictureBytes(width, height), [&] {
      target.ResetCreate(static_cast<int32_t>(width), static_cast<int32_t>(height));
      // The picture outside the text box is black.
      for (uint32_t r = 0; r < height; ++r) std::fill_n(target.Rows()[r], static_cast<size_t>(width) * 3, 0);
      Magick::Image image = HandOverPicture(target);
      image.font(kTextPictureFont);
      image.fontPointsize(pointSize);
      image.antiAlias(true);
      image.boxColor(Magick::Color(0, 0, 0));
      image.fillColor(Magick::Color(QuantumOf(colour[2]), QuantumOf(colour[1]), QuantumOf(colour[0])));
      image.annotate(text,
                     Magick::Geometry(width, height, x, static_cast<ssize_t>(height) - static_cast<ssize_t>(y)),
                     MagickCore::NorthWestGravity);
      TakeBackPicture(image, target);
    });
    return 0;
  } catch (...) {
    return kFailed;
  }
}
