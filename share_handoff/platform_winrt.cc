/*
 * Wraps the Windows Runtime share-target objects (activation arguments, share operation, data
 * package view, storage items and file streams) behind the program's own abstract interfaces,
 * calling them through raw ABI interfaces held in reference-counting pointers. Each runtime call
 * goes through Call, which clears the thread's error object and turns a failing HRESULT into a
 * RuntimeFailure. That failure's text comes from restricted error information, classic error
 * information or the system message, in that order. Asynchronous runtime operations are bridged to
 * AsyncOp values by a CompletionHandler that converts the raw result and then completes, fails or
 * cancels the AsyncOp. Reads from a shared file go through ByteBuffer, which exposes the caller's
 * memory as an IBuffer so the platform can fill it directly.
 */
#include "platform_winrt.h"

#include <roapi.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "platform_win32.h"
#include "text.h"
#include "winrt_abi.h"
#include "winrt_object.h"
#include "winrt_ref.h"
#include "winrt_string.h"

// In runtimeobject; mingw-w64 declares neither the function nor its interface.
extern "C" HRESULT WINAPI GetRestrictedErrorInfo(pellidor::abi::IRestrictedErrorInfo** info);

namespace pellidor {
namespace {

template <class Interface>
using ComPtr = abi::Ref<Interface>;
using abi::HString;
using abi::kIidOf;

// ---- Failures -------------------------------------------------------------------

class Bstr {
 public:
  // Owns one BSTR filled through Put and frees it on destruction; copying is deleted so no two
  // Bstr objects free the same string.
  Bstr() = default;
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(value_); }
  BSTR* Put() { return &value_; }
  std::u16string Text() const {
    // SysStringLen counts UTF-16 units and gives zero for a null BSTR, so an out-parameter the
    // call left unset yields an empty string.
    return std::u16string(reinterpret_cast<const char16_t*>(value_), SysStringLen(value_));
  }

