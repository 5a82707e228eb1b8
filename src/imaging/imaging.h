// The imaging foundation's front door: what the rest of the engine may use.
//
// - Handles and pictures: byte blocks (memory_block), the planar image with
//   its pixel formats and picture decoding (planar_image), conversion
//   between pixel formats (pixel_converter).
// - Memory: aligned heaps (aligned_memory), the 8-bit and 24-bit image
//   buffers of face detection and tracking (image_buffer), blocks kept for
//   reuse (buffer_cache).
// - Geometry: the cvipl images and their resampling (cvipl/image,
//   cvipl/resample), the detector's rotation and resizing (rotate_resize),
//   affine transforms (affine_transform) and the cv index error (cv_error).
// - Camera frames to luma at the tracking size (gray_frame_converter), and
//   the byte streams of the output file (stream, file_stream).
//
// The rest of this folder serves hosts, tools and tests (the drawing
// library, colour statistics, picture files, dense matrices, processor
// records) or these headers' own implementation.
#pragma once

#include "imaging/affine_transform.h"
#include "imaging/aligned_memory.h"
#include "imaging/buffer_cache.h"
#include "imaging/cv_error.h"
#include "imaging/cvipl/image.h"
#include "imaging/cvipl/resample.h"
#include "imaging/file_stream.h"
#include "imaging/gray_frame_converter.h"
#include "imaging/image_buffer.h"
#include "imaging/memory_block.h"
#include "imaging/pixel_converter.h"
#include "imaging/planar_image.h"
#include "imaging/rotate_resize.h"
#include "imaging/stream.h"
