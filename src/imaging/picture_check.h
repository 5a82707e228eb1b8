// Structural check of encoded picture bytes before the image library reads
// them. The library's decoders trust the lengths and sizes a file declares:
// a chunk that claims two gigabytes makes them allocate and clear two
// gigabytes before noticing the bytes are not there. This walk reads only
// the headers and the length fields of each format, so a hostile picture of a
// few hundred bytes is refused in microseconds.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"

// What the check learns of a sound picture: the size it declares (of the
// frame, image or entry the library reads first) and how the library is to
// read it so that the decode stays within kMaxDecodeBytes.
// Bytes of a picture held in memory, perhaps as large as the picture.
using PictureBytes = std::vector<uint8_t, LargeMemoryAllocator<uint8_t>>;

struct PicturePlan {
  uint64_t width = 0;
  uint64_t height = 0;
  // JPEG: decode at jpegEighths / 8 of the size, through the decoder's
  // size hint; below 8 only for pictures above kMaxPictureArea or whose
  // decode would not fit the memory bound.
  uint32_t jpegEighths = 8;
  // JPEG 2000: decode at 1 / 2^j2kReduce of the size (the decoder's
  // resolution reduction), for the same reasons.
  uint32_t j2kReduce = 0;
  // TIFF: the rows a strip has, told to the reader beside the bytes
  // (tiff_strip_rows.h); 0 when the picture's own count stands. A tiled
  // picture declares none, and the reader would otherwise lay out a buffer
  // of four bytes a pixel for every row of the picture beside its tiles: it
  // is read with 1, and costs what the same picture in strips costs.
  uint32_t tiffStripRows = 0;
  // Bytes the library lays out at the decode's peak when the check counts
  // more than the 18 a pixel the memory gate reserves for any picture (PSD:
  // gray pictures 20 a pixel, pictures built from their layers more); 0
  // otherwise.
  uint64_t decodeBytes = 0;
};

// Whether the bytes hold a picture of the named format ("PNG", "JPEG", "GIF",
// "BMP", "PSD", "TGA", "PCX", "ICO" or "ICON", "TIFF", "JP2", "J2K", "WEBP",
// "PNM") whose declared structure is sound: every chunk, segment, block or
// record lies within the bytes present, the picture's sides are within
// kMaxCodecSide, the image library can decode it (at the planned size)
// within kMaxDecodeBytes, and the image data is at least as long as the
// least the format's compression needs for the declared size; a TIFF
// directory's tags come in ascending order, each once, and a JPEG TIFF's
// strips or tiles are JPEG streams the TIFF library takes (the piece's
// size, components and sampling, not progressive), whose scans together
// cost the decoder no more than a lone JPEG's may. How few bytes
// code a picture is no ground for refusing it: a plain background of screen
// size is a few kilobytes and costs what its area costs (see
// picture_check/format_checks.h). An unknown format name is refused.
// `plan`, when given, receives the plan of a sound picture.
bool PictureStructureOk(const uint8_t* data, uint32_t size, const char* format, PicturePlan* plan = nullptr);

// The bytes to hand the image library in place of a sound picture's own:
// the same picture without the parts that carry nothing the engine uses and
// that the library would spend time or memory on. PNG: only the chunks the
// pixels and their colours come from (image header, palette, transparency,
// image data, end, gamma, chromaticities, sRGB, significant bits) are kept,
// so text, profiles and other ancillary chunks are never inflated or
// stored. GIF: the first frame with its graphic control, without comment,
// application and text extensions. ICO: the first entry only (the one the
// library reads), a PNG entry without its extras. PNM: without comments.
// WebP animation: the first frame only (the library reads every frame).
// True with `out` holding the new bytes; false (out untouched) when the
// picture goes to the library unchanged.
bool PictureWithoutExtras(const uint8_t* data, uint32_t size, const char* format, PictureBytes& out);
