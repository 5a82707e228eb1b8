#include "common/preview_image.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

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

// Packs a 32-bit frame (rows top to bottom, width x 4 bytes each) lying at
// the start of rows into the preview's 24-bit rows of stride bytes, last
// frame row first, in the same buffer: the bytes BgraToBgrFlipped makes from
// a copy of the frame, without the copy.
void PackFrameWhereItLies(uint8_t* rows, uint32_t width, uint32_t height, uint32_t stride) {
  const size_t frameRow = size_t{width} * 4;
  std::vector<uint8_t> row(std::max<size_t>(frameRow, stride));
  // Row y lands at y x stride, never beyond frame row y (stride is at most
  // width x 4), so the frame rows still to come stay whole.
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* packed = rows + size_t{y} * stride;
    std::memcpy(row.data(), rows + y * frameRow, frameRow);
    BgraToBgr(row.data(), packed, width, 1, width * 4);
  }
  for (uint32_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    uint8_t* a = rows + size_t{top} * stride;
    uint8_t* b = rows + size_t{bottom} * stride;
    std::memcpy(row.data(), a, stride);
    std::memcpy(a, b, stride);
    std::memcpy(b, row.data(), stride);
  }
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
  CRendererPort& renderer = *m_stages.renderer;
  // 32-bit frames are read without a frame observer, so the renderer needs
  // no whole frame of its own to show one and draws a large frame band by
  // band straight into the buffer it is given. Packed Cr, Cb, Y frames are
  // caught by the observer, before they become 4:2:0.
  const bool thirtyTwoBit = renderer.ImageType() == AIT_BGRA32;
  const size_t frameBytes = static_cast<size_t>(width) * height * 4;
  const bool engineRows = image->data == nullptr;
  if (engineRows) {
    // A 32-bit frame that must be copied out is copied into the engine's
    // rows and packed there, so they first hold a whole frame.
    image->data = AllocatePreviewBuffer(thirtyTwoBit ? std::max(frameBytes, rowsBytes) : rowsBytes);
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

  if (thirtyTwoBit) RenderFirstFrame([&] { TakeFrame(image, engineRows); });
  else RenderThroughObserver(image);
  if (engineRows) {
    // The engine's rows keep the picture's bytes only, their padding 0
    // (a host's rows keep theirs as they were).
    const uint32_t padding = stride - width * 3;
    for (uint32_t y = 0; padding != 0 && y < height; ++y)
      std::memset(image->data + size_t{y} * stride + size_t{width} * 3, 0, padding);
    image->data = ShrinkPreviewBuffer(image->data, rowsBytes);
    if (image->data == nullptr) {
      VOX_LOG(kLogError, "out of memory\n");
      return KO_ERR_OUT_OF_MEMORY;
    }
  }
  return 0;
}

void CPreviewImage::TakeFrame(koImage* image, bool engineRows) {
  CRendererPort& renderer = *m_stages.renderer;
  const uint32_t width = image->width, height = image->height;
  const size_t frameBytes = static_cast<size_t>(width) * height * 4;
  // A frame of another size than the picture is not taken.
  uint32_t bytes = 0;
  if (renderer.GetFrameSize(&bytes) < 0 || bytes != frameBytes) return;
  if (const uint8_t* finished = renderer.FinishedFrame(); finished != nullptr) {
    BgraToBgrFlipped(finished, image->data, width, height, width * 4);
  } else if (engineRows) {
    if (renderer.CopyFrame(image->data) >= 0) PackFrameWhereItLies(image->data, width, height, image->stride);
  } else {
    // The host's rows cannot hold the frame: a copy of the preview's own.
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[frameBytes]);
    if (copy != nullptr && renderer.CopyFrame(copy.get()) >= 0)
      BgraToBgrFlipped(copy.get(), image->data, width, height, width * 4);
  }
}

void CPreviewImage::RenderThroughObserver(koImage* image) {
  // The frame is copied out into a scratch buffer of the preview's own: the
  // video output's picture has no storage before the first session and can
  // be smaller than the frame after a size change outside a session.
  CRendererPort& renderer = *m_stages.renderer;
  uint32_t frameBytes = 0;
  std::unique_ptr<uint8_t[]> scratch;
  if (renderer.GetFrameSize(&frameBytes) >= 0 && frameBytes != 0)
    scratch.reset(new (std::nothrow) uint8_t[frameBytes]);

  CPreviewSink sink(image);
  CObserverScope observe(renderer, &sink);
  RenderFirstFrame([&] {
    if (scratch != nullptr) renderer.CopyFrame(scratch.get());
  });
}

void CPreviewImage::RenderFirstFrame(const std::function<void()>& take) {
  CRendererPort& renderer = *m_stages.renderer;
  renderer.BeginRealTime(1000.0f / m_params.videoFps, m_params.lipSyncMode);
  renderer.SetTime(0);
  if (renderer.RenderFrame() < 0) VOX_LOG(kLogError, "internal critical error\n");
  else take();
  renderer.End();
}