 private:
  BSTR value_ = nullptr;
};

// Windows leaves restricted error information; Wine only the classic kind.
// Either is taken only when it belongs to this very error.
std::u16string RestrictedDescription(HRESULT result) {
  ComPtr<abi::IRestrictedErrorInfo> info;
  // Having no restricted information on the thread, or a failing call, gives an empty text, so
  // ErrorDescription moves on to the next source.
  if (GetRestrictedErrorInfo(info.Put()) != S_OK || !info) return {};
  Bstr description, restricted, capability;
  HRESULT code = S_OK;
  // Besides the texts, GetErrorDetails gives the code the information was recorded for, which the
  // next step compares.
  if (FAILED(info->GetErrorDetails(description.Put(), &code, restricted.Put(), capability.Put()))) return {};
  // Information recorded for a different HRESULT belongs to another failure and is ignored rather
  // than attached to this one.
  if (code != result) return {};
  std::u16string text = std::u16string(TrimTrailingLineEnd(restricted.Text()));
  // The restricted description is preferred; the general description is used only when the
  // restricted one is empty after trimming.
  return text.empty() ? std::u16string(TrimTrailingLineEnd(description.Text())) : text;
}

std::u16string ClassicDescription() {
  ComPtr<IErrorInfo> info;
  // GetErrorInfo gives S_FALSE when the thread has no error object, which the != S_OK test also
  // rejects. This kind carries no code to match, so it relies on Call having cleared the thread's
  // error object before the failing call.
  if (GetErrorInfo(0, info.Put()) != S_OK || !info) return {};
  Bstr description;
  if (FAILED(info->GetDescription(description.Put()))) return {};
  return std::u16string(TrimTrailingLineEnd(description.Text()));
}

// Tries the three sources in order and keeps the first non-empty text; SystemErrorText gets the
// HRESULT's bits as an unsigned code.
std::u16string ErrorDescription(HRESULT result) {
  std::u16string text = RestrictedDescription(result);
  if (text.empty()) text = ClassicDescription();
  if (text.empty()) text = SystemErrorText(static_cast<uint32_t>(result));
  return text;
}

// Succeeding codes, S_FALSE included, pass; only codes for which FAILED holds throw.
void Check(HRESULT result, std::u16string_view operation, std::u16string_view argument = {}) {
  if (FAILED(result)) throw RuntimeFailure(operation, argument, result);
}

/// Makes one runtime call and throws its failure, described (RuntimeFailure).
/// The thread's error object is cleared first: a call may fail without
/// leaving error information of its own, and its description must then be
/// the system's text for its code, never what an earlier failure left on the
/// thread.
template <class RuntimeCall>
void Call(std::u16string_view operation, std::u16string_view argument, RuntimeCall call) {
  SetErrorInfo(0, nullptr);
  Check(call(), operation, argument);
}
// Overload for calls with no argument to name in the message.
template <class RuntimeCall>
void Call(std::u16string_view operation, RuntimeCall call) {
  Call(operation, {}, std::move(call));
}

/// What an operation of ours is called in messages: "Operation(argument)".
std::u16string Named(std::u16string_view operation, std::u16string_view argument) {
  // Named(u"ReadAsync", u"photo.jpg") gives "ReadAsync(photo.jpg)"; an empty argument gives just
  // "ReadAsync".
  std::u16string name(operation);
  if (!argument.empty()) name += u"(" + std::u16string(argument) + u")";
  return name;
}

// Queries `object` for Interface through Call, so an unsupported interface, typically
// E_NOINTERFACE, throws a RuntimeFailure named after operation and argument instead of returning
// an empty pointer.
template <class Interface>
ComPtr<Interface> As(IUnknown* object, std::u16string_view operation, std::u16string_view argument = {}) {
  ComPtr<Interface> result;
  Call(operation, argument, [&] { return object->QueryInterface(kIidOf<Interface>, result.PutVoid()); });
  return result;
}

// Converts text to an HSTRING; `operation` names the caller in the failure message, as the
// argument of WindowsCreateString.
HString MakeHString(std::u16string_view text, std::u16string_view operation) {
  HString result;
  Call(u"WindowsCreateString", operation, [&] { return HString::Create(text, result); });
  return result;
}

// Fetches the activation factory of a runtime class by its name and asks it for the Statics
// interface directly; an unregistered class or a missing interface throws a RuntimeFailure naming
// the class.
template <class Statics>
ComPtr<Statics> GetStatics(const wchar_t* class_name) {
  // The wide class name is read as UTF-16, which holds because wchar_t is 16 bits on Windows.
  const std::u16string name(reinterpret_cast<const char16_t*>(class_name));
  HString class_id = MakeHString(name, name);
  ComPtr<Statics> statics;
  Call(u"RoGetActivationFactory", name,
       [&] { return RoGetActivationFactory(class_id.Get(), kIidOf<Statics>, statics.PutVoid()); });
  return statics;
}

// ---- Waiting for asynchronous operations ---------------------------------------------

template <class Interface>
ComPtr<Interface> Adopt(Interface* raw) {
  // Takes a pointer that already carries one reference without adding another; the raw results
  // handed out by GetResults and each newly made handler are such pointers.
  return ComPtr<Interface>::Adopt(raw);
}

// Frees a raw result that no conversion took. HSTRING results go to WindowsDeleteString, and
// interface results are released when non-null.
inline void ReleaseResult(HSTRING value) { WindowsDeleteString(value); }
inline void ReleaseResult(IUnknown* value) {
  if (value != nullptr) value->Release();
}

// Takes the result or the failure of an operation that has just reported
// `status`. GetResults of a failed operation returns its error and leaves the
// error information for this thread, so it is asked there too, with the
// thread's error object cleared first (see Call).
template <class Operation, class Result>
HRESULT TakeResults(Operation* operation, ::AsyncStatus status, Result* result) {
  SetErrorInfo(0, nullptr);
  HRESULT hr = operation->GetResults(result);
  if (status == ::Error && SUCCEEDED(hr)) {
    // The result is released and zeroed here because Invoke throws on the failing code below
    // without releasing raw itself.
    ReleaseResult(*result);
    *result = Result{};
    ComPtr<IAsyncInfo> info;
    if (SUCCEEDED(operation->QueryInterface(kIidOf<IAsyncInfo>, info.PutVoid()))) {
      HRESULT code = E_FAIL;
      // A success code from ErrorCode would not mark a failure, so E_FAIL is returned instead.
      if (SUCCEEDED(info->get_ErrorCode(&code)) && FAILED(code)) return code;
    }
    return E_FAIL;
  }
  return hr;
}

/// The completion handler of each kind of operation, and its raw result.
template <class Operation>
struct Completion;
// Maps IAsyncOperation<Result> to its completion handler type and to Result as the raw value
// handed to convert.
template <class Result>
struct Completion<abi::IAsyncOperation<Result>> {
  using Handler = abi::IAsyncOperationCompletedHandler<Result>;
  using Raw = Result;
};
// The same mapping for operations that also report progress; the progress type plays no part in
// the result.
template <class Result, class Progress>
struct Completion<abi::IAsyncOperationWithProgress<Result, Progress>> {
  using Handler = abi::IAsyncOperationWithProgressCompletedHandler<Result, Progress>;
  using Raw = Result;
};

/// Settles an AsyncOp<Value> when the Windows Runtime operation finishes;
/// `convert` takes ownership of the raw result and may throw. Nothing it
/// meets leaves Invoke: Windows could not catch it.
template <class Operation, class Value>
class CompletionHandler final : public abi::Implements<typename Completion<Operation>::Handler> {
 public:
  using Raw = typename Completion<Operation>::Raw;
  using Convert = std::function<Value(Raw)>;
  CompletionHandler(AsyncOp<Value> target, std::u16string name, Convert convert)
      : target_(std::move(target)), name_(std::move(name)), convert_(std::move(convert)) {}

