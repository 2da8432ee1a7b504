// The fake Windows Runtime component under Wine, reached as pellidor reaches
// Windows: Wine's own RoGetActivationFactory finds it through the registration
// that scripts/register-fake-runtime wrote into the build's prefix. Every
// test ends with as many live component objects as it began with.
#include <windows.h>
#include <oleauto.h>
#include <roapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "text.h"
#include "win32_test_support.h"
#include "winrt_abi.h"
#include "winrt_object.h"
#include "winrt_string.h"

namespace pellidor {
namespace {

using namespace abi;

// Results the tests compare against: the class-not-registered code RoGetActivationFactory gives
// for an unknown class, the element-not-found code that ends operations for formats the view does
// not hold, and the code a second completion handler gets.
constexpr HRESULT kClassNotRegistered = static_cast<HRESULT>(0x80040154);
constexpr HRESULT kElementNotFound = static_cast<HRESULT>(0x80070490);
constexpr HRESULT kIllegalDelegateAssignment = static_cast<HRESULT>(0x80000018);
// LiveObjects and ComponentExport find the module by this name with GetModuleHandleW, which
// neither loads it nor keeps it loaded, so they see the component only once something in this
// process has activated it.
constexpr wchar_t kComponentFile[] = L"pellidor_fake_runtime.dll";
// Names the JSON description the component reads at each GetActivatedEventArgs; Describe and
// RunClient set it, and TearDown and the unload test clear it so a later query without a
// description is an ordinary launch.
constexpr wchar_t kDescriptionVariable[] = L"PELLIDOR_STANDIN_ACTIVATION";

// pellidor's own start-up does the same: Windows completes operations on
// threads of the multithreaded apartment.
const bool kInMultithreadedApartment = [] {
  // The cookie is never handed to CoDecrementMTAUsage, so the multithreaded apartment lasts for
  // every test in the process; SetUp and the registration test assert the result before using any
  // runtime call.
  CO_MTA_USAGE_COOKIE cookie;
  return SUCCEEDED(CoIncrementMTAUsage(&cookie));
}();

// Owns at most one COM reference and cannot be copied; the destructor, Reset, Put and move
// assignment each release what it held, so every path through a test gives back exactly the
// references it took.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  // The source is left null, so of the two Refs only the new one releases the object.
  Ref(Ref&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    // Without this guard a self-move would release the object in Reset and then store the null it
    // had just written.
    if (this != &other) {
      Reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }
  ~Ref() { Reset(); }
  void Reset() {
    // The field is cleared before Release runs, so a second Reset, or the destructor after Reset,
    // releases nothing.
    if (pointer_ != nullptr) std::exchange(pointer_, nullptr)->Release();
  }
  T* Get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  // Gives the address of the emptied field for a COM out-parameter: any old reference is released
  // first, so a Ref reused for a second call, as factory is in
  // TheComponentServesOnlyItsOwnClasses, does not leak the first result.
  T** Put() {
    Reset();
    return &pointer_;
  }
  // For calls typed with void**, such as QueryInterface and RoGetActivationFactory.
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  /// A reference of its own to `pointer`.
  static Ref Wrap(T* pointer) {
    // Adds a reference of its own, so the caller's reference is untouched when the returned Ref is
    // destroyed; used where a helper or lambda gets a raw pointer but needs As.
    Ref ref;
    ref.pointer_ = pointer;
    if (pointer != nullptr) pointer->AddRef();
    return ref;
  }
  template <class Other>
  Ref<Other> As() const {
    Ref<Other> other;
    pointer_->QueryInterface(kIidOf<Other>, other.PutVoid());
    return other;
  }

 private:
  // Null means empty; Get, operator-> and As hand it out without a check.
  T* pointer_ = nullptr;
};

// A failed Create is recorded as a test failure and the HString is returned as it stands. Callers
// pass Text(...).Get() straight into a call, which is sound because the temporary lives to the end
// of that full expression.
HString Text(std::u16string_view text) {
  HString string;
  EXPECT_EQ(HString::Create(text, string), S_OK);
  return string;
}

/// The description of the classic error information on this thread, taken.
std::u16string TakeErrorMessage() {
  // GetErrorInfo takes the error object off the thread, so each failure's message is read once and
  // cannot show up in a later check; S_FALSE means the thread holds none and gives the placeholder
  // text tests compare with.
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return u"(no error information)";
  BSTR description = nullptr;
  // Its result is not checked: a description left null becomes the empty text.
  info->GetDescription(&description);
  std::u16string text = description == nullptr ? u"" : FromWide(description);
  // SysFreeString accepts null, so the empty case needs no branch.
  SysFreeString(description);
  info->Release();
  return text;
}

// Goes through the runtime's own RoGetActivationFactory, so the component is found only through
// its registration; a failure is recorded and an empty Ref returned, which SetUp and the tests
// then assert on.
template <class Statics>
Ref<Statics> Factory(const wchar_t* class_name) {
  Ref<Statics> statics;
  // wchar_t and char16_t are both 16-bit UTF-16 on Windows, which is what makes this cast sound.
  const HRESULT hr = RoGetActivationFactory(Text(reinterpret_cast<const char16_t*>(class_name)).Get(),
                                            kIidOf<Statics>, statics.PutVoid());
  // A streamed message is evaluated only when the check fails, so only then is the thread's error
  // information taken.
  EXPECT_EQ(hr, S_OK) << TakeErrorMessage().size();
  return statics;
}

/// An export of the component, by name; null when it is not loaded.
template <class Function>
Function ComponentExport(const char* name) {
  // Null until some activation has loaded the component into this process.
  HMODULE component = GetModuleHandleW(kComponentFile);
  if (component == nullptr) return nullptr;
  // Through a plain function pointer type: FARPROC's own signature is a placeholder.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(component, name)));
}

long LiveObjects() {
  HMODULE component = GetModuleHandleW(kComponentFile);
  if (component == nullptr) return 0;  // not loaded: nothing of it can live
  // The component's own count of its live objects, taken through the export with no arguments.
  auto count = ComponentExport<LONG(WINAPI*)()>("PellidorFakeRuntimeLiveObjects");
  EXPECT_NE(count, nullptr);
  // Gives -1 for a loaded component without the export, so TearDown's count comparison fails too
  // instead of passing on a zero.
  return count == nullptr ? -1 : count();
}

// ---- Completion handlers of the test's own ---------------------------------------

template <class Operation>
struct HandlerOf;
// Maps an operation type to the completed-handler interface its put_Completed takes:
// IAsyncOperation<T> to IAsyncOperationCompletedHandler<T>.
template <class T>
struct HandlerOf<IAsyncOperation<T>> {
  using Type = IAsyncOperationCompletedHandler<T>;
};
// ReadAsync returns a progress operation, whose handler is the with-progress form over IBuffer*
// and a UINT32 progress.
template <>
struct HandlerOf<ReadOperation> {
  using Type = IAsyncOperationWithProgressCompletedHandler<IBuffer*, UINT32>;
};

/// An agile handler (Implements answers IAgileObject) that records its calls.
template <class Operation>
class RecordingHandler final : public Implements<typename HandlerOf<Operation>::Type> {
 public:
  // Manual reset, initially unsignalled: once Invoke sets it, every later Wait returns at once,
  // which Await relies on when the handler ran inside put_Completed.
  RecordingHandler() : done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~RecordingHandler() override { CloseHandle(done_); }

  // Status, thread and apartment are stored before calls_ is counted and the event set, so a
  // reader who sees calls() equal to 1, or whose Wait returned, reads the values of that call.
  HRESULT STDMETHODCALLTYPE Invoke(Operation*, ::AsyncStatus status) override {
    status_ = status;
    thread_ = GetCurrentThreadId();
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    // The pool-thread test expects APTTYPE_MTA here; a failed query counts as not in it.
    in_multithreaded_apartment_ = SUCCEEDED(CoGetApartmentType(&type, &qualifier)) && type == APTTYPE_MTA;
    ++calls_;
    SetEvent(done_);
    return S_OK;
  }

  // False after ten seconds without a call, so a completion that never comes fails the test rather
  // than hanging it.
  bool Wait() { return WaitForSingleObject(done_, 10000) == WAIT_OBJECT_0; }
  int calls() const { return calls_; }
  ::AsyncStatus status() const { return status_; }
  DWORD thread() const { return thread_; }
  bool in_multithreaded_apartment() const { return in_multithreaded_apartment_; }
  // AddRef then Release leaves the count as it was and returns the count of the moment, read
  // without changing it; for example 1 when only the test's reference is left.
  ULONG References() {
    this->AddRef();
    return this->Release();
  }

