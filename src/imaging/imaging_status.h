// Status codes of the imaging foundation: planar images, picture decoding
// and conversion, and the file stream. 0 is success; these keep the numbers
// callers and the exports pass on.
#pragma once

#include <cstdint>

// A zero size, a null buffer, or a block smaller than the picture it names.
constexpr int32_t kImagingBadArgument = -22;
// Memory for pixels or a buffer could not be had.
constexpr int32_t kImagingNoMemory = -12;
// A null memory block.
constexpr int32_t kImagingNullBlock = -1001;
// Bytes that hold no picture the engine reads, or that failed to decode.
constexpr int32_t kPictureNotDecoded = -2301;
// No conversion into the asked pixel format, or one that refused its
// arguments.
constexpr int32_t kPictureNotConverted = -2302;
// A file operation on a stream with no file open.
constexpr int32_t kFileNotOpen = -1014;
// A file error with no number of its own (see ErrnoToResult).
constexpr int32_t kFileUnnamedError = -1000;
