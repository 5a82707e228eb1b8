#include "common/preview_image.h"

#include <cinttypes>
#include <memory>
#include <new>

#include "avatar/avatar.h"
#include "common/preview_buffer.h"
#include "imaging/imaging.h"
#include "platform/platform.h"

namespace {

uint32_t Clamp8(int32_t value) { return value < 0 ? 0u : value > 255 ? 255u : static_cast<uint32_t>(value); }

// Converts the frame the renderer shows it into the target record. A frame
// of another size than the record is not copied.
class CPreviewSink final : public CFrameObserver {
public:
  explicit CPreviewSink(koImage* image) : m_pImage(image) {}
  void OnFrame(const RenderedFrame& frame) override;

private:
  koImage* m_pImage;
};

// Shows the renderer's frames to one preview's sink and stops when the
// preview ends, also when rendering throws.
class CObserverScope {
public:
  CObserverScope(CRendererPort& renderer, CFrameObserver* observer) : m_renderer(renderer) {
    m_renderer.SetFrameObserver(observer);
  }
  ~CObserverScope() { m_renderer.SetFrameObserver(nullptr); }
  CObserverScope(const CObserverScope&) = delete;
  CObserverScope& operator=(const CObserverScope&) = delete;

private:
  CRendererPort& m_renderer;
};

void CPreviewSink::OnFrame(const RenderedFrame& frame) {
  if (m_pImage == nullptr || m_pImage->data == nullptr) return;
  if (frame.width != m_pImage->width || frame.height != m_pImage->height) return;
  if (frame.packedYuv) {
    // The pixels are the sink's own copy: converted where they lie.
    auto* pixels = reinterpret_cast<uint32_t*>(frame.pixels);
    const size_t count = static_cast<size_t>(frame.width) * frame.height;
    for (size_t i = 0; i < count; ++i) pixels[i] = YuvToRgbPixel(pixels[i]);
  }
  BgraToBgrFlipped(frame.pixels, m_pImage->data, frame.width, frame.height, frame.width * 4);
}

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

int32_t CPreviewImage::Render(koImage* image) {
  const uint32_t width = m_params.videoWidth, height = m_params.videoHeight;
  const uint32_t stride = PreviewStride(width);
  const size_t rowsBytes = static_cast<size_t>(stride) * height;
  if (image->data == nullptr) {
    image->data = AllocatePreviewBuffer(rowsBytes);
  } else if (const size_t held = PreviewBufferBytes(image->data); held != 0 && held < rowsBytes) {
    // The engine's rows of an earlier, smaller preview handed in again.
    VOX_LOG(kLogRefusal, "preview pixels [%08" PRIXPTR "] refused: [%zu] bytes, [%zu] needed\n",
            reinterpret_cast<uintptr_t>(image->data), held, rowsBytes);
    return KO_ERR_INVALID_VALUE;
  }
  image->width = width;
  image->height = height;
  image->padding = stride - width * 3;
  image->stride = stride;
  if (image->data == nullptr) {
    VOX_LOG(kLogError, "out of memory\n");
    return KO_ERR_OUT_OF_MEMORY;
  }

  // The frame is copied out into a scratch buffer of the preview's own: the
  // video output's picture has no storage before the first session and can
  // be smaller than the frame after a size change outside a session.
  CRendererPort& renderer = *m_stages.renderer;
  uint32_t frameBytes = 0;
  std::unique_ptr<uint8_t[]> scratch;
  if (renderer.GetFrameSize(&frameBytes) >= 0 && frameBytes != 0)
    scratch.reset(new (std::nothrow) uint8_t[frameBytes]);

  CPreviewSink sink(image);
  {
    CObserverScope observe(renderer, &sink);
    renderer.BeginRealTime(1000.0f / m_params.videoFps, m_params.lipSyncMode);
    renderer.SetTime(0);
    if (renderer.RenderFrame() < 0) {
      VOX_LOG(kLogError, "internal critical error\n");
    } else if (scratch != nullptr) {
      renderer.CopyFrame(scratch.get());
    }
    renderer.End();
  }
  return 0;
}
