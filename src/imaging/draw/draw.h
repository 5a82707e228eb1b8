// Front door of the drawing library: canvases and painters, the path
// rasteriser, figure paths, hairlines and the built-in font.
#pragma once

#include "imaging/draw/canvas.h"
#include "imaging/draw/figures.h"
#include "imaging/draw/font.h"
#include "imaging/draw/hairline.h"
#include "imaging/draw/path_raster.h"