 private:
  HANDLE done_;
  std::atomic<int> calls_{0};
  // Starts at Started, so a handler never called cannot read as Completed.
  std::atomic<::AsyncStatus> status_{::Started};
  std::atomic<DWORD> thread_{0};
  std::atomic<bool> in_multithreaded_apartment_{false};
};

/// A handler that answers nothing but its own interface and IUnknown, as a
/// handler without the free-threaded marshaler does.
template <class Operation>
class NonAgileHandler final : public HandlerOf<Operation>::Type {
 public:
  // Answers IUnknown and the handler interface only, so a query for IAgileObject or IMarshal fails
  // with E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = iid == kIidOf<IUnknown> || iid == kIidOf<typename HandlerOf<Operation>::Type> ? this : nullptr;
    if (*out == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  // The count starts at 1 for the owning stack frame and never deletes, so it is only a number the
  // operation may move.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }  // lives on the stack
  // AHandlerThatIsNotAgileIsRefused expects this never to run.
  HRESULT STDMETHODCALLTYPE Invoke(Operation*, ::AsyncStatus) override {
    ++calls;
    return S_OK;
  }
  std::atomic<int> calls{0};

 private:
  std::atomic<ULONG> references_{1};
};

/// The threads on which Await's handlers ran, and whether each ran inside
/// put_Completed (on the waiting thread, before put_Completed returned; a pool
/// thread may also have run it by then); for the test's main thread only.
struct HandlerCall {
  // Where the handler ran.
  DWORD thread;
  // As Await computed it right after put_Completed returned.
  bool inside_put_completed;
};
// Await appends to it on every call; only AFullShareThroughTheAbi clears it and reads it, so other
// tests only add entries nobody checks.
std::vector<HandlerCall> handler_calls;

/// Waits for the operation through a handler; returns how it ended.
template <class Operation>
::AsyncStatus Await(Operation* operation) {
  // The test's own reference, given up by the Release at the end.
  auto* handler = new RecordingHandler<Operation>();
  // An operation that had already finished may call the handler before put_Completed returns, on
  // this thread.
  EXPECT_EQ(operation->put_Completed(handler), S_OK);
  // True only when the handler had already run and on this thread; reading calls() before thread()
  // sees a thread written before the count moved.
  const bool inside = handler->calls() == 1 && handler->thread() == GetCurrentThreadId();
  // Returns at once when the handler ran inside put_Completed, since the event stays set.
  EXPECT_TRUE(handler->Wait());
  handler_calls.push_back({handler->thread(), inside});
  const ::AsyncStatus status = handler->status();
  handler->Release();
  return status;
}

// Expects Completed but still calls GetResults and returns its HRESULT, so the caller checks the
// result's own outcome too.
template <class Operation, class Result>
HRESULT AwaitResult(Operation* operation, Result* result) {
  EXPECT_EQ(Await(operation), ::Completed);
  return operation->GetResults(result);
}

// The out-parameter type of each operation's GetResults.
template <class Operation>
struct ResultOf;
template <class T>
struct ResultOf<IAsyncOperation<T>> {
  using Type = T;
};
template <>
struct ResultOf<ReadOperation> {
  using Type = IBuffer*;
};

// Frees whatever a successful GetResults gave AwaitOutcome: an HSTRING through
// WindowsDeleteString, which accepts null, and an interface through Release.
void Drop(HSTRING text) { WindowsDeleteString(text); }
template <class T>
void Drop(T* object) {
  // A successful result may be null, as for an absent web link, so null is skipped.
  if (object != nullptr) object->Release();
}

/// How an operation ended, as its handler, IAsyncInfo and GetResults tell.
struct Outcome {
  ::AsyncStatus status = ::Started;
  // What IAsyncInfo::get_ErrorCode gives after the handler ran.
  HRESULT error_code = S_OK;
  // The HRESULT of GetResults itself, separate from the error code above.
  HRESULT results = S_OK;
  std::u16string message;  // GetResults' error information
};

template <class Operation>
Outcome AwaitOutcome(Operation* operation) {
  Outcome outcome;
  outcome.status = Await(operation);
  // If the operation does not answer IAsyncInfo the failed check is recorded and error_code stays
  // S_OK.
  Ref<IAsyncInfo> info;
  EXPECT_EQ(operation->QueryInterface(kIidOf<IAsyncInfo>, info.PutVoid()), S_OK);
  if (info.Get() != nullptr) {
    EXPECT_EQ(info->get_ErrorCode(&outcome.error_code), S_OK);
  }
  // Value-initialised, so a pointer or HSTRING result starts null and Drop has nothing to free
  // when GetResults writes nothing.
  typename ResultOf<Operation>::Type result{};
  outcome.results = operation->GetResults(&result);
  // On failure the message GetResults left is taken at once, since it lives on this thread only;
  // on success the result is freed so no object of the component outlives the call.
  if (FAILED(outcome.results)) {
    outcome.message = TakeErrorMessage();
  } else {
    Drop(result);
  }
  return outcome;
}

// A buffer of the test's own, as pellidor passes one to ReadAsync.
class TestBuffer final : public Implements<IBuffer, IBufferByteAccess> {
 public:
  // All capacity is allocated up front, zero-filled; length starts at 0.
  explicit TestBuffer(UINT32 capacity) : bytes_(capacity) {}
  HRESULT STDMETHODCALLTYPE get_Capacity(UINT32* value) override {
    *value = static_cast<UINT32>(bytes_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Length(UINT32* value) override {
    *value = length_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Length(UINT32 value) override {
    // Lengths from 0 to the capacity are accepted; longer ones fail with E_INVALIDARG and keep the
    // old length.
    if (value > bytes_.size()) return E_INVALIDARG;
    length_ = value;
    return S_OK;
  }
  // The raw bytes for whoever fills the buffer through IBufferByteAccess; they stay valid while
  // the buffer lives, since bytes_ never resizes.
  HRESULT STDMETHODCALLTYPE Buffer(BYTE** value) override {
    *value = bytes_.data();
    return S_OK;
  }
  // The first length_ bytes, built from an iterator range so embedded NULs and bytes such as 0xFF
  // survive.
  std::string Contents() const { return std::string(bytes_.begin(), bytes_.begin() + length_); }

 private:
  // Its size is the capacity.
  std::vector<BYTE> bytes_;
  UINT32 length_ = 0;
};

// ---- The fixture -------------------------------------------------------------------

/// A path or text as it stands inside a JSON string.
std::string Json(const std::u16string& text) {
  // Escapes only the backslash and the double quote, which is all a Windows path needs: C:\t\a
  // becomes C:\\t\\a. Control characters pass through as they are.
  std::string out;
  for (char c : Narrow(text)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// Each test begins holding the AppInstance factory and counts the component's live objects then;
// TearDown releases the factory and expects one fewer, so anything else a test left alive shows as
// a failure.
class FakeRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT in SetUp ends the test before its body runs.
    ASSERT_TRUE(kInMultithreadedApartment);
    statics_ = Factory<IAppInstanceStatics>(kAppInstanceClass);
    ASSERT_NE(statics_.Get(), nullptr);
    // Counted after the factory exists, so the count includes it: for example 1 at the start means
    // 0 is expected at the end.
    live_at_start_ = LiveObjects();
  }

  void TearDown() override {
    // The factory goes first, so its object is gone before the counting below.
    statics_.Reset();
    // Removing the variable makes a later query without Describe an ordinary launch.
    SetEnvironmentVariableW(kDescriptionVariable, nullptr);
    // A pool thread lets go of its operation just after calling the handler.
    long live = LiveObjects();
    // Polls up to 200 times 10 ms, two seconds in all, for objects a pool thread has not yet let
    // go.
    for (int i = 0; i < 200 && live != live_at_start_ - 1; ++i) {
      Sleep(10);
      live = LiveObjects();
    }
    EXPECT_EQ(live, live_at_start_ - 1) << "the test's objects, the factory released last, still live";
  }

  // Every call overwrites the same activation.json in the test's folder and points the variable at
  // it; the component reads it afresh at each query.
  std::u16string Describe(const std::string& description) {
    const std::u16string path = folder_.Path() + u"\\activation.json";
    MakeFile(path, description);
    SetEnvironmentVariableW(kDescriptionVariable, Wide(path));
    return path;
  }

  // Gives the raw HRESULT so failure tests can check codes; args.Put releases anything the Ref
  // held before.
  HRESULT Query(const std::string& description, Ref<IActivatedEventArgs>& args) {
    Describe(description);
    return statics_->GetActivatedEventArgs(args.Put());
  }

  // The successful case: a failure or a null result is recorded, and the empty Ref returned.
  Ref<IActivatedEventArgs> Activate(const std::string& description) {
    Ref<IActivatedEventArgs> args;
    EXPECT_EQ(Query(description, args), S_OK);
    EXPECT_NE(args.Get(), nullptr);
    return args;
  }

  // The arguments Ref from Activate is a temporary destroyed at the end of this statement, so the
  // share operation returned has to keep working after its arguments are released.
  Ref<IShareOperation> Operation(const std::string& description) {
    Ref<IShareOperation> operation;
    auto share = Activate(description).As<IShareTargetActivatedEventArgs>();
    EXPECT_NE(share.Get(), nullptr);
    if (share.Get() != nullptr) {
      EXPECT_EQ(share->get_ShareOperation(operation.Put()), S_OK);
    }
    return operation;
  }

  // Likewise the share operation is released at return, and only the view is handed back.
  Ref<IDataPackageView> View(const std::string& description) {
    Ref<IDataPackageView> view;
    auto operation = Operation(description);
    if (operation.Get() != nullptr) {
      EXPECT_EQ(operation->get_Data(view.Put()), S_OK);
    }
    EXPECT_NE(view.Get(), nullptr);
    return view;
  }

  // Writes the bytes into the test's folder and gives the path escaped for a JSON string, ready to
  // paste into a description.
  std::string File(const std::u16string& name, const std::string& bytes) {
    const std::u16string path = folder_.Path() + u"\\" + name;
    MakeFile(path, bytes);
    return Json(path);
  }

  TempFolder folder_{u"fake-runtime-test"};
  Ref<IAppInstanceStatics> statics_;
  long live_at_start_ = 0;
};

// Takes ownership: the HSTRING is deleted after reading, so the caller must not use it again; a
// null HSTRING reads as the empty text.
std::u16string TextOf(HSTRING text) {
  std::u16string value = HString::TextOf(text);
  WindowsDeleteString(text);
  return value;
}

// Starts at -1, so a get_Kind that fails without writing cannot pass for the ordinary launch kind
// 0.
int32_t KindOf(IActivatedEventArgs* args) {
  INT32 kind = -1;
  EXPECT_EQ(args->get_Kind(&kind), S_OK);
  return kind;
}

// Awaits GetStorageItemsAsync and copies each element into its own Ref, in the list's order; each
// emplace_back adds an empty Ref that GetAt then fills through Put.
std::vector<Ref<IStorageItem>> ItemsOf(IDataPackageView* view) {
  Ref<IAsyncOperation<StorageItemsView*>> operation;
  EXPECT_EQ(view->GetStorageItemsAsync(operation.Put()), S_OK);
  Ref<StorageItemsView> list;
  EXPECT_EQ(AwaitResult(operation.Get(), list.Put()), S_OK);
  std::vector<Ref<IStorageItem>> items;
  UINT32 size = 0;
  EXPECT_EQ(list->get_Size(&size), S_OK);
  for (UINT32 i = 0; i < size; ++i) {
    items.emplace_back();
    EXPECT_EQ(list->GetAt(i, items.back().Put()), S_OK);
  }
  return items;
}

// Wrap adds a reference of its own, so the caller's stays when the temporary goes; folders and
// other items do not answer IRandomAccessStreamReference and give an empty Ref without opening
// anything.
Ref<IInputStream> OpenStream(IStorageItem* item) {
  auto reference = Ref<IStorageItem>::Wrap(item).As<IRandomAccessStreamReference>();
  Ref<IInputStream> input;
  if (reference.Get() == nullptr) return input;
  Ref<IAsyncOperation<IRandomAccessStreamWithContentType*>> operation;
  EXPECT_EQ(reference->OpenReadAsync(operation.Put()), S_OK);
  Ref<IRandomAccessStreamWithContentType> stream;
  EXPECT_EQ(AwaitResult(operation.Get(), stream.Put()), S_OK);
  if (stream.Get() != nullptr) input = stream.As<IInputStream>();
  return input;
}

/// Reads the stream to its end in steps of `step` bytes into a buffer of the
/// test's own.
std::string ReadAll(IInputStream* input, UINT32 step) {
  std::string bytes;
  // Five bytes more room than each read asks for, so the check that every read returns at most
  // step bytes shows the component honours the count rather than the capacity.
  auto* buffer = new TestBuffer(step + 5);  // more room than asked for
  // At most 1000 reads, so a stream that never reports its end cannot hang the test.
  for (int reads = 0; reads < 1000; ++reads) {
    Ref<ReadOperation> operation;
    // The same buffer each time; the result must be that very buffer, and each read's data is its
    // length bytes from the start.
    EXPECT_EQ(input->ReadAsync(buffer, step, kInputStreamOptionsNone, operation.Put()), S_OK);
    Ref<IBuffer> result;
    EXPECT_EQ(AwaitResult(operation.Get(), result.Put()), S_OK);
    EXPECT_EQ(result.Get(), static_cast<IBuffer*>(buffer));
    const std::string part = buffer->Contents();
    EXPECT_LE(part.size(), step);
    // An empty read is the end: 12 bytes read in steps of 5 come as 5, 5 and 2, then 0 stops the
    // loop.
    if (part.empty()) break;
    bytes += part;
  }
  // Gives up the reference created by new; the operations hold their own while they need it.
  buffer->Release();
  return bytes;
}

// ---- Finding the component ------------------------------------------------------------

TEST(FakeRuntimeRegistrationTest, AClassNobodyRegisteredIsNotRegistered) {
  // A plain TEST has no fixture, so it checks the apartment itself.
  ASSERT_TRUE(kInMultithreadedApartment);
  Ref<IActivationFactory> factory;
  // A class that no registration names; the call must fail with the not-registered code and leave
  // the out pointer null.
  EXPECT_EQ(RoGetActivationFactory(Text(u"Pellidor.Tests.NeverRegistered").Get(), kIidOf<IActivationFactory>,
                                   factory.PutVoid()),
            kClassNotRegistered);
  EXPECT_EQ(factory.Get(), nullptr);
}

TEST_F(FakeRuntimeTest, TheComponentServesOnlyItsOwnClasses) {
  // Calls the component's export directly, past the runtime's lookup; the module is loaded because
  // SetUp already activated its factory.
  auto get_factory =
      ComponentExport<HRESULT(WINAPI*)(HSTRING, IActivationFactory**)>("DllGetActivationFactory");
  ASSERT_NE(get_factory, nullptr);
  Ref<IActivationFactory> factory;
  // A platform class the component does not provide: CLASS_E_CLASSNOTAVAILABLE, a null factory,
  // and error information naming the class.
  EXPECT_EQ(get_factory(Text(u"Windows.Foundation.Uri").Get(), factory.Put()), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(factory.Get(), nullptr);
  EXPECT_NE(TakeErrorMessage().find(u"Windows.Foundation.Uri"), std::u16string::npos);
  // Put releases nothing here since the failed call left factory null; the component's own class
  // must then succeed.
  EXPECT_EQ(get_factory(Text(reinterpret_cast<const char16_t*>(kAppInstanceClass)).Get(), factory.Put()),
            S_OK);
  EXPECT_NE(factory.As<IAppInstanceStatics>().Get(), nullptr);
}

// Each format property returns the platform's clipboard format name, and the web link format is
// reached only through the second statics interface.
TEST_F(FakeRuntimeTest, StandardDataFormatsArePlatformIds) {
  auto formats = Factory<IStandardDataFormatsStatics>(kStandardDataFormatsClass);
  ASSERT_NE(formats.Get(), nullptr);
  auto formats2 = formats.As<IStandardDataFormatsStatics2>();
  ASSERT_NE(formats2.Get(), nullptr);
  HSTRING text = nullptr;
  ASSERT_EQ(formats->get_Text(&text), S_OK);
  EXPECT_EQ(TextOf(text), u"Text");
  ASSERT_EQ(formats->get_StorageItems(&text), S_OK);
  EXPECT_EQ(TextOf(text), u"Shell IDList Array");
  ASSERT_EQ(formats2->get_WebLink(&text), S_OK);
  EXPECT_EQ(TextOf(text), u"UniformResourceLocatorW");
}

// ---- Activation -------------------------------------------------------------------------

TEST_F(FakeRuntimeTest, WithoutDescriptionTheStartIsAnOrdinaryLaunch) {
  // Both an unset variable (null removes it) and an empty value must give kind 0 and no
  // share-target interface.
  for (const wchar_t* value : {static_cast<const wchar_t*>(nullptr), L""}) {
    SetEnvironmentVariableW(kDescriptionVariable, value);
    Ref<IActivatedEventArgs> args;
    ASSERT_EQ(statics_->GetActivatedEventArgs(args.Put()), S_OK);
    ASSERT_NE(args.Get(), nullptr);
    EXPECT_EQ(KindOf(args.Get()), 0);
    EXPECT_EQ(args.As<IShareTargetActivatedEventArgs>().Get(), nullptr);
  }
}

// The share-target interface is answered only for kind 2 without "shareTarget": false; kind 1
// stays plain even with "shareTarget": true, and kind defaults to 0. The lowest 32-bit value
// round-trips unchanged.
TEST_F(FakeRuntimeTest, KindAndShareTargetArguments) {
  struct Case {
    std::string description;
    int32_t kind;
    bool is_share_target;
  };
  const Case cases[] = {
      {R"({})", 0, false},
      {R"({"kind": 2})", 2, true},
      {R"({"kind": 2, "shareTarget": false})", 2, false},
      {R"({"kind": 1, "shareTarget": true})", 1, false},
      {R"({"kind": -2147483648})", INT32_MIN, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    auto args = Activate(c.description);
    ASSERT_NE(args.Get(), nullptr);
    EXPECT_EQ(KindOf(args.Get()), c.kind);
    EXPECT_EQ(args.As<IShareTargetActivatedEventArgs>().Get() != nullptr, c.is_share_target);
  }
}

// The same factory, two descriptions written in turn: the second query must see kind 3, not a
// cached 1.
TEST_F(FakeRuntimeTest, TheDescriptionIsReadAfreshAtEachQuery) {
  EXPECT_EQ(KindOf(Activate(R"({"kind": 1})").Get()), 1);
  EXPECT_EQ(KindOf(Activate(R"({"kind": 3})").Get()), 3);
}

TEST_F(FakeRuntimeTest, QueryFailuresCarryTheirMessage) {
  struct Case {
    std::string description;
    HRESULT code;
    std::u16string message;  // the whole message, or its start when it ends in "..."
  };
  // Invalid descriptions get this prefix naming the file, while a "queryError" text is given back
  // verbatim with no prefix.
  const std::u16string bad = u"stand-in activation " + folder_.Path() + u"\\activation.json: ";
  // The utf16 form carries an unpaired surrogate that must survive into the message; a parse error
  // is checked only up to its byte position.
  const Case cases[] = {
      {R"({"kind": 2, "queryError": "Class not registered"})", E_FAIL, u"Class not registered"},
      {R"({"queryError": {"utf16": [68, 55296]}})", E_FAIL, std::u16string(u"D\xD800")},
      {R"({"queryError": ""})", E_FAIL, u""},
      {R"({"kind": 2, "tilte": "x"})", E_FAIL, bad + u"unknown member \"tilte\""},
      {R"({"kind": 2,})", E_FAIL, bad + u"parse error at byte 12: ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    Ref<IActivatedEventArgs> args;
    EXPECT_EQ(Query(c.description, args), c.code);
    EXPECT_EQ(args.Get(), nullptr);
    const std::u16string message = TakeErrorMessage();
    // A trailing "..." in the expected text means only its start is compared.
    if (c.message.ends_with(u"...")) {
      EXPECT_TRUE(message.starts_with(c.message.substr(0, c.message.size() - 3))) << Narrow(message);
    } else {
      EXPECT_EQ(message, c.message);
    }
  }
}

// A description path with no file behind it: the query fails with E_FAIL, and the message names
// the path twice, once for the description and once for the CreateFileW call.
TEST_F(FakeRuntimeTest, AMissingDescriptionFailsNamingTheFile) {
  const std::u16string path = folder_.Path() + u"\\none.json";
  SetEnvironmentVariableW(kDescriptionVariable, Wide(path));
  Ref<IActivatedEventArgs> args;
  EXPECT_EQ(statics_->GetActivatedEventArgs(args.Put()), E_FAIL);
  const std::u16string message = TakeErrorMessage();
  EXPECT_TRUE(message.starts_with(u"stand-in activation " + path + u": CreateFileW(" + path + u"): "))
      << Narrow(message);
  // Only the suffix with the system error number in parentheses is checked; the text before it is
  // the system's own.
  EXPECT_TRUE(message.ends_with(u" (2)")) << Narrow(message);
}

// "noArguments" gives S_OK with a null result, a case pellidor has to handle apart from failure.
TEST_F(FakeRuntimeTest, NoArgumentsIsSuccessWithoutArguments) {
  Ref<IActivatedEventArgs> args;
  EXPECT_EQ(Query(R"({"kind": 2, "noArguments": true})", args), S_OK);
  EXPECT_EQ(args.Get(), nullptr);
}

// ---- The share ----------------------------------------------------------------------------

// The same share with every operation completing on the pool, and with every
// one finished before its handler is assigned.
class FullShareTest : public FakeRuntimeTest, public ::testing::WithParamInterface<bool> {};

// The parameter picks the completion mode; the name generator turns false and true into readable
// suffixes.
INSTANTIATE_TEST_SUITE_P(Completions, FullShareTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FinishedEarly" : "OnThePool"; });

TEST_P(FullShareTest, AFullShareThroughTheAbi) {
  // Lists all five asynchronous methods the test calls, so in that mode each one has finished
  // before its handler is assigned.
  const std::string early =
      GetParam() ? R"(, "finishEarly": ["GetTextAsync", "GetWebLinkAsync", "GetStorageItemsAsync",
                                        "OpenReadAsync", "ReadAsync"])"
                 : "";
  // Every Await below appends here, and the end of the test checks each entry.
  handler_calls.clear();
  // Twelve bytes with a NUL, 0x01 and 0xFF in them, passed with their length so the NUL does not
  // end the string.
  const std::string report = File(u"report.pdf", std::string("%PDF\0\x01\xFF tail", 12));
  const std::string empty = File(u"empty.txt", "");
  // The text is given as UTF-16 code units holding a NUL and an unpaired surrogate, and the web
  // link is one a parser would normalise; the four items cover a folder, a file, an item of
  // neither type and an empty file.
  auto view = View(R"({"kind": 2, "title": "Quarterly report",
      "text": {"utf16": [83, 0, 55296, 98]},
      "webLink": "HTTP://Example.com/a b/../c",
      "items": [{"name": "Old", "folder": true},
                {"name": "report.pdf", "file": ")" +
                   report + R"("},
                {"name": "odd", "otherType": true},
                {"name": "empty.txt", "file": ")" +
                   empty + R"("}])" + early + "}");
  ASSERT_NE(view.Get(), nullptr);

  Ref<IDataPackagePropertySetView> properties;
  ASSERT_EQ(view->get_Properties(properties.Put()), S_OK);
  HSTRING text = nullptr;
  ASSERT_EQ(properties->get_Title(&text), S_OK);
  EXPECT_EQ(TextOf(text), u"Quarterly report");

  // Offered formats are found by their exact names.
  for (const char16_t* format : {u"Text", u"UniformResourceLocatorW", u"Shell IDList Array"}) {
    boolean offered = false;
    EXPECT_EQ(view->Contains(Text(format).Get(), &offered), S_OK);
    EXPECT_TRUE(offered) << Narrow(format);
  }
  // The comparison is exact and case-sensitive: lowercase "text", the name without the W, an
  // unoffered format and the empty name all give false.
  for (const char16_t* format : {u"text", u"UniformResourceLocator", u"HTML Format", u""}) {
    boolean offered = true;
    EXPECT_EQ(view->Contains(Text(format).Get(), &offered), S_OK);
    EXPECT_FALSE(offered) << Narrow(format);
  }

  Ref<IAsyncOperation<HSTRING>> text_operation;
  ASSERT_EQ(view->GetTextAsync(text_operation.Put()), S_OK);
  ASSERT_EQ(AwaitResult(text_operation.Get(), &text), S_OK);
  EXPECT_EQ(TextOf(text), (std::u16string{u'S', 0, 0xD800, u'b'}));  // the NUL and the surrogate survive

  // GetWebLinkAsync lives on the second view interface only.
  auto view2 = view.As<IDataPackageView2>();
  ASSERT_NE(view2.Get(), nullptr);
  Ref<IAsyncOperation<IUriRuntimeClass*>> link_operation;
  ASSERT_EQ(view2->GetWebLinkAsync(link_operation.Put()), S_OK);
  Ref<IUriRuntimeClass> uri;
  ASSERT_EQ(AwaitResult(link_operation.Get(), uri.Put()), S_OK);
  ASSERT_NE(uri.Get(), nullptr);
  ASSERT_EQ(uri->get_AbsoluteUri(&text), S_OK);
  // Given back exactly as described, with its case, space and dot segments untouched.
  EXPECT_EQ(TextOf(text), u"HTTP://Example.com/a b/../c");

  auto items = ItemsOf(view.Get());
  // All four items, in the order the description lists them.
  ASSERT_EQ(items.size(), 4u);
  const struct {
    std::u16string name;
    bool file, folder;
  } expected[] = {{u"Old", false, true},
                  {u"report.pdf", true, false},
                  {u"odd", false, false},
                  {u"empty.txt", true, false}};
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(Narrow(expected[i].name));
    ASSERT_EQ(items[i]->get_Name(&text), S_OK);
    EXPECT_EQ(TextOf(text), expected[i].name);
    boolean is_file = false, is_folder = false;
    EXPECT_EQ(items[i]->IsOfType(kStorageItemTypeFile, &is_file), S_OK);
    EXPECT_EQ(items[i]->IsOfType(kStorageItemTypeFolder, &is_folder), S_OK);
    EXPECT_EQ(is_file != 0, expected[i].file);
    EXPECT_EQ(is_folder != 0, expected[i].folder);
    // Only file items can be opened as streams.
    EXPECT_EQ(items[i].As<IRandomAccessStreamReference>().Get() != nullptr, expected[i].file);
  }
  auto report_stream = OpenStream(items[1].Get());
  ASSERT_NE(report_stream.Get(), nullptr);
  // Read in steps of 5: four reads, the last one empty.
  EXPECT_EQ(ReadAll(report_stream.Get(), 5), std::string("%PDF\0\x01\xFF tail", 12));
  auto empty_stream = OpenStream(items[3].Get());
  ASSERT_NE(empty_stream.Get(), nullptr);
  EXPECT_EQ(ReadAll(empty_stream.Get(), 5), "");

  // Ten handler calls in all: text, link, items, two openings, four reads of the report and one of
  // the empty file.
  ASSERT_GT(handler_calls.size(), 8u);
  for (const HandlerCall& call : handler_calls) {
    // Finished early, every handler ran inside put_Completed on this thread; on the pool, none did
    // and none ran here.
    EXPECT_EQ(call.inside_put_completed, GetParam());
    EXPECT_EQ(call.thread == GetCurrentThreadId(), GetParam());
  }
}

/// Whether the view offers each of Text, WebLink and StorageItems.
std::vector<bool> Offered(IDataPackageView* view) {
  // In the order Text, WebLink, StorageItems, matching the expected vectors of the tests below.
  std::vector<bool> offered;
  for (const char16_t* format : {u"Text", u"UniformResourceLocatorW", u"Shell IDList Array"}) {
    boolean value = false;
    EXPECT_EQ(view->Contains(Text(format).Get(), &value), S_OK);
    offered.push_back(value != 0);
  }
  return offered;
}

std::u16string TitleOf(IDataPackageView* view) {
  Ref<IDataPackagePropertySetView> properties;
  EXPECT_EQ(view->get_Properties(properties.Put()), S_OK);
  // Starts non-null, so TitleOf gives the empty text only when the getter writes a null or empty
  // HSTRING.
  HSTRING title = reinterpret_cast<HSTRING>(1);
  // "(no title)" stands for no property set or a failing getter, so neither can pass as an empty
  // title.
  if (properties.Get() == nullptr || properties->get_Title(&title) != S_OK) return u"(no title)";
  return TextOf(title);
}

// With only the kind given, no format is offered and the title exists but is empty.
TEST_F(FakeRuntimeTest, ABareShareOffersNothingAndHasAnEmptyTitle) {
  auto view = View(R"({"kind": 2})");
  ASSERT_NE(view.Get(), nullptr);
  EXPECT_EQ(Offered(view.Get()), std::vector<bool>({false, false, false}));
  EXPECT_EQ(TitleOf(view.Get()), u"");
}

TEST_F(FakeRuntimeTest, EmptyTextsAndLists) {
  // Empty values still count as offered; the empty web link gives a URI whose AbsoluteUri is the
  // null HSTRING, and the list is empty.
  auto view = View(R"({"kind": 2, "title": "", "text": "", "webLink": "", "items": []})");
  ASSERT_NE(view.Get(), nullptr);
  EXPECT_EQ(Offered(view.Get()), std::vector<bool>({true, true, true}));
  EXPECT_EQ(TitleOf(view.Get()), u"");
  Ref<IAsyncOperation<IUriRuntimeClass*>> link;
  ASSERT_EQ(view.As<IDataPackageView2>()->GetWebLinkAsync(link.Put()), S_OK);
  Ref<IUriRuntimeClass> uri;
  ASSERT_EQ(AwaitResult(link.Get(), uri.Put()), S_OK);
  ASSERT_NE(uri.Get(), nullptr);
  // Starts non-null, so the check below proves the getter wrote null.
  HSTRING absolute = reinterpret_cast<HSTRING>(1);
  ASSERT_EQ(uri->get_AbsoluteUri(&absolute), S_OK);
  EXPECT_EQ(absolute, nullptr);
  Ref<IAsyncOperation<HSTRING>> operation;
  ASSERT_EQ(view->GetTextAsync(operation.Put()), S_OK);
  HSTRING text = reinterpret_cast<HSTRING>(1);
  ASSERT_EQ(AwaitResult(operation.Get(), &text), S_OK);
  EXPECT_EQ(text, nullptr);  // the empty text is the null HSTRING
  EXPECT_TRUE(ItemsOf(view.Get()).empty());
}

// Each of these returns S_OK with a null object: the share operation, the data, the property set
// when the title is null, and the URI when the web link is null.
TEST_F(FakeRuntimeTest, ObjectsThePlatformMayLeaveOut) {
  Ref<IShareOperation> operation;
  // The Ref from Activate lives to the end of the statement, long enough for the call through As.
  ASSERT_EQ(Activate(R"({"kind": 2, "shareOperation": false})")
                .As<IShareTargetActivatedEventArgs>()
                ->get_ShareOperation(operation.Put()),
            S_OK);
  EXPECT_EQ(operation.Get(), nullptr);

  Ref<IDataPackageView> view;
  ASSERT_EQ(Operation(R"({"kind": 2, "data": false})")->get_Data(view.Put()), S_OK);
  EXPECT_EQ(view.Get(), nullptr);

  Ref<IDataPackagePropertySetView> properties;
  ASSERT_EQ(View(R"({"kind": 2, "title": null})")->get_Properties(properties.Put()), S_OK);
  EXPECT_EQ(properties.Get(), nullptr);

  Ref<IAsyncOperation<IUriRuntimeClass*>> link;
  ASSERT_EQ(View(R"({"kind": 2, "webLink": null})").As<IDataPackageView2>()->GetWebLinkAsync(link.Put()),
            S_OK);
  Ref<IUriRuntimeClass> uri;
  EXPECT_EQ(AwaitResult(link.Get(), uri.Put()), S_OK);
  EXPECT_EQ(uri.Get(), nullptr);
}

// ---- Failures --------------------------------------------------------------------------

TEST_F(FakeRuntimeTest, FormatsNotOfferedEndTheirOperationsWithElementNotFound) {
  // With nothing offered, each method still starts its operation with S_OK; the failure comes only
  // at completion.
  auto view = View(R"({"kind": 2})");
  ASSERT_NE(view.Get(), nullptr);
  Ref<IAsyncOperation<HSTRING>> text;
  ASSERT_EQ(view->GetTextAsync(text.Put()), S_OK);
  Ref<IAsyncOperation<IUriRuntimeClass*>> link;
  ASSERT_EQ(view.As<IDataPackageView2>()->GetWebLinkAsync(link.Put()), S_OK);
  Ref<IAsyncOperation<StorageItemsView*>> items;
  ASSERT_EQ(view->GetStorageItemsAsync(items.Put()), S_OK);
  // All three are started before any is awaited, so they are pending at once, then awaited in
  // order.
  const Outcome outcomes[] = {AwaitOutcome(text.Get()), AwaitOutcome(link.Get()), AwaitOutcome(items.Get())};
  const std::u16string messages[] = {
      u"GetTextAsync: the shared data holds no Text format",
      u"GetWebLinkAsync: the shared data holds no UniformResourceLocatorW format",
      u"GetStorageItemsAsync: the shared data holds no Shell IDList Array format"};
  // Handler status, IAsyncInfo code and GetResults must agree, and the message names the method
  // and the format missing.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(outcomes[i].status, ::Error);
    EXPECT_EQ(outcomes[i].error_code, kElementNotFound);
    EXPECT_EQ(outcomes[i].results, kElementNotFound);
    EXPECT_EQ(outcomes[i].message, messages[i]);
  }
}

TEST_F(FakeRuntimeTest, AMissingFileEndsTheOpeningWithItsSystemError) {
  const std::u16string path = folder_.Path() + u"\\gone.txt";
  // The listing succeeds for a file that does not exist; only opening it fails.
  auto view = View(R"({"kind": 2, "items": [{"name": "gone.txt", "file": ")" + Json(path) + R"("}]})");
  ASSERT_NE(view.Get(), nullptr);
  auto reference = ItemsOf(view.Get()).at(0).As<IRandomAccessStreamReference>();
  ASSERT_NE(reference.Get(), nullptr);
  Ref<IAsyncOperation<IRandomAccessStreamWithContentType*>> operation;
  ASSERT_EQ(reference->OpenReadAsync(operation.Put()), S_OK);
  const Outcome outcome = AwaitOutcome(operation.Get());
  EXPECT_EQ(outcome.status, ::Error);
  // The system's file-not-found error as an HRESULT, in both the IAsyncInfo code and GetResults.
  EXPECT_EQ(outcome.error_code, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(outcome.results, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(outcome.message.starts_with(u"CreateFileW(" + path + u"): ")) << Narrow(outcome.message);
  EXPECT_TRUE(outcome.message.ends_with(u" (2)")) << Narrow(outcome.message);
}

// Each case names one operation in "fail" and makes that one call.
struct PlainFault {
  // The name in the description's "fail" list.
  std::string entry;
  // The start of the expected message; the rest is the fixed injection text.
  std::u16string message;
  // Makes the one failing call, given the arguments, view and operation the loop prepared; those
  // not needed may be null.
  std::function<HRESULT(IActivatedEventArgs*, IDataPackageView*, IShareOperation*)> call;
};

TEST_F(FakeRuntimeTest, InjectedFaultsOfPlainCalls) {
  // Enough for every call to reach its fault: text, a web link, and a report file to show that
  // failed reports write nothing.
  const std::string share = R"("kind": 2, "text": "t", "webLink": "w", "reportFile": ")" +
                            Json(folder_.Path() + u"\\reports.txt") + "\"";
  const PlainFault cases[] = {
      {"Kind", u"Kind",
       [](auto* args, auto*, auto*) {
         INT32 k;
         return args->get_Kind(&k);
       }},
      {"ShareOperation", u"ShareOperation",
       [](auto* args, auto*, auto*) {
         Ref<IShareOperation> operation;
         // The lambda holds a raw pointer, so Wrap gives it a Ref of its own to call As on.
         return Ref<IActivatedEventArgs>::Wrap(args)
             .template As<IShareTargetActivatedEventArgs>()
             ->get_ShareOperation(operation.Put());
       }},
      {"ReportStarted", u"ReportStarted", [](auto*, auto*, auto* op) { return op->ReportStarted(); }},
      {"ReportCompleted", u"ReportCompleted", [](auto*, auto*, auto* op) { return op->ReportCompleted(); }},
      {"Data", u"Data",
       [](auto*, auto*, auto* op) {
         Ref<IDataPackageView> v;
         return op->get_Data(v.Put());
       }},
      {"Properties", u"Properties",
       [](auto*, auto* view, auto*) {
         Ref<IDataPackagePropertySetView> p;
         return view->get_Properties(p.Put());
       }},
      {"Title", u"Title",
       [](auto*, auto* view, auto*) {
         // Only Title is listed, so fetching the property set here succeeds.
         Ref<IDataPackagePropertySetView> p;
         view->get_Properties(p.Put());
         HSTRING title = nullptr;
         return p->get_Title(&title);
       }},
      {"Contains", u"Contains(Shell IDList Array)",
       [](auto*, auto* view, auto*) {
         boolean b;
         return view->Contains(Text(u"Shell IDList Array").Get(), &b);
       }},
      {"Contains:Text", u"Contains(Text)",
       [](auto*, auto* view, auto*) {
         boolean b;
         return view->Contains(Text(u"Text").Get(), &b);
       }},
      {"AbsoluteUri", u"AbsoluteUri",
       [](auto*, auto* view, auto*) {
         Ref<IAsyncOperation<IUriRuntimeClass*>> link;
         // Fetching and awaiting the link succeeds; only the getter on the URI carries the fault.
         Ref<IDataPackageView>::Wrap(view).template As<IDataPackageView2>()->GetWebLinkAsync(link.Put());
         Ref<IUriRuntimeClass> uri;
         AwaitResult(link.Get(), uri.Put());
         HSTRING text = nullptr;
         return uri->get_AbsoluteUri(&text);
       }},
  };
  for (const PlainFault& c : cases) {
    SCOPED_TRACE(c.entry);
    // Each case activates its own description with one entry in "fail".
    auto args = Activate("{" + share + R"(, "fail": [")" + c.entry + "\"]}");
    ASSERT_NE(args.Get(), nullptr);
    Ref<IShareOperation> operation;
    Ref<IDataPackageView> view;
    // The Kind and ShareOperation faults need no share operation, and the Data fault needs the
    // operation but not the view, so setup stops short of the faulting call.
    if (c.entry != "Kind" && c.entry != "ShareOperation") {
      ASSERT_EQ(args.As<IShareTargetActivatedEventArgs>()->get_ShareOperation(operation.Put()), S_OK);
      if (c.entry != "Data") {
        ASSERT_EQ(operation->get_Data(view.Put()), S_OK);
      }
    }
    // Every injected fault returns E_FAIL and leaves error information with the call's name.
    EXPECT_EQ(c.call(args.Get(), view.Get(), operation.Get()), E_FAIL);
    EXPECT_EQ(TakeErrorMessage(), c.message + u": failure injected by the stand-in description");
  }
  // ReadWhole gives no value when the file is absent, shown as "(none)": the failed ReportStarted
  // and ReportCompleted wrote no line.
  EXPECT_EQ(ReadWhole(folder_.Path() + u"\\reports.txt").value_or("(none)"), "(none)")
      << "a report that failed leaves no line";
}

TEST_F(FakeRuntimeTest, AFaultWithAnArgumentHitsOnlyThatArgument) {
  // "Contains:Text" hits Contains only when it is asked about Text.
  auto view = View(R"({"kind": 2, "text": "t", "webLink": "w", "fail": ["Contains:Text"]})");
  ASSERT_NE(view.Get(), nullptr);
  boolean offered = false;
  EXPECT_EQ(view->Contains(Text(u"Text").Get(), &offered), E_FAIL);
  EXPECT_EQ(TakeErrorMessage(), u"Contains(Text): failure injected by the stand-in description");
  EXPECT_EQ(view->Contains(Text(u"UniformResourceLocatorW").Get(), &offered), S_OK);
  EXPECT_TRUE(offered);
}

// As some of the platform's calls do, a call listed in "failWithoutInformation"
// fails with its HRESULT alone: whatever error information the thread holds
// stays as it was.
TEST_F(FakeRuntimeTest, AFaultWithoutInformationLeavesTheThreadsErrorInformationAlone) {
  // Both a getter and a format-specific Contains are listed to fail without information.
  auto view =
      View(R"({"kind": 2, "title": "t", "text": "x", "failWithoutInformation": ["Title", "Contains:Text"]})");
  ASSERT_NE(view.Get(), nullptr);
  Ref<IDataPackagePropertySetView> properties;
  ASSERT_EQ(view->get_Properties(properties.Put()), S_OK);
  boolean offered = false;
  HSTRING title = nullptr;
  const std::function<HRESULT()> calls[] = {
      [&] { return properties->get_Title(&title); },
      [&] { return view->Contains(Text(u"Text").Get(), &offered); },
  };
  for (const auto& call : calls) {
    // Sets the thread's error information first; the failing call must leave that text in place,
    // and once it is taken a second failure leaves none.
    LeaveErrorInformation(u"left by an earlier failure");
    EXPECT_EQ(call(), E_FAIL);
    EXPECT_EQ(TakeErrorMessage(), u"left by an earlier failure");
    EXPECT_EQ(call(), E_FAIL);
    EXPECT_EQ(TakeErrorMessage(), u"(no error information)");
  }
  // Only the format named fails; another format still answers.
  EXPECT_EQ(view->Contains(Text(u"Shell IDList Array").Get(), &offered), S_OK) << "only the format named";
}

TEST_F(FakeRuntimeTest, InjectedFaultsAndCancellationsOfOperations) {
  // One three-byte file listed twice, the second time under a name with a colon, so an entry such
  // as "OpenReadAsync:a:b.txt" must take everything after the first colon as the item's name.
  const std::string a = File(u"a.txt", "abc");
  const std::string items = R"("items": [{"name": "a.txt", "file": ")" + a + R"("},
                                         {"name": "a:b.txt", "file": ")" +
                            a + R"("}])";
  struct Case {
    std::string entry;
    std::u16string message;  // empty: cancelled
  };
  // Faults and cancellations for each of the five asynchronous methods; the finishEarly variants
  // reach a read that has ended before its handler is assigned.
  const Case cases[] = {
      {R"("fail": ["GetTextAsync"])", u"GetTextAsync"},
      {R"("fail": ["GetWebLinkAsync"])", u"GetWebLinkAsync"},
      {R"("fail": ["GetStorageItemsAsync"])", u"GetStorageItemsAsync"},
      {R"("fail": ["OpenReadAsync:a:b.txt"])", u"OpenReadAsync(a:b.txt)"},
      {R"("fail": ["ReadAsync:a:b.txt"])", u"ReadAsync(a:b.txt)"},
      {R"("fail": ["ReadAsync:a:b.txt"], "finishEarly": ["ReadAsync"])", u"ReadAsync(a:b.txt)"},
      {R"("cancel": ["GetTextAsync"])", u""},
      {R"("cancel": ["GetWebLinkAsync"])", u""},
      {R"("cancel": ["GetStorageItemsAsync"])", u""},
      {R"("cancel": ["OpenReadAsync:a:b.txt"])", u""},
      {R"("cancel": ["ReadAsync:a:b.txt"], "finishEarly": ["ReadAsync"])", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    auto view = View(R"({"kind": 2, "text": "t", "webLink": "w", )" + items + ", " + c.entry + "}");
    ASSERT_NE(view.Get(), nullptr);
    Outcome outcome;
    // The case picks its call by the method name its entry mentions.
    if (c.entry.find("GetTextAsync") != std::string::npos) {
      Ref<IAsyncOperation<HSTRING>> operation;
      ASSERT_EQ(view->GetTextAsync(operation.Put()), S_OK);
      outcome = AwaitOutcome(operation.Get());
    } else if (c.entry.find("GetWebLinkAsync") != std::string::npos) {
      Ref<IAsyncOperation<IUriRuntimeClass*>> operation;
      ASSERT_EQ(view.As<IDataPackageView2>()->GetWebLinkAsync(operation.Put()), S_OK);
      outcome = AwaitOutcome(operation.Get());
    } else if (c.entry.find("GetStorageItemsAsync") != std::string::npos) {
      Ref<IAsyncOperation<StorageItemsView*>> operation;
      ASSERT_EQ(view->GetStorageItemsAsync(operation.Put()), S_OK);
      outcome = AwaitOutcome(operation.Get());
    } else {
      // Reading the first item fully, 2 then 1 byte then the empty read, shows that a fault named
      // for "a:b.txt" leaves the other item alone.
      auto listed = ItemsOf(view.Get());
      ASSERT_EQ(listed.size(), 2u);
      EXPECT_EQ(ReadAll(OpenStream(listed[0].Get()).Get(), 2), "abc") << "the other item is untouched";
      auto reference = listed[1].As<IRandomAccessStreamReference>();
      Ref<IAsyncOperation<IRandomAccessStreamWithContentType*>> opening;
      ASSERT_EQ(reference->OpenReadAsync(opening.Put()), S_OK);
      if (c.entry.find("OpenReadAsync") != std::string::npos) {
        outcome = AwaitOutcome(opening.Get());
      } else {
        Ref<IRandomAccessStreamWithContentType> stream;
        ASSERT_EQ(AwaitResult(opening.Get(), stream.Put()), S_OK);
        // Capacity and count of 8 bytes, more than the file holds.
        auto* buffer = new TestBuffer(8);
        Ref<ReadOperation> reading;
        ASSERT_EQ(stream.As<IInputStream>()->ReadAsync(buffer, 8, kInputStreamOptionsNone, reading.Put()),
                  S_OK);
        outcome = AwaitOutcome(reading.Get());
        buffer->Release();
      }
    }
    // A cancelled operation is checked only for its status and a failing GetResults; its code and
    // message are not compared.
    if (c.message.empty()) {
      EXPECT_EQ(outcome.status, ::Canceled);
      EXPECT_TRUE(FAILED(outcome.results));
    } else {
      EXPECT_EQ(outcome.status, ::Error);
      EXPECT_EQ(outcome.error_code, E_FAIL);
      EXPECT_EQ(outcome.results, E_FAIL);
      EXPECT_EQ(outcome.message, c.message + u": failure injected by the stand-in description");
    }
  }
}

// ---- Threads and handlers --------------------------------------------------------------

TEST_F(FakeRuntimeTest, AnOperationCompletesOnAPoolThreadUnlessItFinishedEarly) {
  // The same text operation once completing on the pool and once already finished.
  for (bool early : {false, true}) {
    SCOPED_TRACE(early ? "finishEarly" : "pool");
    auto view = View(std::string(R"({"kind": 2, "text": "hello")") +
                     (early ? R"(, "finishEarly": ["GetTextAsync"]})" : "}"));
    ASSERT_NE(view.Get(), nullptr);
    Ref<IAsyncOperation<HSTRING>> operation;
    ASSERT_EQ(view->GetTextAsync(operation.Put()), S_OK);
    auto* handler = new RecordingHandler<IAsyncOperation<HSTRING>>();
    ASSERT_EQ(operation->put_Completed(handler), S_OK);
    // Finished early: the handler ran once, inside put_Completed, on this thread.
    if (early) {
      EXPECT_EQ(handler->calls(), 1) << "called inside put_Completed";
      EXPECT_EQ(handler->thread(), GetCurrentThreadId());
    } else {
      // On the pool the call comes later, on another thread inside the multithreaded apartment.
      ASSERT_TRUE(handler->Wait());
      EXPECT_NE(handler->thread(), GetCurrentThreadId());
      EXPECT_TRUE(handler->in_multithreaded_apartment());
    }
    EXPECT_EQ(handler->status(), ::Completed);
    HSTRING text = nullptr;
    // GetResults gives the text either way, and TextOf then frees it.
    EXPECT_EQ(operation->GetResults(&text), S_OK);
    EXPECT_EQ(TextOf(text), u"hello");
    // Called once, then released by the operation, which the test still holds:
    // only the test's reference stays.
    ULONG references = handler->References();
    // Polls up to two seconds, since the pool thread may still hold the handler just after calling
    // it.
    for (int i = 0; i < 200 && references != 1; ++i) {
      Sleep(10);
      references = handler->References();
    }
    EXPECT_EQ(references, 1u);
    EXPECT_EQ(handler->calls(), 1);
    // The reference created by new; after it the handler is gone.
    handler->Release();
  }
}

TEST_F(FakeRuntimeTest, AHandlerThatIsNotAgileIsRefused) {
  // Finished early, so a handler that was accepted would be called at once; a call count of 0
  // shows the refusal came first.
  auto view = View(R"({"kind": 2, "text": "t", "finishEarly": ["GetTextAsync"]})");
  ASSERT_NE(view.Get(), nullptr);
  Ref<IAsyncOperation<HSTRING>> operation;
  ASSERT_EQ(view->GetTextAsync(operation.Put()), S_OK);
  NonAgileHandler<IAsyncOperation<HSTRING>> handler;
  // The failure must explain itself: not agile, and bound to the apartment that registered it.
  EXPECT_TRUE(FAILED(operation->put_Completed(&handler)));
  const std::u16string message = TakeErrorMessage();
  EXPECT_NE(message.find(u"not agile"), std::u16string::npos) << Narrow(message);
  EXPECT_NE(message.find(u"apartment that registered it"), std::u16string::npos) << Narrow(message);
  EXPECT_EQ(handler.calls, 0);
}

TEST_F(FakeRuntimeTest, ASecondHandlerIsAnIllegalAssignment) {
  auto view = View(R"({"kind": 2, "text": "t"})");
  ASSERT_NE(view.Get(), nullptr);
  Ref<IAsyncOperation<HSTRING>> operation;
  ASSERT_EQ(view->GetTextAsync(operation.Put()), S_OK);
  // Await assigns and releases the first handler; the operation has completed by the time the
  // second comes.
  EXPECT_EQ(Await(operation.Get()), ::Completed);
  auto* second = new RecordingHandler<IAsyncOperation<HSTRING>>();
  // A second assignment is refused with this code even after completion, and that handler is never
  // called.
  EXPECT_EQ(operation->put_Completed(second), kIllegalDelegateAssignment);
  EXPECT_EQ(second->calls(), 0);
  second->Release();
}

// ---- Agility ---------------------------------------------------------------------------

bool IsAgile(IUnknown* object) {
  // Asks for both IAgileObject and IMarshal; the component must answer both or neither, and the
  // result says which.
  Ref<IUnknown> agile;
  Ref<IUnknown> marshal;
  const bool says_agile = object->QueryInterface(kIidOf<IAgileObject>, agile.PutVoid()) == S_OK;
  const bool marshals_free_threaded = object->QueryInterface(kIidOf<IMarshal>, marshal.PutVoid()) == S_OK;
  EXPECT_EQ(says_agile, marshals_free_threaded);
  // The out pointer is set exactly when the query succeeded.
  EXPECT_EQ(agile.Get() != nullptr, says_agile);
  return says_agile;
}

// As the platform's documentation has them: the share operation is not agile
// (MarshalingBehavior Standard); the arguments, the data view, its property
// set and the URI are (Agile).
TEST_F(FakeRuntimeTest, OnlyTheShareOperationIsNotAgile) {
  // The web link finishes early, so the URI exists as soon as it is asked for.
  auto args = Activate(R"({"kind": 2, "webLink": "w", "finishEarly": ["GetWebLinkAsync"]})");
  ASSERT_NE(args.Get(), nullptr);
  auto share_args = args.As<IShareTargetActivatedEventArgs>();
  ASSERT_NE(share_args.Get(), nullptr);
  Ref<IShareOperation> operation;
  ASSERT_EQ(share_args->get_ShareOperation(operation.Put()), S_OK);
  Ref<IDataPackageView> view;
  ASSERT_EQ(operation->get_Data(view.Put()), S_OK);
  Ref<IDataPackagePropertySetView> properties;
  ASSERT_EQ(view->get_Properties(properties.Put()), S_OK);
  Ref<IAsyncOperation<IUriRuntimeClass*>> link;
  ASSERT_EQ(view.As<IDataPackageView2>()->GetWebLinkAsync(link.Put()), S_OK);
  Ref<IUriRuntimeClass> uri;
  ASSERT_EQ(AwaitResult(link.Get(), uri.Put()), S_OK);

  // Only the share operation refuses both interfaces.
  EXPECT_FALSE(IsAgile(operation.Get()));
  EXPECT_TRUE(IsAgile(args.Get()));
  EXPECT_TRUE(IsAgile(view.Get()));
  EXPECT_TRUE(IsAgile(properties.Get()));
  EXPECT_TRUE(IsAgile(uri.Get()));
}

// Each case takes the share operation on one thread and uses it, then lets it
// go, on the same one or another. A single-threaded apartment is its one
// thread; the multithreaded apartment is all of its threads.
TEST_F(FakeRuntimeTest, TheShareOperationAnswersOnlyInTheApartmentThatTookIt) {
  struct Case {
    // For the messages.
    const char* what;
    // The COINIT model of the thread that takes the share operation.
    DWORD taken_in;
    // Whether it is used and released on that same thread.
    bool same_thread;
    DWORD used_in;  // when on another thread
    // Whether the calls there should succeed.
    bool answers;
  };
  // Calls succeed in the same single-threaded thread and on another thread of the multithreaded
  // apartment; from any other apartment they fail.
  const Case cases[] = {
      {"single-threaded, the same thread", COINIT_APARTMENTTHREADED, true, 0, true},
      {"single-threaded, then multithreaded", COINIT_APARTMENTTHREADED, false, COINIT_MULTITHREADED, false},
      {"single-threaded, then another single-threaded", COINIT_APARTMENTTHREADED, false, COINIT_APARTMENTTHREADED,
       false},
      {"multithreaded, then another thread of it", COINIT_MULTITHREADED, false, COINIT_MULTITHREADED, true},
  };
  const std::u16string reports = folder_.Path() + u"\\reports.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without a report file, so its expected text is complete.
    DeleteFileW(Wide(reports));
    ApartmentThread taker(c.taken_in);
    std::optional<ApartmentThread> other;
    if (!c.same_thread) other.emplace(c.used_in);
    // The thread that uses and releases the operation: the other one when there is one, else the
    // taker.
    ApartmentThread& user = other ? *other : taker;
    const std::string description = R"({"kind": 2, "reportFile": ")" + Json(reports) + "\"}";

