// The handles the library gives out, each known from its creation until it
// is destroyed, so that every call taking one can tell a live handle of the
// right kind from anything else a host may pass there (a destroyed handle,
// the bytes a handle was made from, a handle of another kind, any pointer)
// without reading through it. Handle values stay the objects' addresses.
//
// The registry owns the objects: a call that finds a handle holds it until
// the call ends, so a handle destroyed meanwhile (from another thread, or
// from a host callback inside the call) goes when the last holder lets go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

enum class HandleKind : uint8_t {
  Context,        // koCreateCtx
  Avatar,         // koCreateAvatarCtx
  Image,          // koCreateImageCtx
  PreviewPixels,  // the rows koGetPreviewImage allocates
};

class CHandleRegistry {
public:
  // The library's one registry; never destroyed, so handles a host leaks
  // stay as they are when the library is unloaded.
  static CHandleRegistry& Instance();

  // Registers object under handle, with its size in bytes where the kind
  // has one. False (nothing registered) when the handle is live already.
  bool Add(const void* handle, HandleKind kind, std::shared_ptr<void> object, size_t bytes = 0);
  // The object of a live handle of that kind, held while the caller keeps
  // the pointer; empty for anything else.
  std::shared_ptr<void> Find(const void* handle, HandleKind kind) const;
  // The registered size of a live handle of that kind; 0 for anything else.
  size_t Bytes(const void* handle, HandleKind kind) const;
  // Takes a live handle of that kind out: its object, gone when the caller
  // (and every other holder) lets go; empty for anything else, and then
  // nothing changes.
  std::shared_ptr<void> Remove(const void* handle, HandleKind kind);
  // Live handles of a kind (for tests).
  size_t Count(HandleKind kind) const;

private:
  struct Entry {
    HandleKind kind;
    std::shared_ptr<void> object;
    size_t bytes;
  };
  mutable std::mutex m_lock;
  std::unordered_map<const void*, Entry> m_live;
};

// The destroy functions' work: takes a live handle of the kind out and lets
// it go, logging "[name] for [handle] done"; 0, also for null. Anything
// else answers -10302 and is left alone.
int32_t DestroyHandle(const void* handle, HandleKind kind, const char* exportName);

// Registers a new object as a live handle of the kind: the handle (the
// object's address), or null when it could not be registered (the object
// is then gone).
template <class T>
T* AddHandle(std::unique_ptr<T> object, HandleKind kind, size_t bytes = 0) {
  T* const handle = object.get();
  if (handle == nullptr) return nullptr;
  return CHandleRegistry::Instance().Add(handle, kind, std::shared_ptr<T>(std::move(object)), bytes) ? handle
                                                                                                   : nullptr;
}

// A live handle of the kind as the object it names (empty otherwise).
template <class T>
std::shared_ptr<T> FindHandle(const void* handle, HandleKind kind) {
  return std::static_pointer_cast<T>(CHandleRegistry::Instance().Find(handle, kind));
}
