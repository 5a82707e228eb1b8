#include "common/preview_buffer.h"

#include <cstdlib>
#include <memory>

#include "common/handle_registry.h"

namespace {

// The registry knows the rows by their address and size only; they are
// freed here, never by the registry, so they can also be moved when shrunk.
bool Register(uint8_t* data, size_t bytes) {
  try {
    return CHandleRegistry::Instance().Add(data, HandleKind::PreviewPixels, std::shared_ptr<void>(data, [](void*) {}),
                                           bytes);
  } catch (...) {
    return false;
  }
}

}  // namespace

uint8_t* AllocatePreviewBuffer(size_t bytes) {
  if (bytes == 0) bytes = 1;
  auto* data = static_cast<uint8_t*>(std::malloc(bytes));
  if (data == nullptr) return nullptr;
  if (Register(data, bytes)) return data;
  std::free(data);
  return nullptr;
}

uint8_t* ShrinkPreviewBuffer(uint8_t* data, size_t bytes) {
  const size_t held = PreviewBufferBytes(data);
  if (held == 0 || bytes == 0 || bytes >= held) return data;
  CHandleRegistry::Instance().Remove(data, HandleKind::PreviewPixels);
  // Shrinking in place is the rule; should it fail, the larger block stays.
  auto* kept = static_cast<uint8_t*>(std::realloc(data, bytes));
  if (kept == nullptr) {
    kept = data;
    bytes = held;
  }
  if (Register(kept, bytes)) return kept;
  std::free(kept);
  return nullptr;
}

bool FreePreviewBuffer(uint8_t* data) {
  if (data == nullptr || CHandleRegistry::Instance().Remove(data, HandleKind::PreviewPixels) == nullptr) return false;
  std::free(data);
  return true;
}

size_t PreviewBufferBytes(const uint8_t* data) {
  return data == nullptr ? 0 : CHandleRegistry::Instance().Bytes(data, HandleKind::PreviewPixels);
}
