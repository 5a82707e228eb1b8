// Runs the body of an exported function so that no exception reaches the
// host: an escaping allocation failure answers out of memory, anything else
// an internal error.
#pragma once

#include <cstdint>
#include <new>

#include "voxavatar.h"

template <class TBody>
int32_t Guarded(TBody&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return KO_ERR_OUT_OF_MEMORY;
  } catch (...) {
    return KO_ERR_INTERNAL;
  }
}
