// Exports of the image handle: a decoded background picture as u32 0, width,
// height and the 32-bit pixels, top row first.
#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>

#include "common/common.h"
#include "imaging/imaging.h"
#include "platform/platform.h"
#include "voxavatar.h"

namespace {

void PutU32(uint8_t* at, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  std::memcpy(at, bytes, 4);
}

constexpr uint32_t kImageHeaderBytes = 12;

// The handle as the rows of the picture decoder: the header, then the
// pixels top row first, so the decoder writes them where they stay.
class CHandleRows final : public CPictureRows {
public:
  bool Begin(uint32_t width, uint32_t height) override {
    m_began = true;
    const uint64_t bytes = kImageHeaderBytes + uint64_t{width} * height * 4;
    if (bytes > UINT32_MAX) return false;
    m_block.reset(new (std::nothrow) COwnedMemoryBlock(static_cast<uint32_t>(bytes)));
    if (m_block == nullptr || m_block->Data() == nullptr) {
      m_block.reset();
      return false;
    }
    PutU32(m_block->Data(), 0);
    PutU32(m_block->Data() + 4, width);
    PutU32(m_block->Data() + 8, height);
    m_rowBytes = size_t{width} * 4;
    return true;
  }
  uint8_t* Row(uint32_t y) override { return m_block->Data() + kImageHeaderBytes + y * m_rowBytes; }
  // Null when Begin was never called or failed.
  std::unique_ptr<COwnedMemoryBlock>& Block() { return m_block; }
  bool Began() const { return m_began; }

private:
  std::unique_ptr<COwnedMemoryBlock> m_block;
  size_t m_rowBytes = 0;
  bool m_began = false;
};

int32_t CreateImageHandle(const uint8_t* data, uint32_t size, koHandle* out) {
  if (out == nullptr) return KO_ERR_MISSING;
  // No bytes is a missing argument, not a picture the decoder refused (and a
  // null pointer with a size must never reach the decoder).
  if (data == nullptr || size == 0) return KO_ERR_MISSING;
  // Decoded straight into the handle: the same bytes as decoding into a
  // planar image and reversing its rows, with one copy of the picture fewer.
  CHandleRows rows;
  const uint32_t decoded = DecodeImage32Rows(rows, data, size, ICT_AUTO);
  if (decoded != kCodecOk) {
    // The decoder's code: -12 when the picture's pixels found no memory,
    // here or in the image library.
    const bool noMemory = decoded == kCodecNoMemory || (rows.Block() == nullptr && rows.Began());
    const int32_t result = noMemory ? KO_ERR_PICTURE_MEMORY : KO_ERR_PICTURE_UNREADABLE;
    VOX_LOG(kLogRefusal, "result [%d]", result);  // no newline, as hosts match it
    return result;
  }
  // Live from here until koDestroyImageCtx takes it out.
  CMemoryBlock* const handle = AddHandle<CMemoryBlock>(std::move(rows.Block()), HandleKind::Image);
  if (handle == nullptr) return KO_ERR_INTERNAL;
  *out = handle;
  VOX_LOG(kLogProgress, "[%s] for [%08" PRIXPTR "] done. ([%u]bytes)\n", "koCreateImageCtx",
          reinterpret_cast<uintptr_t>(handle), handle->Size());
  return KO_OK;
}

}  // namespace

extern "C" {

KO_API int32_t koCreateImageCtx(const uint8_t* data, uint32_t size, koHandle* out) {
  return Guarded([&] { return CreateImageHandle(data, size, out); });
}

KO_API int32_t koDestroyImageCtx(koHandle image) {
  return Guarded([&] { return DestroyHandle(image, HandleKind::Image, "koDestroyImageCtx"); });
}

}  // extern "C"
