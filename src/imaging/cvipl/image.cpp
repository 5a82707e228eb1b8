/*
 * Implements the cvipl images over an aligned allocator. AlignedMalloc stores the malloc pointer
 * in the word just below a 64-byte boundary, and AlignedFree reads that word and then clears it,
 * so every block it frees must come from AlignedMalloc. Create allocates and owns its pixels,
 * while Attach and AttachSub point at outside memory and mark it external. Either way,
 * BuildRowTable then fills m_rows with one pointer per row, spaced one Stride apart. Release frees
 * owned pixels and the row table and zeroes the geometry; Reset also restores the identity
 * transform.
 */
#include "imaging/cvipl/image.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace cvipl {

namespace {
// Room for the header word plus the worst-case distance to the next 64-byte
// boundary.
constexpr uint64_t kAlignSlack = 63 + sizeof(void*);
}  // namespace

void ThrowError(int32_t code) { throw Error(code); }

uint8_t* AlignedMalloc(uint32_t n) {
  if (n == 0) return nullptr;
  void* raw = std::malloc(static_cast<size_t>(n) + kAlignSlack);
  if (raw == nullptr) ThrowError(kErrNoMemory);
  // Adding the slack and masking down to 64 always leaves at least one pointer-sized word below
  // the result for the header. For example, with 8-byte pointers a raw block at 0x1008 becomes
  // 0x1008 + 71 = 0x104F, which masks to 0x1040, so the header sits at 0x1038.
  uintptr_t block = (reinterpret_cast<uintptr_t>(raw) + kAlignSlack) & ~static_cast<uintptr_t>(63);
  uint8_t* aligned = reinterpret_cast<uint8_t*>(block);
  std::memcpy(aligned - sizeof(void*), &raw, sizeof(void*));
  return aligned;
}

void AlignedFree(uint8_t* block) {
  if (block == nullptr) ThrowError(kErrBadBlock);
  void* raw = nullptr;
  std::memcpy(&raw, block - sizeof(void*), sizeof(void*));
  if (raw == nullptr) ThrowError(kErrBadBlock);
  // Clearing the header makes a second free of the same block throw 4112 instead of calling free
  // again.
  void* cleared = nullptr;
  std::memcpy(block - sizeof(void*), &cleared, sizeof(void*));
  std::free(raw);
}

void AlignedFree(uint8_t** slot) {
  AlignedFree(slot == nullptr ? nullptr : *slot);
  *slot = nullptr;
}

void CImageBase::ResetTransform() {
  static constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::memcpy(m_transform, kIdentity, sizeof(m_transform));
}

template <int kBytes>
uint8_t* CRowRef<kBytes>::Pixel(int32_t x) const {
  if (x < 0 || x >= image->Width()) ThrowError(kErrColumn);
  return row + static_cast<ptrdiff_t>(x) * kBytes;
}

template <int kBytes>
CImageT<kBytes>::~CImageT() {
  try {
    Release();
  } catch (const Error&) {
    // A destructor must not throw; a damaged row table is only leaked.
  }
}

template <int kBytes>
int32_t CImageT<kBytes>::DefaultPadding(int32_t width) {
  // One-byte rows are padded up to a multiple of 4: width 5 gives (-5) & 3 = 3, for a stride of 8.
  // Three-byte rows add width & 3: width 5 gives 1, for a stride of 16. Four-byte rows need no
  // padding.
  if constexpr (kBytes == 1) return (-width) & 3;
  if constexpr (kBytes == 3) return width & 3;
  return 0;
}

template <int kBytes>
int32_t CImageT<kBytes>::Create(int32_t width, int32_t height) {
  Release();
  if (width < 0 || height < 0) ThrowError(kErrNoMemory);
  m_width = width;
  m_height = height;
  m_padding = DefaultPadding(width);
  uint64_t bytes = static_cast<uint64_t>(Stride()) * static_cast<uint64_t>(height);
  // Keeps the byte count within a uint32_t with room left for the allocator's slack.
  if (bytes > UINT32_MAX - kAlignSlack) ThrowError(kErrNoMemory);
  m_data = AlignedMalloc(static_cast<uint32_t>(bytes));
  m_external = false;
  BuildRowTable();
  return 0;
}

template <int kBytes>
int32_t CImageT<kBytes>::ResetCreate(int32_t width, int32_t height) {
  ResetTransform();
  return Create(width, height);
}

