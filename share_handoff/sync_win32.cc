#include "sync.h"

#include <windows.h>

#include <type_traits>

namespace pellidor {
namespace {

static_assert(sizeof(SRWLOCK) == sizeof(void*) && std::is_standard_layout_v<SRWLOCK>);
static_assert(sizeof(CONDITION_VARIABLE) == sizeof(void*) && std::is_standard_layout_v<CONDITION_VARIABLE>);

// Both start as one zero pointer (SRWLOCK_INIT, CONDITION_VARIABLE_INIT), so
// the classes hold a pointer of their own and need no windows.h in their header.
PSRWLOCK Srw(void*& storage) { return reinterpret_cast<PSRWLOCK>(&storage); }
PCONDITION_VARIABLE Condition(void*& storage) { return reinterpret_cast<PCONDITION_VARIABLE>(&storage); }

}  // namespace

void Lock::lock() { AcquireSRWLockExclusive(Srw(srw_)); }
void Lock::unlock() { ReleaseSRWLockExclusive(Srw(srw_)); }

void ConditionVariable::NotifyAll() { WakeAllConditionVariable(Condition(condition_)); }

void ConditionVariable::WaitOnce(Lock& lock) {
  // With INFINITE it returns only once woken; a spurious wake-up is the
  // caller's loop's to handle.
  SleepConditionVariableSRW(Condition(condition_), Srw(lock.srw_), INFINITE, 0);
}

}  // namespace pellidor
