// The allocator of preview pixels that the engine hands to the host; the
// host gives them back through koFreePreviewImage.
#pragma once

#include <cstddef>
#include <cstdint>

// Null when the bytes cannot be had.
uint8_t* AllocatePreviewBuffer(size_t bytes);
void FreePreviewBuffer(uint8_t* data);
