// What the context exports do, apart from their C linkage, so the frame can
// be driven with any context maker.
#pragma once

#include <cstdint>
#include <functional>

#include "common/common.h"
#include "rt/animator_rt.h"
#include "voxavatar.h"

// Builds a context with make and stores it in *out. -10302 for a null out;
// -10305 (and a null *out) when the context cannot be built.
int32_t CreateContext(koHandle* out, const std::function<CAnimatorRT*()>& make);
int32_t DestroyContext(koHandle context);
int32_t InitLibrary();
int32_t FreePreviewImage(koImage* image);

// Logs a context function's negative answer with its context.
void LogContextResult(int32_t result, koHandle context);

// The shared frame of the five context functions: a null context answers
// -10302; every negative answer is logged with the context. A template, so
// nothing that could throw is built outside the guard.
template <class TBody>
int32_t ContextCall(koHandle context, TBody&& body) noexcept {
  int32_t r = KO_ERR_MISSING;
  if (context != nullptr) r = Guarded([&] { return body(*static_cast<CAnimatorRT*>(context)); });
  if (r < 0) LogContextResult(r, context);
  return r;
}
