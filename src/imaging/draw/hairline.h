// One-pixel anti-aliased lines between integer end points (Wu's method):
// clipped to the image, then walked one pixel per step along the major
// axis, each step painting the pixel nearest the ideal line and its
// neighbour across it with complementary weights. Blends divide by 256
// while their weights add up to 255, so an opaque 255 is written as 254.
#pragma once

#include <cstdint>

#include "imaging/draw/canvas.h"

// Clips the segment in place to [xmin, xmax] x [ymin, ymax] (integer
// arithmetic, divisions truncating toward zero); false when nothing of it
// lies inside.
bool ClipLine(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2, int32_t xmin, int32_t xmax, int32_t ymin,
              int32_t ymax);

// rows[y] + 3x is pixel (x, y). Without drawLast the end point is not
// painted. Dashed lines paint step i only when i mod period >= period / 2;
// a period below 1 draws the line solid.
void DrawHairlineRgb(uint8_t** rows, int32_t width, int32_t height, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                     int32_t alpha, CColor24 colour, bool drawLast);
void DrawDashedHairlineRgb(uint8_t** rows, int32_t width, int32_t height, int32_t x1, int32_t y1, int32_t x2,
                           int32_t y2, int32_t alpha, int32_t period, CColor24 colour, bool drawLast);
void DrawHairlineGray(uint8_t** rows, int32_t width, int32_t height, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      int32_t alpha, uint8_t value, bool drawLast);
void DrawDashedHairlineGray(uint8_t** rows, int32_t width, int32_t height, int32_t x1, int32_t y1, int32_t x2,
                            int32_t y2, int32_t alpha, int32_t period, uint8_t value, bool drawLast);
