/*
 * Implements the device interface's shared helpers (texture records, bitmap row sizes, 2x2
 * averaging, cache-backed buffers) and the software render device built on them. Configure sizes
 * the render buffers from the setup rectangle, after which the frame cycle is Clear, then DrawMesh
 * calls, then CopyFrameOut. A frame small enough to hold whole is drawn as each mesh arrives, and
 * Clear repaints only the columns the last frame touched. A larger frame is split into bands:
 * meshes are recorded, then CopyFrameOut clears and draws each band and reduces or copies it out.
 * All of this state is shared through m_frameInfo, whose colour and depth pointers are valid only
 * between Configure and ReleaseBuffers.
 */
#include "avatar/render/software_device.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "avatar/render/device_math.h"
#include "avatar/render/warp_raster.h"
#include "imaging/imaging.h"

// ---- shared helpers of the device interface ----

int32_t CRenderDevice::SetBufferCache(CBufferCache*) { return RR_NOT_SUPPORTED; }

// With a null out pointer nothing is written and 3 is returned; on allocation failure *out is left
// null and 4 is returned.
int32_t CRenderDevice::CreateTextureRecord(TextureRecord** out) {
  if (out == nullptr) return RR_NULL_ARGUMENT;
  *out = new (std::nothrow) TextureRecord();
  return *out == nullptr ? RR_NO_MEMORY : RR_OK;
}

int32_t CRenderDevice::ReleaseTextureRecord(TextureRecord** record) {
  // A null pointer or an already released record returns 0, so releasing twice does nothing.
  if (record == nullptr || *record == nullptr) return RR_OK;
  // Goes through the virtual ClearTextureRecord first so a derived device can drop its own
  // reference; the record does not own its pixels, so delete frees only the record.
  ClearTextureRecord(*record);
  delete *record;
  *record = nullptr;
  return RR_OK;
}

// Rows are padded to a multiple of four bytes; for example 24 bits and width 5 give 15 bytes, and
// (15 + 3) & ~3 is 16.
uint32_t RowBytesForBits(uint32_t bitsPerPixel, uint32_t width) {
  switch (bitsPerPixel) {
    // Width 33 at one bit gives (33 + 31) / 8 = 8 bytes, already a multiple of four.
    case 1: return ((width + 31) / 8) & ~3u;
    // Width 9 at four bits gives (9 + 7) / 2 = 8 bytes.
    case 4: return ((width + 7) / 2) & ~3u;
    case 8: return (width + 3) & ~3u;
    case 16: return (2 * width + 3) & ~3u;
    case 24: return (3 * width + 3) & ~3u;
    case 32: return 4 * width;
    default: return width & ~3u;
  }
}

// The colour buffer holds 2 * outputWidth by 2 * outputHeight 32-bit pixels, and each output pixel
// is the truncated mean of one 2x2 block.
void Reduce2x2(uint32_t outputHeight, const uint8_t* colour, uint32_t outputWidth, uint8_t* destination) {
  // Two 16-bit lanes per word (blue and red, then green): four bytes sum
  // to at most 1020, so no lane carries into the next.
  constexpr uint32_t kLanes = 0x00FF00FF;
  const size_t sourceRow = static_cast<size_t>(outputWidth) * 2;
  for (uint32_t y = 0; y < outputHeight; ++y) {
    // Output row y reads source rows 2y and 2y + 1; sourceRow counts pixels, not bytes.
    const uint32_t* r0 = reinterpret_cast<const uint32_t*>(colour) + 2 * y * sourceRow;
    const uint32_t* r1 = r0 + sourceRow;
    uint32_t* out = reinterpret_cast<uint32_t*>(destination) + static_cast<size_t>(y) * outputWidth;
    for (uint32_t x = 0; x < outputWidth; ++x) {
      const uint32_t a = r0[2 * x], b = r0[2 * x + 1], c = r1[2 * x], d = r1[2 * x + 1];
      // The shift moves the red lane's two low bits into the top of the blue lane, and the mask
      // clears them; blues 255, 255, 255 and 254 sum to 1019, and 1019 >> 2 gives 254.
      const uint32_t rb = (((a & kLanes) + (b & kLanes) + (c & kLanes) + (d & kLanes)) >> 2) & kLanes;
      // Green is summed on its own, and the fourth byte is never carried, so it comes out 0.
      const uint32_t g = ((((a >> 8) & 0xFF) + ((b >> 8) & 0xFF) + ((c >> 8) & 0xFF) + ((d >> 8) & 0xFF)) >> 2);
      out[x] = rb | (g << 8);
    }
  }
}

uint8_t* CCachedMemoryBlock::Allocate(size_t n) {
  // Releasing first means the old bytes are never leaked, even when the new request fails.
  Release();
  // Zero or sizes beyond 32 bits give null, and Release has already left the size at 0.
  if (n == 0 || n > UINT32_MAX) return nullptr;
  m_data = m_pCache != nullptr ? m_pCache->Acquire(m_cacheIndex, static_cast<uint32_t>(n))
                               : static_cast<uint8_t*>(std::malloc(n));
  // The size is set only on success, so Size() is 0 whenever Data() is null.
  if (m_data != nullptr) m_size = static_cast<uint32_t>(n);
  return m_data;
}

