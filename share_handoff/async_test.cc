/*
 * Tests the coroutine Task and AsyncOperation of async.h. Small coroutines record, in a Trace, the
 * thread they run on and the values they get at each await, and the tests compare these once the
 * task has settled. A Completer settles an operation on a thread of its own, so resumption and
 * Wait can be checked across threads. The tests cover operations settled before and after the
 * await, failure and cancellation reaching the await or leaving the body, the frame being
 * destroyed before the result settles, and the end of the process on a second settling.
 */
#include "async.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "failure.h"
#include "text.h"

namespace pellidor {
namespace {

// What a coroutine under test saw, written by it and read once it has settled.
struct Trace {
  std::vector<std::thread::id> threads;  // where the body ran: at the start and after each await
  std::vector<int> values;
  // Compared with the address of the Failure inside the injected exception_ptr, so a match shows
  // the await rethrew that very object and not a copy.
  const Failure* caught_address = nullptr;
  std::u16string caught_message;
};

// Leaves two thread ids when the body runs to its end: one before the await and one after it.
Task AwaitOne(AsyncOp<int> op, Trace& trace) {
  trace.threads.push_back(std::this_thread::get_id());
  trace.values.push_back(co_await op);
  trace.threads.push_back(std::this_thread::get_id());
}

Task AwaitTwo(AsyncOp<int> first, AsyncOp<int> second, Trace& trace) {
  trace.threads.push_back(std::this_thread::get_id());
  trace.values.push_back(co_await first);
  trace.threads.push_back(std::this_thread::get_id());
  trace.values.push_back(co_await second);
  trace.threads.push_back(std::this_thread::get_id());
}

Task CatchFailure(AsyncOp<void> op, Trace& trace) {
  try {
    co_await op;
    trace.values.push_back(1);
  } catch (const Failure& failure) {
    trace.caught_address = &failure;
    trace.caught_message = failure.Message();
  }
}

// The co_return makes this a coroutine; the throw comes before any suspension, so the Task is
// already settled when the call returns.
Task ThrowBeforeAnyAwait() {
  throw Failure(u"failed at once");
  co_return;
}

Task ThrowAfterAwait(AsyncOp<int> op) {
  int value = co_await op;
  // Builds the digit from the value, so only 0 to 9 read right: a value of 3 gives "failed after
  // 3".
  throw Failure(u"failed after " + std::u16string(1, static_cast<char16_t>(u'0' + value)));
}

Task LetFailurePass(AsyncOp<void> op, Trace& trace) {
  co_await op;
  trace.values.push_back(1);  // never reached: the failure leaves the body
}

// Takes nothing but an AsyncOp<void>: the very argument list that an aggregate promise could be
// built from.
Task AwaitOnly(AsyncOp<void> op) { co_await op; }

// The inner Task is taken by value and awaited through its own operation, so the outer body
// resumes wherever that inner operation settles.
Task AwaitTask(Task inner, Trace& trace) {
  co_await inner;
  trace.threads.push_back(std::this_thread::get_id());
}

// Settles the operation on a thread of its own, as the platform's pool would.
class Completer {
 public:
  // id_ is declared before thread_, so it exists before the thread starts and writes it; the
  // thread starts in the constructor and the destructor joins it.
  template <class Settle>
  explicit Completer(Settle settle)
      : thread_([this, settle] {
          id_ = std::this_thread::get_id();
          settle();
        }) {}
  ~Completer() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // Joining first makes the thread's write of id_ visible here, and also waits until settle and
  // every handler it ran have returned.
  std::thread::id id() {
    Join();
    return id_;
  }

