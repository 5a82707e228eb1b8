// Moving bottom-up cvipl pictures into and out of the image library, and
// picture files read and written as plain files. Everything here throws on
// failure; the public functions built on it turn that into result numbers.
#pragma once

#include <Magick++.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/cvipl/image.h"

// A library image of the picture's size at 8 bits per sample whose packet
// row y holds image row height - 1 - y: blue, green, red (24-bit), the gray
// value in all three (8-bit), or blue, green, red and, when withOpacity, the
// fourth byte as opacity (32-bit). Pictures without pixels are refused.
Magick::Image HandOverPicture(const cvipl::CImage24& picture);
Magick::Image HandOverPicture(const cvipl::CImage8& picture);
Magick::Image HandOverPicture(const cvipl::CImage32& picture, bool withOpacity);

// Copies blue, green and red of packet row r into row height - 1 - r of a
// picture of the library image's size.
void TakeBackPicture(Magick::Image& image, cvipl::CImage24& target);

// The format a path names for writing: a format name and colon before the
// path, or else the path's extension. The file name is what remains. Throws
// when the path names no format.
struct PathFormat {
  std::string format;
  std::string fileName;
};
PathFormat FormatOfPath(const char* path);

// Encodes the images (one, or several frames joined in one file) in the
// format the path names and writes them to that file; the path is only
// ever opened as a file.
void WritePictureFile(Magick::Image& image, const char* path);
void WritePictureFile(std::vector<Magick::Image>& frames, const char* path);

// The bytes of a file, at most kMaxPictureFileBytes of them.
std::vector<uint8_t> ReadPictureFileBytes(const char* path);
constexpr uint32_t kMaxPictureFileBytes = 256u << 20;
