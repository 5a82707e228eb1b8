// Structural check of encoded picture bytes before the image library reads
// them. The library's decoders trust the lengths and sizes a file declares:
// a chunk that claims two gigabytes makes them allocate and clear two
// gigabytes before noticing the bytes are not there. This walk reads only
// the headers and the length fields of each format, so a hostile picture of a
// few hundred bytes is refused in microseconds.
#pragma once

#include <cstdint>

// Whether the bytes hold a picture of the named format ("PNG", "JPEG", "GIF",
// "BMP", "PSD", "TGA", "PCX", "ICO" or "ICON", "TIFF", "JP2", "J2K") whose
// declared structure is sound: every chunk, segment, block or record lies
// within the bytes present, the picture's sides and area are within
// kMaxPictureSide and kMaxPictureArea, and the image data is at least as long
// as the least the format's compression needs for the declared size. An
// unknown format name is refused.
bool PictureStructureOk(const uint8_t* data, uint32_t size, const char* format);