 private:
  std::thread::id id_;
  std::thread thread_;
};

// Completed before the task starts, so await_ready is true and the whole body runs inside the
// call, both trace entries on this thread.
TEST(AsyncTest, OperationFinishedBeforeTheAwaitIsTakenOnTheSameThread) {
  auto op = MakeAsync<int>(u"TestAsync");
  op->Complete(5);
  Trace trace;
  Task task = AwaitOne(op, trace);
  EXPECT_TRUE(task.IsSettled());
  EXPECT_EQ(trace.values, std::vector<int>{5});
  EXPECT_EQ(trace.threads, (std::vector<std::thread::id>{std::this_thread::get_id(), std::this_thread::get_id()}));
  EXPECT_NO_THROW(task.Wait());
}

TEST(AsyncTest, OperationFinishedLaterResumesOnTheCompletingThread) {
  auto op = MakeAsync<int>(u"TestAsync");
  Trace trace;
  Task task = AwaitOne(op, trace);
  // The task ran up to its await on the caller's thread and came back unsettled.
  EXPECT_FALSE(task.IsSettled());
  EXPECT_EQ(trace.threads, std::vector<std::thread::id>{std::this_thread::get_id()});

  std::atomic<int> settled_reports{0};
  // The task's own operation has no other handler, so this one is kept; the count of 1 shows the
  // end of the body settles it once.
  ASSERT_TRUE(task.Operation()->OnSettledIfPending([&] { ++settled_reports; }));

  Completer completer([op] { op->Complete(7); });
  task.Wait();  // the main thread blocks here while the other thread finishes the task
  std::thread::id completing_thread = completer.id();

  EXPECT_EQ(trace.values, std::vector<int>{7});
  ASSERT_EQ(trace.threads.size(), 2u);
  EXPECT_EQ(trace.threads[1], completing_thread);
  EXPECT_NE(trace.threads[1], std::this_thread::get_id());
  EXPECT_EQ(settled_reports.load(), 1);
  EXPECT_EQ(task.Operation()->Status(), AsyncStatus::Completed);
}

TEST(AsyncTest, EachResumptionRunsOnTheThreadThatFinishedThatOperation) {
  auto first = MakeAsync<int>(u"TestAsync");
  auto second = MakeAsync<int>(u"TestAsync");
  Trace trace;
  Task task = AwaitTwo(first, second, trace);

  Completer first_completer([first] { first->Complete(1); });
  // Joining the first completer means the first resumption has run, and the body is now suspended
  // on the second operation.
  std::thread::id first_thread = first_completer.id();
  EXPECT_FALSE(task.IsSettled());  // now waiting for the second operation

  Completer second_completer([second] { second->Complete(2); });
  task.Wait();
  std::thread::id second_thread = second_completer.id();

  EXPECT_EQ(trace.values, (std::vector<int>{1, 2}));
  EXPECT_EQ(trace.threads, (std::vector<std::thread::id>{std::this_thread::get_id(), first_thread, second_thread}));
}

TEST(AsyncTest, FailedOperationRethrowsTheVeryFailureAtTheAwait) {
  // One exception_ptr, made once; rethrowing it here gives the address of the object it holds,
  // which both settlings below reuse.
  std::exception_ptr failure = std::make_exception_ptr(Failure(u"ReadFile(C:\\x): Injected fault. (1117)"));
  const Failure* original = nullptr;
  try {
    std::rethrow_exception(failure);
  } catch (const Failure& f) {
    original = &f;
  }

  for (bool later : {false, true}) {
    SCOPED_TRACE(later ? "failed later" : "failed before the await");
    auto op = MakeAsync<void>(u"TestAsync");
    // For the earlier case the operation fails before the task starts, so the failure is taken at
    // once through await_ready.
    if (!later) op->Fail(failure);
    Trace trace;
    Task task = CatchFailure(op, trace);
    if (later) {
      Completer completer([op, failure] { op->Fail(failure); });
      task.Wait();
    }
    EXPECT_TRUE(trace.values.empty());
    EXPECT_EQ(trace.caught_address, original);
    EXPECT_EQ(trace.caught_message, u"ReadFile(C:\\x): Injected fault. (1117)");
    EXPECT_NO_THROW(task.Wait());  // the body caught it
  }
}

// A failure that is not a Failure keeps its type, and its full text names the
// coroutine's end, where it was first caught, not the waiting thread.
TEST(AsyncTest, ForeignFailureKeepsItsTypeAndIsNotedWhereItLeftTheBody) {
  auto op = MakeAsync<void>(u"TestAsync");
  Trace trace;
  Task task = LetFailurePass(op, trace);
  Completer completer([op] { op->Fail(std::make_exception_ptr(std::runtime_error("foreign"))); });
  try {
    task.Wait();
    ADD_FAILURE() << "Wait returned normally";
  } catch (const std::runtime_error&) {
    std::u16string full_text = DescribeCurrentException(u"by the waiting thread").full_text;
    EXPECT_TRUE(full_text.starts_with(u"std::runtime_error: foreign\n  caught where it left a coroutine:\n  at "))
        << Utf8Lenient(full_text);
  }
  EXPECT_TRUE(trace.values.empty());
}

// A promise built from the coroutine's arguments would make a coroutine that
// takes only an AsyncOp<void> settle that very operation.
TEST(AsyncTest, TaskGivenOnlyAnOperationKeepsItsOwnResult) {
  auto op = MakeAsync<void>(u"TestAsync");
  Task task = AwaitOnly(op);
  EXPECT_NE(task.Operation().get(), op.get());
  EXPECT_FALSE(task.IsSettled());
  op->Complete();  // with the bug the body's end settles `op` again and the process ends here
  EXPECT_TRUE(task.IsSettled());
  EXPECT_NO_THROW(task.Wait());
}

TEST(AsyncTest, CancelledOperationThrowsFailureNamingTheOperation) {
  for (bool later : {false, true}) {
    for (const char16_t* name : {u"GetTextAsync", u"OpenReadAsync(b.txt)"}) {
      SCOPED_TRACE(later ? "cancelled later" : "cancelled before the await");
      auto op = MakeAsync<void>(name);
      EXPECT_EQ(op->Operation(), name);
      if (!later) op->Cancel();
      Trace trace;
      Task task = CatchFailure(op, trace);
      if (later) {
        Completer completer([op] { op->Cancel(); });
        task.Wait();
      }
      EXPECT_EQ(op->Status(), AsyncStatus::Canceled);
      EXPECT_NE(trace.caught_address, nullptr);
      EXPECT_EQ(trace.caught_message, std::u16string(name) + u": The operation was canceled.");
    }
  }
}

TEST(AsyncTest, CancellationThatLeavesTheBodyFailsTheTask) {
  auto op = MakeAsync<void>(u"GetStorageItemsAsync");
  Trace trace;
  Task task = LetFailurePass(op, trace);
  Completer completer([op] { op->Cancel(); });
  try {
    task.Wait();
    ADD_FAILURE() << "Wait returned normally";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.Message(), u"GetStorageItemsAsync: The operation was canceled.");
  }
  // Error and not Canceled: the cancellation becomes a thrown Failure at the await, and when it
  // leaves the body the promise settles the task with Fail.
  EXPECT_EQ(task.Operation()->Status(), AsyncStatus::Error);
}

TEST(AsyncTest, BodyThrowingBeforeAnyAwaitSettlesTheTaskWithThatFailure) {
  Task task = ThrowBeforeAnyAwait();
  ASSERT_TRUE(task.IsSettled());
  EXPECT_EQ(task.Operation()->Status(), AsyncStatus::Error);
  try {
    task.Wait();
    ADD_FAILURE() << "Wait returned normally";
  } catch (const Failure& failure) {
    // The message is the body's own, with no operation name added, since the task's result holds
    // the thrown Failure itself.
    EXPECT_EQ(failure.Message(), u"failed at once");
  }
  // Asked again, the same outcome: the result stays as it settled.
  EXPECT_THROW(task.Wait(), Failure);
}

TEST(AsyncTest, BodyThrowingOnAnotherThreadReachesTheWaitingThread) {
  auto op = MakeAsync<int>(u"TestAsync");
  Task task = ThrowAfterAwait(op);
  EXPECT_FALSE(task.IsSettled());
  Completer completer([op] { op->Complete(3); });
  try {
    task.Wait();
    ADD_FAILURE() << "Wait returned normally";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.Message(), u"failed after 3");
  }
}

