// The exports of the engine context and the library set-up.
#include "common/common.h"
#include "rt/rt.h"
#include "voxavatar.h"

extern "C" {

// The engine object comes from the lambda handed to CreateContext, so this export only names which
// type a new context holds.
KO_API int32_t koCreateCtx(koHandle* out) {
  return CreateContext(out, [] { return new CAnimatorRT(); });
}

// Destroying needs only the handle; no engine type is named here.
KO_API int32_t koDestroyCtx(koHandle ctx) { return DestroyContext(ctx); }

KO_API int32_t koInitLibrary(void) { return InitLibrary(); }

// Takes an image, not a context handle, so it goes through Guarded alone rather than ContextCall.
KO_API int32_t koFreePreviewImage(koImage* image) {
  return Guarded([&] { return FreePreviewImage(image); });
}

// Each context export below passes its arguments unchanged to the matching CAnimatorRT method
// through ContextCall and returns the code that call yields.
KO_API int32_t koSetParameters(koHandle ctx, koParameters* params) {
  return ContextCall(ctx, [&](CAnimatorRT& context) { return context.SetParameters(params); });
}

KO_API int32_t koGetParameters(koHandle ctx, koParameters* params) {
  return ContextCall(ctx, [&](CAnimatorRT& context) { return context.GetParameters(params); });
}

// consumed is handed on as given; how much of data was taken is for the engine to report.
KO_API int32_t koProcessAudioData(koHandle ctx, const uint8_t* data, uint32_t size, uint32_t* consumed) {
  return ContextCall(ctx, [&](CAnimatorRT& context) { return context.ProcessAudioData(data, size, consumed); });
}

KO_API int32_t koProcessVideoData(koHandle ctx, const uint8_t* data, uint32_t size, uint32_t* consumed) {
  return ContextCall(ctx, [&](CAnimatorRT& context) { return context.ProcessVideoData(data, size, consumed); });
}

KO_API int32_t koGetPreviewImage(koHandle ctx, koImage* image) {
  return ContextCall(ctx, [&](CAnimatorRT& context) { return context.GetPreviewImage(image); });
}

}  // extern "C"
