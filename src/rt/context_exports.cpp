#include "rt/context_exports.h"

#include <cinttypes>

#include "common/common.h"
#include "platform/platform.h"

namespace {

uintptr_t PointerBits(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

}  // namespace

int32_t CreateContext(koHandle* out, const std::function<CAnimatorRT*()>& make) {
  if (out == nullptr) return KO_ERR_MISSING;
  *out = nullptr;
  const int32_t r = Guarded([&] {
    CAnimatorRT* context = make();
    if (context == nullptr) return KO_ERR_OUT_OF_MEMORY;
    *out = context->Handle();
    return KO_OK;
  });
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
  const int32_t r = Guarded([&] {
    delete static_cast<CAnimatorRT*>(context);
    return KO_OK;
  });
  VOX_LOG(kLogProgress, "[%s] for [%08" PRIXPTR "] done\n", "koDestroyCtx", PointerBits(context));
  return r;
}

int32_t InitLibrary() {
  const int32_t r = Guarded([] {
    switch (FillDefaultVisemes()) {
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
  if (image->data != nullptr) {
    FreePreviewBuffer(image->data);
    image->data = nullptr;
  }
  return KO_OK;
}

void LogContextResult(int32_t result, koHandle context) {
  VOX_LOG(kLogProgress, "result [%d] [%08" PRIXPTR "]\n", result, PointerBits(context));
}
