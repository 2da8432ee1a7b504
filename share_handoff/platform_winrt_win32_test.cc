// The Windows Runtime binding against the fake component that the build's
// Wine prefix registers in Windows' place (scripts/register-fake-runtime). The
// component answers from the description named by PELLIDOR_STANDIN_ACTIVATION,
// which each test writes; what is checked is what pellidor gets through the
// real RoGetActivationFactory and the ABI.
#include "platform_winrt.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "async.h"
#include "platform_win32.h"
#include "text.h"
#include "win32_test_support.h"
#include "winrt_string.h"

namespace pellidor {
namespace {

// Names the environment variable that the component reads to find its activation description. Each
// test that sets it is undone in TearDown, so a test never sees another test's description.
constexpr char16_t kDescriptionVariable[] = u"PELLIDOR_STANDIN_ACTIVATION";
const std::u16string kInjected = u"failure injected by the stand-in description";
// E_FAIL as an unsigned value, so that Decimal prints it as 2147500037 rather than as a negative
// number, matching how the failure messages write codes.
constexpr uint32_t kEFail = 0x80004005;

// The component counts the objects it has made and not yet destroyed.
int LiveComponentObjects() {
  // When the component has not been loaded into the process yet, nothing of it can be alive, so
  // the count is zero.
  HMODULE component = GetModuleHandleW(L"pellidor_fake_runtime.dll");
  if (component == nullptr) return 0;
  using Count = LONG(WINAPI*)();
  auto count = reinterpret_cast<Count>(
      reinterpret_cast<void*>(GetProcAddress(component, "PellidorFakeRuntimeLiveObjects")));
  // The result -1 tells TearDown that objects cannot be counted, and the leak check is then
  // skipped instead of comparing against a meaningless value.
  if (count == nullptr) {
    ADD_FAILURE() << "the component exports no PellidorFakeRuntimeLiveObjects";
    return -1;
  }
  return count();
}

// Operations that the description holds go on now (see README).
void LetHeldOperationsGo() {
  HMODULE component = GetModuleHandleW(L"pellidor_fake_runtime.dll");
  // ASSERT works here because the function returns void; a failure ends only this helper, and the
  // caller's next checks then report the stuck operation.
  ASSERT_NE(component, nullptr);
  using LetGo = void(WINAPI*)();
  auto let_go = reinterpret_cast<LetGo>(
      reinterpret_cast<void*>(GetProcAddress(component, "PellidorFakeRuntimeLetHeldOperationsGo")));
  ASSERT_NE(let_go, nullptr);
  let_go();
}

// Blocks the calling thread until the operation settles. Result then gives the value or throws
// Failure for an error or a cancellation, as the fault tests below rely on.
template <class T>
auto Await(const AsyncOp<T>& op) {
  op->Wait();
  return op->Result();
}

// The default piece of 3 bytes makes even small files take several reads. The 7-byte report below
// goes 3, 3, 1 and then 0, which tests the stream's position handling across boundaries.
std::string ReadAll(InputStream& stream, size_t piece = 3) {
  std::string bytes;
  std::string buffer(piece, '\0');
  while (size_t n = ReadNow(stream, buffer.data(), buffer.size())) bytes.append(buffer.data(), n);
  return bytes;
}

// "Operation(argument): description (code)".
void ExpectRuntimeFailure(const std::u16string& message, const std::u16string& named,
                          const std::u16string& description, uint32_t code) {
  // `named` already carries any argument in parentheses. For example, "Contains(Text)" with E_FAIL
  // gives "Contains(Text): <description> (2147500037)".
  EXPECT_EQ(message, named + u": " + description + u" (" + Decimal(code) + u")");
}

class WinrtBindingTest : public testing::Test {
 protected:
  // Runs once for the suite, before any test. The thread joins the multithreaded apartment, so
  // completions that arrive on pool threads have an apartment to run in.
  static void SetUpTestSuite() {
    // As pellidor.exe does at its start: completions come on pool threads.
    CO_MTA_USAGE_COOKIE cookie = nullptr;
    ASSERT_EQ(CoIncrementMTAUsage(&cookie), S_OK);
  }

  // Snapshot of the live component objects. TearDown waits for the count to return to this figure,
  // so objects left over from earlier tests do not count as leaks.
  void SetUp() override { live_before_ = LiveComponentObjects(); }
  void TearDown() override {
    // Unsets the description so that a test that does not write one sees an ordinary launch rather
    // than the last test's share.
    SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(kDescriptionVariable), nullptr);
    // Every reference the binding took is given back once its objects go.
    if (live_before_ >= 0 && !HasFailure()) {
      // A pool thread lets go of its operation just after the handler call
      // that woke this thread.
      for (int waited = 0; LiveComponentObjects() != live_before_ && waited < 2000; waited += 10) Sleep(10);
      EXPECT_EQ(LiveComponentObjects(), live_before_) << "leaked objects";
    }
  }

