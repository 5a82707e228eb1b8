// The Gabor kernels' width, one of the library's load-time globals, apart
// from the kernels themselves so that the folder's door can name it alone.
#pragma once

// The kernels' width parameter, from a bandwidth of 1.17 octaves (about
// 4.0023); set before any bank is built.
extern const double GaborSigma;
