/*
 * Wraps the Linux thread services: id, name, priority and sleep. CThread owns at most one
 * std::thread and joins it on destruction.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

uint32_t GetCurrentThreadId() { return static_cast<uint32_t>(::gettid()); }

void SetCurrentThreadName(const char* name) {
  if (name == nullptr) return;
  char shortName[16];
  // The explicit terminator caps the copy at 15 characters, so a 20-character name keeps its first
  // 15.
  std::strncpy(shortName, name, sizeof(shortName) - 1);
  shortName[sizeof(shortName) - 1] = '\0';
  pthread_setname_np(pthread_self(), shortName);
}

int SetCurrentThreadBelowNormalPriority() {
  // Linux threads carry their own nice value; two steps is "below normal".
  errno = 0;
  int current = getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  if (current == -1 && errno != 0) return errno;
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), current + 2) != 0) return errno;
  return 0;
}

void SleepMilliseconds(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

CThread::~CThread() { Join(); }

bool CThread::Start(std::function<void()> body) {
  if (m_thread.joinable()) return false;
  try {
    m_thread = std::thread(std::move(body));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CThread::Join() {
  // The id check skips a join from the thread itself, where std::thread::join would throw.
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}