void CCachedMemoryBlock::Release() {
  // With no cache, free of a null pointer does nothing; with a cache, the index is given back only
  // while bytes are held.
  if (m_pCache == nullptr)
    std::free(m_data);
  else if (m_data != nullptr)
    m_pCache->Release(m_cacheIndex);
  m_data = nullptr;
  m_size = 0;
}

void CCachedMemoryBlock::SetCache(CBufferCache* cache, uint32_t index) {
  // Bytes already held go back where they came from.
  Release();
  m_pCache = cache;
  m_cacheIndex = index;
}

// ---- the software device ----

CSoftwareRenderDevice::CSoftwareRenderDevice(uint32_t internalFormat, uint32_t outputFormat) {
  // Consumers reach the frame through m_pFrameInfo; the matrices stay identity until Configure
  // sets up the camera.
  m_pFrameInfo = &m_frameInfo;
  m_frameInfo.internalFormat = internalFormat;
  m_frameInfo.outputFormat = outputFormat;
  MatrixIdentity(&m_world);
  MatrixIdentity(&m_view);
  MatrixIdentity(&m_projection);
}

// Each buffer gets its own cache index, and each SetCache releases that buffer's current bytes, so
// all four are empty until they are next allocated.
int32_t CSoftwareRenderDevice::SetBufferCache(CBufferCache* cache) {
  m_colourBuffer.SetCache(cache, kColourCacheIndex);
  m_depthBuffer.SetCache(cache, kDepthCacheIndex);
  m_outputBuffer.SetCache(cache, kOutputCacheIndex);
  m_backgroundBuffer.SetCache(cache, kBackgroundCacheIndex);
  return RR_OK;
}

CSoftwareRenderDevice::~CSoftwareRenderDevice() {
  // Drops the background record, its resized copy and the kept copy of the picture.
  ClearBackgroundImage();
}

// Byte count of one frame in the output format; I420 adds two quarter planes rounded up, so 5x3
// gives 15 + 2 * 3 * 2 = 27.
uint64_t CSoftwareRenderDevice::OutputFrameBytes() const {
  const uint64_t w = m_frameInfo.setup.width, h = m_frameInfo.setup.height;
  switch (m_frameInfo.outputFormat) {
    case PF_I420: return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    case PF_BGR24: return uint64_t{RowBytesForBits(24, m_frameInfo.setup.width)} * h;
    case PF_GRAY8: return w * h;
    default: return w * h * 4;
  }
}

int32_t CSoftwareRenderDevice::Configure(const RenderDeviceSetup* setup) {
  if (setup == nullptr) return RR_NULL_ARGUMENT;
  // The whole setup is kept, and then width, height and possibly flip are overwritten below.
  m_frameInfo.setup = *setup;
  // 64-bit arithmetic, so right minus left cannot overflow a 32-bit value.
  const int64_t w = int64_t{setup->right} - setup->left;
  const int64_t h = int64_t{setup->bottom} - setup->top;
  const uint32_t factor = (setup->options & RO_DOUBLE_SIZE) ? 2 : 1;
  // A negative or oversized rectangle would make buffer sizes wrap.
  if (w <= 0 || h <= 0 || w * factor > kMaxRenderSide || h * factor > kMaxRenderSide) return RR_NO_MEMORY;
  m_frameInfo.setup.width = static_cast<uint32_t>(w);
  m_frameInfo.setup.height = static_cast<uint32_t>(h);
  // The render buffer is twice the output in each direction when double size is set.
  m_renderWidth = static_cast<uint32_t>(w) * factor;
  m_renderHeight = static_cast<uint32_t>(h) * factor;
  // Band rows depend on the render size, so they are chosen only after it is known.
  m_bandRows = ChooseBandRows();
  // Meshes deferred under the old layout are dropped.
  m_deferredCount = 0;
  SetupCamera();
  if (AllocateBuffers() != RR_OK) return RR_NO_MEMORY;
  // One span per render row, value-initialised; Clear sets each to empty before use.
  m_pSpans.reset(new (std::nothrow) FrameSpan[m_renderHeight]());
  if (m_pSpans == nullptr) return RR_NO_MEMORY;
  // Forces the next Clear to repaint every row, because the new buffers hold nothing yet.
  m_fullyCleared = 0;
  // The depth buffer holds as many bytes as the colour buffer, so it has one 32-bit entry per
  // pixel.
  m_frameInfo.depthCount = m_depthBuffer.Size() / 4;
  m_frameInfo.depth = reinterpret_cast<int32_t*>(m_depthBuffer.Data());
  m_frameInfo.colourBytes = m_colourBuffer.Size();
  m_frameInfo.colour = m_colourBuffer.Data();
  m_bilinear = (setup->options & RO_BILINEAR) ? 1 : 0;
  m_conversionNeeded = m_frameInfo.internalFormat != m_frameInfo.outputFormat ? 1 : 0;
  if (m_conversionNeeded) {
    // The 4:2:0 routine from AYUV has no flipped twin, so that pair keeps
    // its rows top-down.
    const bool keepTopDown = m_frameInfo.internalFormat == PF_AYUV32 &&
                             (m_frameInfo.outputFormat == PF_I420 || m_frameInfo.outputFormat == PF_24BPP);
    // The caller's flip is replaced whenever a conversion runs.
    m_frameInfo.setup.flip = keepTopDown ? 0 : 1;
    // The converter reads an output-size 32-bit frame with a stride of width * 4, which is the
    // source CopyFrameOut hands it.
    if (!SelectPixelConverter(static_cast<PixelFormat>(m_frameInfo.internalFormat),
                              static_cast<PixelFormat>(m_frameInfo.outputFormat), m_frameInfo.setup.width,
                              m_frameInfo.setup.height, m_frameInfo.setup.width * 4,
                              (m_frameInfo.setup.flip & 0xFF) != 0, &m_frameInfo.converter))
      return RR_NO_CONVERTER;
  }
  return RR_OK;
}

