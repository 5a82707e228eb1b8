// Fuzzes every call and key that takes a handle with what a mistaken host
// passes there: live handles of each kind, handles destroyed already (their
// stale values), the bytes handles are made from, pointers into any memory
// (the input, a heap block freed already, a live handle plus an offset, odd
// addresses) and arbitrary words. The target keeps its own account of which
// handles are live and traps when an answer differs from the one the public
// header documents for that pointer: 0 for a live handle of the call's kind,
// its code for anything else. A read through a mistaken pointer shows up as
// a crash or a sanitizer report. Contexts are also destroyed from inside
// their own frame callback, in the middle of a session call.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_input.h"
#include "voxavatar.h"

namespace {

// The input as choices, and where it starts (pointers into it are among
// those handed over).
struct Input : FuzzInput {
  const uint8_t* start;
};

std::vector<uint8_t> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A 2 x 2 24-bit BMP: a picture that decodes in microseconds.
std::vector<uint8_t> TinyBitmap() {
  std::vector<uint8_t> bmp = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0,
                              1,   0,   24, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int row = 0; row < 2; ++row) {
    const uint8_t pixels[8] = {10, 20, 30, 40, 50, 60, 0, 0};
    bmp.insert(bmp.end(), pixels, pixels + 8);
  }
  return bmp;
}

// What lives across runs: the bytes handles are made from, two contexts, one
// avatar and one picture handle made once (a context builds its face
// tracker at its first koSetParameters and an avatar takes milliseconds to
// read: made in every run they would leave a few runs a second), and memory
// to point into.
struct Shared {
  std::vector<uint8_t> package;
  std::vector<uint8_t> bitmap;
  koHandle contexts[2] = {nullptr, nullptr};
  koHandle avatar = nullptr;
  koHandle image = nullptr;
  std::vector<uint8_t> junk = std::vector<uint8_t>(4096, 0x5A);
  const void* freed = nullptr;  // a heap block's address after it was freed
};

Shared& TheShared() {
  static Shared* shared = [] {
    auto* s = new Shared;
    koSetLoggerFunction(nullptr, nullptr, 100);
    koInitLibrary();
    s->package = ReadFile(VOX_SOURCE_DIR "/assets/sample.avatar");
    s->bitmap = TinyBitmap();
    if (koCreateAvatarCtx(s->package.data(), static_cast<uint32_t>(s->package.size()), &s->avatar) != KO_OK ||
        koCreateImageCtx(s->bitmap.data(), static_cast<uint32_t>(s->bitmap.size()), &s->image) != KO_OK)
      __builtin_trap();
    for (koHandle& ctx : s->contexts) {
      koParameter format{25, 0, 0};
      koParameters list{1, &format};
      if (koCreateCtx(&ctx) != KO_OK || koSetParameters(ctx, &list) != KO_OK) __builtin_trap();
    }
    void* block = std::malloc(256);
    s->freed = block;
    std::free(block);
    return s;
  }();
  return *shared;
}

enum Kind { kContext, kAvatar, kImage, kPreview, kKinds };

// The target's own account of the live handles of one run (plus the shared
// two), and the values of those it destroyed.
struct Pool {
  std::vector<const void*> live[kKinds];
  std::vector<const void*> dead[kKinds];

  bool IsLive(const void* p, Kind kind) const {
    return p != nullptr && std::find(live[kind].begin(), live[kind].end(), p) != live[kind].end();
  }
  void Add(const void* p, Kind kind) {
    if (p != nullptr) live[kind].push_back(p);
  }
  void Kill(const void* p, Kind kind) {
    auto& l = live[kind];
    l.erase(std::remove(l.begin(), l.end(), p), l.end());
    dead[kind].push_back(p);
  }
  const void* Any(const std::vector<const void*>& from, Input& in) const {
    return from.empty() ? nullptr : from[in.Byte() % from.size()];
  }
};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// A pointer where a handle belongs, of any kind a host may pass.
const void* Pick(Input& in, const Pool& pool) {
  Shared& s = TheShared();
  const uint32_t choice = in.Byte() % 16;
  switch (choice) {
    case 0: return nullptr;
    case 1:
    case 2:
    case 3:
    case 4: return pool.Any(pool.live[choice - 1], in);
    case 5:
    case 6:
    case 7:
    case 8: return pool.Any(pool.dead[choice - 5], in);
    case 9: return reinterpret_cast<const void*>(in.Word());
    case 10: return in.start + in.Byte();  // into the input (any alignment)
    case 11: return s.junk.data() + in.U32() % s.junk.size();
    case 12: {
      // Near a live handle: inside the object or just before it.
      const void* base = pool.Any(pool.live[in.Byte() % kKinds], in);
      return base == nullptr ? nullptr : static_cast<const uint8_t*>(base) + static_cast<int8_t>(in.Byte());
    }
    case 13: return s.freed;
    case 14: return in.Byte() % 2 ? static_cast<const void*>(s.package.data()) : s.bitmap.data();
    default: return &pool;  // an object of the host's own
  }
}

