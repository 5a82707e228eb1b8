// The avatar's textures by name. Each texture keeps its own pixel copy and a
// device record pointing at it.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "avatar/render/render_device.h"
#include "imaging/imaging.h"

// Not copyable: each object owns a pixel buffer and a device record, and its destructor releases
// both.
class CTexture {
public:
  explicit CTexture(CRenderDevice* device);
  ~CTexture();
  CTexture(const CTexture&) = delete;
  CTexture& operator=(const CTexture&) = delete;

  void SetWidth(uint32_t width) { m_width = width; }
  void SetHeight(uint32_t height) { m_height = height; }
  void SetBitsPerPixel(uint32_t bits) { m_bitsPerPixel = bits; }
  int32_t GetWidth(uint32_t* out) const;
  int32_t GetHeight(uint32_t* out) const;
  int32_t GetBitsPerPixel(uint32_t* out) const;
  const uint8_t* GetPixels() const { return m_pixels; }
  // The division by 8 comes first, for example 32 bits at 4×2 gives 4 × 2 × 4 = 32 bytes.
  uint64_t GetByteSize() const { return uint64_t{m_bitsPerPixel} / 8 * m_height * m_width; }
  const TextureRecord* GetRecord() const { return m_record; }

  // Copies GetByteSize() bytes from source.
  int32_t SetPixels(const uint8_t* source);
  int32_t Rebind();
  int32_t Select();
  void Unbind();
  void Release();
  int32_t CreateFilled(uint32_t width, uint32_t height, uint32_t colour);
  void FreePixels();

private:
  // Reached only through SetPixels, Rebind and Select, which first make sure there are pixels to
  // send.
  int32_t Bind();

  // Owned with malloc and free; null after FreePixels or a failed allocation.
  uint8_t* m_pixels = nullptr;
  uint32_t m_width = 0;
  uint32_t m_height = 0;
  uint32_t m_bitsPerPixel = 0;
  // Null when there is no device; returned to the device by Release.
  TextureRecord* m_record = nullptr;
  CRenderDevice* m_device;
};

// Owns its texture, so erasing the node from the list destroys the texture.
struct TextureNode {
  std::string name;
  std::unique_ptr<CTexture> texture;
};

// Not copyable, because its nodes own their textures. Every texture it creates shares m_device.
class CTextureList {
public:
  explicit CTextureList(CRenderDevice* device) : m_device(device) {}
  ~CTextureList() = default;
  CTextureList(const CTextureList&) = delete;
  CTextureList& operator=(const CTextureList&) = delete;

  // The block must hold width x height pixels of the format; 3 otherwise.
  int32_t Add(const char* name, const CMemoryBlock* pixels, uint32_t format, uint32_t width, uint32_t height);
  int32_t Select(const char* name);
  TextureNode* Find(const char* name);
  int32_t RebindAll();
  int32_t UnbindAll();
  int32_t Remove(TextureNode* node);
  int32_t Remove(const char* name);
  size_t Count() const { return m_nodes.size(); }

private:
  std::list<TextureNode> m_nodes;  // newest first
  CRenderDevice* m_device;
};
