// The component's asynchronous operations. Windows completes an operation on
// a pool thread of the multithreaded apartment, or, when it has already
// finished by the time the caller assigns its completion handler, inside
// put_Completed on the caller's thread. Both happen here on the description's
// demand: an operation listed in "finishEarly" does its work when it is made;
// any other starts its work on a pool thread when its handler is assigned, so
// that its handler always runs on the pool. The handler is called exactly
// once and then released.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>  // std::lock_guard
#include <string>
#include <utility>

#include "fake_runtime/component_support.h"
#include "sync.h"
#include "winrt_abi.h"

namespace pellidor::fake_runtime {

/// How the description says an operation ends, and what names it in messages.
struct AsyncPlan {
  std::u16string operation;
  std::u16string argument;
  bool fail = false;
  bool cancel = false;
  bool finish_early = false;
};

/// Starts `work` on a pool thread of the process; false when it cannot.
bool RunOnPool(PTP_SIMPLE_CALLBACK work, void* context);

/// "<Operation>: failure injected by the stand-in description", with
/// "(<argument>)" after the operation when there is one.
std::u16string InjectedFailureMessage(std::u16string_view operation, std::u16string_view argument);

/// The message of put_Completed for a handler that is not agile.
extern const char16_t kHandlerNotAgileMessage[];

// How a result reaches GetResults' out parameter.
inline void Deliver(const std::u16string& text, HSTRING* out) { *out = NewHString(text); }
template <class T>
void Deliver(const Ref<T>& object, T** out) {
  *out = object.AddRefed();
}

template <class Interface, class Handler, class Result, class Value>
class AsyncOperationBase : public Object<Interface, IAsyncInfo> {
 public:
  using Work = std::function<Value()>;

  AsyncOperationBase(AsyncPlan plan, Work work) : plan_(std::move(plan)), work_(std::move(work)) {
    static std::atomic<UINT32> next_id{1};
    id_ = next_id++;
    if (plan_.finish_early) Run();
  }

  HRESULT STDMETHODCALLTYPE put_Completed(Handler* handler) override {
    return Guarded([&] {
      if (handler == nullptr) throw ComponentError{E_POINTER, u"put_Completed: no handler"};
      if (!IsAgile(handler)) throw ComponentError{RPC_E_WRONG_THREAD, kHandlerNotAgileMessage};
      AsyncStatus status;
      {
        std::lock_guard lock(mutex_);
        if (handler_assigned_) {
          throw ComponentError{kErrorIllegalDelegateAssignment,
                               u"put_Completed: the operation has a completion handler already"};
        }
        handler_assigned_ = true;
        status = status_;
        if (status == Started) handler_ = Ref<Handler>(handler);
      }
      if (status != Started) {
        handler->Invoke(this, status);
      } else {
        StartOnPool();
      }
    });
  }

  HRESULT STDMETHODCALLTYPE get_Completed(Handler** handler) override {
    return Guarded([&] {
      CheckOut(handler, u"get_Completed");
      std::lock_guard lock(mutex_);
      *handler = handler_.AddRefed();
    });
  }

  HRESULT STDMETHODCALLTYPE GetResults(Result* results) override {
    return Guarded([&] {
      CheckOut(results, u"GetResults");
      std::lock_guard lock(mutex_);
      if (status_ == Error) throw ComponentError{error_code_, error_message_};
      if (status_ != Completed) {
        throw ComponentError{kErrorIllegalMethodCall,
                             u"GetResults: the operation " + Describe() + u" has not completed"};
      }
      Deliver(value_, results);
    });
  }

