// Encoded picture bytes to planar images, through the cvipl images.
#pragma once

#include <cstdint>

#include "imaging/cvipl/image.h"
#include "imaging/memory_block.h"
#include "imaging/planar_image.h"

namespace cvipl {

// Decodes the block's bytes, the format detected from the content. 0, -12
// when the picture needs more of the image library's memory than there is,
// or -2301 for anything that is not a picture this engine reads.
int32_t LoadImageFromBlock(CImage8& image, const CMemoryBlock& encoded);
int32_t LoadImageFromBlock(CImage24& image, const CMemoryBlock& encoded);
int32_t LoadImageFromBlock(CImage32& image, const CMemoryBlock& encoded);

// Rescales the image when *width and *height are both non-zero and differ
// from its size (cubic), then converts it into one plane per format.
// *width and *height return the planes' size. 0, -2302 (no conversion) or
// -12 (no memory for a plane).
int32_t ConvertToPlanes(const CImage8& image, uint32_t* width, uint32_t* height, CImagePlane* planes,
                        const PixelFormat* formats, uint32_t count, bool flip);
int32_t ConvertToPlanes(const CImage24& image, uint32_t* width, uint32_t* height, CImagePlane* planes,
                        const PixelFormat* formats, uint32_t count, bool flip);
int32_t ConvertToPlanes(const CImage32& image, uint32_t* width, uint32_t* height, CImagePlane* planes,
                        const PixelFormat* formats, uint32_t count, bool flip);

}  // namespace cvipl