    Ref<IShareOperation> operation;
    // Taken with the fixture's helpers on the taker's thread; their EXPECT failures are recorded
    // there too.
    taker.Run([&] { operation = Operation(description); });
    ASSERT_NE(operation.Get(), nullptr);
    HRESULT started = S_OK, data = S_OK, completed = S_OK;
    std::u16string message;
    // Reset runs on the user's thread, so the last release also happens in that apartment, which
    // the report file records when it is the wrong one.
    user.Run([&] {
      started = operation->ReportStarted();
      Ref<IDataPackageView> view;
      data = operation->get_Data(view.Put());
      // Taken at once on that thread, since error information belongs to the thread that failed.
      if (FAILED(data)) message = TakeErrorMessage();
      completed = operation->ReportCompleted();
      operation.Reset();
    });

    // The apartment is named by the case's COINIT value, the thread by its id in decimal, as the
    // component's messages write them.
    const std::u16string taken_on = u"thread " + Decimal(static_cast<int64_t>(taker.Id())) +
                                    (c.taken_in == COINIT_MULTITHREADED ? u" (multithreaded apartment)"
                                                                        : u" (single-threaded apartment)");
    const std::u16string used_on = u"thread " + Decimal(static_cast<int64_t>(user.Id())) +
                                   (c.used_in == COINIT_MULTITHREADED ? u" (multithreaded apartment)"
                                                                      : u" (single-threaded apartment)");
    if (c.answers) {
      EXPECT_EQ(started, S_OK);
      EXPECT_EQ(data, S_OK);
      EXPECT_EQ(completed, S_OK);
      // Both reports, one line each, and no release line.
      EXPECT_EQ(ReadWhole(reports), "ReportStarted\nReportCompleted\n");
    } else {
      // Each call fails with RPC_E_WRONG_THREAD, the Data failure explains where the operation was
      // taken and called, and the report file holds only the release line, with no report.
      EXPECT_EQ(started, RPC_E_WRONG_THREAD);
      EXPECT_EQ(data, RPC_E_WRONG_THREAD);
      EXPECT_EQ(completed, RPC_E_WRONG_THREAD);
      EXPECT_EQ(message, u"Data: the share operation is not agile: it was taken on " + taken_on +
                             u" and cannot be called from " + used_on);
      EXPECT_EQ(ReadWhole(reports), "ShareOperation released outside its apartment: taken on " + Narrow(taken_on) +
                                        ", released on " + Narrow(used_on) + "\n");
    }
  }
}

// ---- Reports -------------------------------------------------------------------------------

TEST_F(FakeRuntimeTest, ReportsGoToTheReportFile) {
  // Each report appends its line at once, before the next call.
  const std::u16string reports = folder_.Path() + u"\\reports.txt";
  auto operation = Operation(R"({"kind": 2, "reportFile": ")" + Json(reports) + "\"}");
  ASSERT_NE(operation.Get(), nullptr);
  EXPECT_EQ(operation->ReportStarted(), S_OK);
  EXPECT_EQ(ReadWhole(reports), "ReportStarted\n");
  EXPECT_EQ(operation->ReportCompleted(), S_OK);
  EXPECT_EQ(ReadWhole(reports), "ReportStarted\nReportCompleted\n");
}

/// Runs fake_runtime_client.exe (beside this program) with the description;
/// gives its exit code.
DWORD RunClient(const std::u16string& description, const wchar_t* mode) {
  // Finds the client beside this test's own executable.
  wchar_t own[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
  // Cut to the length written.
  std::u16string client = FromWide(own).substr(0, length);
  // Keeps the last backslash; with none, find_last_of gives npos, npos + 1 wraps to 0, and the
  // bare client name remains.
  client = client.substr(0, client.find_last_of(u'\\') + 1) + u"fake_runtime_client.exe";
  // The path is quoted so a folder with spaces stays one argument; the mode follows.
  std::u16string command_line = u"\"" + client + u"\" " + FromWide(mode);
  // The child inherits this process's environment, since CreateProcessW gets no environment of its
  // own.
  SetEnvironmentVariableW(kDescriptionVariable, Wide(description));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Under Wine on a loaded machine a new process now and then dies while it
  // starts, before any code of its own runs, and CreateProcessW reports
  // ERROR_INTERNAL_ERROR: that start is tried again, a few times at most.
  bool started = false;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    started = CreateProcessW(Wide(client), const_cast<wchar_t*>(Wide(command_line)), nullptr, nullptr, FALSE, 0,
                             nullptr, nullptr, &startup, &process);
    // Only ERROR_INTERNAL_ERROR is tried again, at most three starts in all; any other error stops
    // at once.
    if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
  }
  if (!started) {
    ADD_FAILURE() << "cannot start " << Narrow(client) << ": " << GetLastError();
    // 1000 and 1001 are outside the client's own exit codes, 0 and 10 to 16, so the failure cannot
    // pass for a step of the client.
    return 1000;
  }
  // Waits up to a minute; the exit code is then read whether or not the process has ended.
  WaitForSingleObject(process.hProcess, 60000);
  // Stays 1001 only when GetExitCodeProcess fails.
  DWORD code = 1001;
  GetExitCodeProcess(process.hProcess, &code);
  // Both handles CreateProcessW returned are closed, so none leaks across runs.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

// A plain TEST without the fixture: the component loads in the client process, which exits so it
// unloads and writes its live count.
TEST(FakeRuntimeUnloadTest, TheReportFileGetsTheLiveObjectsWhenTheComponentUnloads) {
  TempFolder folder(u"fake-runtime-unload");
  const std::u16string reports = folder.Path() + u"\\reports.txt";
  const std::u16string description = folder.Path() + u"\\activation.json";
  MakeFile(description, R"({"kind": 2, "reportFile": ")" + Json(reports) + "\"}");
  // Releasing everything leaves no live object at unload.
  EXPECT_EQ(RunClient(description, L"release"), 0u);
  EXPECT_EQ(ReadWhole(reports), "ReportStarted\nReportCompleted\nlive objects: 0\n");

  // Removed between runs, so the second run's file holds only its own lines.
  DeleteFileW(Wide(reports));
  // "keep" leaves the share operation unreleased, so one object is live at unload.
  EXPECT_EQ(RunClient(description, L"keep"), 0u);
  EXPECT_EQ(ReadWhole(reports), "ReportStarted\nReportCompleted\nlive objects: 1\n")
      << "the share operation the client kept";
  // RunClient set the variable in this process; it is removed so later tests start without a
  // description.
  SetEnvironmentVariableW(kDescriptionVariable, nullptr);
}

}  // namespace
}  // namespace pellidor
