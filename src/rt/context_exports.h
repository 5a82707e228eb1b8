// What the context exports do, apart from their C linkage, so the frame can
// be driven with any context maker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/common.h"
#include "rt/animator_rt.h"
#include "voxavatar.h"

// Builds a context with make, registers it as a live context and stores it
// in *out. -10302 for a null out; -10305 (and a null *out) when the context
// cannot be built.
int32_t CreateContext(koHandle* out, const std::function<CAnimatorRT*()>& make);
// 0 for a live context (now destroyed, or as soon as a call that runs on it
// ends) and for null; -10302 for anything else.
int32_t DestroyContext(koHandle context);
int32_t InitLibrary();
// 0 (the rows freed, data null) for rows the engine allocated or null data;
// -10302 for a null record; -10304 for rows the engine did not allocate or
// freed already (left as they are).
int32_t FreePreviewImage(koImage* image);
// The live context of a handle, held while the caller keeps the pointer;
// empty for anything that is no live context.
std::shared_ptr<CAnimatorRT> FindContext(koHandle context);

// Logs a context function's negative answer with its context.
void LogContextResult(int32_t result, koHandle context);

// The shared frame of the five context functions: a null context, or
// anything that is no live context (destroyed, never made, another kind of
// handle), answers -10302 without being read; every negative answer is
// logged with the context. The context is held for the call, so a destroy
// meanwhile takes effect when the call ends. A template, so nothing that
// could throw is built outside the guard.
template <class TBody>
int32_t ContextCall(koHandle context, TBody&& body) noexcept {
  int32_t r = KO_ERR_MISSING;
  if (context != nullptr) {
    r = Guarded([&] {
      const std::shared_ptr<CAnimatorRT> live = FindContext(context);
      return live != nullptr ? body(*live) : KO_ERR_MISSING;
    });
  }
  if (r < 0) LogContextResult(r, context);
  return r;
}
