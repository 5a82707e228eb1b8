/*
 * Fills the shared default visemes map once, with double-checked locking so that later callers
 * skip the lock.
 */
#include "common/default_visemes.h"

#include <atomic>

#include "platform/platform.h"
#include "speech/speech.h"

namespace {

CLock g_fillLock;
std::atomic<bool> g_filled{false};

}  // namespace

DefaultVisemesFill FillDefaultVisemes() {
  if (g_filled.load(std::memory_order_acquire)) return DefaultVisemesFill::AlreadyFilled;
  CAutoLock<CLock> hold(g_fillLock);
  if (g_filled.load(std::memory_order_relaxed)) return DefaultVisemesFill::AlreadyFilled;
  // A failure leaves the flag clear, so the next call tries again.
  if (!EnsureDefaultVisemeMap()) return DefaultVisemesFill::Failed;
  g_filled.store(true, std::memory_order_release);
  return DefaultVisemesFill::Filled;
}