  // Each path settles target_ exactly once, through Cancel, Fail or Complete, and returns S_OK to
  // Windows.
  HRESULT STDMETHODCALLTYPE Invoke(Operation* operation, ::AsyncStatus status) override {
    // A cancelled operation takes no results; the AsyncOp is cancelled instead of failed.
    if (status == ::Canceled) {
      target_->Cancel();
      return S_OK;
    }
    std::optional<Value> value;
    try {
      Raw raw{};
      HRESULT hr = TakeResults(operation, status, &raw);
      if (FAILED(hr)) throw RuntimeFailure(name_, {}, hr);
      // Error cannot reach here, since TakeResults always returns a failing code for it, so this
      // catches Started, whose number 0 then appears in the message.
      if (status != ::Completed) {
        ReleaseResult(raw);
        throw Failure(name_ + u": the operation reported status " + Decimal(static_cast<int64_t>(status)));
      }
      // convert owns raw from this call on, even when it throws, as each conversion here adopts
      // the raw value before anything else.
      value = convert_(raw);
    } catch (...) {
      // Any exception, a Failure or otherwise, is stored in the AsyncOp rather than crossing into
      // Windows.
      target_->Fail(std::current_exception());
      return S_OK;
    }
    // Outside the try: completing resumes the waiting coroutine, whose own
    // failures belong to it and must not fail this settled operation.
    target_->Complete(std::move(*value));
    return S_OK;
  }

 private:
  // The AsyncOp this handler settles.
  AsyncOp<Value> target_;
  // Operation name used in failure messages.
  std::u16string name_;
  // Turns the raw result into Value and owns that result from the call on.
  Convert convert_;
};

/// Registers a handler that settles `target`; put_Completed's result. Windows
/// may call the handler at once, inside put_Completed, when the operation has
/// already finished: `target` is then settled already and its awaiter goes on
/// at once.
template <class Operation, class Value>
HRESULT SettleWhenDone(Operation* operation, const AsyncOp<Value>& target, const std::u16string& name,
                       typename CompletionHandler<Operation, Value>::Convert convert) {
  // The new handler starts with one reference, adopted here; put_Completed holds its own under COM
  // rules, so this one is dropped when SettleWhenDone returns.
  auto handler = Adopt(new CompletionHandler<Operation, Value>(target, name, std::move(convert)));
  return operation->put_Completed(handler.Get());
}

// Makes the target, registers the handler and returns the target, which may already be settled. A
// failure to register throws at once instead of settling the target, and the handler is then never
// called.
template <class Value, class Operation>
AsyncOp<Value> Await(ComPtr<Operation> operation, std::u16string name,
                     typename CompletionHandler<Operation, Value>::Convert convert) {
  AsyncOp<Value> target = MakeAsync<Value>(name);
  Call(name, [&] { return SettleWhenDone(operation.Get(), target, name, std::move(convert)); });
  return target;
}

// ---- Reading a shared file's stream -----------------------------------------------------

// Windows' marshaler for buffers (robuffer.h), bound by name: Wine has none.
using RoGetBufferMarshalerFunction = HRESULT(WINAPI*)(IMarshal**);

// Loads the library by name and looks up RoGetBufferMarshaler; either step failing gives null, and
// MakeMarshaler then uses the free-threaded marshaler.
RoGetBufferMarshalerFunction BindBufferMarshaler() {
  HMODULE module = LoadLibraryW(L"api-ms-win-core-winrt-robuffer-l1-1-0.dll");
  if (module == nullptr) return nullptr;
  return reinterpret_cast<RoGetBufferMarshalerFunction>(
      reinterpret_cast<void*>(GetProcAddress(module, "RoGetBufferMarshaler")));
}

/// The copy's own memory as an IBuffer, so the platform reads straight into it.
/// In this process that is what happens; a stream served by another process
/// gets the buffer by value through Windows' buffer marshaler, as every
/// IBuffer of one's own must marshal, and answers with a buffer of its own
/// (TakeBytes copies from it). Where the system has no buffer marshaler, the
/// free-threaded one serves, as for every other object here.
class ByteBuffer final : public abi::Implements<abi::IBuffer, abi::IBufferByteAccess, IMarshal> {
 public:
  // The caller's bytes must stay valid until the platform has finished writing. The length starts
  // at zero and the platform sets it through put_Length.
  ByteBuffer(char* bytes, UINT32 capacity) : bytes_(bytes), capacity_(capacity) {}
  ~ByteBuffer() override {
    if (marshaler_ != nullptr) marshaler_->Release();
  }

