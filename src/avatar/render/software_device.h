// The software render device: a 32-bit colour buffer and an integer depth
// buffer in memory, cleared to a background colour or picture, textured
// meshes drawn into them, and the frame copied out in the output format.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "avatar/render/matrix4x4.h"
#include "avatar/render/render_device.h"

struct WarpFrameState;

// Per render row: a range of columns (minimum x .. maximum x - 1), empty
// while maximum <= minimum.
struct FrameSpan {
  int32_t minX;
  int32_t maxX;
};

// Render rows [first, last).
struct RowWindow {
  int32_t first;
  int32_t last;
};

// A transformed vertex rounded to the rasteriser's integers, laid out as
// the edge walk steps it: pixel x and the 24.8 texel coordinates and depth
// (the rounded tu, tv and depth x 1000, each times 256) in one 16-byte
// group, then pixel y.
struct alignas(16) ScreenVertex {
  int32_t px, u, v, z;
  int32_t py;
  uint32_t flags;  // the rasteriser's tests of this vertex alone, made once
  float x, y;      // transformed, for the facing test of a mesh
};

// Builds of the rasteriser's pixel loop, all giving the same pixels: one
// pixel per step, 4 per step in 128-bit registers, 8 per step with AVX2,
// 8 per masked step with AVX-512 (short runs too).
enum class SpanFillBuild : uint8_t { PerPixel, Sse2, Avx2, Avx512 };
// The build for these processor features: AVX-512 (F, BW, VL), else AVX2,
// else SSE2 (0x40), else one pixel per step. The device asks the
// processor-feature point each time it draws a mesh or a triangle.
SpanFillBuild SelectSpanFill(uint64_t features);

class CSoftwareRenderDevice : public CRenderDevice {
public:
  CSoftwareRenderDevice(uint32_t internalFormat, uint32_t outputFormat);
  ~CSoftwareRenderDevice() override;
  CSoftwareRenderDevice(const CSoftwareRenderDevice&) = delete;
  CSoftwareRenderDevice& operator=(const CSoftwareRenderDevice&) = delete;

  // Colour, depth, output and background buffers from cache indexes 1 to 4.
  int32_t SetBufferCache(CBufferCache* cache) override;
  // A frame drawn by bands is not drawn whole: DrawMesh keeps each mesh's
  // prepared vertices, and CopyFrameOut draws the frame band by band into
  // colour and depth buffers of a band's rows, reducing (or copying) each
  // band into the destination as it is done. The bytes are those of drawing
  // the whole frame; each buffer is a sixteenth of an output frame; the
  // warp path and DrawTriangle, which need a whole frame, are refused. rows,
  // for later configurations: 0 whole frames (a new device's choice),
  // kBandsBySize bands for frames beyond kBandThreshold bytes, else that
  // band height (rounded down to even).
  void SetBandRows(uint32_t rows) { m_bandRowsWanted = rows == kBandsBySize ? rows : rows & ~1u; }
  // Rows of a band now (0: the frame is drawn whole).
  uint32_t BandRows() const { return m_bandRows; }
  int32_t Configure(const RenderDeviceSetup* setup) override;
  int32_t Reconfigure(const RenderDeviceSetup* setup) override;
  int32_t ReleaseBuffers() override;
  int32_t CreateMeshRecord(MeshRecord** out) override;
  void ReleaseMeshRecord(MeshRecord** record) override;
  void ClearMeshRecord(MeshRecord* record) override;
  int32_t SetVertices(const MeshVertex* vertices, MeshRecord* record) override;
  int32_t UpdateVertices(const MeshVertex* vertices, MeshRecord* record) override;
  int32_t SetTriangles(const uint16_t* indices, MeshRecord* record) override;
  // Forgets the record when it is the current texture.
  int32_t ReleaseTextureRecord(TextureRecord** record) override;
  int32_t SetTexturePixels(uint8_t* pixels, TextureRecord* record) override;
  int32_t SetTexture(TextureRecord* record) override;
  void ClearTextureRecord(TextureRecord* record) override;
  int32_t SetBackgroundImage(TextureRecord* record) override;
  int32_t SetBackgroundColor(uint32_t colour) override;
  int32_t ReapplyBackgroundImage() override;
  void ClearBackgroundImage() override;
  int32_t Clear() override;
  int32_t SetWorldTransform(const MeshRecord* record) override;
  int32_t DrawMesh(const MeshRecord* record) override;
  // Always 0: the engine configures no window, so nothing is drawn.
  int32_t Present() override;
  int32_t GetFrameInfo(BitmapInfo32* info) override;
  int32_t CopyFrameOut(uint8_t* destination) override;
  // The finished frame's bytes when CopyFrameOut would write them unchanged
  // (no conversion, reduction, flip or frame hook), for a caller that only
  // reads them; null otherwise. Valid until the next Clear or draw.
  const uint8_t* PlainFrame() const;


