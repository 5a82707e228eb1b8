// Output conversions of the render device, chosen once per size and run per
// frame.
#pragma once

#include <cstdint>

using FrameConverterRoutine = void (*)(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height,
                                       uint32_t sourceStride);

struct FrameConverterPlan {
  FrameConverterRoutine routine = nullptr;
  uint32_t height = 0;
  uint32_t width = 0;
  uint32_t sourceStride = 0;
};

// False when no routine converts between the two formats.
bool SelectFrameConverter(uint32_t sourceFormat, uint32_t targetFormat, uint32_t width, uint32_t height,
                          uint32_t sourceStride, bool flip, FrameConverterPlan* plan);
bool RunFrameConverter(const uint8_t* source, uint8_t* destination, const FrameConverterPlan* plan);
// Bilinear resize of packed 32-bit pictures in 8.8 fixed point.
void ResizeFrame32(uint8_t* destination, const uint8_t* source, uint32_t destinationWidth,
                   uint32_t destinationHeight, uint32_t sourceWidth, uint32_t sourceHeight);