// Returns 0 when the frame is drawn whole; otherwise the number of render rows per band.
uint32_t CSoftwareRenderDevice::ChooseBandRows() const {
  // Even: a double-size frame has an even number of rows, so every band
  // reduces to whole output rows.
  if (m_bandRowsWanted == 0) return 0;
  // An explicit request is used as given, capped at the render height.
  if (m_bandRowsWanted != kBandsBySize) return std::min(m_bandRowsWanted, m_renderHeight);
  // Frames whose colour buffer fits within the threshold are not banded.
  if (uint64_t{m_renderWidth} * m_renderHeight * 4 <= kBandThreshold) return 0;
  // Each band buffer a sixteenth of an output frame: a double-size frame
  // has four output frames' pixels.
  const uint32_t parts = (m_frameInfo.setup.options & RO_DOUBLE_SIZE) ? 64 : 16;
  // A render height of 1000 gives 1000 / 16 + 1 = 63, rounded down to 62; a double-size height of
  // 2000 gives 2000 / 64 + 1 = 32.
  return std::max(2u, (m_renderHeight / parts + 1) & ~1u);
}

int32_t CSoftwareRenderDevice::AllocateBuffers() {
  // When banded, both buffers hold one band's rows, which are indexed from 0 rather than by frame
  // row.
  const uint32_t rows = m_bandRows != 0 ? m_bandRows : m_renderHeight;
  const size_t renderBytes = size_t{m_renderWidth} * rows * 4;
  if (m_colourBuffer.Allocate(renderBytes) == nullptr) return RR_NO_MEMORY;
  if (m_depthBuffer.Allocate(renderBytes) == nullptr) return RR_NO_MEMORY;
  // Only a reduction that cannot go straight to the destination, or a frame
  // hook, needs a frame of its own: allocated then.
  m_outputBuffer.Release();
  return RR_OK;
}

// Reuses the output frame when its size still matches, and reallocates it otherwise; returns null
// on failure.
uint8_t* CSoftwareRenderDevice::OutputBuffer() {
  const size_t outputBytes = size_t{m_frameInfo.setup.width} * m_frameInfo.setup.height * 4;
  if (m_outputBuffer.Data() != nullptr && m_outputBuffer.Size() == outputBytes) return m_outputBuffer.Data();
  return m_outputBuffer.Allocate(outputBytes);
}

int32_t CSoftwareRenderDevice::Reconfigure(const RenderDeviceSetup* setup) {
  // Only the pointers and the spans are dropped here; Configure's Allocate calls then release and
  // replace the bytes.
  ReleaseBuffers();
  const int32_t result = Configure(setup);
  if (result != RR_OK) return result;
  // The kept background is laid out again for the new render size.
  return ReapplyBackgroundImage();
}

int32_t CSoftwareRenderDevice::ReleaseBuffers() {
  m_pSpans.reset();
  m_renderWidth = m_renderHeight = 0;
  m_bandRows = 0;
  m_deferredCount = 0;
  m_frameInfo.depthCount = 0;
  m_frameInfo.depth = nullptr;
  m_frameInfo.colourBytes = 0;
  m_frameInfo.colour = nullptr;
  return RR_OK;
}

int32_t CSoftwareRenderDevice::CreateMeshRecord(MeshRecord** out) {
  if (out == nullptr) return RR_NULL_ARGUMENT;
  *out = new (std::nothrow) MeshRecord();
  return *out == nullptr ? RR_NO_MEMORY : RR_OK;
}

void CSoftwareRenderDevice::ReleaseMeshRecord(MeshRecord** record) {
  if (record == nullptr || *record == nullptr) return;
  ClearMeshRecord(*record);
  delete *record;
  *record = nullptr;
}

