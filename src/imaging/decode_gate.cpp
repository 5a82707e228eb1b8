/*
 * Admits work in order of arrival against a byte capacity. Enter takes a number and waits until it
 * is first in line, no exclusive request is waiting and its bytes fit beside the reservations in
 * flight; EnterAlone waits for the gate to empty. Each admission yields a CPass whose destruction
 * calls Leave, which releases the bytes and wakes the waiters.
 */
#include "imaging/decode_gate.h"

#include <algorithm>
#include <utility>

CDecodeGate::CDecodeGate(uint64_t capacity, std::function<uint64_t()> idle)
    : m_capacity(capacity), m_idle(std::move(idle)) {}

CDecodeGate::CPass::CPass(CDecodeGate* gate, uint64_t bytes, uint64_t admission, bool aloneAtStart)
    : m_gate(gate), m_bytes(bytes), m_admission(admission), m_aloneAtStart(aloneAtStart) {}

CDecodeGate::CPass::CPass(CPass&& other) noexcept
    : m_gate(other.m_gate), m_bytes(other.m_bytes), m_admission(other.m_admission),
      m_aloneAtStart(other.m_aloneAtStart) {
  // The moved-from pass no longer leaves the gate, so each admission is released once.
  other.m_gate = nullptr;
}

CDecodeGate::CPass::~CPass() {
  if (m_gate != nullptr) m_gate->Leave(m_bytes);
}

bool CDecodeGate::CPass::Shared() const {
  return m_gate != nullptr && m_gate->SharedSince(m_admission, m_aloneAtStart);
}

CDecodeGate::CPass CDecodeGate::Enter(uint64_t bytes) {
  std::unique_lock<std::mutex> hold(m_lock);
  const uint64_t number = m_nextNumber++;
  ++m_waiting;
  m_changed.wait(hold, [&] {
    // More than the capacity would never fit beside anything; it runs
    // alone all the same.
    return number == m_served && m_aloneWaiting == 0 &&
           (m_running == 0 || (bytes < m_capacity && m_reserved < m_capacity - bytes));
  });
  // The clamp comes after the wait, so a request above the capacity, admitted only into an empty
  // gate, reserves just the capacity.
  bytes = std::min(bytes, m_capacity);
  --m_waiting;
  ++m_served;
  CPass pass = Admit(hold, bytes);
  // The next in turn may fit beside this one.
  m_changed.notify_all();
  return pass;
}

CDecodeGate::CPass CDecodeGate::EnterAlone() {
  std::unique_lock<std::mutex> hold(m_lock);
  ++m_waiting;
  ++m_aloneWaiting;
  // No number is taken here, but m_aloneWaiting holds back every numbered arrival in Enter until
  // this one is admitted.
  m_changed.wait(hold, [&] { return m_running == 0; });
  --m_waiting;
  --m_aloneWaiting;
  // The whole capacity: nothing is admitted beside it.
  return Admit(hold, m_capacity);
}

CDecodeGate::CPass CDecodeGate::Admit(std::unique_lock<std::mutex>&, uint64_t bytes) {
  // Recorded so that Shared can tell whether the pass began with nothing else in flight.
  const bool alone = m_running == 0;
  ++m_running;
  m_reserved += bytes;
  return CPass(this, bytes, ++m_admissions, alone);
}

void CDecodeGate::Leave(uint64_t bytes) {
  {
    const std::lock_guard<std::mutex> hold(m_lock);
    --m_running;
    m_reserved -= bytes;
    // The idle capacity is read under the lock before the waiters are woken, so the next admission
    // is checked against it.
    if (m_running == 0 && m_idle) m_capacity = m_idle();
  }
  m_changed.notify_all();
}

bool CDecodeGate::SharedSince(uint64_t admission, bool aloneAtStart) {
  const std::lock_guard<std::mutex> hold(m_lock);
  // Any admission after this one's means other work ran beside it.
  return !aloneAtStart || m_admissions != admission;
}

uint64_t CDecodeGate::Capacity() {
  const std::lock_guard<std::mutex> hold(m_lock);
  return m_capacity;
}

uint32_t CDecodeGate::Running() {
  const std::lock_guard<std::mutex> hold(m_lock);
  return m_running;
}

uint32_t CDecodeGate::Waiting() {
  const std::lock_guard<std::mutex> hold(m_lock);
  return m_waiting;
}
