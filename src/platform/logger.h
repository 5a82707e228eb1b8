// The library's one logger. Lines go to the host's callback as
// "[thread]:[HH:MM:SS.mmm][file:line]" followed by the message.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "platform/lock.h"

// What a line reports. The host's callback gets the number.
constexpr int32_t kLogProgress = 0;  // a step done, a value stored
constexpr int32_t kLogRefusal = 1;   // a refused value or a failed step
constexpr int32_t kLogError = 2;     // out of memory, an internal error, a refused format
constexpr int32_t kLogCritical = 3;  // the library cannot work

// The host's line receiver: the same shape as the exported logger function.
using LogCallback = void (*)(int32_t level, const char* text, uint32_t length, void* userData);

class CLogger {
public:
  static constexpr int32_t kDefaultMinLevel = kLogCritical;
  static constexpr uint32_t kLineCapacity = 65536;

  // The process-wide instance; built on first use and never destroyed, so a
  // late log line during unload still finds it.
  static CLogger& Instance();

  void Print(int32_t level, const char* sourceFile, int line, const char* format, ...)
      __attribute__((format(printf, 5, 6)));
  void PrintLine(int32_t level, const char* sourceFile, int line, const char* format, va_list args)
      __attribute__((format(printf, 5, 0)));
  void SetFunction(LogCallback callback, void* userData, int32_t minLevel);

  // Whether a line at this level would be delivered (cheap, unlocked).
  bool Enabled(int32_t level) const {
    return m_callback.load(std::memory_order_acquire) != nullptr &&
           level >= m_minLevel.load(std::memory_order_relaxed);
  }

private:
  CLogger() = default;

  // Read without the lock on the fast path, so they are atomics.
  std::atomic<LogCallback> m_callback{nullptr};
  std::atomic<void*> m_userData{nullptr};
  std::atomic<int32_t> m_minLevel{kDefaultMinLevel};
  CRecursiveLock m_lock;
};

// The file-name part of a source path (after the last '/' or '\').
const char* LogFileName(const char* path);

#define VOX_LOG(level, ...) \
  do { \
    if (CLogger::Instance().Enabled(level)) CLogger::Instance().Print((level), __FILE__, __LINE__, __VA_ARGS__); \
  } while (0)