  // Each IMarshal method forwards to the marshaler made on first use; without one, each returns
  // E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE GetUnmarshalClass(REFIID iid, void* object, DWORD context, void* reserved,
                                              DWORD flags, CLSID* clsid) override {
    return WithMarshaler([&](IMarshal* m) { return m->GetUnmarshalClass(iid, object, context, reserved, flags, clsid); });
  }
  HRESULT STDMETHODCALLTYPE GetMarshalSizeMax(REFIID iid, void* object, DWORD context, void* reserved,
                                              DWORD flags, DWORD* size) override {
    return WithMarshaler([&](IMarshal* m) { return m->GetMarshalSizeMax(iid, object, context, reserved, flags, size); });
  }
  HRESULT STDMETHODCALLTYPE MarshalInterface(IStream* stream, REFIID iid, void* object, DWORD context,
                                             void* reserved, DWORD flags) override {
    return WithMarshaler([&](IMarshal* m) { return m->MarshalInterface(stream, iid, object, context, reserved, flags); });
  }
  HRESULT STDMETHODCALLTYPE UnmarshalInterface(IStream* stream, REFIID iid, void** object) override {
    return WithMarshaler([&](IMarshal* m) { return m->UnmarshalInterface(stream, iid, object); });
  }
  HRESULT STDMETHODCALLTYPE ReleaseMarshalData(IStream* stream) override {
    return WithMarshaler([&](IMarshal* m) { return m->ReleaseMarshalData(stream); });
  }
  HRESULT STDMETHODCALLTYPE DisconnectObject(DWORD reserved) override {
    return WithMarshaler([&](IMarshal* m) { return m->DisconnectObject(reserved); });
  }

  HRESULT STDMETHODCALLTYPE get_Capacity(UINT32* value) override { return Give(value, capacity_); }
  // length_ is atomic because put_Length and get_Length may be called from different threads.
  HRESULT STDMETHODCALLTYPE get_Length(UINT32* value) override { return Give(value, length_.load()); }
  HRESULT STDMETHODCALLTYPE put_Length(UINT32 value) override {
    // A length beyond capacity is refused: with capacity 4096, put_Length(4097) returns
    // E_INVALIDARG and the length stays as it was.
    if (value > capacity_) return E_INVALIDARG;
    length_ = value;
    return S_OK;
  }
  // Hands out the caller's memory itself, which is how an in-process read fills it without a copy.
  HRESULT STDMETHODCALLTYPE Buffer(BYTE** value) override {
    if (value == nullptr) return E_POINTER;
    *value = reinterpret_cast<BYTE*>(bytes_);
    return S_OK;
  }

 private:
  static HRESULT Give(UINT32* out, UINT32 value) {
    if (out == nullptr) return E_POINTER;
    *out = value;
    return S_OK;
  }

  template <class Call>
  HRESULT WithMarshaler(Call call) {
    // call_once makes the marshaler once even when several threads marshal the buffer together; a
    // failed attempt is not retried, so every later call returns E_NOINTERFACE.
    std::call_once(marshaler_made_, [&] { marshaler_ = MakeMarshaler(); });
    return marshaler_ != nullptr ? call(marshaler_) : E_NOINTERFACE;
  }

  static IMarshal* MakeMarshaler() {
    // Bound once per process as a function-local static, not once per buffer.
    static const RoGetBufferMarshalerFunction buffer_marshaler = BindBufferMarshaler();
    IMarshal* marshaler = nullptr;
    // The buffer marshaler is taken only when the call both succeeds and gives a non-null pointer.
    if (buffer_marshaler != nullptr && SUCCEEDED(buffer_marshaler(&marshaler)) && marshaler != nullptr) {
      return marshaler;
    }
    IUnknown* free_threaded = nullptr;
    if (FAILED(CoCreateFreeThreadedMarshaler(nullptr, &free_threaded))) return nullptr;
    // If the free-threaded marshaler does not give IMarshal, marshaler stays null and the buffer
    // refuses to marshal.
    free_threaded->QueryInterface(kIidOf<IMarshal>, reinterpret_cast<void**>(&marshaler));
    free_threaded->Release();
    return marshaler;
  }