// Whoever waits for a task may end the process at once, so the task's frame
// (its locals and parameters) must be gone before the result settles.
TEST(AsyncTest, FrameIsDestroyedBeforeTheResultSettles) {
  // Held by a parameter, which lives as long as the frame.
  struct SlowToDestroy {
    // Only the object that owns the flag, the one kept in the frame, sleeps and sets it;
    // moved-from temporaries hold null and do nothing.
    std::atomic<bool>* destroyed;
    explicit SlowToDestroy(std::atomic<bool>* flag) : destroyed(flag) {}
    SlowToDestroy(SlowToDestroy&& other) noexcept : destroyed(std::exchange(other.destroyed, nullptr)) {}
    ~SlowToDestroy() {
      if (destroyed == nullptr) return;
      // The sleep widens the window: were the result settled before the frame was destroyed, Wait
      // would return while the flag is still false.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      *destroyed = true;
    }
  };
  for (bool fails : {false, true}) {
    std::atomic<bool> destroyed{false};
    auto op = MakeAsync<void>(u"TestAsync");
    // The unnamed SlowToDestroy parameter is moved into the coroutine frame and lives until that
    // frame is destroyed.
    auto body = [](AsyncOp<void> awaited, SlowToDestroy, bool fail) -> Task {
      co_await awaited;
      if (fail) throw Failure(u"late failure");
    };
    Task task = body(op, SlowToDestroy(&destroyed), fails);
    // Joined only after the check, so it is the order inside FinalAwaiter, not the join, that must
    // have set the flag.
    std::thread completer([op] { op->Complete(); });
    try {
      task.Wait();
    } catch (const Failure&) {
    }
    EXPECT_TRUE(destroyed) << (fails ? "after a failure" : "after success");
    completer.join();
  }
}

