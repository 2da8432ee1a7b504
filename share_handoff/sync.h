// A lock and a condition variable for the program's own waits.
//
// On Windows they are the platform's slim primitives (SRWLOCK and
// CONDITION_VARIABLE, sync_win32.cc): the standard ones of the posix mingw
// toolchain are winpthreads', whose every wait is a kernel round trip, and
// under Wine a round trip to wineserver. Elsewhere they are the standard ones.
#pragma once

#ifndef _WIN32
#include <condition_variable>
#include <mutex>
#endif

namespace pellidor {

/// A non-recursive lock, usable with std::lock_guard and std::unique_lock.
class Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

#ifdef _WIN32
  void lock();
  void unlock();

 private:
  friend class ConditionVariable;
  void* srw_ = nullptr;  // an SRWLOCK: one pointer, zero when free
#else
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  friend class ConditionVariable;
  std::mutex mutex_;
#endif
};

/// Waits of threads that hold a Lock.
class ConditionVariable {
 public:
  ConditionVariable() = default;
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  /// Waits, with `lock` held by the caller, until `done()` holds.
  template <class Predicate>
  void Wait(Lock& lock, Predicate done) {
    while (!done()) WaitOnce(lock);
  }
  void NotifyAll();

 private:
  /// Releases the lock, sleeps until woken (perhaps spuriously), retakes it.
  void WaitOnce(Lock& lock);

#ifdef _WIN32
  void* condition_ = nullptr;  // a CONDITION_VARIABLE: one pointer, zero when new
#else
  std::condition_variable condition_;
#endif
};

#ifndef _WIN32
inline void ConditionVariable::NotifyAll() { condition_.notify_all(); }
inline void ConditionVariable::WaitOnce(Lock& lock) {
  std::unique_lock<std::mutex> held(lock.mutex_, std::adopt_lock);
  condition_.wait(held);
  held.release();
}
#endif

}  // namespace pellidor