  // The caller's memory, not owned here.
  char* bytes_;
  // Bytes available at bytes_, already capped to UINT32 by ReadAsync.
  UINT32 capacity_;
  std::atomic<UINT32> length_{0};
  std::once_flag marshaler_made_;
  // Owned reference, released in the destructor; null until WithMarshaler first runs, or when no
  // marshaler could be made.
  IMarshal* marshaler_ = nullptr;
};

class RuntimeInputStream final : public InputStream {
 public:
  // In OpenReadAsync all three come from one stream, seen through different interfaces: stream_
  // reads, closable_ closes and random_access_ tells the size.
  RuntimeInputStream(ComPtr<abi::IInputStream> stream, ComPtr<abi::IClosable> closable,
                     ComPtr<abi::IRandomAccessStream> random_access, std::u16string item)
      : stream_(std::move(stream)),
        closable_(std::move(closable)),
        random_access_(std::move(random_access)),
        item_(std::move(item)),
        read_name_(Named(u"ReadAsync", item_)) {}

  AsyncOp<size_t> ReadAsync(char* buffer, size_t size) override {
    const std::u16string& name = read_name_;
    if (!stream_) throw Failure(name + u": the stream is closed.");
    // A request larger than UINT32 can count is cut down: a 5 GiB size asks for at most 4294967295
    // bytes in this read.
    const UINT32 count = static_cast<UINT32>(std::min<size_t>(size, std::numeric_limits<UINT32>::max()));
    // The lambda below captures target, so the buffer lives until the result is taken, and
    // TakeBytes compares the platform's buffer against it.
    ComPtr<ByteBuffer> target = Adopt(new ByteBuffer(buffer, count));
    ComPtr<abi::ReadOperation> operation;
    // When ReadAsync itself fails no operation exists, so nothing can be writing into buffer and
    // throwing is enough.
    Call(name, [&] { return stream_->ReadAsync(target.Get(), count, abi::kInputStreamOptionsNone, operation.Put()); });
    AsyncOp<size_t> read = MakeAsync<size_t>(name);
    SetErrorInfo(0, nullptr);  // a failure below is described by its own error object or none (see Call)
    // SettleWhenDone is used here instead of Await because a failed registration must cancel the
    // read before throwing. The conversion reports the count of bytes placed in the caller's
    // buffer.
    HRESULT hr = SettleWhenDone(operation.Get(), read, name, [target, buffer, count, name](abi::IBuffer* raw) {
      ComPtr<abi::IBuffer> result = Adopt(raw);
      if (!result) throw Failure(name + u": the platform gave no buffer.");
      return TakeBytes(result.Get(), target.Get(), buffer, count, name);
    });
    if (FAILED(hr)) {
      // The failure is built before cancelling, so its description comes from what put_Completed
      // left on the thread, not from what Cancel or get_Status leave.
      Failure failure = RuntimeFailure(name, {}, hr);
      CancelAndOutlast(operation.Get());
      throw failure;
    }
    return read;
  }

  // An unknown size, from a stream without random access or a failing get_Size, gives nullopt
  // rather than a failure.
  std::optional<uint64_t> Size() override {
    UINT64 size = 0;
    if (!random_access_ || FAILED(random_access_->get_Size(&size))) return std::nullopt;
    return size;
  }

  // The read writes into the copy's own buffer: without a handler to say when
  // it has finished, it is cancelled and outwaited before that memory goes
  // back to the caller.
  static void CancelAndOutlast(abi::ReadOperation* operation) {
    ComPtr<IAsyncInfo> info;
    if (FAILED(operation->QueryInterface(kIidOf<IAsyncInfo>, info.PutVoid()))) return;
    // Cancel only asks the operation to end, so get_Status is polled every millisecond until it
    // leaves Started; a failing get_Status also ends the wait.
    info->Cancel();
    ::AsyncStatus status = ::Started;
    while (SUCCEEDED(info->get_Status(&status)) && status == ::Started) Sleep(1);
  }

