// A still picture of the avatar for the host: one frame caught through the
// renderer's frame hook and turned into 24-bit rows, last frame row first.
#pragma once

#include <cstdint>

#include "avatar/render/render_device.h"
#include "voxavatar.h"

// One packed Cr, Cb, Y pixel (bytes 0, 1, 2) to blue, green, red (bytes 0, 1,
// 2; byte 3 zero), video-range BT.601 in integers.
uint32_t YuvToRgbPixel(uint32_t pixel);

// Row layout of a preview of the given width.
uint32_t PreviewStride(uint32_t width);

// Converts the frame the device hands out into the target record. A frame of
// another size than the record is not copied.
class CPreviewSink final : public CFrameHook {
public:
  explicit CPreviewSink(koImage* image) : m_pImage(image) {}
  void OnFrame(CRenderDevice* device) override;
  void OnBeginFrame(CRenderDevice*) override {}
  bool Copied() const { return m_copied; }

private:
  koImage* m_pImage;
  bool m_copied = false;
};
