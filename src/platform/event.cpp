/*
 * A flag guarded by one mutex, with a condition variable that wakes the waiters when Set raises
 * it; Reset lowers it again.
 */
#include "platform/event.h"

#include <chrono>

void CManualResetEvent::Set() {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_signalled = true;
  }
  // Notified after the lock is released, so the woken waiters do not find the mutex still held.
  m_cond.notify_all();
}

void CManualResetEvent::Reset() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_signalled = false;
}

bool CManualResetEvent::IsSet() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_signalled;
}

void CManualResetEvent::Wait() {
  std::unique_lock<std::mutex> guard(m_mutex);
  m_cond.wait(guard, [this] { return m_signalled; });
}

bool CManualResetEvent::WaitFor(uint32_t milliseconds) {
  std::unique_lock<std::mutex> guard(m_mutex);
  return m_cond.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return m_signalled; });
}