int32_t (*const kDestroy[3])(koHandle) = {&koDestroyCtx, &koDestroyAvatarCtx, &koDestroyImageCtx};

void DestroyAs(Kind kind, const void* p, Pool& pool) {
  const bool live = pool.IsLive(p, kind);
  // The shared handles outlive the run.
  Shared& s = TheShared();
  if (p == s.avatar || p == s.image || p == s.contexts[0] || p == s.contexts[1]) return;
  const int32_t r = kDestroy[kind](const_cast<void*>(p));
  Check(r == (p == nullptr || live ? KO_OK : KO_ERR_MISSING));
  if (live) pool.Kill(p, kind);
}

// Destroys a context from inside its own frame callback.
struct CallbackDestroy {
  Pool* pool;
  const void* target;
  Kind kind;
  bool done = false;
  static void OnFrame(const void*, uint32_t, void* user) {
    auto* self = static_cast<CallbackDestroy*>(user);
    if (self->done) return;
    self->done = true;
    DestroyAs(self->kind, self->target, *self->pool);
  }
};

// One of the five context functions on a pointer that may be no context.
void ContextCall(Input& in, Pool& pool) {
  const void* p = Pick(in, pool);
  koHandle ctx = const_cast<void*>(p);
  const bool live = pool.IsLive(p, kContext);
  koParameter entries[2] = {{25, 0, 0}, {37, in.Byte() % 5u, 0}};
  koParameters list{2, entries};
  uint8_t bytes[256] = {};
  uint32_t consumed = 0;
  int32_t r = 0;
  switch (in.Byte() % 5) {
    case 0: r = koSetParameters(ctx, &list); break;
    case 1: r = koGetParameters(ctx, &list); break;
    case 2: r = koProcessAudioData(ctx, bytes, sizeof bytes, &consumed); break;
    case 3: r = koProcessVideoData(ctx, bytes, sizeof bytes, &consumed); break;
    default: {
      koImage image{};
      r = koGetPreviewImage(ctx, &image);
      if (image.data != nullptr) Check(koFreePreviewImage(&image) == KO_OK);
      break;
    }
  }
  if (!live) Check(r == KO_ERR_MISSING);
}

// Keys 1 and 2 on a live context.
void DataKey(Input& in, Pool& pool) {
  const void* ctx = pool.Any(pool.live[kContext], in);
  if (ctx == nullptr) return;
  const bool avatar = in.Byte() % 2 == 0;
  const void* p = Pick(in, pool);
  koParameter entry{avatar ? 2u : 1u, reinterpret_cast<uintptr_t>(p), 12345};
  koParameters list{1, &entry};
  Check(koSetParameters(const_cast<void*>(ctx), &list) == KO_OK);
  if (p == nullptr) {
    Check(entry.result == KO_ERR_INVALID_VALUE);
  } else if (!pool.IsLive(p, avatar ? kAvatar : kImage)) {
    Check(entry.result == (avatar ? KO_ERR_AVATAR_BLOB : KO_ERR_INVALID_VALUE));
    // A failed load: the context is left not initialised.
    uint8_t bytes[64] = {};
    uint32_t consumed = 0;
    Check(koProcessAudioData(const_cast<void*>(ctx), bytes, sizeof bytes, &consumed) == KO_ERR_NOT_READY);
  } else if (avatar) {
    Check(entry.result != KO_ERR_AVATAR_BLOB);  // a good avatar, whatever else the context's state says
  }
}

// Preview rows: made, handed back in, freed, freed again, foreign.
void PreviewRows(Input& in, Pool& pool) {
  const void* ctx = pool.Any(pool.live[kContext], in);
  switch (in.Byte() % 3) {
    case 0: {
      if (ctx == nullptr) return;
      koImage image{};
      if (koGetPreviewImage(const_cast<void*>(ctx), &image) == KO_OK) pool.Add(image.data, kPreview);
      break;
    }
    case 1: {
      // The engine's rows handed in again: the same size or a smaller one
      // than now wanted.
      const void* rows = pool.Any(pool.live[kPreview], in);
      if (ctx == nullptr || rows == nullptr) return;
      koParameter size{27, 176u + in.Byte() % 3 * 88u, 0};
      koParameters list{1, &size};
      Check(koSetParameters(const_cast<void*>(ctx), &list) == KO_OK);
      koImage image{0, 0, 0, 0, static_cast<uint8_t*>(const_cast<void*>(rows))};
      const int32_t r = koGetPreviewImage(const_cast<void*>(ctx), &image);
      Check(r == KO_OK || r == KO_ERR_INVALID_VALUE);
      Check(image.data == rows);
      break;
    }
    default: {
      const void* p = Pick(in, pool);
      koImage image{0, 0, 0, 0, static_cast<uint8_t*>(const_cast<void*>(p))};
      const bool live = pool.IsLive(p, kPreview);
      const int32_t r = koFreePreviewImage(&image);
      Check(r == (p == nullptr || live ? KO_OK : KO_ERR_INVALID_VALUE));
      Check(image.data == (r == KO_OK ? nullptr : p));
      if (live) pool.Kill(p, kPreview);
      break;
    }
  }
}