void CSoftwareRenderDevice::ClearMeshRecord(MeshRecord* record) {
  if (record == nullptr) return;
  // free matches the malloc of SetVertices and SetTriangles.
  std::free(record->vertices);
  std::free(record->indices);
  record->vertices = nullptr;
  record->indices = nullptr;
  record->vertexCount = 0;
  record->triangleCount = 0;
}

int32_t CSoftwareRenderDevice::SetVertices(const MeshVertex* vertices, MeshRecord* record) {
  if (vertices == nullptr || record == nullptr) return RR_NULL_ARGUMENT;
  std::free(record->vertices);
  // Copies vertexCount vertices, so the caller sets the count first; the extra byte keeps the
  // request nonzero when the count is 0.
  record->vertices = static_cast<MeshVertex*>(std::malloc(size_t{record->vertexCount} * sizeof(MeshVertex) + 1));
  if (record->vertices == nullptr) return RR_NO_RECORD_MEMORY;
  std::memcpy(record->vertices, vertices, size_t{record->vertexCount} * sizeof(MeshVertex));
  return RR_OK;
}

int32_t CSoftwareRenderDevice::UpdateVertices(const MeshVertex* vertices, MeshRecord* record) {
  // Overwrites the existing array in place, so vertexCount must not have grown since SetVertices.
  if (vertices == nullptr || record == nullptr || record->vertices == nullptr) return RR_NULL_ARGUMENT;
  std::memcpy(record->vertices, vertices, size_t{record->vertexCount} * sizeof(MeshVertex));
  return RR_OK;
}

int32_t CSoftwareRenderDevice::SetTriangles(const uint16_t* indices, MeshRecord* record) {
  if (indices == nullptr || record == nullptr) return RR_NULL_ARGUMENT;
  std::free(record->indices);
  // Six bytes per triangle, three 16-bit indices; triangleCount must already be set.
  record->indices = static_cast<uint16_t*>(std::malloc(size_t{record->triangleCount} * 6 + 1));
  if (record->indices == nullptr) return RR_NO_RECORD_MEMORY;
  std::memcpy(record->indices, indices, size_t{record->triangleCount} * 6);
  return RR_OK;
}

int32_t CSoftwareRenderDevice::SetTexturePixels(uint8_t* pixels, TextureRecord* record) {
  if (pixels == nullptr || record == nullptr) return RR_NULL_ARGUMENT;
  // The pixels are borrowed, not copied; they must outlive every draw that samples them.
  record->pixels = pixels;
  return RR_OK;
}

int32_t CSoftwareRenderDevice::ReleaseTextureRecord(TextureRecord** record) {
  // Forgets the current texture so that DrawMesh never samples a deleted record.
  if (record != nullptr && *record == m_pCurrentTexture) m_pCurrentTexture = nullptr;
  return CRenderDevice::ReleaseTextureRecord(record);
}

int32_t CSoftwareRenderDevice::SetTexture(TextureRecord* record) {
  // A null record is accepted, and DrawMesh then returns 3.
  m_pCurrentTexture = record;
  return RR_OK;
}

void CSoftwareRenderDevice::ClearTextureRecord(TextureRecord* record) {
  // Resets every field; the pixels are not freed.
  if (record != nullptr) *record = TextureRecord();
}

// ---- background ----

void CSoftwareRenderDevice::ClearBackgroundImage() {
  // The background changes, so the next Clear repaints every row.
  m_fullyCleared = 0;
  if (m_frameInfo.background != nullptr) {
    TextureRecord* record = m_frameInfo.background;
    // The record is detached from the frame before it is released.
    m_frameInfo.background = nullptr;
    ClearTextureRecord(record);
    ReleaseTextureRecord(&record);
  }
  m_backgroundBuffer.Release();
  m_keptPixels.reset();
  m_keptBackground = TextureRecord();
}

// Drops any picture, so Clear fills with this colour.
int32_t CSoftwareRenderDevice::SetBackgroundColor(uint32_t colour) {
  ClearBackgroundImage();
  m_frameInfo.backgroundColor = colour;
  return RR_OK;
}