  // Every file a test makes lives under the per-test temporary folder, so tests never share paths.
  std::u16string At(std::u16string_view name) const { return PathJoin(root_.Path(), name); }
  /// A JSON string holding `path`.
  std::string Json(std::u16string_view name) const {
    std::string text;
    for (char c : Narrow(At(name))) {
      if (c == '\\') text += '\\';
      text += c;
    }
    return "\"" + text + "\"";
  }

  // Each call overwrites the same activation.json and points the variable at it. The platform's
  // query is made after the file is written, so the component reads the new description.
  std::shared_ptr<ActivatedEventArgs> Query(const std::string& description) {
    MakeFile(At(u"activation.json"), description);
    SetEnvironmentVariableW(Wide(kDescriptionVariable), Wide(At(u"activation.json")));
    return os_.GetActivatedEventArgs();
  }
  // AsShareTarget throws Failure for activations that are not share targets, so only share
  // descriptions should come here.
  std::shared_ptr<ShareOperation> Operation(const std::string& description) {
    auto operation = Query(description)->AsShareTarget()->ShareOperation();
    EXPECT_NE(operation, nullptr);
    return operation;
  }
  std::shared_ptr<DataPackageView> View(const std::string& description) {
    auto view = Operation(description)->Data();
    EXPECT_NE(view, nullptr);
    return view;
  }
  // The format id is asked of the runtime rather than written out, so this checks the same path
  // that pellidor uses.
  bool Offers(DataPackageView& view, StandardDataFormat format) {
    return view.Contains(os_.StandardDataFormatId(format));
  }

