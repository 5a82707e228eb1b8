// The allocator of preview pixels that the engine hands to the host; the
// host gives them back through koFreePreviewImage. Each buffer is a live
// handle from its allocation until it is freed, so rows the engine did not
// allocate (or freed already) are told apart without being touched.
#pragma once

#include <cstddef>
#include <cstdint>

// Null when the bytes cannot be had.
uint8_t* AllocatePreviewBuffer(size_t bytes);
// Gives back the end of a buffer beyond bytes (no more than it holds); the
// buffer, which may have moved.
uint8_t* ShrinkPreviewBuffer(uint8_t* data, size_t bytes);
// False, and nothing freed, for anything but a live buffer of the engine.
bool FreePreviewBuffer(uint8_t* data);
// Bytes of a live buffer of the engine; 0 for anything else.
size_t PreviewBufferBytes(const uint8_t* data);