int32_t CSoftwareRenderDevice::SetBackgroundImage(TextureRecord* record) {
  // Any change of background forces a full repaint on the next Clear.
  m_fullyCleared = 0;
  // The current picture handed in unchanged: lay it out again.
  if (record != nullptr && record == m_frameInfo.background &&
      (record->pixels == m_keptBackground.pixels || record->pixels == m_backgroundBuffer.Data()))
    return ReapplyBackgroundImage();
  // isNew is false only when ReapplyBackgroundImage passes the kept copy; then the frame's record
  // is recreated if needed and reset to the kept picture.
  const bool isNew = record != &m_keptBackground;
  if (isNew) {
    // A record handed in again is taken afresh, not released under the
    // caller.
    if (record == m_frameInfo.background) m_frameInfo.background = nullptr;
    // The frame's record was just detached, so a caller's record passed in again is not released
    // here.
    ClearBackgroundImage();
    m_frameInfo.background = record;
  } else if (m_frameInfo.background == nullptr) {
    if (CreateTextureRecord(&m_frameInfo.background) != RR_OK) return RR_NO_MEMORY;
    *m_frameInfo.background = m_keptBackground;
  } else {
    *m_frameInfo.background = m_keptBackground;
  }
  if (record == nullptr || record->pixels == nullptr) return RR_NULL_ARGUMENT;
  // Only 32-bit pictures of a sane size can be resized into the frame.
  if (record->bitsPerPixel != 32 || record->width == 0 || record->height == 0 ||
      record->width > kMaxRenderSide || record->height > kMaxRenderSide) {
    // A picture that cannot be used leaves no background at all, and Clear falls back to the
    // colour.
    if (isNew) ClearBackgroundImage();
    return RR_NULL_ARGUMENT;
  }
  if (isNew) {
    m_keptBackground = *record;
    // The kept copy is packed 32-bit rows, width * 4 bytes each.
    const size_t bytes = size_t{RowBytesForBits(32, record->width)} * record->height;
    m_keptPixels.reset(new (std::nothrow) uint8_t[bytes]);
    m_keptBackground.pixels = m_keptPixels.get();
    if (m_keptBackground.pixels == nullptr) {
      m_keptBackground = TextureRecord();
      return RR_NO_MEMORY;
    }
    std::memcpy(m_keptBackground.pixels, record->pixels, bytes);
  }
  // The old resized copy is dropped before the layout is decided again.
  m_backgroundBuffer.Release();
  TextureRecord* background = m_frameInfo.background;
  // A frame drawn by bands resizes each band's rows as it clears them.
  if (m_bandRows != 0 || (m_renderWidth == m_keptBackground.width && m_renderHeight == m_keptBackground.height)) {
    *background = m_keptBackground;
    return RR_OK;
  }
  background->width = m_renderWidth;
  background->height = m_renderHeight;
  // Unbanded, colourBytes is exactly a render-size 32-bit frame.
  background->pixels = m_backgroundBuffer.Allocate(m_frameInfo.colourBytes);
  if (background->pixels == nullptr) return RR_NO_MEMORY;
  ResizeBilinear32(background->pixels, m_keptBackground.pixels, m_renderWidth, m_renderHeight,
                   m_keptBackground.width, m_keptBackground.height);
  return RR_OK;
}

int32_t CSoftwareRenderDevice::ReapplyBackgroundImage() {
  // With nothing kept there is nothing to lay out, so 0 is returned.
  if (m_keptBackground.pixels == nullptr) return RR_OK;
  return SetBackgroundImage(&m_keptBackground);
}

// ---- per frame ----

void CSoftwareRenderDevice::FillBackground(uint32_t row, uint32_t from, uint32_t to) {
  // Pixel index of the row's first pixel in whole-frame buffers.
  const size_t start = size_t{row} * m_renderWidth;
  // 0x7fffffff is the farthest depth; the span fill writes only where the stored depth is greater
  // than the pixel's z.
  FillRect32(reinterpret_cast<uint32_t*>(m_frameInfo.depth), from, row, to - from, 1, m_renderWidth, 0x7fffffff);
  uint32_t* colour = reinterpret_cast<uint32_t*>(m_frameInfo.colour);
  const TextureRecord* background = m_frameInfo.background;
  // A background is copied only when it matches the render size; otherwise the plain colour is
  // used.
  if (background != nullptr && background->pixels != nullptr && background->width == m_renderWidth &&
      background->height == m_renderHeight) {
    std::memcpy(colour + start + from, reinterpret_cast<const uint32_t*>(background->pixels) + start + from,
                size_t{to - from} * 4);
  } else {
    FillRect32(colour, from, row, to - from, 1, m_renderWidth, m_frameInfo.backgroundColor);
  }
}

void CSoftwareRenderDevice::ClearBand(uint32_t top, uint32_t rows) {
  // The buffers hold just this band, so rows start at 0 here while top is the row within the
  // frame.
  FillRect32(reinterpret_cast<uint32_t*>(m_frameInfo.depth), 0, 0, m_renderWidth, rows, m_renderWidth, 0x7fffffff);
  uint32_t* colour = reinterpret_cast<uint32_t*>(m_frameInfo.colour);
  const TextureRecord* background = m_frameInfo.background;
  if (background != nullptr && background->pixels != nullptr && background->width != 0 && background->height != 0) {
    // The rows the whole frame's background would hold there.
    if (background->width == m_renderWidth && background->height == m_renderHeight) {
      // Band top starts top * width * 4 bytes into a render-size background.
      std::memcpy(colour, background->pixels + size_t{top} * m_renderWidth * 4, size_t{rows} * m_renderWidth * 4);
      return;
    }
    // When the row resize reports failure, the band falls back to the plain colour.
    if (ResizeBilinear32Rows(m_frameInfo.colour, background->pixels, m_renderWidth, m_renderHeight, background->width,
                             background->height, top, rows))
      return;
  }
  FillRect32(colour, 0, 0, m_renderWidth, rows, m_renderWidth, m_frameInfo.backgroundColor);
}