  TempFolder root_{u"pellidor-winrt-"};
  Win32Platform os_;
  int live_before_ = 0;
};

// ---- Strings --------------------------------------------------------------------------

TEST(HStringTest, CarriesEveryCodeUnitWithItsLength) {
  // The samples hold an embedded NUL, unpaired surrogates at both ends, a character outside the
  // Basic Multilingual Plane and a very long run of NULs. Each must come back with its exact
  // length.
  const std::u16string samples[] = {
      std::u16string(u"a\0b", 3), std::u16string(u"\xD800x\xDFFF"), u"caf\u00e9 \U0001F600",
      std::u16string(1 << 20, u'\0'),  // a megabyte of NULs is no empty text
  };
  for (const std::u16string& text : samples) {
    abi::HString string;
    ASSERT_EQ(abi::HString::Create(text, string), S_OK);
    EXPECT_EQ(string.Text(), text);
  }
}

TEST(HStringTest, EmptyAndNullAreTheEmptyText) {
  abi::HString empty;
  ASSERT_EQ(abi::HString::Create(u"", empty), S_OK);
  // Empty text is carried as the null handle, and reading a null handle gives empty text.
  EXPECT_EQ(empty.Get(), nullptr);
  EXPECT_EQ(empty.Text(), u"");
  EXPECT_EQ(abi::HString::TextOf(nullptr), u"");
}

TEST(HStringTest, OwnershipMovesAndEndsOnce) {
  abi::HString first;
  ASSERT_EQ(abi::HString::Create(u"one", first), S_OK);
  HSTRING handle = first.Get();
  // A move hands over the same handle without copying it, and leaves the source null, so only one
  // owner ever deletes it.
  abi::HString second(std::move(first));
  EXPECT_EQ(first.Get(), nullptr);
  EXPECT_EQ(second.Get(), handle);
  abi::HString third;
  third = std::move(second);
  EXPECT_EQ(third.Text(), u"one");
  // Put gives the slot back empty, having let go of what it held.
  HSTRING* slot = third.Put();
  EXPECT_EQ(*slot, nullptr);
  // WindowsCreateString writes straight into the slot, so `third` now owns "two".
  ASSERT_EQ(WindowsCreateString(L"two", 3, slot), S_OK);
  EXPECT_EQ(third.Text(), u"two");
  // Detach gives up ownership without deleting. The caller must then delete the handle itself,
  // which is why WindowsDeleteString follows.
  HSTRING detached = third.Detach();
  EXPECT_EQ(third.Get(), nullptr);
  EXPECT_EQ(abi::HString::TextOf(detached), u"two");
  WindowsDeleteString(detached);
}

// ---- Failures -------------------------------------------------------------------------

TEST(RuntimeFailureTest, TakesTheErrorsOwnDescription) {
  // The error information left on the thread becomes the description. The empty argument drops the
  // parentheses, giving "GetTextAsync:" rather than "GetTextAsync():".
  LeaveErrorInformation(u"the share is gone");
  EXPECT_EQ(RuntimeFailure(u"GetTextAsync", u"", E_FAIL).Message(),
            u"GetTextAsync: the share is gone (" + Decimal(kEFail) + u")");
  // Taken once: the next failure has only the system's text.
  EXPECT_EQ(RuntimeFailure(u"Name", u"x", E_OUTOFMEMORY).Message(),
            u"Name(x): " + SystemErrorText(static_cast<uint32_t>(E_OUTOFMEMORY)) + u" (2147942414)");
}

// ---- Activation -----------------------------------------------------------------------

TEST_F(WinrtBindingTest, WithoutDescriptionTheStartIsAnOrdinaryLaunch) {
  // An unset variable and an empty value both give arguments of kind 0 that are not a share
  // target.
  for (const wchar_t* value : {static_cast<const wchar_t*>(nullptr), L""}) {
    SetEnvironmentVariableW(Wide(kDescriptionVariable), value);
    auto args = os_.GetActivatedEventArgs();
    ASSERT_NE(args, nullptr);
    EXPECT_EQ(args->Kind(), 0);
    EXPECT_THROW(args->AsShareTarget(), Failure);
  }
}

TEST_F(WinrtBindingTest, KindAndShareTargetView) {
  struct Case {
    std::string description;
    int32_t kind;
    bool is_share_target;
  };
  // A share target needs kind 2 and no "shareTarget": false. Kind 1 with shareTarget true still
  // fails, and the int32 extremes must pass through Kind unchanged.
  const Case cases[] = {
      {R"({})", 0, false},
      {R"({"kind": 2})", 2, true},
      {R"({"kind": 2, "shareTarget": false})", 2, false},
      {R"({"kind": 1, "shareTarget": true})", 1, false},
      {R"({"kind": 1021})", 1021, false},
      {R"({"kind": -2147483648})", INT32_MIN, false},
      {R"({"kind": 2147483647})", INT32_MAX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    auto args = Query(c.description);
    ASSERT_NE(args, nullptr);
    EXPECT_EQ(args->Kind(), c.kind);
    if (c.is_share_target) {
      EXPECT_NE(args->AsShareTarget(), nullptr);
    } else {
      // The cast to the share target interface fails with E_NOINTERFACE, and it has no error
      // information of its own, so the system's text for the code describes it.
      ExpectRuntimeFailure(FailureMessage([&] { args->AsShareTarget(); }),
                           u"QueryInterface(IShareTargetActivatedEventArgs)",
                           SystemErrorText(static_cast<uint32_t>(E_NOINTERFACE)), 2147500034);
    }
  }
}

TEST_F(WinrtBindingTest, AFailedQueryCarriesTheComponentsMessage) {
  // The component's own message for a failed query becomes the description, with E_FAIL as the
  // code.
  ExpectRuntimeFailure(FailureMessage([&] { Query(R"({"kind": 2, "queryError": "no activation here"})"); }),
                       u"GetActivatedEventArgs", u"no activation here", kEFail);
  // A description that cannot be read also fails the query. Only the start of the message is
  // fixed: the component's prefix naming the description file.
  std::u16string bad = FailureMessage([&] { Query(R"({"kind": "two"})"); });
  EXPECT_TRUE(bad.starts_with(u"GetActivatedEventArgs: stand-in activation " + At(u"activation.json") + u": "))
      << Narrow(bad);
  // Missing arguments are not a failure: the query returns null, as the header promises.
  EXPECT_EQ(Query(R"({"kind": 2, "noArguments": true})"), nullptr);
}

TEST_F(WinrtBindingTest, FormatIdsAreAskedOfTheRuntime) {
  // Each id comes from the runtime as the component answers it. StorageItems is the one whose id
  // differs most from the enum's name.
  EXPECT_EQ(os_.StandardDataFormatId(StandardDataFormat::Text), u"Text");
  EXPECT_EQ(os_.StandardDataFormatId(StandardDataFormat::WebLink), u"UniformResourceLocatorW");
  EXPECT_EQ(os_.StandardDataFormatId(StandardDataFormat::StorageItems), u"Shell IDList Array");
}

// ---- The share --------------------------------------------------------------------------

TEST_F(WinrtBindingTest, FullShare) {
  // Holds a NUL, 0x01 and 0xFF, so any text conversion or early stop at a NUL would change the
  // bytes read back. The photo is empty, to cover reading a file with no content.
  MakeFile(At(u"report.pdf"), std::string("%PDF\0\x01\xFF", 7));
  MakeFile(At(u"photo.jpg"), "");
  // The web link has an upper-case scheme, a space and a "..". The expected AbsoluteUri keeps all
  // three, so the binding passes the component's string on as it is.
  auto view = View(R"({"kind": 2, "title": "Quarterly report", "text": "See attached.\r\nBye",
      "webLink": "HTTP://Example.com/a b/../c",
      "items": [{"name": "Old", "folder": true},
                {"name": "report.pdf", "file": )" + Json(u"report.pdf") + R"(},
                {"name": "photo.jpg", "file": )" + Json(u"photo.jpg") + R"(}]})");
  EXPECT_EQ(view->Properties()->Title(), u"Quarterly report");
  ASSERT_TRUE(Offers(*view, StandardDataFormat::Text));
  EXPECT_EQ(Await(view->GetTextAsync()), u"See attached.\r\nBye");
  ASSERT_TRUE(Offers(*view, StandardDataFormat::WebLink));
  auto uri = Await(view->GetWebLinkAsync());
  ASSERT_NE(uri, nullptr);
  EXPECT_EQ(uri->AbsoluteUri(), u"HTTP://Example.com/a b/../c");
  ASSERT_TRUE(Offers(*view, StandardDataFormat::StorageItems));
  StorageItems items = Await(view->GetStorageItemsAsync());
  // Items come back in the description's order, and the folder at index 0 is told apart from the
  // files by IsFile.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_FALSE(items[0]->IsFile());
  EXPECT_EQ(items[0]->Name(), u"Old");
  EXPECT_TRUE(items[1]->IsFile());
  EXPECT_EQ(items[1]->Name(), u"report.pdf");
  auto report = Await(items[1]->OpenReadAsync());
  EXPECT_EQ(ReadAll(*report), std::string("%PDF\0\x01\xFF", 7));
  report->Close();
  EXPECT_TRUE(items[2]->IsFile());
  auto photo = Await(items[2]->OpenReadAsync());
  EXPECT_EQ(ReadAll(*photo), "");
  photo->Close();
}

TEST_F(WinrtBindingTest, EmptyAndMissingValues) {
  // Values that are present but empty are offered and read back empty. Values that are missing, in
  // `bare` below, are not offered at all.
  auto view = View(R"({"kind": 2, "title": "", "text": "", "webLink": "", "items": []})");
  EXPECT_EQ(view->Properties()->Title(), u"");
  EXPECT_EQ(Await(view->GetTextAsync()), u"");
  EXPECT_EQ(Await(view->GetWebLinkAsync())->AbsoluteUri(), u"");
  EXPECT_TRUE(Await(view->GetStorageItemsAsync()).empty());

  auto bare = View(R"({"kind": 2})");
  EXPECT_EQ(bare->Properties()->Title(), u"");
  EXPECT_FALSE(Offers(*bare, StandardDataFormat::Text));
  EXPECT_FALSE(Offers(*bare, StandardDataFormat::WebLink));
  EXPECT_FALSE(Offers(*bare, StandardDataFormat::StorageItems));
  // Contains matches ids exactly: a difference in case, a prefix of a real id, or the empty id all
  // answer false.
  for (const char16_t* id : {u"text", u"TEXT", u"UniformResourceLocator", u"Shell IDList", u""}) {
    EXPECT_FALSE(bare->Contains(id)) << Narrow(id);
  }

  // A null title makes Properties null rather than an empty title. A null web link is still
  // offered, but its Uri comes back null.
  EXPECT_EQ(View(R"({"kind": 2, "title": null})")->Properties(), nullptr);
  auto no_uri = View(R"({"kind": 2, "webLink": null})");
  EXPECT_TRUE(Offers(*no_uri, StandardDataFormat::WebLink));
  EXPECT_EQ(Await(no_uri->GetWebLinkAsync()), nullptr);
  // Setting "shareOperation" or "data" to false makes that getter return null instead of throwing.
  EXPECT_EQ(Query(R"({"kind": 2, "shareOperation": false})")->AsShareTarget()->ShareOperation(), nullptr);
  EXPECT_EQ(Operation(R"({"kind": 2, "data": false})")->Data(), nullptr);
}

TEST_F(WinrtBindingTest, TextsKeepEveryUtf16Sequence) {
  MakeFile(At(u"x.bin"), "x");
  // The {"utf16": [...]} form gives raw code units, so a lone surrogate (55296 is 0xD800), a NUL
  // and an empty name can be carried.
  auto view = View(R"({"kind": 2, "title": {"utf16": [55296, 0, 97]},
      "text": "caf\u00e9 \ud83d\ude00 \u4e2d", "webLink": {"utf16": [104, 56320]},
      "items": [{"name": {"utf16": [56319, 0]}, "file": )" + Json(u"x.bin") + R"(},
                {"name": {"utf16": []}, "folder": true}]})");
  EXPECT_EQ(view->Properties()->Title(), (std::u16string{0xD800, 0, u'a'}));
  EXPECT_EQ(Await(view->GetTextAsync()), u"caf\u00e9 \U0001F600 \u4e2d");
  EXPECT_EQ(Await(view->GetWebLinkAsync())->AbsoluteUri(), std::u16string(u"h\xDC00"));
  StorageItems items = Await(view->GetStorageItemsAsync());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->Name(), (std::u16string{0xDBFF, 0}));
  auto stream = Await(items[0]->OpenReadAsync());
  EXPECT_EQ(ReadAll(*stream), "x");
  stream->Close();
  EXPECT_EQ(items[1]->Name(), u"");
}

