// A still picture of the avatar for the host: the avatar's first real-time
// frame, caught as the renderer copies it out and turned into 24-bit rows,
// last frame row first.
#pragma once

#include <cstdint>
#include <functional>

#include "common/animator_params.h"
#include "common/engine_ports.h"
#include "voxavatar.h"

// One packed Cr, Cb, Y pixel (bytes 0, 1, 2) to blue, green, red (bytes 0, 1,
// 2; byte 3 zero), video-range BT.601 in integers.
uint32_t YuvToRgbPixel(uint32_t pixel);

// Row layout of a preview of the given width.
uint32_t PreviewStride(uint32_t width);

class CPreviewImage {
public:
  // The stages and parameters are the context's; both outlive the preview.
  CPreviewImage(CEnginePorts& stages, const CAnimatorParams& params) : m_stages(stages), m_params(params) {}

  // Renders the avatar's first real-time frame at the output size into
  // image (the engine's buffer when image->data is null). 0, -10305 without
  // a buffer, or -10304 for the engine's rows of an earlier preview too
  // small for this one. A frame the renderer cannot make leaves the picture
  // as it was and still answers 0.
  int32_t Render(koImage* image);

private:
  // Takes the rendered 32-bit frame into the picture: read where the
  // renderer finished it, else copied out into the engine's rows (packed
  // there) or into a copy of its own for the host's rows.
  void TakeFrame(koImage* image, bool engineRows);
  // Renders with the frame observer catching the frame as it is copied out.
  void RenderThroughObserver(koImage* image);
  // The avatar's frame at time 0 of a real-time run; take runs when it was
  // rendered, before the run ends.
  void RenderFirstFrame(const std::function<void()>& take);

  CEnginePorts& m_stages;
  const CAnimatorParams& m_params;
};
