// Asynchronous operations in the platform's manner and the coroutine task that
// awaits them.
//
// Rules of the coroutine types:
// - A Task starts at once on the calling thread and runs until its first
//   co_await on an operation that has not finished; the caller then gets the
//   Task back, unsettled.
// - An awaited operation that has already finished is taken at once, on the
//   same thread. Otherwise the coroutine resumes on the thread that completes
//   the operation, never on a thread it asks for: nothing is handed back to the
//   caller's thread, which may be blocked in Wait().
// - A Task's result settles exactly once, with success or with the exception
//   that left its body. An operation that fails rethrows its failure at the
//   co_await; a cancelled one throws a Failure that names the operation, like
//   every other failure: "OpenReadAsync(b.txt): The operation was canceled."
// - A failure that is not a Failure has no call stack of its own; where it
//   leaves a Task's body, on the thread that ran it, that stack is noted for
//   its full text (NoteWhereCaught) before it travels to the waiting thread.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>  // std::lock_guard
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "failure.h"
#include "sync.h"

namespace pellidor {

enum class AsyncStatus { Started, Completed, Canceled, Error };

/// Shared state of one asynchronous operation. Thread-safe: one side settles it
/// once (Complete, Fail or Cancel) from any thread; the other side reads it or
/// registers one handler that runs on the settling thread.
template <class T>
class AsyncOperation {
 public:
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  /// `operation`: the name that its failures are shown with, such as
  /// u"GetTextAsync" or u"OpenReadAsync(b.txt)".
  explicit AsyncOperation(std::u16string operation) : operation_(std::move(operation)) {}

  const std::u16string& Operation() const { return operation_; }

  AsyncStatus Status() const {
    std::lock_guard lock(lock_);
    return status_;
  }

  void Complete(Value value = Value{}) {
    Settle(AsyncStatus::Completed, [&] { value_ = std::move(value); });
  }
  void Fail(std::exception_ptr failure) {
    Settle(AsyncStatus::Error, [&] { failure_ = std::move(failure); });
  }
  void Cancel() { Settle(AsyncStatus::Canceled, [] {}); }

  /// Registers the handler unless the operation has already settled; returns
  /// false (handler not kept) in that case, so the caller goes on itself.
  bool OnSettledIfPending(std::function<void()> handler) {
    std::lock_guard lock(lock_);
    if (status_ != AsyncStatus::Started) return false;
    handler_ = std::move(handler);
    return true;
  }

  /// Whether someone waits for the settling (used by test fakes to settle
  /// only after the awaiting side has given its thread back).
  bool HasHandler() const {
    std::lock_guard lock(lock_);
    return static_cast<bool>(handler_);
  }

  /// Blocks the calling thread until the operation has settled.
  void Wait() const {
    std::lock_guard lock(lock_);
    settled_.Wait(lock_, [&] { return status_ != AsyncStatus::Started; });
  }

  /// The outcome of a settled operation: its value, or its failure rethrown.
  Value Result() {
    std::lock_guard lock(lock_);
    switch (status_) {
      case AsyncStatus::Completed: return std::move(value_);
      case AsyncStatus::Error: std::rethrow_exception(failure_);
      case AsyncStatus::Canceled: throw Failure(operation_ + u": The operation was canceled.");
      case AsyncStatus::Started: break;
    }
    throw Failure(operation_ + u": The operation has not finished.");
  }

 private:
  template <class Store>
  void Settle(AsyncStatus status, Store store) {
    std::function<void()> handler;
    {
      std::lock_guard lock(lock_);
      if (status_ != AsyncStatus::Started) std::terminate();  // settles once
      store();
      status_ = status;
      handler = std::move(handler_);
      settled_.NotifyAll();
    }
    if (handler) handler();
  }

  const std::u16string operation_;
  mutable Lock lock_;
  mutable ConditionVariable settled_;
  AsyncStatus status_ = AsyncStatus::Started;
  Value value_{};
  std::exception_ptr failure_;
  std::function<void()> handler_;
};

template <class T>
using AsyncOp = std::shared_ptr<AsyncOperation<T>>;

/// A new, unsettled operation named as its failures show it (see AsyncOperation).
template <class T>
AsyncOp<T> MakeAsync(std::u16string operation) {
  return std::make_shared<AsyncOperation<T>>(std::move(operation));
}

/// Lets a coroutine co_await an AsyncOp<T>.
template <class T>
struct AsyncAwaiter {
  AsyncOp<T> op;
  bool await_ready() const { return op->Status() != AsyncStatus::Started; }
  bool await_suspend(std::coroutine_handle<> h) {
    return op->OnSettledIfPending([h] { h.resume(); });
  }
  auto await_resume() {
    if constexpr (std::is_void_v<T>) {
      op->Result();
    } else {
      return op->Result();
    }
  }
};

template <class T>
AsyncAwaiter<T> operator co_await(AsyncOp<T> op) {
  return AsyncAwaiter<T>{std::move(op)};
}

/// A coroutine without a result whose end settles an AsyncOp<void>. It is
/// eager and its frame frees itself at the end, before the result settles.
class Task {
 public:
  struct promise_type {
    // Declared so that the promise is never an aggregate: C++20 would
    // otherwise build it from a coroutine's arguments when they fit its
    // members, and a coroutine taking an AsyncOp<void> would settle that.
    promise_type() = default;

    // Settles only after the frame, its locals and parameters, is destroyed:
    // whoever waits for the result may end the process at once.
    struct FinalAwaiter {
      bool await_ready() noexcept { return false; }
      void await_suspend(std::coroutine_handle<promise_type> frame) noexcept {
        AsyncOp<void> state = std::move(frame.promise().state);
        std::exception_ptr failure = std::move(frame.promise().failure);
        frame.destroy();
        if (failure) {
          state->Fail(std::move(failure));
        } else {
          state->Complete();
        }
      }
      void await_resume() noexcept {}
    };

    AsyncOp<void> state = MakeAsync<void>(u"Task");
    std::exception_ptr failure;
    Task get_return_object() { return Task(state); }
    std::suspend_never initial_suspend() noexcept { return {}; }
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() {
      failure = std::current_exception();
      NoteWhereCaught(u"where it left a coroutine");
    }
  };

  const AsyncOp<void>& Operation() const { return state_; }
  bool IsSettled() const { return state_->Status() != AsyncStatus::Started; }
  /// Blocks until settled, then rethrows the failure that ended the task.
  void Wait() const {
    state_->Wait();
    state_->Result();
  }

  friend AsyncAwaiter<void> operator co_await(Task task) {
    return AsyncAwaiter<void>{task.state_};
  }

 private:
  explicit Task(AsyncOp<void> state) : state_(std::move(state)) {}
  AsyncOp<void> state_;
};

}  // namespace pellidor