TEST_F(WinrtBindingTest, AHugeTextArrivesWhole) {
  // About eight million characters with one 'b' at index 12345, so that a truncation or a
  // misplaced chunk changes the size or moves the 'b'.
  std::string text(8 << 20, 'a');
  text[12345] = 'b';
  auto view = View(R"({"kind": 2, "text": ")" + text + R"("})");
  std::u16string received = Await(view->GetTextAsync());
  ASSERT_EQ(received.size(), text.size());
  EXPECT_EQ(received[12345], u'b');
}

TEST_F(WinrtBindingTest, StreamsReadEveryByteWhateverThePieceSize) {
  // 3,145,745 bytes: with 262,144-byte pieces that is 12 full reads and a last read of 17 bytes.
  // The 4093-byte pieces never line up with power-of-two boundaries.
  std::string content(3 * 1024 * 1024 + 17, '\0');
  // Multiplying the index and shifting gives bytes that vary with position, so a dropped, repeated
  // or reordered piece cannot compare equal.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 2654435761u) >> 11);
  MakeFile(At(u"big.bin"), content);
  auto view = View(R"({"kind": 2, "items": [{"name": "big.bin", "file": )" + Json(u"big.bin") + "}]}");
  // Each piece size re-asks for the items and opens a fresh stream, because the previous stream
  // was closed.
  for (size_t piece : {size_t{1} << 18, size_t{4093}}) {
    auto stream = Await(Await(view->GetStorageItemsAsync())[0]->OpenReadAsync());
    EXPECT_TRUE(ReadAll(*stream, piece) == content) << piece;
    stream->Close();
    // A stream that has been closed refuses further reads with Failure instead of returning 0.
    EXPECT_THROW(ReadNow(*stream, content.data(), 1), Failure);
  }
}

