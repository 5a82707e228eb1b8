// What the context exports do, apart from their C linkage, so the frame can
// be driven with any context maker.
#pragma once

#include <cstdint>
#include <functional>

#include "rt/animator_rt.h"
#include "voxavatar.h"

// Builds a context with make and stores it in *out. -10302 for a null out;
// -10305 (and a null *out) when the context cannot be built.
int32_t CreateContext(koHandle* out, const std::function<CAnimatorRT*()>& make);
int32_t DestroyContext(koHandle context);
int32_t InitLibrary();
int32_t FreePreviewImage(koImage* image);

// The shared frame of the five context functions: a null context answers
// -10302; every negative answer is logged with the context.
int32_t ContextCall(koHandle context, const std::function<int32_t(CAnimatorRT&)>& body);
