// Avatar handles: a host's avatar package becomes an owned block holding
// the avatar blob.
#include <cinttypes>
#include <memory>
#include <new>

#include "avatar/avatar.h"
#include "common/common.h"
#include "imaging/imaging.h"
#include "platform/platform.h"
#include "voxavatar.h"

namespace {

// Character scripts for real-time use are the ones a handle keeps.
constexpr char kRealTimeMode[] = "realtime";

int32_t CreateAvatarHandle(const uint8_t* data, uint32_t size, koHandle* out) {
  if (out == nullptr) return KO_ERR_MISSING;
  *out = nullptr;
  CAvatarImagePackage package;
  CMemoryBlockRef bytes(data, data != nullptr ? size : 0);
  PackageStatus read = package.ReadPackage(&bytes, kRealTimeMode);
  if (read != PackageStatus::Ok) {
    // No newline: the line reads as hosts have always matched it.
    VOX_LOG(kLogRefusal, "result [%d]", PublicStatus(read));
    return PublicStatus(read);
  }
  const uint32_t blobSize = package.GetBlobSize();
  std::unique_ptr<COwnedMemoryBlock> block(new (std::nothrow) COwnedMemoryBlock(blobSize));
  if (blobSize == 0 || block == nullptr || block->Data() == nullptr || block->Size() < blobSize) {
    VOX_LOG(kLogError, "out of memory\n");
    return KO_ERR_OUT_OF_MEMORY;
  }
  read = package.WriteBlob(block.get());
  if (read != PackageStatus::Ok) {
    VOX_LOG(kLogRefusal, "result [%d]", PublicStatus(read));
    return PublicStatus(read);
  }
  // Live from here until koDestroyAvatarCtx takes it out.
  CMemoryBlock* const handle = AddHandle<CMemoryBlock>(std::move(block), HandleKind::Avatar);
  if (handle == nullptr) return KO_ERR_INTERNAL;
  *out = handle;
  VOX_LOG(kLogProgress, "[%s] for [%08" PRIXPTR "] done. ([%u]bytes)\n", "koCreateAvatarCtx",
          reinterpret_cast<uintptr_t>(handle), handle->Size());
  return KO_OK;
}

}  // namespace

extern "C" {

KO_API int32_t koCreateAvatarCtx(const uint8_t* data, uint32_t size, koHandle* out) {
  return Guarded([&] { return CreateAvatarHandle(data, size, out); });
}

KO_API int32_t koDestroyAvatarCtx(koHandle avatar) {
  return Guarded([&] { return DestroyHandle(avatar, HandleKind::Avatar, "koDestroyAvatarCtx"); });
}

}  // extern "C"