  // closable_ is moved into a local before the call and the other references are reset, so after
  // Close a ReadAsync throws its closed-stream failure and Size gives nullopt.
  void Close() override {
    if (!closable_) return;
    ComPtr<abi::IClosable> closable = std::move(closable_);
    stream_.Reset();
    random_access_.Reset();
    Call(u"Close", item_, [&] { return closable->Close(); });
  }

 private:
  // The platform may answer with a buffer of its own instead of ours.
  static size_t TakeBytes(abi::IBuffer* result, abi::IBuffer* ours, char* buffer, UINT32 capacity,
                          const std::u16string& name) {
    UINT32 length = 0;
    Call(name, [&] { return result->get_Length(&length); });
    // A length above the request is refused before any copy, so memcpy writes at most capacity
    // bytes into the caller's buffer.
    if (length > capacity) throw Failure(name + u": the stream gave more bytes than were asked for.");
    // When the platform filled our own buffer, the bytes are already in place; a different buffer,
    // as from another process, is copied in. Zero bytes need no access to its memory.
    if (result != ours && length > 0) {
      ComPtr<abi::IBufferByteAccess> bytes = As<abi::IBufferByteAccess>(result, name);
      BYTE* data = nullptr;
      Call(name, [&] { return bytes->Buffer(&data); });
      std::memcpy(buffer, data, length);
    }
    return length;
  }

  ComPtr<abi::IInputStream> stream_;
  ComPtr<abi::IClosable> closable_;
  ComPtr<abi::IRandomAccessStream> random_access_;  // null when the stream has no size to tell
  // The item's name, used in the messages of Close.
  std::u16string item_;
  // Holds the name used in each read's messages.
  const std::u16string read_name_;  // named once: a copy makes a read per piece
};

// A stream that is no random-access one has no size to tell; the copy then
// reads to its end.
ComPtr<abi::IRandomAccessStream> RandomAccessOf(IUnknown* stream) {
  ComPtr<abi::IRandomAccessStream> random_access;
  if (FAILED(stream->QueryInterface(kIidOf<abi::IRandomAccessStream>, random_access.PutVoid()))) return {};
  return random_access;
}

// ---- The share target ------------------------------------------------------------------------

class RuntimeUri final : public Uri {
 public:
  explicit RuntimeUri(ComPtr<abi::IUriRuntimeClass> uri) : uri_(std::move(uri)) {}
  // Each call asks the runtime again; nothing is cached.
  std::u16string AbsoluteUri() override {
    HString text;
    Call(u"AbsoluteUri", [&] { return uri_->get_AbsoluteUri(text.Put()); });
    return text.Text();
  }

 private:
  ComPtr<abi::IUriRuntimeClass> uri_;
};

class RuntimeStorageItem final : public StorageItem {
 public:
  explicit RuntimeStorageItem(ComPtr<abi::IStorageItem> item) : item_(std::move(item)) {}

  // Asks IsOfType about the file type; any other kind of item gives false.
  bool IsFile() override {
    boolean is_file = false;
    Call(u"IsOfType", [&] { return item_->IsOfType(abi::kStorageItemTypeFile, &is_file); });
    return is_file != 0;
  }
  std::u16string Name() override {
    HString name;
    Call(u"Name", [&] { return item_->get_Name(name.Put()); });
    return name.Text();
  }
  AsyncOp<std::shared_ptr<InputStream>> OpenReadAsync() override {
    // The name is fetched first so every failure of the open, and of later reads and Close, names
    // the item.
    std::u16string item = Name();
    std::u16string name = Named(u"OpenReadAsync", item);
    ComPtr<abi::IRandomAccessStreamReference> reference =
        As<abi::IRandomAccessStreamReference>(item_.Get(), name);
    ComPtr<abi::IAsyncOperation<abi::IRandomAccessStreamWithContentType*>> operation;
    Call(name, [&] { return reference->OpenReadAsync(operation.Put()); });
    return Await<std::shared_ptr<InputStream>>(
        std::move(operation), name, [item, name](abi::IRandomAccessStreamWithContentType* raw) {
          ComPtr<abi::IRandomAccessStreamWithContentType> stream = Adopt(raw);
          if (!stream) throw Failure(name + u": the platform gave no stream.");
          // IInputStream and IClosable are required and throw when missing; random access is
          // optional.
          return std::make_shared<RuntimeInputStream>(As<abi::IInputStream>(stream.Get(), name),
                                                      As<abi::IClosable>(stream.Get(), name),
                                                      RandomAccessOf(stream.Get()), item);
        });
  }

 private:
  ComPtr<abi::IStorageItem> item_;
};

