// Worker threads and the small per-thread services the engine needs.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

// The calling thread's kernel id.
uint32_t GetCurrentThreadId();
// Names the calling thread for debuggers; the kernel keeps 15 characters.
void SetCurrentThreadName(const char* name);
// Lowers the calling thread's priority (a positive nice step). Returns 0 or
// the errno of the failure.
int SetCurrentThreadBelowNormalPriority();
void SleepMilliseconds(uint32_t milliseconds);

class CThread {
public:
  CThread() = default;
  ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // False when a thread runs already or the system refused a new one.
  bool Start(std::function<void()> body);
  void Join();
  bool IsRunning() const { return m_thread.joinable(); }

private:
  std::thread m_thread;
};
