// Scaling a rectangle of a cvipl image (fractional pixels) into the whole of
// a destination image of the same pixel size, in 16.16 fixed point. Each
// returns false, destination untouched, when the rectangle is refused.
#pragma once

#include "imaging/cvipl/image.h"

namespace cvipl {

bool CropScaleNearest(CImage8& destination, const CImage8& source, double x, double y, double width, double height);
bool CropScaleLinear(CImage8& destination, const CImage8& source, double x, double y, double width, double height);
// Row `row` of CropScaleLinear into a width x height destination, written to
// the width bytes at out: a large scaling one row at a time.
bool CropScaleLinearRow(uint8_t* out, int32_t width, int32_t height, int32_t row, const CImage8& source, double x,
                        double y, double w, double h);
bool CropScaleBilinear(CImage8& destination, const CImage8& source, double x, double y, double width, double height);
bool CropScaleBilinear24(CImage24& destination, const CImage24& source, double x, double y, double width,
                         double height);
bool CropScaleBilinear32(CImage32& destination, const CImage32& source, double x, double y, double width,
                         double height);
// Cubic when enlarging both ways a rectangle of more than 2 pixels each way;
// bilinear otherwise.
bool CropScaleCubic(CImage8& destination, const CImage8& source, double x, double y, double width, double height);
bool CropScaleCubic24(CImage24& destination, const CImage24& source, double x, double y, double width,
                      double height);
bool CropScaleCubic32(CImage32& destination, const CImage32& source, double x, double y, double width,
                      double height);

}  // namespace cvipl