StorageItems ToStorageItems(abi::StorageItemsView* raw) {
  // The view is adopted first so it is released on every path, a throw included; a null view gives
  // an empty list rather than a failure.
  ComPtr<abi::StorageItemsView> view = Adopt(raw);
  StorageItems items;
  if (!view) return items;
  UINT32 size = 0;
  Call(u"GetStorageItemsAsync", [&] { return view->get_Size(&size); });
  items.reserve(size);
  for (UINT32 i = 0; i < size; ++i) {
    ComPtr<abi::IStorageItem> item;
    // Items are taken one by one by index; a null item fails the whole list instead of leaving a
    // hole.
    Call(u"GetStorageItemsAsync", [&] { return view->GetAt(i, item.Put()); });
    if (!item) throw Failure(u"GetStorageItemsAsync: the platform gave a null item at index " + Decimal(i) + u".");
    items.push_back(std::make_shared<RuntimeStorageItem>(std::move(item)));
  }
  return items;
}

class RuntimePropertySet final : public DataPackagePropertySetView {
 public:
  explicit RuntimePropertySet(ComPtr<abi::IDataPackagePropertySetView> properties)
      : properties_(std::move(properties)) {}
  std::u16string Title() override {
    HString title;
    Call(u"Title", [&] { return properties_->get_Title(title.Put()); });
    return title.Text();
  }

 private:
  ComPtr<abi::IDataPackagePropertySetView> properties_;
};

class RuntimeDataView final : public DataPackageView {
 public:
  explicit RuntimeDataView(ComPtr<abi::IDataPackageView> view) : view_(std::move(view)) {}

  std::shared_ptr<DataPackagePropertySetView> Properties() override {
    ComPtr<abi::IDataPackagePropertySetView> properties;
    Call(u"Properties", [&] { return view_->get_Properties(properties.Put()); });
    // A null property set is passed on as nullptr.
    if (!properties) return nullptr;
    return std::make_shared<RuntimePropertySet>(std::move(properties));
  }

  bool Contains(const std::u16string& format_id) override {
    // The format id is converted to an HSTRING on each call; such an id comes, for example, from
    // RuntimeStandardDataFormatId.
    HString id = MakeHString(format_id, u"Contains");
    boolean contains = false;
    Call(u"Contains", format_id, [&] { return view_->Contains(id.Get(), &contains); });
    return contains != 0;
  }

  AsyncOp<std::u16string> GetTextAsync() override {
    ComPtr<abi::IAsyncOperation<HSTRING>> operation;
    Call(u"GetTextAsync", [&] { return view_->GetTextAsync(operation.Put()); });
    return Await<std::u16string>(std::move(operation), u"GetTextAsync", [](HSTRING raw) {
      // HString is given the raw string that this conversion owns, and the text is copied out of
      // it.
      HString text(raw);
      return text.Text();
    });
  }

  AsyncOp<std::shared_ptr<Uri>> GetWebLinkAsync() override {
    // Web links live on a second interface of the view; a view without it makes the query throw
    // before any asynchronous work.
    ComPtr<abi::IDataPackageView2> view2 = As<abi::IDataPackageView2>(view_.Get(), u"GetWebLinkAsync");
    ComPtr<abi::IAsyncOperation<abi::IUriRuntimeClass*>> operation;
    Call(u"GetWebLinkAsync", [&] { return view2->GetWebLinkAsync(operation.Put()); });
    return Await<std::shared_ptr<Uri>>(std::move(operation), u"GetWebLinkAsync",
                                       [](abi::IUriRuntimeClass* raw) -> std::shared_ptr<Uri> {
                                         ComPtr<abi::IUriRuntimeClass> uri = Adopt(raw);
                                         // A null URI is a result, not a failure: the AsyncOp
                                         // completes with nullptr.
                                         if (!uri) return nullptr;
                                         return std::make_shared<RuntimeUri>(std::move(uri));
                                       });
  }

  AsyncOp<StorageItems> GetStorageItemsAsync() override {
    ComPtr<abi::IAsyncOperation<abi::StorageItemsView*>> operation;
    Call(u"GetStorageItemsAsync", [&] { return view_->GetStorageItemsAsync(operation.Put()); });
    // ToStorageItems runs inside the completion handler, so its throws fail the AsyncOp.
    return Await<StorageItems>(std::move(operation), u"GetStorageItemsAsync", ToStorageItems);
  }

 private:
  ComPtr<abi::IDataPackageView> view_;
};

class RuntimeShareOperation final : public ShareOperation {
 public:
  explicit RuntimeShareOperation(ComPtr<abi::IShareOperation> operation) : operation_(std::move(operation)) {}