  // IAsyncInfo
  HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) override {
    return Guarded([&] {
      CheckOut(id, u"get_Id");
      *id = id_;
    });
  }
  HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) override {
    return Guarded([&] {
      CheckOut(status, u"get_Status");
      std::lock_guard lock(mutex_);
      *status = status_;
    });
  }
  HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) override {
    return Guarded([&] {
      CheckOut(code, u"get_ErrorCode");
      std::lock_guard lock(mutex_);
      *code = status_ == Error ? error_code_ : S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE Cancel() override {
    Settle(Canceled, Value(), S_OK, {});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }

 private:
  std::u16string Describe() const {
    return plan_.argument.empty() ? plan_.operation : plan_.operation + u"(" + plan_.argument + u")";
  }

  static bool IsAgile(Handler* handler) {
    IUnknown* agile = nullptr;
    if (FAILED(handler->QueryInterface(abi::kIidOf<IAgileObject>, reinterpret_cast<void**>(&agile)))) {
      return false;
    }
    agile->Release();
    return true;
  }

  void StartOnPool() {
    this->AddRef();  // the pool's, until the work is done
    if (RunOnPool(&AsyncOperationBase::OnPool, this)) return;
    const DWORD error = GetLastError();
    this->Release();
    const ComponentError failure = SystemError(u"TrySubmitThreadpoolCallback", {}, error);
    Settle(Error, Value(), failure.code, failure.message);
  }

  static void CALLBACK OnPool(PTP_CALLBACK_INSTANCE, void* context) {
    auto* self = static_cast<AsyncOperationBase*>(context);
    self->Run();
    self->Release();
  }

  void Run() {
    if (plan_.cancel) return Settle(Canceled, Value(), S_OK, {});
    if (plan_.fail) {
      return Settle(Error, Value(), E_FAIL, InjectedFailureMessage(plan_.operation, plan_.argument));
    }
    try {
      Value value = work_();
      Settle(Completed, std::move(value), S_OK, {});
    } catch (const ComponentError& error) {
      Settle(Error, Value(), error.code, error.message);
    } catch (const std::exception&) {
      Settle(Error, Value(), E_FAIL, Describe() + u": the fake component's work failed");
    }
  }

  // The first outcome stands; the handler, when one waits, is called outside
  // the lock, so it may call back into the operation.
  void Settle(AsyncStatus status, Value value, HRESULT code, std::u16string message) {
    Ref<Handler> handler;
    {
      std::lock_guard lock(mutex_);
      if (status_ != Started) return;
      status_ = status;
      value_ = std::move(value);
      error_code_ = code;
      error_message_ = std::move(message);
      handler = std::exchange(handler_, Ref<Handler>());
    }
    if (handler) handler->Invoke(this, status);
  }

  const AsyncPlan plan_;
  const Work work_;
  UINT32 id_ = 0;
  Lock mutex_;  // the platform's slim lock: a wait here is no kernel round trip
  AsyncStatus status_ = Started;
  Value value_{};
  HRESULT error_code_ = S_OK;
  std::u16string error_message_;
  bool handler_assigned_ = false;
  Ref<Handler> handler_;
};

/// IAsyncOperation<T>, holding its result as `Value`.
template <class T, class Value>
class AsyncOperation final
    : public AsyncOperationBase<abi::IAsyncOperation<T>, abi::IAsyncOperationCompletedHandler<T>, T, Value> {
 public:
  using AsyncOperationBase<abi::IAsyncOperation<T>, abi::IAsyncOperationCompletedHandler<T>, T,
                           Value>::AsyncOperationBase;
};

/// IInputStream.ReadAsync's operation; it reports no progress.
class ReadOperation final
    : public AsyncOperationBase<abi::ReadOperation,
                                abi::IAsyncOperationWithProgressCompletedHandler<abi::IBuffer*, UINT32>,
                                abi::IBuffer*, Ref<abi::IBuffer>> {
 public:
  using AsyncOperationBase::AsyncOperationBase;
  HRESULT STDMETHODCALLTYPE put_Progress(void*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Progress(void** handler) override {
    if (handler == nullptr) return E_POINTER;
    *handler = nullptr;
    return S_OK;
  }
};

}  // namespace pellidor::fake_runtime
