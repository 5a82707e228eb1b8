/*
 * Creates, destroys and looks up contexts through a table of live handles, and frees preview
 * pixels the engine allocated. Creation and destruction run inside Guarded, and every failure is
 * logged before it is returned. A created context stays registered under its handle until
 * DestroyContext removes it.
 */
#include "rt/context_exports.h"

#include <cinttypes>

#include "common/common.h"
#include "platform/platform.h"

namespace {

// Gives the pointer as an integer so it can be logged with PRIXPTR.
uintptr_t PointerBits(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

}  // namespace

int32_t CreateContext(koHandle* out, const std::function<CAnimatorRT*()>& make) {
  // A null out is refused before anything else runs; after this, every failure leaves *out null.
  if (out == nullptr) return KO_ERR_MISSING;
  *out = nullptr;
  const int32_t r = Guarded([&] {
    std::unique_ptr<CAnimatorRT> context(make());
    // A null result from make is reported as out of memory.
    if (context == nullptr) return KO_ERR_OUT_OF_MEMORY;
    // Live from here until koDestroyCtx takes it out.
    CAnimatorRT* const live = AddHandle(std::move(context), HandleKind::Context);
    if (live == nullptr) return KO_ERR_INTERNAL;
    *out = live->Handle();
    return KO_OK;
  });
  // Only KO_ERR_OUT_OF_MEMORY gets its own message; every other failure, including any answer
  // Guarded gives on its own, is logged as internal.
  if (r != KO_OK) {
    // Reported, not hidden behind a null handle and success.
    if (r == KO_ERR_OUT_OF_MEMORY) VOX_LOG(kLogError, "out of memory\n");
    else VOX_LOG(kLogError, "internal critical error\n");
    return r;
  }
  VOX_LOG(kLogProgress, "[%s] for [%08" PRIXPTR "] done\n", "koCreateCtx", PointerBits(*out));
  return KO_OK;
}

int32_t DestroyContext(koHandle context) {
  return Guarded([&] { return DestroyHandle(context, HandleKind::Context, "koDestroyCtx"); });
}

int32_t InitLibrary() {
  const int32_t r = Guarded([] {
    switch (FillDefaultVisemes()) {
      // A map that is already filled counts as success, so the library can be initialised more
      // than once.
      case DefaultVisemesFill::AlreadyFilled:
        VOX_LOG(kLogProgress, "default visemes map already exist\n");
        break;
      case DefaultVisemesFill::Failed:
        VOX_LOG(kLogCritical, "internal critical error\n");
        return KO_ERR_INTERNAL;
      case DefaultVisemesFill::Filled:
        VOX_LOG(kLogProgress, "default visemes map initialization done\n");
        break;
    }
    VOX_LOG(kLogProgress, "[%s] done\n", "koInitLibrary");
    return KO_OK;
  });
  return r;
}

int32_t FreePreviewImage(koImage* image) {
  if (image == nullptr) return KO_ERR_MISSING;
  // Null data is success and changes nothing.
  if (image->data != nullptr) {
    // Only rows the engine allocated and has not freed yet; a host's own
    // buffer (or rows freed already through a copy of the record) stay as
    // they are.
    if (!FreePreviewBuffer(image->data)) {
      VOX_LOG(kLogRefusal, "preview pixels [%08" PRIXPTR "] refused: not allocated by the engine\n",
              PointerBits(image->data));
      return KO_ERR_INVALID_VALUE;
    }
    // Cleared, so freeing the same record again returns 0 and does nothing.
    image->data = nullptr;
  }
  return KO_OK;
}

std::shared_ptr<CAnimatorRT> FindContext(koHandle context) {
  // The kind check makes a handle of another kind come back empty.
  return FindHandle<CAnimatorRT>(context, HandleKind::Context);
}

void LogContextResult(int32_t result, koHandle context) {
  VOX_LOG(kLogProgress, "result [%d] [%08" PRIXPTR "]\n", result, PointerBits(context));
}
