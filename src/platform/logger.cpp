/*
 * Delivers formatted log lines to one host callback. Print filters by level. PrintLine builds the
 * thread, time and file:line prefix plus the message under the recursive lock. SetFunction
 * replaces the callback, user data and minimum level under the same lock.
 */
#include "platform/logger.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/clock.h"
#include "platform/thread.h"

CLogger& CLogger::Instance() {
  // Constructed in place on first use and deliberately never destroyed.
  alignas(CLogger) static unsigned char storage[sizeof(CLogger)];
  static CLogger* instance = new (storage) CLogger();
  return *instance;
}

// Walks the whole path and keeps whatever follows the last separator, so "src/a/b.cpp" yields
// "b.cpp". The result points into path itself.
const char* LogFileName(const char* path) {
  if (path == nullptr) return "";
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

void CLogger::Print(int32_t level, const char* sourceFile, int line, const char* format, ...) {
  if (!Enabled(level)) return;
  va_list args;
  va_start(args, format);
  PrintLine(level, sourceFile, line, format, args);
  va_end(args);
}

void CLogger::PrintLine(int32_t level, const char* sourceFile, int line, const char* format, va_list args) {
  CAutoLock<CRecursiveLock> guard(m_lock);
  LogCallback callback = m_callback.load(std::memory_order_acquire);
  // Read again under the lock, since SetFunction may have cleared the callback after Enabled was
  // checked.
  if (callback == nullptr) return;

  char timeText[64];
  uint32_t milliseconds = 0;
  LocalTimeOfDay(timeText, sizeof(timeText), &milliseconds);

  char lineText[kLineCapacity];
  int prefix = std::snprintf(lineText, sizeof(lineText), "[%08X]:[%s.%03u][%s:%d]", GetCurrentThreadId(), timeText,
                             milliseconds, LogFileName(sourceFile), line);
  if (prefix < 0) return;
  size_t length = static_cast<size_t>(prefix);
  // The message goes in only if the prefix left room. vsnprintf returns the length it wanted, not
  // what fitted, hence the clamp below.
  if (length < sizeof(lineText) - 1 && format != nullptr) {
    int body = std::vsnprintf(lineText + length, sizeof(lineText) - length, format, args);
    if (body > 0) length += static_cast<size_t>(body);
  }
  // Over-long lines arrive cut to the buffer.
  if (length > sizeof(lineText) - 1) length = sizeof(lineText) - 1;
  if (length != 0) callback(level, lineText, static_cast<uint32_t>(length), m_userData.load(std::memory_order_relaxed));
}

void CLogger::SetFunction(LogCallback callback, void* userData, int32_t minLevel) {
  CAutoLock<CRecursiveLock> guard(m_lock);
  m_userData.store(userData, std::memory_order_relaxed);
  m_minLevel.store(minLevel, std::memory_order_relaxed);
  // Stored last with release, so a reader that acquires the callback in Enabled or PrintLine also
  // sees the user data and level stored before it.
  m_callback.store(callback, std::memory_order_release);
}
