// Fuzzes the background-picture path a host reaches with koCreateImageCtx:
// format detection, the structure check and the image library's decoders.
#include <cstdint>

#include "voxavatar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  koHandle image = nullptr;
  if (koCreateImageCtx(data, static_cast<uint32_t>(size), &image) == KO_OK) koDestroyImageCtx(image);
  return 0;
}
