// Locks of the engine: a plain lock where the holder never re-enters, a
// recursive one where it may (the context lock, the logger lock).
#pragma once

#include <mutex>

template <class TMutex>
class CBasicLock {
public:
  void Lock() { m_mutex.lock(); }
  void Unlock() { m_mutex.unlock(); }
  bool TryLock() { return m_mutex.try_lock(); }
  // Lockable names so std::lock_guard and std::unique_lock accept it.
  void lock() { Lock(); }
  void unlock() { Unlock(); }
  bool try_lock() { return TryLock(); }
  TMutex& Native() { return m_mutex; }

private:
  TMutex m_mutex;
};

using CLock = CBasicLock<std::mutex>;
using CRecursiveLock = CBasicLock<std::recursive_mutex>;

// The one scoped holder of the engine's locks: either kind above, or any
// lock object with Lock and Unlock. A null lock holds nothing, for objects
// whose owner may give them no lock.
template <class TLock>
class CAutoLock {
public:
  explicit CAutoLock(TLock& lock) : m_lock(&lock) { m_lock->Lock(); }
  explicit CAutoLock(TLock* lock) : m_lock(lock) {
    if (m_lock != nullptr) m_lock->Lock();
  }
  ~CAutoLock() {
    if (m_lock != nullptr) m_lock->Unlock();
  }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

private:
  TLock* m_lock;
};