int32_t CSoftwareRenderDevice::Clear() {
  // Only a configured device has buffers to clear.
  if (m_frameInfo.depth == nullptr || m_frameInfo.colour == nullptr || m_pSpans == nullptr) return RR_NO_BUFFERS;
  if (m_bandRows != 0) {
    // The bands are cleared as CopyFrameOut draws them.
    m_deferredCount = 0;
    return RR_OK;
  }
  // minX is the width and maxX is 0, so the span is empty and any drawn pixel widens it.
  const FrameSpan none{static_cast<int32_t>(m_renderWidth), 0};
  // The first Clear after Configure or a background change repaints every row.
  if (!m_fullyCleared) {
    m_fullyCleared = 1;
    for (uint32_t y = 0; y < m_renderHeight; ++y) {
      m_pSpans[y] = none;
      FillBackground(y, 0, m_renderWidth);
    }
    return RR_OK;
  }
  // Everything but what the last frame drew already shows the background:
  // restoring those columns and starting the spans afresh gives the bytes
  // of a whole refill.
  for (uint32_t y = 0; y < m_renderHeight; ++y) {
    const FrameSpan span = m_pSpans[y];
    // Only the columns the last frame touched in this row are restored.
    if (span.maxX > span.minX) FillBackground(y, static_cast<uint32_t>(span.minX), static_cast<uint32_t>(span.maxX));
    m_pSpans[y] = none;
  }
  return RR_OK;
}

int32_t CSoftwareRenderDevice::Present() {
  // PresentToWindow returns 2, but Present ignores that and returns 0.
  if (m_frameInfo.setup.window != nullptr) PresentToWindow();
  return RR_OK;
}

int32_t CSoftwareRenderDevice::PresentToWindow() { return RR_NOT_SUPPORTED; }

int32_t CSoftwareRenderDevice::GetFrameInfo(BitmapInfo32* info) {
  if (info == nullptr) return RR_NULL_ARGUMENT;
  // Zeroing leaves compression and the other fields at 0.
  std::memset(info, 0, sizeof(*info));
  info->headerSize = 40;
  info->width = static_cast<int32_t>(m_frameInfo.setup.width);
  info->height = static_cast<int32_t>(m_frameInfo.setup.height);
  info->planes = 1;
  info->bitCount = 32;
  // Output size, not render size; 32-bit rows need no padding, so this equals width * 4 * height.
  info->imageSize = RowBytesForBits(32, m_frameInfo.setup.width) * m_frameInfo.setup.height;
  return RR_OK;
}

int32_t CSoftwareRenderDevice::CopyFrameOut(uint8_t* destination) {
  if (destination == nullptr) return RR_NULL_ARGUMENT;
  if (m_frameInfo.colour == nullptr) return RR_NO_BUFFERS;
  const uint32_t outWidth = m_frameInfo.setup.width, outHeight = m_frameInfo.setup.height;
  // Output rows are packed 32-bit pixels.
  const uint32_t outputRow = outWidth * 4;
  // A reduced frame goes straight into the destination when it takes the
  // frame as it is; otherwise into a frame of the device's own first.
  const bool direct = !m_conversionNeeded && !(m_frameInfo.setup.flip & 0xFF) && m_pFrameHook == nullptr;
  const uint8_t* source = m_frameInfo.colour;
  // Banded: all deferred meshes are drawn only now, band by band.
  if (m_bandRows != 0) {
    uint8_t* reduced = direct ? destination : OutputBuffer();
    if (reduced == nullptr) return RR_NO_MEMORY;
    DrawBands(reduced);
    // The destination already holds the finished frame.
    if (direct) return RR_OK;
    source = reduced;
  } else if (m_frameInfo.setup.options & RO_DOUBLE_SIZE) {
    uint8_t* reduced = direct ? destination : OutputBuffer();
    if (reduced == nullptr) return RR_NO_MEMORY;
    // Unbanded double size: the whole render buffer is averaged down in one pass.
    Reduce2x2(outHeight, m_frameInfo.colour, outWidth, reduced);
    if (direct) return RR_OK;
    source = reduced;
  } else if (m_pFrameHook != nullptr) {
    // The hook is given a scratch copy, so its changes never reach the colour buffer that the next
    // Clear restores by spans.
    uint8_t* copy = OutputBuffer();
    if (copy == nullptr) return RR_NO_MEMORY;
    std::memcpy(copy, m_frameInfo.colour, size_t{outputRow} * outHeight);
    source = copy;
  }
  if (m_pFrameHook != nullptr) {
    uint8_t* own = m_frameInfo.colour;
    // For the duration of the hook, the frame info's colour pointer shows the output-size frame
    // and is then restored.
    m_frameInfo.colour = const_cast<uint8_t*>(source);
    m_pFrameHook->OnFrame(this);
    m_frameInfo.colour = own;
  }
  if (!m_conversionNeeded) {
    // The low byte of flip selects the bottom-row-first copy.
    if (m_frameInfo.setup.flip & 0xFF)
      CopyPixelsFlipped(source, destination, outWidth, outHeight, outputRow);
    else
      CopyPixels(source, destination, outWidth, outHeight, outputRow);
    return RR_OK;
  }
  // The converter was planned by Configure for the output size and flip.
  RunPixelConverter(source, destination, &m_frameInfo.converter);
  return RR_OK;
}