// A session whose first frame's callback destroys a picked handle, the
// session's own context included.
void DestroyInsideASession(Input& in, Pool& pool) {
  const void* ctx = pool.Any(pool.live[kContext], in);
  if (ctx == nullptr) return;
  CallbackDestroy destroy{&pool, Pick(in, pool), static_cast<Kind>(in.Byte() % 3)};
  koParameter entries[4] = {{25, 0, 0},
                            {43, reinterpret_cast<uintptr_t>(&CallbackDestroy::OnFrame), 0},
                            {44, reinterpret_cast<uintptr_t>(&destroy), 0},
                            {36, 0x41700000u, 0}};  // 15.0f
  koParameters list{4, entries};
  Check(koSetParameters(const_cast<void*>(ctx), &list) == KO_OK);
  const std::vector<uint8_t> audio(128 * (1 + in.Byte() % 16), 0);
  uint32_t consumed = 0;
  const int32_t r =
      koProcessAudioData(const_cast<void*>(ctx), audio.data(), static_cast<uint32_t>(audio.size()), &consumed);
  Check(r != KO_ERR_MISSING);  // the context was live when the call began
  // After a destroy inside the call, the context is gone now; else the
  // session is closed and the callback taken away again.
  if (pool.IsLive(ctx, kContext)) {
    koProcessAudioData(const_cast<void*>(ctx), nullptr, 0, &consumed);
    koParameter none{43, 0, 0};
    koParameters off{1, &none};
    Check(koSetParameters(const_cast<void*>(ctx), &off) == KO_OK);
  } else {
    Check(koProcessAudioData(const_cast<void*>(ctx), nullptr, 0, &consumed) == KO_ERR_MISSING);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Shared& s = TheShared();
  Input in{{data, size}, data};
  Pool pool;
  pool.Add(s.avatar, kAvatar);
  pool.Add(s.image, kImage);
  for (koHandle ctx : s.contexts) pool.Add(ctx, kContext);
  for (int step = 0; step < 24 && in.size > 0; ++step) {
    switch (in.Byte() % 10) {
      case 0: {
        // Rarely, as avatars below.
        if (pool.live[kContext].size() >= 3 || in.Byte() % 8 != 0) break;
        koHandle ctx = nullptr;
        Check(koCreateCtx(&ctx) == KO_OK);
        pool.Add(ctx, kContext);
        break;
      }
      case 1: {
        if (pool.live[kImage].size() >= 4) break;
        koHandle image = nullptr;
        Check(koCreateImageCtx(s.bitmap.data(), static_cast<uint32_t>(s.bitmap.size()), &image) == KO_OK);
        pool.Add(image, kImage);
        break;
      }
      case 2: {
        // Rarely: an avatar takes milliseconds to read.
        if (pool.live[kAvatar].size() >= 2 || in.Byte() % 8 != 0) break;
        koHandle avatar = nullptr;
        Check(koCreateAvatarCtx(s.package.data(), static_cast<uint32_t>(s.package.size()), &avatar) == KO_OK);
        pool.Add(avatar, kAvatar);
        break;
      }
      case 3:
      case 4: DestroyAs(static_cast<Kind>(in.Byte() % 3), Pick(in, pool), pool); break;
      case 5:
      case 6: ContextCall(in, pool); break;
      case 7: DataKey(in, pool); break;
      case 8: PreviewRows(in, pool); break;
      default: DestroyInsideASession(in, pool); break;
    }
  }
  // Whatever the run made goes again, so runs do not pile handles up.
  for (const void* rows : std::vector<const void*>(pool.live[kPreview])) {
    koImage image{0, 0, 0, 0, static_cast<uint8_t*>(const_cast<void*>(rows))};
    Check(koFreePreviewImage(&image) == KO_OK);
  }
  for (int kind = kContext; kind <= kImage; ++kind)
    for (const void* p : std::vector<const void*>(pool.live[kind])) DestroyAs(static_cast<Kind>(kind), p, pool);
  return 0;
}