TEST_F(WinrtBindingTest, FailuresNameTheOperationAndCarryTheComponentsMessage) {
  // gone.txt is never created, so the item exists but opening it fails. This description also
  // offers no text.
  auto view = View(R"({"kind": 2, "items": [{"name": "gone.txt", "file": )" + Json(u"gone.txt") + "}]}");
  std::u16string missing = FailureMessage([&] { Await(view->GetTextAsync()); });
  // The component's description already begins with the operation's name, so the message carries
  // "GetTextAsync" twice.
  ExpectRuntimeFailure(missing, u"GetTextAsync", u"GetTextAsync: the shared data holds no Text format", 2147943568);
  auto item = Await(view->GetStorageItemsAsync())[0];
  std::u16string gone = FailureMessage([&] { Await(item->OpenReadAsync()); });
  // The binding's name and the item's argument come first, followed by the component's own text
  // from its file open, which names the full path.
  EXPECT_TRUE(gone.starts_with(u"OpenReadAsync(gone.txt): CreateFileW(" + At(u"gone.txt") + u"): ")) << Narrow(gone);
  EXPECT_TRUE(gone.ends_with(u" (2147942402)")) << Narrow(gone);
}

// ---- Threads ----------------------------------------------------------------------------

Task ReadText(std::shared_ptr<DataPackageView> view, std::u16string& text, DWORD& resumed_on, APTTYPE& apartment) {
  // Execution after co_await goes on wherever the completion resumes the coroutine. The thread id
  // and apartment are recorded there.
  text = co_await view->GetTextAsync();
  resumed_on = GetCurrentThreadId();
  APTTYPEQUALIFIER qualifier;
  // If the apartment cannot be read, APTTYPE_CURRENT stays, so the later EXPECT_EQ against
  // APTTYPE_MTA fails.
  if (CoGetApartmentType(&apartment, &qualifier) != S_OK) apartment = APTTYPE_CURRENT;
}