void CSoftwareRenderDevice::DrawBands(uint8_t* reduced) {
  const size_t outputRow = size_t{m_frameInfo.setup.width} * 4;
  const bool doubled = (m_frameInfo.setup.options & RO_DOUBLE_SIZE) != 0;
  // Each band is cleared, has every deferred mesh drawn into it clipped to its rows, and is then
  // written to its place in the output.
  for (uint32_t top = 0; top < m_renderHeight; top += m_bandRows) {
    const uint32_t rows = std::min(m_bandRows, m_renderHeight - top);
    ClearBand(top, rows);
    // The window is in frame rows, so the rasterizer clips each triangle to this band.
    const RowWindow window{static_cast<int32_t>(top), static_cast<int32_t>(top + rows)};
    for (size_t i = 0; i < m_deferredCount; ++i) {
      const DeferredMesh& mesh = m_deferred[i];
      RasterizeTriangles(mesh.indices.data(), static_cast<uint32_t>(mesh.indices.size() / 3), mesh.vertexCount,
                         mesh.vertices.data(), mesh.texture, mesh.textureRowBytes, m_frameInfo.colour,
                         m_frameInfo.depth, window);
    }
    // Bands are even in height when doubled; a 62-row band at top 124 fills output rows 62 through
    // 92.
    if (doubled)
      Reduce2x2(rows / 2, m_frameInfo.colour, m_frameInfo.setup.width, reduced + size_t{top / 2} * outputRow);
    else
      std::memcpy(reduced + size_t{top} * outputRow, m_frameInfo.colour, size_t{rows} * outputRow);
  }
}

// Returns the colour buffer only when it already holds exactly what CopyFrameOut would write;
// otherwise null.
const uint8_t* CSoftwareRenderDevice::PlainFrame() const {
  // The bytes CopyFrameOut would write: the colour buffer as it is.
  const bool plain = m_bandRows == 0 && !m_conversionNeeded && !(m_frameInfo.setup.options & RO_DOUBLE_SIZE) &&
                     !(m_frameInfo.setup.flip & 0xFF) && m_pFrameHook == nullptr &&
                     m_frameInfo.colour == m_colourBuffer.ConstData();
  return plain ? m_frameInfo.colour : nullptr;
}

// ---- transforms and meshes ----

void CSoftwareRenderDevice::SetupCamera() {
  // The camera is square, fitted to the shorter render side.
  const float s = static_cast<float>(std::min(m_renderWidth, m_renderHeight));
  // For s = 440, k is 440 / (1 * 11.5), about 38.3.
  const float k = s / ((440.0f / s) * 11.5f);
  MatrixScaling(&m_view, k, k, 10.0f);
  // Square orthographic projection of side s, with depth from -100 to 100.
  MatrixOrtho(&m_projection, s, s, -100.0f, 100.0f);
  SetupWarpCamera(s);
}

int32_t CSoftwareRenderDevice::SetMatrix(uint32_t kind, const Matrix4x4* matrix) {
  if (matrix == nullptr) return RR_NULL_ARGUMENT;
  // Kind 1 is world, 2 is view and 3 is projection; anything else returns 13.
  switch (kind) {
    case 1: m_world = *matrix; return RR_OK;
    case 2: m_view = *matrix; return RR_OK;
    case 3: m_projection = *matrix; return RR_OK;
    default: return RR_BAD_MATRIX_KIND;
  }
}

int32_t CSoftwareRenderDevice::SetWorldTransform(const MeshRecord* record) {
  if (record == nullptr) return RR_NULL_ARGUMENT;
  Matrix4x4 m, step;
  MatrixIdentity(&m);
  // The factors are multiplied in this order: pivot offset, node rotation, pivot offset undone,
  // centre, rotation, combined scene and mesh position, and scale last.
  MatrixTranslation(&step, record->pivotOffset[0], record->pivotOffset[1], record->pivotOffset[2]);
  m = m * step;
  // RotationYXZ takes the angles as y, x, z.
  RotationYXZ(&step, record->nodeRotation[1], record->nodeRotation[0], record->nodeRotation[2]);
  m = m * step;
  MatrixTranslation(&step, -record->pivotOffset[0], -record->pivotOffset[1], -record->pivotOffset[2]);
  m = m * step;
  MatrixTranslation(&step, record->centre[0], record->centre[1], record->centre[2]);
  m = m * step;
  RotationYXZ(&step, record->rotation[1], record->rotation[0], record->rotation[2]);
  m = m * step;
  MatrixTranslation(&step, record->scenePosition[0] + record->position[0],
                    record->scenePosition[1] + record->position[1], record->scenePosition[2] + record->position[2]);
  m = m * step;
  MatrixScaling(&step, record->scale[0], record->scale[1], record->scale[2]);
  m_world = m * step;
  return RR_OK;
}

