// Fuzzes the avatar model reader ("model.faf" into a scene).
#include <cstdint>

#include "avatar/render/software_device.h"
#include "avatar/scene.h"
#include "imaging/memory_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  CSoftwareRenderDevice device{0, 0};
  CScene scene{&device};
  CMemoryBlockRef block(data, static_cast<uint32_t>(size));
  scene.LoadModel(&block, "model.faf");
  return 0;
}