  // Drawing into a window is not available on this platform: 2.
  int32_t PresentToWindow();
  // Kind 1 world, 2 view, 3 projection; 13 for another kind.
  int32_t SetMatrix(uint32_t kind, const Matrix4x4* matrix);
  // Three transformed vertices straight to the rasteriser with an explicit
  // texture.
  int32_t DrawTriangle(const MeshVertex* v0, const MeshVertex* v1, const MeshVertex* v2,
                       const TextureRecord* texture);

  // Returns 0 processed, -2 wholly outside the frame (or coordinates out of
  // range), -3 no height.
  int32_t RasterizeTriangle(const MeshVertex* v0, const MeshVertex* v1, const MeshVertex* v2,
                            const uint8_t* texturePixels, uint32_t textureWidth, uint32_t textureHeight,
                            uint32_t textureRowBytes, uint8_t* colour, uint32_t width, uint32_t height,
                            uint32_t colourRowBytes, int32_t* depth);

  // ---- the warp path ----
  // A warp node's transform from its record, in the device's row-vector
  // convention: W' S T(-pivot) Q T(position + pivot) T(-(scene x + centre x),
  // scene y + centre y, -(scene z + centre z)) of column vectors, with
  // Q = RotationYXZ(-rotation y, -rotation x, -rotation z), transposed.
  int32_t BuildWarpMatrix(const MeshRecord* record, Matrix4x4* out) const;
  // One frame of two warp nodes: vertices transformed and projected, the
  // dirty rectangles restored and redrawn. variant: processor-feature bits
  // choosing the vector builds (0x20 SSE, 0x40 SSE2), narrowed to what the
  // processor-feature point offers. With a missing argument the background
  // picture is copied over the frame and 3 returned.
  int32_t DrawWarpPair(WarpFrameState* first, const MeshRecord* firstMesh, WarpFrameState* second,
                       const MeshRecord* secondMesh, uint32_t variant);
  const Matrix4x4& WarpCameraMatrix() const { return m_warpCamera; }

  CRenderFrameInfo* FrameInfo() { return m_pFrameInfo; }
  void SetFrameHook(CFrameHook* hook) { m_pFrameHook = hook; }
  CFrameHook* GetFrameHook() const { return m_pFrameHook; }
  uint32_t RenderWidth() const { return m_renderWidth; }
  uint32_t RenderHeight() const { return m_renderHeight; }
  // Per render row: the columns drawn since the last Clear.
  const FrameSpan* Spans() const { return m_pSpans.get(); }
  const Matrix4x4& WorldMatrix() const { return m_world; }
  const Matrix4x4& ViewMatrix() const { return m_view; }
  const Matrix4x4& ProjectionMatrix() const { return m_projection; }
  const TextureRecord* CurrentTexture() const { return m_pCurrentTexture; }
  // Output frame bytes for the configured size and output format.
  uint64_t OutputFrameBytes() const;

  // Largest render side accepted; keeps every buffer size within 32 bits.
  static constexpr uint32_t kMaxRenderSide = 16384;
  // With kBandsBySize, frames beyond this many bytes go band by band (above
  // 2048 x 2048 output pixels, 1024 x 1024 at double size): whole render
  // buffers would take two output frames' worth, eight at double size. They
  // draw no slower so (a band stays in the processor's caches).
  static constexpr uint32_t kBandsBySize = UINT32_MAX;
  static constexpr uint64_t kBandThreshold = 16ull << 20;
  static constexpr uint32_t kColourCacheIndex = 1;
  static constexpr uint32_t kDepthCacheIndex = 2;
  static constexpr uint32_t kOutputCacheIndex = 3;
  static constexpr uint32_t kBackgroundCacheIndex = 4;

private:
  // A mesh drawn while frames go band by band: CopyFrameOut draws it.
  struct DeferredMesh {
    TextureRecord texture;
    uint32_t textureRowBytes = 0;
    uint32_t vertexCount = 0;
    std::vector<ScreenVertex> vertices;  // prepared: rounded and marked
    std::vector<uint16_t> indices;
  };

