#include "common/preview_buffer.h"

#include <cstdlib>

uint8_t* AllocatePreviewBuffer(size_t bytes) { return static_cast<uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes)); }

void FreePreviewBuffer(uint8_t* data) { std::free(data); }