template <int kBytes>
int32_t CImageT<kBytes>::Attach(int32_t width, int32_t height, int32_t padding, uint8_t* data) {
  ResetTransform();
  Release();
  m_width = width < 0 ? 0 : width;
  m_height = height < 0 ? 0 : height;
  m_padding = padding < 0 ? DefaultPadding(m_width) : padding;
  m_data = data;
  m_external = true;
  BuildRowTable();
  return 0;
}

template <int kBytes>
int32_t CImageT<kBytes>::AttachSub(const CImageT& source, int32_t x, int32_t y, int32_t width, int32_t height) {
  Release();
  if (x < 0 || y < 0 || width < 0 || height < 0 || static_cast<int64_t>(x) + width > source.m_width ||
      static_cast<int64_t>(y) + height > source.m_height) {
    // Release has already run, so a rectangle that does not fit leaves this image empty. The
    // 64-bit sums keep x + width from overflowing.
    return 3;
  }
  m_width = width;
  m_height = height;
  // The padding takes in the source columns outside the rectangle, so Stride matches the source.
  // For example, source width 10, padding 2, one byte per pixel and sub-width 4 give padding 2 + 6
  // = 8 and a stride of 12.
  m_padding = source.m_padding + (source.m_width - width) * kBytes;
  m_data = source.m_data == nullptr
               ? nullptr
               : source.m_data + static_cast<ptrdiff_t>(source.Stride()) * y + static_cast<ptrdiff_t>(x) * kBytes;
  m_external = true;
  BuildRowTable();
  return 0;
}

template <int kBytes>
void CImageT<kBytes>::BuildRowTable() {
  // Without pixels no row table is built, so Row throws 4106.
  if (m_data == nullptr) return;
  if (m_rows != nullptr) {
    uint8_t** old = m_rows;
    m_rows = nullptr;
    AlignedFree(reinterpret_cast<uint8_t*>(old));
  }
  uint64_t bytes = static_cast<uint64_t>(m_height) * sizeof(uint8_t*);
  if (bytes > UINT32_MAX - kAlignSlack) ThrowError(kErrNoMemory);
  m_rows = reinterpret_cast<uint8_t**>(AlignedMalloc(static_cast<uint32_t>(bytes)));
  ptrdiff_t stride = Stride();
  for (int32_t i = 0; i < m_height; ++i) m_rows[i] = m_data + stride * i;
}

template <int kBytes>
int32_t CImageT<kBytes>::Release() {
  // Attached memory belongs to the caller and is never freed here.
  if (m_data != nullptr && !m_external) AlignedFree(&m_data);
  m_data = nullptr;
  // The fields are cleared before the row table is freed, so a throw from AlignedFree still leaves
  // the image empty.
  uint8_t** rows = m_rows;
  m_rows = nullptr;
  m_width = 0;
  m_height = 0;
  m_padding = 0;
  m_external = false;
  if (rows != nullptr) AlignedFree(reinterpret_cast<uint8_t*>(rows));
  return 0;
}

template <int kBytes>
int32_t CImageT<kBytes>::Reset() {
  ResetTransform();
  return Release();
}

template <int kBytes>
int32_t CImageT<kBytes>::Fill(const uint8_t* value) {
  if (m_data == nullptr || value == nullptr) return 0;
  for (int32_t y = 0; y < m_height; ++y) {
    // Each row's pixel bytes, never its padding, receive the same single byte value.
    std::memset(m_data + static_cast<ptrdiff_t>(Stride()) * y, *value, static_cast<size_t>(m_width) * kBytes);
  }
  return 0;
}

template <int kBytes>
CRowRef<kBytes> CImageT<kBytes>::Row(int32_t y) const {
  if (y < 0 || y >= m_height || m_rows == nullptr) ThrowError(kErrRow);
  return CRowRef<kBytes>{this, m_rows[y]};
}

// These instantiations supply the definitions that the header's extern templates promise for 1, 3
// and 4 bytes per pixel.
template struct CRowRef<1>;
template struct CRowRef<3>;
template struct CRowRef<4>;
template class CImageT<1>;
template class CImageT<3>;
template class CImageT<4>;

// Reset also restores the identity transform; any Error it raises is swallowed, leaking the memory
// rather than throwing from a destructor.
CGrayImage::~CGrayImage() {
  try {
    Reset();
  } catch (const Error&) {
  }
}

CRgbImage::~CRgbImage() {
  try {
    Reset();
  } catch (const Error&) {
  }
}

CRgbaImage::~CRgbaImage() {
  try {
    Reset();
  } catch (const Error&) {
  }
}

}  // namespace cvipl