TEST_F(WinrtBindingTest, OperationsFinishOnAPoolThreadInTheMultithreadedApartment) {
  // Held on the pool until the coroutine waits for it: otherwise it may have
  // finished before the wait, which then goes on at once on this thread.
  auto view = View(R"({"kind": 2, "text": "hello", "hold": ["GetTextAsync"]})");
  std::u16string text;
  DWORD resumed_on = 0;
  APTTYPE apartment = APTTYPE_CURRENT;
  Task task = ReadText(view, text, resumed_on, apartment);
  // The held operation cannot have completed, so the coroutine is still suspended at its co_await.
  EXPECT_FALSE(task.IsSettled());
  // Released only after the coroutine is suspended, so the completion must arrive from the pool
  // and resume it there.
  LetHeldOperationsGo();
  task.Wait();
  EXPECT_EQ(text, u"hello");
  EXPECT_NE(resumed_on, 0u);
  EXPECT_NE(resumed_on, GetCurrentThreadId());
  EXPECT_EQ(apartment, APTTYPE_MTA);
}

TEST_F(WinrtBindingTest, AnOperationFinishedBeforeTheWaitGoesOnAtOnceOnTheCallingThread) {
  MakeFile(At(u"a.txt"), "abc");
  auto view = View(R"({"kind": 2, "text": "early", "webLink": "w",
      "items": [{"name": "a.txt", "file": )" + Json(u"a.txt") + R"(}],
      "finishEarly": ["GetTextAsync", "GetWebLinkAsync", "GetStorageItemsAsync", "OpenReadAsync", "ReadAsync"]})");
  std::u16string text;
  DWORD resumed_on = 0;
  APTTYPE apartment = APTTYPE_CURRENT;
  Task task = ReadText(view, text, resumed_on, apartment);
  // Every listed operation is already complete when it is awaited, so ReadText runs to its end
  // before returning, on this thread.
  EXPECT_TRUE(task.IsSettled());
  EXPECT_EQ(text, u"early");
  EXPECT_EQ(resumed_on, GetCurrentThreadId());

  auto link = view->GetWebLinkAsync();
  // Without waiting, the status already reads Completed because the component finished the
  // operation before returning it.
  EXPECT_EQ(link->Status(), AsyncStatus::Completed);
  auto items = view->GetStorageItemsAsync();
  ASSERT_EQ(items->Status(), AsyncStatus::Completed);
  auto open = items->Result()[0]->OpenReadAsync();
  ASSERT_EQ(open->Status(), AsyncStatus::Completed);
  auto stream = open->Result();
  EXPECT_EQ(ReadAll(*stream), "abc");
  stream->Close();
}

// ---- Faults -----------------------------------------------------------------------------

struct FaultCase {
  // The name of the fault as the description's "fail" list spells it, with an optional ":argument"
  // after the operation.
  std::string entry;
  std::u16string named;  // the binding's name for the operation
  std::u16string injected;  // the component's name in its message
  std::function<void(ActivatedEventArgs&)> call;
};

// Walks from the activation to the shared data. A fault at any step on the way surfaces as that
// step's failure.
std::shared_ptr<DataPackageView> DataOf(ActivatedEventArgs& args) {
  return args.AsShareTarget()->ShareOperation()->Data();
}

// Opens the item at index 1, whose name "a:b.txt" holds a colon, so the fault entry's argument
// itself contains a colon.
std::shared_ptr<InputStream> SecondFile(ActivatedEventArgs& args) {
  return Await(Await(DataOf(args)->GetStorageItemsAsync())[1]->OpenReadAsync());
}

