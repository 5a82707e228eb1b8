/*
 * Keeps one process-wide map from handle addresses to the objects they name, each tagged with a
 * kind, behind one mutex, and builds the destroy exports on top of it. Every lookup checks
 * presence and kind together, so a handle of the wrong kind is treated like an unknown address.
 * Remove takes the entry out under the lock but hands its shared object back outside it, so an
 * object's destructor never runs while the registry is locked.
 */
#include "common/handle_registry.h"

#include <cinttypes>
#include <utility>

#include "platform/platform.h"
#include "voxavatar.h"

CHandleRegistry& CHandleRegistry::Instance() {
  // Allocated once and never deleted, so no static destructor touches the map at unload; the
  // function-local static makes the first construction thread-safe.
  static CHandleRegistry* const registry = new CHandleRegistry();
  return *registry;
}

bool CHandleRegistry::Add(const void* handle, HandleKind kind, std::shared_ptr<void> object, size_t bytes) {
  if (handle == nullptr || object == nullptr) return false;
  std::lock_guard<std::mutex> hold(m_lock);
  // emplace keeps an existing entry as it is and reports false in .second, so an address that is
  // already live is refused and the map does not change.
  return m_live.emplace(handle, Entry{kind, std::move(object), bytes}).second;
}

std::shared_ptr<void> CHandleRegistry::Find(const void* handle, HandleKind kind) const {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto it = m_live.find(handle);
  if (it == m_live.end() || it->second.kind != kind) return nullptr;
  return it->second.object;
}

size_t CHandleRegistry::Bytes(const void* handle, HandleKind kind) const {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto it = m_live.find(handle);
  return it == m_live.end() || it->second.kind != kind ? 0 : it->second.bytes;
}

std::shared_ptr<void> CHandleRegistry::Remove(const void* handle, HandleKind kind) {
  std::shared_ptr<void> object;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    const auto it = m_live.find(handle);
    if (it == m_live.end() || it->second.kind != kind) return nullptr;
    object = std::move(it->second.object);
    m_live.erase(it);
  }
  // Out of the registry before it can be freed: a lookup that races with
  // this never finds an object on its way out.
  return object;
}

size_t CHandleRegistry::Count(HandleKind kind) const {
  std::lock_guard<std::mutex> hold(m_lock);
  size_t n = 0;
  // A linear walk over every live handle, done while holding the lock.
  for (const auto& item : m_live) n += item.second.kind == kind ? 1 : 0;
  return n;
}

int32_t DestroyHandle(const void* handle, HandleKind kind, const char* exportName) {
  // The address is taken as a number first, so both log lines print it without reading through the
  // handle.
  const uintptr_t address = reinterpret_cast<uintptr_t>(handle);
  if (handle != nullptr) {
    std::shared_ptr<void> object = CHandleRegistry::Instance().Remove(handle, kind);
    if (object == nullptr) {
      // Destroyed already, never made, or a handle of another kind: nothing
      // is read through it.
      VOX_LOG(kLogRefusal, "[%s] for [%08" PRIXPTR "] refused: no such handle\n", exportName, address);
      return KO_ERR_MISSING;
    }
    // Drops this call's reference outside the registry lock; the object is freed here unless a
    // concurrent Find still holds it, and then it goes when that holder lets go.
    object.reset();
  }
  VOX_LOG(kLogProgress, "[%s] for [%08" PRIXPTR "] done\n", exportName, address);
  return KO_OK;
}
