/*
 * Keeps a list of named textures, each with its own malloc'd pixel copy and a record from the
 * render device. A CTexture's size comes from the width, height and bits per pixel set beforehand.
 * SetPixels copies that many bytes, then Bind writes the size into the device record and hands the
 * pixels to the device. CTextureList::Add builds a texture, checks that the caller's block holds
 * enough bytes, uploads it, and only then pushes it to the front of the list. Select makes a
 * texture current and uploads it again from the kept copy when the device refuses.
 */
#include "avatar/texture_list.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "avatar/name_compare.h"
#include "imaging/imaging.h"

namespace {
// Larger textures are refused rather than risk size products wrapping.
constexpr uint64_t kMaxTextureBytes = 1ull << 30;
}  // namespace

CTexture::CTexture(CRenderDevice* device) : m_device(device) {
  // The record is made only when there is a device; without one, Bind and Select return 7 and
  // Unbind does nothing.
  if (m_device != nullptr) m_device->CreateTextureRecord(&m_record);
}

CTexture::~CTexture() { Release(); }

int32_t CTexture::GetWidth(uint32_t* out) const {
  // Each getter returns 3 for a null out pointer and 0 otherwise.
  if (out == nullptr) return 3;
  *out = m_width;
  return 0;
}

int32_t CTexture::GetHeight(uint32_t* out) const {
  if (out == nullptr) return 3;
  *out = m_height;
  return 0;
}

int32_t CTexture::GetBitsPerPixel(uint32_t* out) const {
  if (out == nullptr) return 3;
  *out = m_bitsPerPixel;
  return 0;
}

int32_t CTexture::Bind() {
  if (m_record == nullptr || m_device == nullptr) return 7;
  // The size goes into the record before the upload, so the device sees the dimensions that match
  // the buffer it is given.
  m_record->width = m_width;
  m_record->height = m_height;
  m_record->bitsPerPixel = m_bitsPerPixel;
  return m_device->SetTexturePixels(m_pixels, m_record);
}

int32_t CTexture::SetPixels(const uint8_t* source) {
  if (source == nullptr) return 3;
  // The byte count is bits/8 × height × width, for example 24 bits at 256×128 gives 3 × 128 × 256
  // = 98304. Fewer than 8 bits per pixel gives 0 and returns 1.
  const uint64_t n = GetByteSize();
  if (n == 0) return 1;
  if (n > kMaxTextureBytes) return 4;
  // The old buffer is freed before the new allocation; if malloc fails, m_pixels stays null while
  // the size stays set, so a later Rebind returns 4.
  std::free(m_pixels);
  m_pixels = static_cast<uint8_t*>(std::malloc(n));
  if (m_pixels == nullptr) return 4;
  std::memcpy(m_pixels, source, n);
  // The result is the device's answer to the upload.
  return Bind();
}

int32_t CTexture::Rebind() {
  // Returns 1 for a zero size and 4 when there is no pixel copy to upload.
  if (GetByteSize() == 0) return 1;
  if (m_pixels == nullptr) return 4;
  return Bind();
}

int32_t CTexture::Select() {
  if (m_record == nullptr || m_device == nullptr) return 7;
  const int32_t result = m_device->SetTexture(m_record);
  // A nonzero answer from SetTexture triggers a fresh upload from the kept pixels, and the
  // upload's result is returned.
  return result == 0 ? 0 : Rebind();
}

void CTexture::Unbind() {
  if (m_record != nullptr && m_device != nullptr) m_device->ClearTextureRecord(m_record);
}

void CTexture::Release() {
  FreePixels();
  m_bitsPerPixel = 0;
  if (m_device != nullptr && m_record != nullptr) m_device->ReleaseTextureRecord(&m_record);
}

// Fills width × height 32-bit words with colour, for example 2×3 gives 6 words in 24 bytes.
// Nothing is sent to the device; a later Rebind or Select uploads the pixels.
int32_t CTexture::CreateFilled(uint32_t width, uint32_t height, uint32_t colour) {
  if (width == 0 || height == 0) return 3;
  // The size is checked in 64 bits before the size_t multiplications below.
  if (uint64_t{width} * height * 4 > kMaxTextureBytes) return 4;
  FreePixels();
  m_pixels = static_cast<uint8_t*>(std::malloc(size_t{width} * height * 4));
  if (m_pixels == nullptr) return 4;
  uint32_t* out = reinterpret_cast<uint32_t*>(m_pixels);
  for (size_t i = 0; i < size_t{width} * height; ++i) out[i] = colour;
  m_width = width;
  m_height = height;
  m_bitsPerPixel = 32;
  return 0;
}

// Bits per pixel and the record stay set, but GetByteSize becomes 0.
void CTexture::FreePixels() {
  std::free(m_pixels);
  m_pixels = nullptr;
  m_width = 0;
  m_height = 0;
}

// Returns 3 for a null or overlong name, a null block or a block that is too short. It returns 12
// for a name in use, 4 when memory runs out, 1 for a zero size, and otherwise SetPixels' result.
int32_t CTextureList::Add(const char* name, const CMemoryBlock* pixels, uint32_t format, uint32_t width,
                          uint32_t height) {
  if (name == nullptr || pixels == nullptr || !NameFits(name, kNameField)) return 3;
  if (Find(name) != nullptr) return 12;
  std::unique_ptr<CTexture> texture(new (std::nothrow) CTexture(m_device));
  if (texture == nullptr) return 4;
  // The size must be set before the block check, because GetByteSize reads it.
  texture->SetBitsPerPixel(BitsPerPixel(format));
  texture->SetHeight(height);
  texture->SetWidth(width);
  // The pixels are read from the caller's block: it must hold them all.
  if (texture->GetByteSize() > pixels->Size() || pixels->ConstData() == nullptr) {
    // A zero-sized texture reports 1 rather than 3, even when the block's data is null.
    if (texture->GetByteSize() == 0) return 1;
    return 3;
  }
  const int32_t result = texture->SetPixels(pixels->ConstData());
  if (result != 0) return result;
  try {
    // The node is added only after a successful upload. If push_front throws, the node being built
    // goes away with its texture, so the texture's pixels and record are released.
    m_nodes.push_front(TextureNode{name, std::move(texture)});
  } catch (const std::bad_alloc&) {
    return 4;
  }
  return 0;
}

TextureNode* CTextureList::Find(const char* name) {
  if (name == nullptr) return nullptr;
  // Lookup is linear; names are unique because Add refuses duplicates.
  for (TextureNode& node : m_nodes)
    if (SameName(node.name, name)) return &node;
  return nullptr;
}

int32_t CTextureList::Select(const char* name) {
  TextureNode* node = Find(name);
  if (node == nullptr) return 10;
  return node->texture->Select();
}

int32_t CTextureList::RebindAll() {
  // The textures' results are ignored; this always returns 0.
  for (TextureNode& node : m_nodes) node.texture->Rebind();
  return 0;
}

int32_t CTextureList::UnbindAll() {
  for (TextureNode& node : m_nodes) node.texture->Unbind();
  return 0;
}

int32_t CTextureList::Remove(TextureNode* node) {
  for (auto it = m_nodes.begin(); it != m_nodes.end(); ++it)
    if (&*it == node) {
      m_nodes.erase(it);
      return 0;
    }
  return 10;
}

int32_t CTextureList::Remove(const char* name) {
  TextureNode* node = Find(name);
  return node == nullptr ? 10 : Remove(node);
}