TEST_F(WinrtBindingTest, InjectedFaultsFailTheNamedOperation) {
  MakeFile(At(u"a.txt"), "a");
  const FaultCase cases[] = {
      {"Kind", u"Kind", u"Kind", [](ActivatedEventArgs& a) { a.Kind(); }},
      {"ShareOperation", u"ShareOperation", u"ShareOperation",
       [](ActivatedEventArgs& a) { a.AsShareTarget()->ShareOperation(); }},
      {"ReportStarted", u"ReportStarted", u"ReportStarted",
       [](ActivatedEventArgs& a) { a.AsShareTarget()->ShareOperation()->ReportStarted(); }},
      {"Data", u"Data", u"Data", [](ActivatedEventArgs& a) { DataOf(a); }},
      {"ReportCompleted", u"ReportCompleted", u"ReportCompleted",
       [](ActivatedEventArgs& a) { a.AsShareTarget()->ShareOperation()->ReportCompleted(); }},
      {"Properties", u"Properties", u"Properties", [](ActivatedEventArgs& a) { DataOf(a)->Properties(); }},
      {"Title", u"Title", u"Title", [](ActivatedEventArgs& a) { DataOf(a)->Properties()->Title(); }},
      {"Contains", u"Contains(Shell IDList Array)", u"Contains(Shell IDList Array)",
       [](ActivatedEventArgs& a) { DataOf(a)->Contains(u"Shell IDList Array"); }},
      {"Contains:Text", u"Contains(Text)", u"Contains(Text)",
       [](ActivatedEventArgs& a) { DataOf(a)->Contains(u"Text"); }},
      {"GetTextAsync", u"GetTextAsync", u"GetTextAsync",
       [](ActivatedEventArgs& a) { Await(DataOf(a)->GetTextAsync()); }},
      {"GetWebLinkAsync", u"GetWebLinkAsync", u"GetWebLinkAsync",
       [](ActivatedEventArgs& a) { Await(DataOf(a)->GetWebLinkAsync()); }},
      {"AbsoluteUri", u"AbsoluteUri", u"AbsoluteUri",
       [](ActivatedEventArgs& a) { Await(DataOf(a)->GetWebLinkAsync())->AbsoluteUri(); }},
      {"GetStorageItemsAsync", u"GetStorageItemsAsync", u"GetStorageItemsAsync",
       [](ActivatedEventArgs& a) { Await(DataOf(a)->GetStorageItemsAsync()); }},
      {"OpenReadAsync:a:b.txt", u"OpenReadAsync(a:b.txt)", u"OpenReadAsync(a:b.txt)",
       [](ActivatedEventArgs& a) { SecondFile(a); }},
      {"ReadAsync:a:b.txt", u"ReadAsync(a:b.txt)", u"ReadAsync(a:b.txt)",
       [](ActivatedEventArgs& a) {
         auto stream = SecondFile(a);
         char byte;
         ReadNow(*stream, &byte, 1);
       }},
  };
  // Each case writes a fresh description with only its own fault, so one case's fault never
  // reaches another case's call.
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.entry);
    auto args = Query(R"({"kind": 2, "text": "t", "webLink": "w", "items": [
                          {"name": "a.txt", "file": )" + Json(u"a.txt") + R"(},
                          {"name": "a:b.txt", "file": )" + Json(u"a.txt") + R"(}],
                          "fail": [")" + c.entry + "\"]}");
    ExpectRuntimeFailure(FailureMessage([&] { c.call(*args); }), c.named, c.injected + u": " + kInjected,
                         kEFail);
  }
}

// A call that fails without error information of its own is described by the
// system's text for its code, never by what an earlier failure left on the
// thread.
TEST_F(WinrtBindingTest, AFailureWithoutErrorInformationIsNotDescribedByAnEarlierOne) {
  const FaultCase cases[] = {
      {"Kind", u"Kind", {}, [](ActivatedEventArgs& a) { a.Kind(); }},
      {"ShareOperation", u"ShareOperation", {}, [](ActivatedEventArgs& a) { a.AsShareTarget()->ShareOperation(); }},
      {"ReportStarted", u"ReportStarted", {},
       [](ActivatedEventArgs& a) { a.AsShareTarget()->ShareOperation()->ReportStarted(); }},
      {"Data", u"Data", {}, [](ActivatedEventArgs& a) { DataOf(a); }},
      {"Properties", u"Properties", {}, [](ActivatedEventArgs& a) { DataOf(a)->Properties(); }},
      {"Title", u"Title", {}, [](ActivatedEventArgs& a) { DataOf(a)->Properties()->Title(); }},
      {"Contains:Text", u"Contains(Text)", {}, [](ActivatedEventArgs& a) { DataOf(a)->Contains(u"Text"); }},
      {"AbsoluteUri", u"AbsoluteUri", {},
       [](ActivatedEventArgs& a) { Await(DataOf(a)->GetWebLinkAsync())->AbsoluteUri(); }},
      {"ReportCompleted", u"ReportCompleted", {},
       [](ActivatedEventArgs& a) { a.AsShareTarget()->ShareOperation()->ReportCompleted(); }},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.entry);
    auto args = Query(R"({"kind": 2, "text": "t", "webLink": "w", "failWithoutInformation": [")" + c.entry +
                      "\"]}");
    // Left after the query and before the failing call, so stale information sits on the thread
    // exactly when RuntimeFailure reads it.
    LeaveErrorInformation(u"failure injected long ago");
    ExpectRuntimeFailure(FailureMessage([&] { c.call(*args); }), c.named, SystemErrorText(kEFail), kEFail);
  }
}

TEST_F(WinrtBindingTest, AFaultWithAnArgumentHitsOnlyThatArgument) {
  MakeFile(At(u"a.txt"), "a");
  auto view = View(R"({"kind": 2, "text": "t", "webLink": "w", "items": [
                         {"name": "a.txt", "file": )" + Json(u"a.txt") + R"(},
                         {"name": "b.txt", "file": )" + Json(u"a.txt") + R"(}],
                       "fail": ["Contains:Text", "OpenReadAsync:b.txt"]})");
  // Only the Text argument is faulted. Contains for the web link's id on the same view still
  // answers normally.
  EXPECT_THROW(view->Contains(u"Text"), Failure);
  EXPECT_TRUE(view->Contains(u"UniformResourceLocatorW"));
  StorageItems items = Await(view->GetStorageItemsAsync());
  auto first = Await(items[0]->OpenReadAsync());
  EXPECT_EQ(ReadAll(*first), "a");
  first->Close();
  // The operation object is returned normally. The fault shows only when it completes, as status
  // Error and a throw from Result.
  auto failing = items[1]->OpenReadAsync();  // fails when it ends, not when it starts
  EXPECT_THROW(Await(failing), Failure);
  EXPECT_EQ(failing->Status(), AsyncStatus::Error);
}

