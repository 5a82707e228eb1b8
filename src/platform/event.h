// Manual-reset event: stays signalled until Reset, wakes every waiter.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class CManualResetEvent {
public:
  explicit CManualResetEvent(bool signalled = false) : m_signalled(signalled) {}
  void Set();
  void Reset();
  bool IsSet();
  void Wait();
  // False when the time ran out before the event was set.
  bool WaitFor(uint32_t milliseconds);

private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_signalled;
};
