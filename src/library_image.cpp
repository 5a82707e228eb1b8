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

int32_t CreateImageHandle(const uint8_t* data, uint32_t size, koHandle* out) {
  if (out == nullptr) return KO_ERR_MISSING;
  // No bytes is a missing argument, not a picture the decoder refused (and a
  // null pointer with a size must never reach the decoder).
  if (data == nullptr || size == 0) return KO_ERR_MISSING;
  CMemoryBlockRef bytes(data, size);
  CPlanarImage picture;
  int32_t result = picture.Decode(&bytes, 0, 0, false);
  if (result < 0) {
    VOX_LOG(kLogRefusal, "result [%d]", result);  // no newline, as hosts match it
    return result;
  }
  const uint32_t height = picture.Height();
  const uint32_t planeBytes = picture.PlaneSize();
  if (height == 0 || picture.Pixels() == nullptr || planeBytes > UINT32_MAX - kImageHeaderBytes) {
    VOX_LOG(kLogError, "out of memory\n");
    return KO_ERR_OUT_OF_MEMORY;
  }
  std::unique_ptr<COwnedMemoryBlock> block(new (std::nothrow) COwnedMemoryBlock(kImageHeaderBytes + planeBytes));
  if (block == nullptr || block->Data() == nullptr) {
    VOX_LOG(kLogError, "out of memory\n");
    return KO_ERR_OUT_OF_MEMORY;
  }
  uint8_t* at = block->Data();
  PutU32(at, 0);
  PutU32(at + 4, picture.Width());
  PutU32(at + 8, height);
  // The decoded plane holds the bottom row first; the handle the top row.
  const uint32_t rowBytes = planeBytes / height;
  for (uint32_t y = 0; y < height; ++y) {
    std::memcpy(at + kImageHeaderBytes + static_cast<size_t>(y) * rowBytes,
                picture.Pixels() + static_cast<size_t>(height - 1 - y) * rowBytes, rowBytes);
  }
  CMemoryBlock* handle = block.release();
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
  return Guarded([&] {
    const uintptr_t address = reinterpret_cast<uintptr_t>(image);
    delete static_cast<CMemoryBlock*>(image);
    VOX_LOG(kLogProgress, "[%s] for [%08" PRIXPTR "] done\n", "koDestroyImageCtx", address);
    return KO_OK;
  });
}

}  // extern "C"
