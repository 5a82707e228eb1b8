// Colour-cluster analyses of 24-bit pictures and a text picture, through
// the image library. Each colour of a reduced picture is reported on the
// standard output as
//   "Color %i: %i, %i, %i   Mass:%i   CX:%i   CY:%i\r\n"
// (index, red, green, blue, pixel count, mean x, mean y).
#pragma once

#include <cstdint>

#include "imaging/cvipl/array.h"
#include "imaging/cvipl/image.h"

// Reduces the picture to at most `colours` colours (YUV, dithered), reports
// each colour with y counted from the top row, and writes the reduced
// picture to the file at path (format from the path, see picture_files.h).
// False when done; true when it failed, or met a colour no pixel has (the
// lines printed before it stay printed, no file is written).
bool ColourStatistics(const cvipl::CImage24& picture, const char* path, uint32_t colours);

// Reduces the picture to colour clusters by segmentation, reports each
// colour with y counted from the bottom row, and leaves the per-colour means
// and pixel counts in the caller's arrays. Same result as above.
bool SegmentColourStatistics(const cvipl::CImage24& picture, cvipl::CArray<uint64_t>& meanX,
                             cvipl::CArray<uint64_t>& meanY, cvipl::CArray<uint32_t>& mass);

// The font of text pictures: DejaVu Sans, from the fonts-dejavu-core package.
constexpr const char* kTextPictureFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

constexpr double kMaxTextPointSize = 2048.0;

// Re-creates target as a width x height black picture and draws the text in
// colour (blue, green, red) on an opaque black box, anti-aliased, its top
// left at (x, height - y): y counts from the bottom. 0, or 5 when anything
// failed (no text or colour, a size beyond the codecs' limits, a point
// size not in (0, kMaxTextPointSize], the font missing).
uint32_t DrawTextImage(cvipl::CImage24& target, const char* text, uint32_t width, uint32_t height, uint32_t x,
                       uint32_t y, double pointSize, const uint8_t* colour);
