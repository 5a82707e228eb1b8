// The render device interface, its records and the frame hook through which
// finished frames reach the engine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/imaging.h"

// A mesh vertex as the device stores and transforms it.
struct MeshVertex {
  float x, y, z;
  uint32_t colour;
  float u, v;
};

// Filled by the caller of Configure. The window is never set by the engine.
struct RenderDeviceSetup {
  uint32_t version = 1;
  uint32_t options = 0;  // bit 0 bilinear filtering, bit 1 double size with 2x2 reduction
  void* window = nullptr;
  uint32_t bitsPerPixel = 32;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  uint32_t flip = 0;    // low byte: copy the frame out bottom row first
  uint32_t width = 0;   // overwritten by the device: output width
  uint32_t height = 0;  // overwritten by the device: output height
};

enum RenderOption : uint32_t {
  RO_BILINEAR = 1,
  RO_DOUBLE_SIZE = 2,
};

struct TextureRecord {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bitsPerPixel = 0;
  uint8_t* pixels = nullptr;  // not owned by the record
};

struct MeshRecord {
  uint32_t vertexCount = 0;
  uint32_t triangleCount = 0;
  float scale[3] = {1, 1, 1};
  float position[3] = {};
  float rotation[3] = {};  // radians
  float pivotOffset[3] = {};
  float centre[3] = {};
  float nodeRotation[3] = {};
  float scenePosition[3] = {};
  float sceneRotation[3] = {};
  float scenePivot[3] = {};
  MeshVertex* vertices = nullptr;  // device-owned
  uint16_t* indices = nullptr;     // device-owned, three per triangle
};

// What the device exposes of its frame.
struct CRenderFrameInfo {
  RenderDeviceSetup setup;  // as configured; width and height are the output size
  uint32_t backgroundColor = 0x808080;
  uint32_t internalFormat = 0;
  uint32_t outputFormat = 0;
  PixelConverterPlan converter;
  uint32_t depthCount = 0;
  int32_t* depth = nullptr;
  uint32_t colourBytes = 0;
  uint8_t* colour = nullptr;  // 32-bit pixels, rows top to bottom
  TextureRecord* background = nullptr;
};

// Bitmap description of the output frame: a 40-byte header and one colour
// entry.
struct BitmapInfo32 {
  uint32_t headerSize;
  int32_t width;
  int32_t height;
  uint16_t planes;
  uint16_t bitCount;
  uint32_t compression;
  uint32_t imageSize;
  int32_t xPelsPerMeter;
  int32_t yPelsPerMeter;
  uint32_t coloursUsed;
  uint32_t coloursImportant;
  uint32_t colour0;
};

class CRenderDevice;

// Implemented by the engine's preview sink.
class CFrameHook {
public:
  // The device's frame info describes a scratch copy of the finished frame at
  // output size; what the hook leaves in it is what is copied out.
  virtual void OnFrame(CRenderDevice* device) = 0;
  // Before the frame is cleared.
  virtual void OnBeginFrame(CRenderDevice* device) = 0;
  virtual ~CFrameHook() = default;
};

class CBufferCache;

// Device result codes.
enum RenderResult : int32_t {
  RR_OK = 0,
  RR_NO_BUFFERS = 1,
  RR_NOT_SUPPORTED = 2,
  RR_NULL_ARGUMENT = 3,
  RR_NO_MEMORY = 4,
  RR_NO_RECORD_MEMORY = 5,
  RR_WORLD_TRANSFORM = 6,
  RR_BAD_MATRIX_KIND = 13,
  RR_NO_CONVERTER = 22,
};

class CRenderDevice {
public:
  virtual ~CRenderDevice() = default;
  // No buffer cache support: 2.
  virtual int32_t SetBufferCache(CBufferCache* cache);
  virtual int32_t Configure(const RenderDeviceSetup* setup) = 0;
  virtual int32_t Reconfigure(const RenderDeviceSetup* setup) = 0;
  virtual int32_t ReleaseBuffers() = 0;
  virtual int32_t CreateMeshRecord(MeshRecord** out) = 0;
  virtual void ReleaseMeshRecord(MeshRecord** record) = 0;
  virtual void ClearMeshRecord(MeshRecord* record) = 0;
  virtual int32_t SetVertices(const MeshVertex* vertices, MeshRecord* record) = 0;
  virtual int32_t UpdateVertices(const MeshVertex* vertices, MeshRecord* record) = 0;
  virtual int32_t SetTriangles(const uint16_t* indices, MeshRecord* record) = 0;
  virtual int32_t CreateTextureRecord(TextureRecord** out);
  virtual int32_t ReleaseTextureRecord(TextureRecord** record);
  virtual int32_t SetTexturePixels(uint8_t* pixels, TextureRecord* record) = 0;
  virtual int32_t SetTexture(TextureRecord* record) = 0;
  virtual void ClearTextureRecord(TextureRecord* record) = 0;
  virtual int32_t SetBackgroundImage(TextureRecord* record) = 0;
  virtual int32_t SetBackgroundColor(uint32_t colour) = 0;
  virtual int32_t ReapplyBackgroundImage() = 0;
  virtual void ClearBackgroundImage() = 0;
  virtual int32_t Clear() = 0;
  virtual int32_t SetWorldTransform(const MeshRecord* record) = 0;
  virtual int32_t DrawMesh(const MeshRecord* record) = 0;
  virtual int32_t Present() = 0;
  virtual int32_t GetFrameInfo(BitmapInfo32* info) = 0;
  virtual int32_t CopyFrameOut(uint8_t* destination) = 0;
};

// Bytes of a bitmap row of the given depth.
uint32_t RowBytesForBits(uint32_t bitsPerPixel, uint32_t width);
// Averages 2x2 blocks of a buffer twice the output size; the fourth byte
// becomes 0.
void Reduce2x2(uint32_t outputHeight, const uint8_t* colour, uint32_t outputWidth, uint8_t* destination);

// A buffer shaped as a memory block: bytes from one index of a buffer cache
// when one is set, else from the heap.
class CCachedMemoryBlock : public CMemoryBlock {
public:
  CCachedMemoryBlock() = default;
  ~CCachedMemoryBlock() override { Release(); }
  CCachedMemoryBlock(const CCachedMemoryBlock&) = delete;
  CCachedMemoryBlock& operator=(const CCachedMemoryBlock&) = delete;

  uint32_t Size() const override { return m_size; }
  uint8_t* Data() override { return m_data; }
  const uint8_t* ConstData() const override { return m_data; }

  // Releases the current bytes, then takes n new ones; null on failure.
  uint8_t* Allocate(size_t n);
  // Gives the bytes back to the cache index, or frees them.
  void Release();
  // Later allocations come from the cache index (null: the heap).
  void SetCache(CBufferCache* cache, uint32_t index);

private:
  CBufferCache* m_pCache = nullptr;
  uint32_t m_cacheIndex = 0;
  uint8_t* m_data = nullptr;
  uint32_t m_size = 0;
};
