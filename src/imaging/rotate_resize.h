// Geometry of 8-bit pictures for the face detector: rotating single points,
// rotated nearest-neighbour resampling in Q15 fixed point, and bilinear
// resizing with 8.8 fixed-point coordinate tables. Everything works on
// caller buffers, allocates nothing and reports nothing: sizes that make no
// sense make a routine return without writing.
#pragma once

#include <cstdint>

// v truncated toward zero, then moved one step away from zero when the
// dropped fraction is at least a half. Values outside the i32 range (and
// NaN) saturate (NaN gives 0) instead of being undefined.
int32_t RoundHalfAway(double v);

// X = (dx cosA + cx) - dy sinA, Y = (dx sinA + dy cosA) + cy with
// dx = x - cx, dy = y - cy, each rounded half away from zero.
void RotatePoint(int32_t* outX, int32_t* outY, int32_t x, int32_t y, double cx, double cy, double sinA,
                 double cosA);
// The same without rounding.
void RotatePointD(double* outX, double* outY, double x, double y, double cx, double cy, double sinA,
                  double cosA);

// Source and destination live in one integer plane. `src` and `dst` point at
// plane coordinate (0, 0), which need not lie inside their buffers; only the
// pixels of the two rectangles are ever addressed (offsets in ptrdiff_t).
// Destination pixel (x, y) takes the source pixel nearest to
// (cx + (x - cx) cosA + (y - cy) sinA, cy - (x - cx) sinA + (y - cy) cosA)
// about the rounded centre, in Q15; pixels whose source position falls
// outside the source rectangle get `fill`. Exactly the destination
// rectangle is written and only the source rectangle is read.
void ResampleRotated(uint8_t* dst, const uint8_t* src, uint32_t dstStride, uint32_t srcStride, int32_t srcX0,
                     int32_t srcY0, uint32_t srcW, uint32_t srcH, int32_t dstX0, int32_t dstY0, uint32_t dstW,
                     uint32_t dstH, double cx, double cy, double sinA, double cosA, uint8_t fill);
// As ResampleRotated, but destination pixels outside the source are left as
// they were.
void ResampleRotatedNoFill(uint8_t* dst, const uint8_t* src, uint32_t dstStride, uint32_t srcStride,
                           int32_t srcX0, int32_t srcY0, uint32_t srcW, uint32_t srcH, int32_t dstX0,
                           int32_t dstY0, uint32_t dstW, uint32_t dstH, double cx, double cy, double sinA,
                           double cosA);

// Bilinear resize of a whole 8-bit picture. xTable and yTable (dstW and dstH
// entries) receive the 8.8 source coordinates: entry i = i (n - 1) 256 / dstN
// with the last entry's fraction cleared, so the far edge is never reached
// and equal sizes do not reproduce the picture.
void ResizeBilinear(uint8_t* dst, const uint8_t* src, uint32_t dstW, uint32_t dstH, uint32_t dstStride,
                    uint32_t srcW, uint32_t srcH, uint32_t srcStride, uint32_t* xTable, uint32_t* yTable);
// The same for the rectangle [roiX, roiX + roiW) x [roiY, roiY + roiH) of
// the source; a rectangle that does not fit is refused without writing.
void ResizeBilinearRoi(uint8_t* dst, const uint8_t* src, uint32_t dstW, uint32_t dstH, uint32_t dstStride,
                       uint32_t srcW, uint32_t srcH, uint32_t srcStride, uint32_t roiX, uint32_t roiY,
                       uint32_t roiW, uint32_t roiH, uint32_t* xTable, uint32_t* yTable);
// Three bytes a pixel (strides in bytes), each channel as the 8-bit form.
void ResizeBilinearRgb(uint8_t* dst, const uint8_t* src, uint32_t dstW, uint32_t dstH, uint32_t dstStride,
                       uint32_t srcW, uint32_t srcH, uint32_t srcStride, uint32_t* xTable, uint32_t* yTable);
