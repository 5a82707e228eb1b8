// Admission of the work that holds the image library's memory. The library
// counts the memory of its pictures for the whole process against one limit
// (Debian's policy caps it at 256 MiB, and the engine can only lower it) and
// has no disk to spill to, so two large pictures decoded at once can make
// each other fail though each fits alone. Work passes the gate with an
// estimate of what it will hold and waits, rather than fails, until that
// fits beside the work in flight; work always runs when nothing else is in
// flight. Arrivals are admitted in turn, so a large picture is not passed by
// a stream of small ones.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class CDecodeGate {
public:
  // Work is admitted while the estimates in flight stay below `capacity`
  // (the library refuses a sum that reaches its limit). `idle`, when given,
  // runs each time the last work in flight leaves, before anything else is
  // admitted, and answers the capacity from then on: what is really free
  // once nothing is in flight.
  explicit CDecodeGate(uint64_t capacity, std::function<uint64_t()> idle = {});
  CDecodeGate(const CDecodeGate&) = delete;
  CDecodeGate& operator=(const CDecodeGate&) = delete;

  // The right to run while held; leaves the gate when destroyed. A thread
  // holding one must not ask for another (it would wait for itself).
  class CPass {
  public:
    CPass(CPass&& other) noexcept;
    CPass& operator=(CPass&&) = delete;
    ~CPass();
    // Whether other work was in flight at any moment since this was
    // admitted.
    bool Shared() const;

  private:
    friend class CDecodeGate;
    CPass(CDecodeGate* gate, uint64_t bytes, uint64_t admission, bool aloneAtStart);
    CDecodeGate* m_gate;
    uint64_t m_bytes;
    uint64_t m_admission;
    bool m_aloneAtStart;
  };

  // Waits until `bytes` fit beside the work in flight (or nothing is in
  // flight) and this arrival's turn has come.
  CPass Enter(uint64_t bytes);
  // Waits until nothing else is in flight; work arriving meanwhile waits
  // behind it, so it cannot be starved.
  CPass EnterAlone();

  // Runs attempt() holding `bytes`; attempt returns false when it failed
  // for want of memory. The estimate may fall short of what the work really
  // holds, so work that failed so beside other work runs once more alone,
  // and answers as it would have alone. False: it failed for want of memory
  // with nothing else in flight.
  template <class Attempt>
  bool Run(uint64_t bytes, Attempt&& attempt) {
    {
      const CPass pass = Enter(bytes);
      if (attempt()) return true;
      if (!pass.Shared()) return false;
    }
    const CPass alone = EnterAlone();
    return attempt();
  }

  uint64_t Capacity();
  // Work holding a pass, and work waiting for one.
  uint32_t Running();
  uint32_t Waiting();

private:
  CPass Admit(std::unique_lock<std::mutex>& hold, uint64_t bytes);
  void Leave(uint64_t bytes);
  bool SharedSince(uint64_t admission, bool aloneAtStart);

  uint64_t m_capacity;
  const std::function<uint64_t()> m_idle;
  std::mutex m_lock;
  std::condition_variable m_changed;
  uint64_t m_reserved = 0;
  uint32_t m_running = 0;
  uint32_t m_waiting = 0;
  uint32_t m_aloneWaiting = 0;
  uint64_t m_admissions = 0;
  // Arrivals take a number; the lowest number still waiting is next.
  uint64_t m_nextNumber = 0;
  uint64_t m_served = 0;
};