  void SetupCamera();
  void SetupWarpCamera(float side);
  int32_t AllocateBuffers();
  // Band rows for the configured frame: 0 to draw it whole.
  uint32_t ChooseBandRows() const;
  // The buffer a reduced or hooked frame is copied out of, allocated when
  // first needed; null when memory runs out.
  uint8_t* OutputBuffer();
  // Draws the deferred meshes band by band, reducing (or copying) each band
  // into its rows of reduced (an output frame of 32-bit pixels, rows top to
  // bottom).
  void DrawBands(uint8_t* reduced);
  // Background and far depth for render rows [top, top + rows) of a band.
  void ClearBand(uint32_t top, uint32_t rows);
  // Keeps a mesh for the bands; RR_NO_MEMORY when it cannot.
  int32_t DeferMesh(const MeshRecord& record, const Matrix4x4& transform, const TextureRecord& texture,
                    uint32_t textureRowBytes);
  void FillBackground(uint32_t row, uint32_t from, uint32_t to);
  // Scratch room for count of DrawMesh's vertices, transformed and rounded
  // once for all of their triangles; null when there is none.
  ScreenVertex* PreparedVertices(uint32_t count);
  // DrawMesh's vertices (count of them, transformed by transform, into
  // prepared) and its triangles: the facing test, then the rasteriser with
  // one set-up for the whole mesh.
  void RasterizeMesh(const MeshRecord& record, const Matrix4x4& transform, const TextureRecord& texture,
                     uint32_t textureRowBytes, ScreenVertex* prepared, uint32_t count);
  // The vertices alone: transformed, rounded and marked for the frame.
  bool PrepareMesh(const MeshRecord& record, const Matrix4x4& transform, const TextureRecord& texture,
                   uint32_t textureRowBytes, ScreenVertex* prepared, uint32_t count);
  // The triangles of prepared vertices into the render rows of window,
  // held by colour and depth from its first row on.
  void RasterizeTriangles(const uint16_t* indices, uint32_t triangleCount, uint32_t vertexCount,
                          const ScreenVertex* prepared, const TextureRecord& texture, uint32_t textureRowBytes,
                          uint8_t* colour, int32_t* depth, RowWindow window);
  // Folds v once into [-1, 1]; u stays as it is.
  static void WrapV(MeshVertex* vertex);
  // False when a coordinate is out of the rasteriser's range.
  static bool ToScreen(const MeshVertex& v, uint32_t width, uint32_t height, uint32_t textureWidth,
                       uint32_t textureHeight, ScreenVertex* out);

  CRenderFrameInfo* m_pFrameInfo = nullptr;
  CFrameHook* m_pFrameHook = nullptr;
  CRenderFrameInfo m_frameInfo;
  TextureRecord* m_pCurrentTexture = nullptr;
  Matrix4x4 m_world, m_view, m_projection;
  Matrix4x4 m_warpCamera;  // the warp path's camera
  CCachedMemoryBlock m_colourBuffer, m_depthBuffer, m_backgroundBuffer, m_outputBuffer;
  uint32_t m_renderWidth = 0;
  uint32_t m_renderHeight = 0;
  uint32_t m_conversionNeeded = 0;
  TextureRecord m_keptBackground;  // its pixels are m_keptPixels
  std::unique_ptr<uint8_t[]> m_keptPixels;
  uint8_t m_bilinear = 0;
  uint8_t m_fullyCleared = 0;
  std::unique_ptr<FrameSpan[]> m_pSpans;
  std::unique_ptr<ScreenVertex[]> m_pPrepared;  // DrawMesh's per-mesh vertices
  uint32_t m_preparedCapacity = 0;
  uint32_t m_bandRowsWanted = 0;
  uint32_t m_bandRows = 0;
  std::vector<DeferredMesh> m_deferred;  // this frame's meshes, when drawn by bands
  size_t m_deferredCount = 0;
};