  void ReportStarted() override {
    Call(u"ReportStarted", [&] { return operation_->ReportStarted(); });
  }
  std::shared_ptr<DataPackageView> Data() override {
    ComPtr<abi::IDataPackageView> view;
    Call(u"Data", [&] { return operation_->get_Data(view.Put()); });
    if (!view) return nullptr;
    return std::make_shared<RuntimeDataView>(std::move(view));
  }
  void ReportCompleted() override {
    Call(u"ReportCompleted", [&] { return operation_->ReportCompleted(); });
  }

 private:
  ComPtr<abi::IShareOperation> operation_;
};

class RuntimeShareTargetArgs final : public ShareTargetActivatedEventArgs {
 public:
  explicit RuntimeShareTargetArgs(ComPtr<abi::IShareTargetActivatedEventArgs> args) : args_(std::move(args)) {}
  // A null share operation gives nullptr instead of a wrapper around nothing.
  std::shared_ptr<pellidor::ShareOperation> ShareOperation() override {
    ComPtr<abi::IShareOperation> operation;
    Call(u"ShareOperation", [&] { return args_->get_ShareOperation(operation.Put()); });
    if (!operation) return nullptr;
    return std::make_shared<RuntimeShareOperation>(std::move(operation));
  }

 private:
  ComPtr<abi::IShareTargetActivatedEventArgs> args_;
};

class RuntimeActivatedArgs final : public ActivatedEventArgs {
 public:
  explicit RuntimeActivatedArgs(ComPtr<abi::IActivatedEventArgs> args) : args_(std::move(args)) {}

  // Gives the raw activation kind number unchanged.
  int32_t Kind() override {
    INT32 kind = 0;
    Call(u"Kind", [&] { return args_->get_Kind(&kind); });
    return kind;
  }
  // Assumes a share-target activation: other kinds lack the interface, and the query throws a
  // RuntimeFailure named "QueryInterface(IShareTargetActivatedEventArgs)".
  std::shared_ptr<ShareTargetActivatedEventArgs> AsShareTarget() override {
    return std::make_shared<RuntimeShareTargetArgs>(
        As<abi::IShareTargetActivatedEventArgs>(args_.Get(), u"QueryInterface", u"IShareTargetActivatedEventArgs"));
  }

 private:
  ComPtr<abi::IActivatedEventArgs> args_;
};

}  // namespace

// Builds the failure without throwing it, reading the thread's error information now, so it must
// be called before another runtime call disturbs that information.
Failure RuntimeFailure(std::u16string_view operation, std::u16string_view argument, HRESULT result) {
  return Failure::System(operation, argument, static_cast<uint32_t>(result), ErrorDescription(result));
}

std::shared_ptr<ActivatedEventArgs> RuntimeGetActivatedEventArgs() {
  // A null result means there are no arguments to give and becomes nullptr.
  ComPtr<abi::IAppInstanceStatics> statics = GetStatics<abi::IAppInstanceStatics>(abi::kAppInstanceClass);
  ComPtr<abi::IActivatedEventArgs> args;
  Call(u"GetActivatedEventArgs", [&] { return statics->GetActivatedEventArgs(args.Put()); });
  if (!args) return nullptr;
  return std::make_shared<RuntimeActivatedArgs>(std::move(args));
}

// Looks up the runtime's identifier string for a standard format, fetching the activation factory
// again on each call.
std::u16string RuntimeStandardDataFormatId(StandardDataFormat format) {
  HString id;
  switch (format) {
    case StandardDataFormat::Text: {
      auto statics = GetStatics<abi::IStandardDataFormatsStatics>(abi::kStandardDataFormatsClass);
      Call(u"StandardDataFormats.Text", [&] { return statics->get_Text(id.Put()); });
      break;
    }
    case StandardDataFormat::WebLink: {
      // WebLink is on the second statics interface, queried from the same class.
      auto statics = GetStatics<abi::IStandardDataFormatsStatics2>(abi::kStandardDataFormatsClass);
      Call(u"StandardDataFormats.WebLink", [&] { return statics->get_WebLink(id.Put()); });
      break;
    }
    case StandardDataFormat::StorageItems: {
      auto statics = GetStatics<abi::IStandardDataFormatsStatics>(abi::kStandardDataFormatsClass);
      Call(u"StandardDataFormats.StorageItems", [&] { return statics->get_StorageItems(id.Put()); });
      break;
    }
  }
  return id.Text();
}

}  // namespace pellidor