TEST(AsyncTest, TaskCanAwaitAnotherTask) {
  auto op = MakeAsync<int>(u"TestAsync");
  Trace inner_trace, outer_trace;
  // The inner task runs first and suspends on op; when op completes, the inner end settles its
  // operation on that thread, which resumes the outer body there too.
  Task outer = AwaitTask(AwaitOne(op, inner_trace), outer_trace);
  EXPECT_FALSE(outer.IsSettled());
  Completer completer([op] { op->Complete(9); });
  outer.Wait();
  std::thread::id completing_thread = completer.id();
  EXPECT_EQ(inner_trace.values, std::vector<int>{9});
  EXPECT_EQ(outer_trace.threads, std::vector<std::thread::id>{completing_thread});
}

TEST(AsyncOperationTest, ResultBeforeSettlingIsAFailure) {
  auto op = MakeAsync<std::u16string>(u"GetTextAsync");
  try {
    // A Started operation throws rather than return an empty value.
    op->Result();
    ADD_FAILURE() << "Result returned";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.Message(), u"GetTextAsync: The operation has not finished.");
  }
  op->Complete(u"text");
  EXPECT_EQ(op->Result(), u"text");
}

TEST(AsyncOperationTest, HandlerIsRefusedOnceSettled) {
  auto op = MakeAsync<void>(u"TestAsync");
  op->Complete();
  bool ran = false;
  // A handler refused here is neither kept nor run; the caller is expected to go on by itself.
  EXPECT_FALSE(op->OnSettledIfPending([&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(op->Status(), AsyncStatus::Completed);
}

TEST(AsyncOperationTest, HandlerRunsOnceOnTheSettlingThread) {
  auto op = MakeAsync<int>(u"TestAsync");
  std::thread::id handler_thread;
  int runs = 0;
  ASSERT_TRUE(op->OnSettledIfPending([&] {
    handler_thread = std::this_thread::get_id();
    ++runs;
  }));
  Completer completer([op] { op->Complete(1); });
  op->Wait();
  // Settle wakes waiters before it calls the handler, so Wait may return first; it is this join
  // that ensures the handler has finished.
  std::thread::id completing_thread = completer.id();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(handler_thread, completing_thread);
}

TEST(AsyncOperationDeathTest, SettlingTwiceEndsTheProcess) {
  // The threadsafe style runs each death statement in a newly started process, which suits a
  // binary whose tests start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The second Complete reaches std::terminate in Settle; the empty pattern accepts any output.
  EXPECT_DEATH(
      {
        auto op = MakeAsync<int>(u"TestAsync");
        op->Complete(1);
        op->Complete(2);
      },
      "");
  // A second settling of a different kind ends the process too: Settle checks only that the status
  // is no longer Started.
  EXPECT_DEATH(
      {
        auto op = MakeAsync<void>(u"TestAsync");
        op->Cancel();
        op->Fail(std::make_exception_ptr(Failure(u"late")));
      },
      "");
}

}  // namespace
}  // namespace pellidor