TEST_F(WinrtBindingTest, CancelledOperationsEndCanceled) {
  MakeFile(At(u"a.txt"), "a");
  auto view = View(R"({"kind": 2, "text": "t", "webLink": "w",
                       "items": [{"name": "a.txt", "file": )" + Json(u"a.txt") + R"(}],
                       "cancel": ["GetTextAsync", "GetWebLinkAsync", "OpenReadAsync:a.txt"]})");
  // Wait returns once the operation is cancelled. Status is checked before Result, because Result
  // throws for a cancelled operation.
  auto text = view->GetTextAsync();
  text->Wait();
  EXPECT_EQ(text->Status(), AsyncStatus::Canceled);
  auto link = view->GetWebLinkAsync();
  link->Wait();
  EXPECT_EQ(link->Status(), AsyncStatus::Canceled);
  auto open = Await(view->GetStorageItemsAsync())[0]->OpenReadAsync();
  open->Wait();
  EXPECT_EQ(open->Status(), AsyncStatus::Canceled);
  // A cancellation has no error information, so the fixed text "The operation was canceled." is
  // the description.
  EXPECT_EQ(FailureMessage([&] { text->Result(); }), u"GetTextAsync: The operation was canceled.");
  EXPECT_EQ(FailureMessage([&] { open->Result(); }), u"OpenReadAsync(a.txt): The operation was canceled.");

  auto reading = View(R"({"kind": 2, "items": [{"name": "a.txt", "file": )" + Json(u"a.txt") +
                      R"(}], "cancel": ["ReadAsync"]})");
  auto stream = Await(Await(reading->GetStorageItemsAsync())[0]->OpenReadAsync());
  char byte;
  // The cancellation happens inside ReadNow's own asynchronous read, and surfaces there under the
  // file's name.
  EXPECT_EQ(FailureMessage([&] { ReadNow(*stream, &byte, 1); }), u"ReadAsync(a.txt): The operation was canceled.");
  stream->Close();
}

// The share operation is not agile: taken on a thread of a single-threaded
// apartment, as pellidor's main thread is, it answers only there. A call from
// the multithreaded apartment fails with the component's reason.
TEST_F(WinrtBindingTest, TheShareOperationAnswersOnlyInTheApartmentThatTookIt) {
  // A single-threaded apartment thread, set up as pellidor's main thread is, on which the share
  // operation is taken.
  ApartmentThread main_thread(COINIT_APARTMENTTHREADED);
  std::shared_ptr<ShareOperation> operation;
  main_thread.Run([&] { operation = Operation(R"({"kind": 2, "reportFile": )" + Json(u"reports.txt") + "}"); });
  ASSERT_NE(operation, nullptr);

  // Called from this thread, which is in the multithreaded apartment joined at suite setup, not
  // the apartment that took the operation.
  const std::u16string message = FailureMessage([&] { operation->ReportCompleted(); });
  EXPECT_TRUE(message.starts_with(u"ReportCompleted: ReportCompleted: the share operation is not agile: it was taken on "
                                  u"thread " + Decimal(static_cast<int64_t>(main_thread.Id())) +
                                  u" (single-threaded apartment)"))
      << Narrow(message);
  EXPECT_TRUE(message.ends_with(u" (2147549454)")) << Narrow(message);  // RPC_E_WRONG_THREAD

  // The working report and the release of the last reference both happen back on the owning
  // thread.
  main_thread.Run([&] {
    operation->ReportCompleted();
    operation.reset();
  });
  // Only one line is written, so the refused call from the wrong apartment never reached the
  // report file.
  EXPECT_EQ(ReadWhole(At(u"reports.txt")), "ReportCompleted\n");
}

TEST_F(WinrtBindingTest, ReportsReachTheComponent) {
  auto operation = Operation(R"({"kind": 2, "reportFile": )" + Json(u"reports.txt") + "}");
  // Each report is appended to the report file as it arrives, so the file shows both the order and
  // the count of calls.
  operation->ReportStarted();
  EXPECT_EQ(ReadWhole(At(u"reports.txt")), "ReportStarted\n");
  operation->ReportCompleted();
  EXPECT_EQ(ReadWhole(At(u"reports.txt")), "ReportStarted\nReportCompleted\n");
}

}  // namespace
}  // namespace pellidor
