// The visibility mask: 256 x 256 bytes in the head model's texture space,
// 0 off the face, 255 over it and graded between, stored run-length coded
// as little-endian 32-bit words. A word whose low byte is 0 or 255 starts a
// run and the next word is its length; any other word is one pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/imaging.h"

constexpr int32_t kVisibilityMaskSide = 256;
constexpr uint32_t kVisibilityMaskPixels = 256u * 256u;

// Decodes count words into mask, which must be 256 x 256 with pixels; rows
// fill from row 0, runs may cross rows, and pixels past the last one are
// never written. False when the mask is unusable or a run lacks its length
// word (what was decoded so far stays).
bool DecodeVisibilityMask(const uint32_t* words, uint32_t count, CImageBuffer& mask);

// Codes 65536 pixels (row 0 first); 0 and 255 always as runs.
std::vector<uint32_t> EncodeVisibilityMask(const uint8_t* pixels);

// The built-in mask (generated, see tables/visibility_mask_table.h).
const uint32_t* BuiltinVisibilityMaskWords();
uint32_t BuiltinVisibilityMaskWordCount();
