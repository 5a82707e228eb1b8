// The exported interface. Every export catches everything: no exception may
// cross into the host.
#include <cinttypes>
#include <new>

#include "common/common.h"
#include "platform/platform.h"
#include "voxavatar.h"

namespace {

// Builds the library's globals when it is loaded, before any export runs;
// a failure here leaves each to be built on first use instead.
struct LoadTimeInitialiser {
  LoadTimeInitialiser() {
    try {
      BuildLoadTimeGlobals();
    } catch (...) {
    }
  }
} const g_loadTimeInitialiser;

}  // namespace

extern "C" {

KO_API const char* koGetVersion(void) { return "2.0.0.10"; }

KO_API void koSetLoggerFunction(koLoggerFunction callback, void* user_data, int32_t min_level) {
  // Nothing to answer: an escaping failure is simply not passed on.
  Guarded([&] {
    CLogger::Instance().SetFunction(callback, user_data, min_level);
    return KO_OK;
  });
}

KO_API int32_t koDoneLibrary(void) {
  return Guarded([] {
    VOX_LOG(kLogProgress, "[%s] done\n", "koDoneLibrary");
    return KO_OK;
  });
}

}  // extern "C"
