#include "common/preview_image.h"

#include <memory>
#include <new>

#include "avatar/render/software_device.h"
#include "common/animator_base.h"
#include "common/preview_buffer.h"
#include "imaging/pixel_converter.h"
#include "imaging/planar_image.h"
#include "logger.h"

namespace {

uint32_t Clamp8(int32_t value) { return value < 0 ? 0u : value > 255 ? 255u : static_cast<uint32_t>(value); }

// Takes the renderer's frame hook for one preview and gives it back even
// when rendering throws.
class CHookScope {
public:
  CHookScope(CRendererPort& renderer, CFrameHook* hook) : m_renderer(renderer) { m_renderer.SetFrameHook(hook); }
  ~CHookScope() { m_renderer.SetFrameHook(nullptr); }
  CHookScope(const CHookScope&) = delete;
  CHookScope& operator=(const CHookScope&) = delete;

private:
  CRendererPort& m_renderer;
};

}  // namespace

uint32_t YuvToRgbPixel(uint32_t pixel) {
  const int32_t c = static_cast<int32_t>((pixel >> 16) & 0xFF) - 16;
  const int32_t d = static_cast<int32_t>((pixel >> 8) & 0xFF) - 128;
  const int32_t e = static_cast<int32_t>(pixel & 0xFF) - 128;
  const uint32_t red = Clamp8((298 * c + 409 * e + 128) >> 8);
  const uint32_t green = Clamp8((298 * c - 100 * d - 208 * e + 128) >> 8);
  const uint32_t blue = Clamp8((298 * c + 516 * d + 128) >> 8);
  return blue | (green << 8) | (red << 16);
}

uint32_t PreviewStride(uint32_t width) { return (width * 3 + 3) & ~3u; }

void CPreviewSink::OnFrame(CRenderDevice* device) {
  auto* soft = dynamic_cast<CSoftwareRenderDevice*>(device);
  if (soft == nullptr || soft->FrameInfo() == nullptr || m_pImage == nullptr || m_pImage->data == nullptr) return;
  CRenderFrameInfo& info = *soft->FrameInfo();
  // The device hands out its frame at output size (a double-size frame is
  // reduced before the hook sees it); anything else does not fit the record.
  const uint32_t width = info.setup.width, height = info.setup.height;
  if (info.colour == nullptr || width != m_pImage->width || height != m_pImage->height) return;
  if (info.internalFormat == PF_AYUV32) {
    auto* pixels = reinterpret_cast<uint32_t*>(info.colour);
    const size_t count = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < count; ++i) pixels[i] = YuvToRgbPixel(pixels[i]);
  }
  BgraToBgrFlipped(info.colour, m_pImage->data, width, height, width * 4);
  m_copied = true;
}

int32_t CAnimatorBase::RenderPreview(koImage* image) {
  const uint32_t width = m_params.videoWidth, height = m_params.videoHeight;
  const uint32_t stride = PreviewStride(width);
  if (image->data == nullptr) image->data = AllocatePreviewBuffer(static_cast<size_t>(stride) * height);
  image->width = width;
  image->height = height;
  image->padding = stride - width * 3;
  image->stride = stride;
  if (image->data == nullptr) {
    VOX_LOG(2, "out of memory\n");
    return KO_ERR_OUT_OF_MEMORY;
  }

  // The frame is copied out into a scratch buffer of the preview's own: the
  // video output's picture has no storage before the first session and can
  // be smaller than the frame after a size change outside a session.
  uint32_t frameBytes = 0;
  std::unique_ptr<uint8_t[]> scratch;
  if (m_pRenderer->GetFrameSize(&frameBytes) >= 0 && frameBytes != 0)
    scratch.reset(new (std::nothrow) uint8_t[frameBytes]);

  CPreviewSink sink(image);
  {
    CHookScope hook(*m_pRenderer, &sink);
    m_pRenderer->BeginRealTime(1000.0f / m_params.videoFps, m_params.lipSyncMode);
    m_pRenderer->SetTime(0);
    if (m_pRenderer->RenderFrame() < 0) {
      VOX_LOG(2, "internal critical error\n");
    } else if (scratch != nullptr) {
      m_pRenderer->CopyFrame(scratch.get());
    }
    m_pRenderer->End();
  }
  return 0;
}