// Shifts v by one only once, so -1.5 becomes -0.5, while 2.5 becomes only 1.5.
void CSoftwareRenderDevice::WrapV(MeshVertex* vertex) {
  if (vertex->v < -1.0f)
    vertex->v += 1.0f;
  else if (vertex->v > 1.0f)
    vertex->v -= 1.0f;
}

int32_t CSoftwareRenderDevice::DrawMesh(const MeshRecord* record) {
  if (record == nullptr) return RR_NULL_ARGUMENT;
  // A record that is not null always gives 0 here.
  if (SetWorldTransform(record) < 0) return RR_WORLD_TRANSFORM;
  const TextureRecord* texture = m_pCurrentTexture;
  // Nothing to sample from: draw nothing.
  if (texture == nullptr || texture->pixels == nullptr || texture->bitsPerPixel != 32 || texture->width == 0 ||
      texture->height == 0)
    return RR_NULL_ARGUMENT;
  if (m_frameInfo.colour == nullptr || m_frameInfo.depth == nullptr) return RR_NO_BUFFERS;
  if (record->triangleCount != 0 && (record->vertices == nullptr || record->indices == nullptr))
    return RR_NULL_ARGUMENT;
  // One matrix for all of this mesh's vertices.
  const Matrix4x4 transform = m_world * m_view * m_projection;
  // Texture rows are tightly packed: 4 * width bytes at 32 bits.
  const uint32_t textureRowBytes = texture->bitsPerPixel / 8 * texture->width;
  // Banded: the mesh is recorded with this transform and drawn at CopyFrameOut.
  if (m_bandRows != 0) return DeferMesh(*record, transform, *texture, textureRowBytes);
  // Each vertex is shared by several triangles: transform and round it
  // once. 16-bit indices reach no vertex past 65535. Without room for that
  // every triangle transforms its own three (the same numbers).
  const uint32_t reachable = std::min<uint32_t>(record->vertexCount, 65536);
  // A mesh with no triangles draws nothing and needs no prepared vertices.
  ScreenVertex* prepared = record->triangleCount != 0 ? PreparedVertices(reachable) : nullptr;
  if (prepared != nullptr) {
    RasterizeMesh(*record, transform, *texture, textureRowBytes, prepared, reachable);
    return RR_OK;
  }
  for (uint32_t t = 0; t < record->triangleCount; ++t) {
    const uint16_t* index = record->indices + 3 * size_t{t};
    // Triangles with any index past vertexCount are skipped.
    if (index[0] >= record->vertexCount || index[1] >= record->vertexCount || index[2] >= record->vertexCount)
      continue;
    MeshVertex v[3];
    for (int k = 0; k < 3; ++k) TransformVertex(&v[k], &record->vertices[index[k]], &transform);
    // e is twice the signed screen-space area; only e > 0 is drawn, so zero-area and reverse-wound
    // triangles and NaN results are skipped.
    const float e = (v[0].y - v[2].y) * (v[0].x - v[1].x) - (v[0].y - v[1].y) * (v[0].x - v[2].x);
    if (!(e > 0.0f)) continue;
    // v is wrapped only after culling, on the transformed copies.
    for (MeshVertex& vertex : v) WrapV(&vertex);
    RasterizeTriangle(&v[0], &v[1], &v[2], texture->pixels, texture->width, texture->height, textureRowBytes,
                      m_frameInfo.colour, m_renderWidth, m_renderHeight, m_renderWidth * 4, m_frameInfo.depth);
  }
  return RR_OK;
}

ScreenVertex* CSoftwareRenderDevice::PreparedVertices(uint32_t count) {
  // The array only grows; its contents are not kept across a reallocation.
  if (count > m_preparedCapacity) {
    m_pPrepared.reset(new (std::nothrow) ScreenVertex[count]);
    // On failure the capacity is 0 and null is returned, so DrawMesh falls back to per-triangle
    // transforms.
    m_preparedCapacity = m_pPrepared != nullptr ? count : 0;
  }
  return m_pPrepared.get();
}

int32_t CSoftwareRenderDevice::DrawTriangle(const MeshVertex* v0, const MeshVertex* v1, const MeshVertex* v2,
                                            const TextureRecord* texture) {
  // The vertices reach the rasterizer as given, with no transform, culling or v wrap.
  if (v0 == nullptr || v1 == nullptr || v2 == nullptr || texture == nullptr || texture->pixels == nullptr ||
      texture->bitsPerPixel != 32)
    return RR_NULL_ARGUMENT;
  // A frame drawn by bands has no whole colour buffer to draw into.
  if (m_frameInfo.colour == nullptr || m_frameInfo.depth == nullptr || m_bandRows != 0) return RR_NO_BUFFERS;
  // Texture rows are taken as width * 4 bytes.
  return RasterizeTriangle(v0, v1, v2, texture->pixels, texture->width, texture->height, texture->width * 4,
                           m_frameInfo.colour, m_renderWidth, m_renderHeight, m_renderWidth * 4, m_frameInfo.depth);
}
