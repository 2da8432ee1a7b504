/*
 * Tests drive StandinGetActivatedEventArgs through an in-memory host and check the objects it
 * returns. Each test writes a JSON description into the fake host's files, queries it through
 * fixture helpers, then walks from the activation arguments down to the share operation, data
 * view, items and streams. The host runs pool work on new threads, or holds it until released, so
 * tests can check that asynchronous operations come back unsettled and settle off the caller's
 * thread. Failures are compared by their full message text, including the path prefix of reading
 * problems and the names of injected faults.
 */
#include "standin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "async.h"
#include "failure.h"

namespace pellidor {
namespace {

// Every Query writes to and reads from this path, so it appears in each reading-problem message.
const std::u16string kDescriptionPath = u"C:\\tests\\activation.json";

class MemoryStream : public InputStream {
 public:
  explicit MemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}
  size_t Read(char* buffer, size_t size) override {
    // Returns 0 once position_ reaches the end, which ends ReadAll's loop; a short final read
    // returns only what is left.
    const size_t n = std::min(size, bytes_.size() - position_);
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return n;
  }
  void Close() override {}

 private:
  std::string bytes_;
  size_t position_ = 0;
};

// In-memory files; pool work runs on a new thread each time, or is held until
// ReleasePoolWork so a test can look at an operation before it settles.
class FakeStandinHost : public StandinHost {
 public:
  // Ending the hold first starts any work still waiting, so every thread has been created before
  // the joins. Destroying a joinable std::thread would terminate the program.
  ~FakeStandinHost() override {
    HoldPoolWork(false);
    for (std::thread& thread : threads_) thread.join();
  }

  void PutFile(const std::u16string& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    // Replacing a file's content lets a later query in the same test read a new description.
    files_[path] = std::move(bytes);
  }

  std::string ReadWholeFile(const std::u16string& path) override {
    std::lock_guard lock(mutex_);
    // Counted before the lookup, so a read of a missing file still counts.
    ++files_read_;
    return Find(path);
  }

  std::shared_ptr<InputStream> OpenForReading(const std::u16string& path) override {
    std::lock_guard lock(mutex_);
    return std::make_shared<MemoryStream>(Find(path));
  }

  void RunOnPool(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    // Held work is only queued; it gets its own thread once released.
    if (hold_pool_work_) {
      held_.push_back(std::move(work));
    } else {
      StartThread(std::move(work));
    }
  }

  void AppendToFile(const std::u16string& path, const std::string& bytes) override {
    std::lock_guard lock(mutex_);
    // Appends accumulate per path, so a test sees every line written so far.
    appended_[path] += bytes;
  }

  /// While holding, pool work waits until ReleasePoolWork; ending the hold
  /// releases what waits.
  void HoldPoolWork(bool hold = true) {
    std::lock_guard lock(mutex_);
    // Turning the hold off releases queued work at once. Turning it on affects only work queued
    // afterwards.
    hold_pool_work_ = hold;
    if (!hold) StartHeldWork();
  }
  // Starts the queued work but leaves the hold on, so later work is held again.
  void ReleasePoolWork() {
    std::lock_guard lock(mutex_);
    StartHeldWork();
  }

  std::vector<std::thread::id> PoolThreadIds() {
    std::lock_guard lock(mutex_);
    return pool_thread_ids_;
  }
  int FilesRead() {
    std::lock_guard lock(mutex_);
    return files_read_;
  }
  std::string Appended(const std::u16string& path) {
    std::lock_guard lock(mutex_);
    // operator[] gives an empty string for a path never written.
    return appended_[path];
  }

 private:
  std::string Find(const std::u16string& path) {
    auto file = files_.find(path);
    if (file == files_.end()) {
      // Mirrors the system error for a missing file, code 2 with its text. That yields
      // "CreateFileW(path): The system cannot find the file specified. (2)".
      throw Failure::System(u"CreateFileW", path, 2, u"The system cannot find the file specified.");
    }
    return file->second;
  }

  void StartHeldWork() {
    // Always runs with mutex_ held. Each new thread blocks on that mutex before recording its id,
    // until the caller unlocks.
    for (auto& work : held_) StartThread(std::move(work));
    held_.clear();
  }

  void StartThread(std::function<void()> work) {
    // Threads are kept for joining in the destructor. This is only called under mutex_, so
    // threads_ is never changed concurrently.
    threads_.emplace_back([this, work = std::move(work)] {
      {
        std::lock_guard lock(mutex_);
        // Recorded before the work runs, so once an operation has settled its thread id is already
        // in the list.
        pool_thread_ids_.push_back(std::this_thread::get_id());
      }
      work();
    });
  }

  std::mutex mutex_;
  std::map<std::u16string, std::string> files_;
  std::map<std::u16string, std::string> appended_;
  int files_read_ = 0;
  bool hold_pool_work_ = false;
  std::vector<std::function<void()>> held_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> pool_thread_ids_;
};

// Blocks until settled, then returns the result. For a failed or canceled operation, Result throws
// a Failure, which FailureOf turns into its message.
template <class T>
auto Await(const AsyncOp<T>& op) {
  op->Wait();
  return op->Result();
}

// The message of the Failure that the call throws.
std::u16string FailureOf(const std::function<void()>& call) {
  // Exceptions other than Failure propagate and fail the test. No exception records a test failure
  // and gives an empty message.
  try {
    call();
  } catch (const Failure& failure) {
    return failure.Message();
  }
  ADD_FAILURE() << "no Failure was thrown";
  return u"";
}

bool Contains(const std::u16string& text, const std::u16string& part) {
  return text.find(part) != std::u16string::npos;
}

class StandinTest : public ::testing::Test {
 protected:
  // The file is rewritten before each query, and each query reads it afresh, so one test can query
  // several descriptions in turn.
  std::shared_ptr<ActivatedEventArgs> Query(const std::string& description) {
    host_.PutFile(kDescriptionPath, description);
    return StandinGetActivatedEventArgs(host_, kDescriptionPath);
  }

  std::shared_ptr<ShareOperation> Operation(const std::string& description) {
    auto operation = Query(description)->AsShareTarget()->ShareOperation();
    // A non-fatal check, so a null result is reported here and the caller still fails at its own
    // use of it.
    EXPECT_NE(operation, nullptr);
    return operation;
  }

  std::shared_ptr<DataPackageView> View(const std::string& description) {
    auto view = Operation(description)->Data();
    EXPECT_NE(view, nullptr);
    return view;
  }

  std::u16string QueryFailure(const std::string& description) {
    return FailureOf([&] { Query(description); });
  }

  static bool Offers(DataPackageView& view, StandardDataFormat format) {
    return view.Contains(StandinDataFormatId(format));
  }

  static std::string ReadAll(InputStream& stream) {
    std::string bytes;
    // Three bytes per read forces several reads for longer content. A stream that drops or repeats
    // bytes between reads then shows up as wrong content.
    char buffer[3];  // small, so a read that stops short is caught
    while (size_t n = stream.Read(buffer, sizeof buffer)) bytes.append(buffer, n);
    return bytes;
  }

  FakeStandinHost host_;
};

// ---- Activation -------------------------------------------------------------

TEST_F(StandinTest, WithoutDescriptionTheStartIsAnOrdinaryLaunch) {
  // Both an unset value and an empty one must give an ordinary start.
  for (const std::optional<std::u16string>& value :
       {std::optional<std::u16string>(), std::optional<std::u16string>(u"")}) {
    auto args = StandinGetActivatedEventArgs(host_, value);
    ASSERT_NE(args, nullptr);
    EXPECT_EQ(args->Kind(), 0);
    EXPECT_THROW(args->AsShareTarget(), Failure);
  }
  // Neither query reads a file from the host.
  EXPECT_EQ(host_.FilesRead(), 0);
}

TEST_F(StandinTest, KindAndShareTargetView) {
  struct Case {
    std::string description;
    int32_t kind;
    bool is_share_target;
  };
  // Kind 2 with "shareTarget" absent or true gives share target arguments; kind 1 with
  // "shareTarget" true does not. Both 32-bit extremes are read exactly.
  const Case cases[] = {
      {R"({})", 0, false},
      {R"({"kind": 2})", 2, true},
      {R"({"kind": 2, "shareTarget": true})", 2, true},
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
      EXPECT_THROW(args->AsShareTarget(), Failure);
    }
  }
}

TEST_F(StandinTest, QueryErrorFailsTheQueryWithExactlyThatMessage) {
  EXPECT_EQ(QueryFailure(R"({"kind": 2, "queryError": "Class not registered"})"),
            u"Class not registered");
  // The code units 68 and 55296 are 'D' and the lone high surrogate 0xD800, passed through
  // unchanged into the message.
  EXPECT_EQ(QueryFailure(R"({"queryError": {"utf16": [68, 55296]}})"), std::u16string(u"D\xD800"));
  // An empty queryError still fails the query, with an empty message.
  EXPECT_EQ(QueryFailure(R"({"queryError": ""})"), u"");
}

TEST_F(StandinTest, NoArgumentsGivesNullWithoutFailing) {
  EXPECT_EQ(Query(R"({"kind": 2, "noArguments": true})"), nullptr);
  EXPECT_NE(Query(R"({"kind": 2, "noArguments": false})"), nullptr);
}

TEST_F(StandinTest, DescriptionIsReadAfreshAtEachQuery) {
  EXPECT_EQ(Query(R"({"kind": 1})")->Kind(), 1);
  EXPECT_EQ(Query(R"({"kind": 3})")->Kind(), 3);
  // Two queries mean two reads; nothing is cached between them.
  EXPECT_EQ(host_.FilesRead(), 2);
}

// ---- Description errors -----------------------------------------------------

TEST_F(StandinTest, MissingDescriptionFailsNamingFileAndProblem) {
  // The message is the fixed prefix, then the path, then the fake host's own missing-file message.
  const std::u16string message =
      FailureOf([&] { StandinGetActivatedEventArgs(host_, u"C:\\nowhere\\d.json"); });
  EXPECT_EQ(message,
            u"stand-in activation C:\\nowhere\\d.json: CreateFileW(C:\\nowhere\\d.json): "
            u"The system cannot find the file specified. (2)");
}

TEST_F(StandinTest, UnusableDescriptionFailsNamingFileAndProblem) {
  struct Case {
    std::string description;
    std::u16string problem;
  };
  // Each case need only contain its problem text. For the invalid UTF-8 and lone-surrogate inputs,
  // only the start of the parse message is checked, not the byte offset.
  const Case cases[] = {
      {R"({"kind": 2,})", u"parse error at byte 12: "},
      {"", u"parse error at byte 1: "},
      {"{\"text\": \"\xFF\"}", u"parse error at byte "},
      {R"({"text": "\ud800"})", u"parse error at byte "},
      {R"([1, 2])", u"the description must be a JSON object"},
      {R"({"kind": "2"})", u"\"kind\" must be an integer"},
      {R"({"kind": 2.0})", u"\"kind\" must be an integer"},
      {R"({"kind": 2147483648})", u"\"kind\" 2147483648 is outside the 32-bit range"},
      {R"({"kind": -2147483649})", u"\"kind\" -2147483649 is outside the 32-bit range"},
      {R"({"kind": 18446744073709551615})",
       u"\"kind\" 18446744073709551615 is outside the 32-bit range"},
      {R"({"noArguments": 1})", u"\"noArguments\" must be true or false"},
      {R"({"shareTarget": null})", u"\"shareTarget\" must be true or false"},
      {R"({"shareOperation": "no"})", u"\"shareOperation\" must be true or false"},
      {R"({"data": 0})", u"\"data\" must be true or false"},
      {R"({"queryError": 5})", u"\"queryError\" must be a text"},
      {R"({"title": 5})", u"\"title\" must be a text"},
      {R"({"text": null})", u"\"text\" must be a text"},
      {R"({"webLink": ["x"]})", u"\"webLink\" must be a text"},
      {R"({"reportFile": true})", u"\"reportFile\" must be a text"},
      {R"({"text": {"utf16": [65], "extra": 1}})", u"\"text\" must be a text"},
      {R"({"text": {"utf16": "AB"}})", u"\"text\" must be a text"},
      {R"({"text": {"utf16": [65536]}})", u"\"text\" holds a UTF-16 code unit that is not"},
      {R"({"text": {"utf16": [-1]}})", u"\"text\" holds a UTF-16 code unit that is not"},
      {R"({"text": {"utf16": [65.0]}})", u"\"text\" holds a UTF-16 code unit that is not"},
      {R"({"items": {}})", u"\"items\" must be a list"},
      {R"({"items": ["a.txt"]})", u"\"items[0]\" must be an object"},
      {R"({"items": [{"file": "C:\\a"}]})", u"\"items[0]\" has no \"name\""},
      {R"({"items": [{"name": "a", "folder": true}, {"name": 1, "file": "C:\\a"}]})",
       u"\"items[1].name\" must be a text"},
      {R"({"items": [{"name": "a"}]})",
       u"\"items[0]\" must have either \"file\" or \"folder\": true"},
      {R"({"items": [{"name": "a", "file": "C:\\a", "folder": true}]})",
       u"\"items[0]\" must have either \"file\" or \"folder\": true"},
      {R"({"items": [{"name": "a", "folder": false}]})", u"\"items[0].folder\" must be true"},
      {R"({"items": [{"name": "a", "file": 7}]})", u"\"items[0].file\" must be a text"},
      {R"({"items": [{"name": "a", "file": "C:\\a", "size": 3}]})",
       u"unknown member \"size\" in items[0]"},
      {R"({"kind": 2, "tilte": "x"})", u"unknown member \"tilte\""},
      {R"({"fail": "ReportStarted"})", u"\"fail\" must be a list"},
      {R"({"fail": ["ReportStartd"]})",
       u"\"fail[0]\" names no operation that can be made to fail: \"ReportStartd\""},
      {R"({"fail": ["Title:x"]})",
       u"\"fail[0]\" names no operation that can be made to fail: \"Title:x\""},
      {R"({"cancel": ["GetTextAsync", "ReportStarted"]})",
       u"\"cancel[1]\" names no operation that can be made to cancel: \"ReportStarted\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const std::u16string message = QueryFailure(c.description);
    // The fixed prefix text is 20 code units, followed by the path and ": ". Comparing that many
    // units checks that every message starts the same way.
    EXPECT_EQ(message.substr(0, 20 + kDescriptionPath.size() + 2),
              u"stand-in activation " + kDescriptionPath + u": ");
    EXPECT_TRUE(Contains(message, c.problem)) << Utf8Lenient(message);
  }
}

TEST_F(StandinTest, ParseErrorTellsWhatWentWrong) {
  // The parser's line-and-column lead is stripped, leaving the byte offset and the parser's own
  // description.
  EXPECT_EQ(QueryFailure(R"({"kind": 2,})"),
            u"stand-in activation " + kDescriptionPath +
                u": parse error at byte 12: syntax error while parsing object key - unexpected "
                u"'}'; expected string literal");
}

// ---- The share --------------------------------------------------------------

TEST_F(StandinTest, FormatIdsAreThePlatformsOwn) {
  EXPECT_EQ(StandinDataFormatId(StandardDataFormat::Text), u"Text");
  EXPECT_EQ(StandinDataFormatId(StandardDataFormat::WebLink), u"UniformResourceLocatorW");
  EXPECT_EQ(StandinDataFormatId(StandardDataFormat::StorageItems), u"Shell IDList Array");
}

TEST_F(StandinTest, BareShareOffersNothingAndHasAnEmptyTitle) {
  // With only a kind, the defaults give a property set with an empty title and no formats.
  auto view = View(R"({"kind": 2})");
  auto properties = view->Properties();
  ASSERT_NE(properties, nullptr);
  EXPECT_EQ(properties->Title(), u"");
  EXPECT_FALSE(Offers(*view, StandardDataFormat::Text));
  EXPECT_FALSE(Offers(*view, StandardDataFormat::WebLink));
  EXPECT_FALSE(Offers(*view, StandardDataFormat::StorageItems));
}

TEST_F(StandinTest, FullShare) {
  // The embedded NUL and high bytes check that content passes through unchanged. The length 7 is
  // given because the NUL would cut a plain literal short.
  host_.PutFile(u"C:\\shared\\report.pdf", std::string("%PDF\0\x01\xFF", 7));
  // An empty file must read as empty, not fail.
  host_.PutFile(u"D:\\photo.jpg", "");
  auto view = View(R"({
      "kind": 2,
      "title": "Quarterly report",
      "text": "See attached.\r\nBye",
      "webLink": "HTTP://Example.com/a b/../c",
      "items": [
        {"name": "Old", "folder": true},
        {"name": "report.pdf", "file": "C:\\shared\\report.pdf"},
        {"name": "photo.jpg", "file": "D:\\photo.jpg"}
      ]})");
  EXPECT_EQ(view->Properties()->Title(), u"Quarterly report");
  ASSERT_TRUE(Offers(*view, StandardDataFormat::Text));
  EXPECT_EQ(Await(view->GetTextAsync()), u"See attached.\r\nBye");
  ASSERT_TRUE(Offers(*view, StandardDataFormat::WebLink));
  auto uri = Await(view->GetWebLinkAsync());
  ASSERT_NE(uri, nullptr);
  EXPECT_EQ(uri->AbsoluteUri(), u"HTTP://Example.com/a b/../c");  // unchanged
  ASSERT_TRUE(Offers(*view, StandardDataFormat::StorageItems));
  StorageItems items = Await(view->GetStorageItemsAsync());
  ASSERT_EQ(items.size(), 3u);
  // Items keep description order, with the folder first here.
  EXPECT_FALSE(items[0]->IsFile());
  EXPECT_EQ(items[0]->Name(), u"Old");
  EXPECT_TRUE(items[1]->IsFile());
  EXPECT_EQ(items[1]->Name(), u"report.pdf");
  EXPECT_EQ(ReadAll(*Await(items[1]->OpenReadAsync())), std::string("%PDF\0\x01\xFF", 7));
  EXPECT_TRUE(items[2]->IsFile());
  EXPECT_EQ(items[2]->Name(), u"photo.jpg");
  EXPECT_EQ(ReadAll(*Await(items[2]->OpenReadAsync())), "");
}

TEST_F(StandinTest, EmptyValuesAreStillOffered) {
  // Empty values still count as present: an empty string or empty list is offered, unlike an
  // absent member.
  auto view = View(R"({"kind": 2, "title": "", "text": "", "webLink": "", "items": []})");
  EXPECT_EQ(view->Properties()->Title(), u"");
  ASSERT_TRUE(Offers(*view, StandardDataFormat::Text));
  EXPECT_EQ(Await(view->GetTextAsync()), u"");
  ASSERT_TRUE(Offers(*view, StandardDataFormat::WebLink));
  EXPECT_EQ(Await(view->GetWebLinkAsync())->AbsoluteUri(), u"");
  ASSERT_TRUE(Offers(*view, StandardDataFormat::StorageItems));
  EXPECT_TRUE(Await(view->GetStorageItemsAsync()).empty());
}

TEST_F(StandinTest, NullTitleMeansNoPropertySet) {
  // A null title removes only the property set; the data view itself still exists.
  EXPECT_EQ(View(R"({"kind": 2, "title": null})")->Properties(), nullptr);
}

TEST_F(StandinTest, NullWebLinkIsOfferedButHasNoUri) {
  auto view = View(R"({"kind": 2, "webLink": null})");
  EXPECT_TRUE(Offers(*view, StandardDataFormat::WebLink));
  // The format is offered, yet the operation completes with a null URI rather than an error.
  EXPECT_EQ(Await(view->GetWebLinkAsync()), nullptr);
}

TEST_F(StandinTest, ContainsAnswersOnlyTheExactFormatIds) {
  auto view = View(R"({"kind": 2, "text": "x", "webLink": "y", "items": []})");
  // Near misses in case or wording, and the empty id, are all answered as not offered.
  for (const char16_t* id :
       {u"text", u"TEXT", u"UniformResourceLocator", u"Shell IDList", u"HTML Format", u""}) {
    EXPECT_FALSE(view->Contains(id)) << Utf8Lenient(id);
  }
}

TEST_F(StandinTest, TextsKeepEveryUtf16Sequence) {
  // The path contains the lone low surrogate 0xDC01. It must match the utf16 "file" entry below
  // unit for unit, or the item's open fails.
  host_.PutFile(u"C:\\s\\\xDC01.bin", "x");
  auto view = View(R"({
      "kind": 2,
      "title": {"utf16": [55296, 97]},
      "text": "caf\u00e9 \ud83d\ude00 \u4e2d",
      "webLink": {"utf16": [104, 56320]},
      "items": [{"name": {"utf16": [56319]}, "file": {"utf16": [67, 58, 92, 115, 92, 56321, 46, 98, 105, 110]}},
                {"name": {"utf16": []}, "folder": true}]})");
  EXPECT_EQ(view->Properties()->Title(), (std::u16string{0xD800, u'a'}));
  EXPECT_EQ(Await(view->GetTextAsync()), u"caf\u00e9 \U0001F600 \u4e2d");
  EXPECT_EQ(Await(view->GetWebLinkAsync())->AbsoluteUri(), std::u16string(u"h\xDC00"));
  StorageItems items = Await(view->GetStorageItemsAsync());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->Name(), std::u16string(u"\xDBFF"));
  EXPECT_EQ(ReadAll(*Await(items[0]->OpenReadAsync())), "x");
  EXPECT_EQ(items[1]->Name(), u"");
}

TEST_F(StandinTest, Utf8TextsBecomeUtf16) {
  // Raw UTF-8 bytes in the JSON become UTF-16; the four-byte sequence turns into a surrogate pair.
  auto view = View("{\"kind\": 2, \"text\": \"\xF0\x9F\x98\x80\xC3\xA9\"}");
  EXPECT_EQ(Await(view->GetTextAsync()), u"\U0001F600\u00e9");
}

TEST_F(StandinTest, MissingShareOperationAndDataView) {
  // "shareOperation": false gives null rather than a failure.
  EXPECT_EQ(Query(R"({"kind": 2, "shareOperation": false})")->AsShareTarget()->ShareOperation(),
            nullptr);
  EXPECT_EQ(Operation(R"({"kind": 2, "data": false})")->Data(), nullptr);
}

TEST_F(StandinTest, FormatsNotOfferedEndTheirOperationsWithAnError) {
  // Each format that isn't offered fails its operation with the operation's name and the format
  // id.
  auto view = View(R"({"kind": 2})");
  EXPECT_EQ(FailureOf([&] { Await(view->GetTextAsync()); }),
            u"GetTextAsync: the shared data holds no Text format");
  EXPECT_EQ(FailureOf([&] { Await(view->GetWebLinkAsync()); }),
            u"GetWebLinkAsync: the shared data holds no UniformResourceLocatorW format");
  EXPECT_EQ(FailureOf([&] { Await(view->GetStorageItemsAsync()); }),
            u"GetStorageItemsAsync: the shared data holds no Shell IDList Array format");
}

TEST_F(StandinTest, OpeningAMissingFileEndsWithAnErrorNamingThePath) {
  auto view = View(R"({"kind": 2, "items": [{"name": "gone.txt", "file": "C:\\tmp\\gone.txt"}]})");
  // The operation is handed back first; the missing file fails it only when it settles.
  auto op = Await(view->GetStorageItemsAsync())[0]->OpenReadAsync();
  EXPECT_EQ(FailureOf([&] { Await(op); }),
            u"CreateFileW(C:\\tmp\\gone.txt): The system cannot find the file specified. (2)");
  // The status is Error, not Canceled.
  EXPECT_EQ(op->Status(), AsyncStatus::Error);
}

TEST_F(StandinTest, AFolderCannotBeOpened) {
  auto view = View(R"({"kind": 2, "items": [{"name": "Old", "folder": true}]})");
  auto folder = Await(view->GetStorageItemsAsync())[0];
  // The call itself throws; no operation is created for a folder.
  EXPECT_EQ(FailureOf([&] { folder->OpenReadAsync(); }),
            u"OpenReadAsync(Old): the shared item is a folder");
}

// ---- Threads ----------------------------------------------------------------

// Returns the id of the thread that ran the settling handler, after checking
// that the operation was handed back unsettled.
template <class T>
std::thread::id SettlingThread(FakeStandinHost& host, const AsyncOp<T>& op) {
  // Set from whichever thread runs the settling handler.
  std::promise<std::thread::id> settled_on;
  // OnSettledIfPending returns false when the operation has already settled. With pool work held,
  // a true return shows the operation came back unsettled.
  if (!op->OnSettledIfPending([&] { settled_on.set_value(std::this_thread::get_id()); })) {
    ADD_FAILURE() << "the operation had settled before it was handed back";
    return std::this_thread::get_id();
  }
  // Releasing runs the held work, which settles the operation and fires the handler.
  host.ReleasePoolWork();
  return settled_on.get_future().get();
}

TEST_F(StandinTest, AsyncOperationsSettleOnAPoolThread) {
  host_.PutFile(u"C:\\a.txt", "abc");
  auto view = View(R"({"kind": 2, "text": "t", "webLink": "w",
                       "items": [{"name": "a.txt", "file": "C:\\a.txt"}]})");
  // The hold must be on before each call, so SettlingThread sees the operation pending.
  host_.HoldPoolWork();
  const auto caller = std::this_thread::get_id();
  const std::thread::id settled_on[] = {
      SettlingThread(host_, view->GetTextAsync()),
      SettlingThread(host_, view->GetWebLinkAsync()),
      SettlingThread(host_, view->GetStorageItemsAsync()),
  };
  // The items are needed to reach OpenReadAsync, so the hold is lifted for that one call and then
  // set again.
  host_.HoldPoolWork(false);
  auto item = Await(view->GetStorageItemsAsync())[0];
  host_.HoldPoolWork();
  const std::thread::id opened_on = SettlingThread(host_, item->OpenReadAsync());

  const auto pool = host_.PoolThreadIds();
  // Each settling thread must differ from the caller and be one the fake host started.
  for (std::thread::id id : settled_on) {
    EXPECT_NE(id, caller);
    EXPECT_NE(std::find(pool.begin(), pool.end(), id), pool.end());
  }
  EXPECT_NE(opened_on, caller);
  EXPECT_NE(std::find(pool.begin(), pool.end(), opened_on), pool.end());
}

Task ReadText(std::shared_ptr<DataPackageView> view, std::u16string& text,
              std::thread::id& resumed_on) {
  // co_await suspends until the text operation settles; the next line runs wherever the coroutine
  // resumes.
  text = co_await view->GetTextAsync();
  resumed_on = std::this_thread::get_id();
}

TEST_F(StandinTest, AnAwaitingCoroutineResumesOnThePoolThread) {
  auto view = View(R"({"kind": 2, "text": "hello"})");
  host_.HoldPoolWork();
  std::u16string text;
  std::thread::id resumed_on;
  Task task = ReadText(view, text, resumed_on);
  // While the pool work is held, the coroutine stays suspended.
  EXPECT_FALSE(task.IsSettled());
  host_.ReleasePoolWork();
  task.Wait();
  EXPECT_EQ(text, u"hello");
  EXPECT_NE(resumed_on, std::this_thread::get_id());
  const auto pool = host_.PoolThreadIds();
  // Only one piece of pool work ran, so the resuming thread must be that work's thread, not the
  // caller's.
  ASSERT_EQ(pool.size(), 1u);
  EXPECT_EQ(resumed_on, pool[0]);
}

// ---- Faults and reports -----------------------------------------------------

struct FaultCase {
  std::string entry;
  std::u16string message;
  // Walks from the activation arguments to the operation the entry targets.
  std::function<void(ActivatedEventArgs&)> call;
};

std::shared_ptr<DataPackageView> DataOf(ActivatedEventArgs& args) {
  return args.AsShareTarget()->ShareOperation()->Data();
}

TEST_F(StandinTest, FailInjectionMakesTheNamedOperationFail) {
  host_.PutFile(u"C:\\a.txt", "a");
  const std::u16string injected = u": failure injected by the stand-in description";
  // Each case enables one fault. The message names the operation, with its argument in parentheses
  // where it takes one. "Contains" alone hits any format id; "Contains:Text" hits only Text.
  const FaultCase cases[] = {
      {"Kind", u"Kind", [](ActivatedEventArgs& a) { a.Kind(); }},
      {"ShareOperation", u"ShareOperation",
       [](ActivatedEventArgs& a) { a.AsShareTarget()->ShareOperation(); }},
      {"ReportStarted", u"ReportStarted",
       [](ActivatedEventArgs& a) { a.AsShareTarget()->ShareOperation()->ReportStarted(); }},
      {"Data", u"Data", [](ActivatedEventArgs& a) { DataOf(a); }},
      {"ReportCompleted", u"ReportCompleted",
       [](ActivatedEventArgs& a) { a.AsShareTarget()->ShareOperation()->ReportCompleted(); }},
      {"Properties", u"Properties", [](ActivatedEventArgs& a) { DataOf(a)->Properties(); }},
      {"Title", u"Title", [](ActivatedEventArgs& a) { DataOf(a)->Properties()->Title(); }},
      {"Contains", u"Contains(Shell IDList Array)",
       [](ActivatedEventArgs& a) { DataOf(a)->Contains(u"Shell IDList Array"); }},
      {"Contains:Text", u"Contains(Text)",
       [](ActivatedEventArgs& a) { DataOf(a)->Contains(u"Text"); }},
      {"GetTextAsync", u"GetTextAsync",
       [](ActivatedEventArgs& a) { Await(DataOf(a)->GetTextAsync()); }},
      {"GetWebLinkAsync", u"GetWebLinkAsync",
       [](ActivatedEventArgs& a) { Await(DataOf(a)->GetWebLinkAsync()); }},
      {"AbsoluteUri", u"AbsoluteUri",
       [](ActivatedEventArgs& a) { Await(DataOf(a)->GetWebLinkAsync())->AbsoluteUri(); }},
      {"GetStorageItemsAsync", u"GetStorageItemsAsync",
       [](ActivatedEventArgs& a) { Await(DataOf(a)->GetStorageItemsAsync()); }},
      {"OpenReadAsync:a:b.txt", u"OpenReadAsync(a:b.txt)",
       [](ActivatedEventArgs& a) {
         // Item 1 is "a:b.txt". The entry splits at its first colon, so the argument keeps its own
         // colon and the rebuilt key matches.
         Await(Await(DataOf(a)->GetStorageItemsAsync())[1]->OpenReadAsync());
       }},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.entry);
    // The same share is used for every case, so every operation a case calls can be reached. Both
    // items point to the one file.
    const std::string share = R"("kind": 2, "text": "t", "webLink": "w", "items": [
                                    {"name": "a.txt", "file": "C:\\a.txt"},
                                    {"name": "a:b.txt", "file": "C:\\a.txt"}])";
    // The entry is spliced in as a JSON string inside a one-element "fail" list.
    auto args = Query("{" + share + R"(, "fail": [")" + c.entry + "\"]}");
    EXPECT_EQ(FailureOf([&] { c.call(*args); }), c.message + injected);
  }
}

TEST_F(StandinTest, FailInjectionWithAnArgumentHitsOnlyThatArgument) {
  host_.PutFile(u"C:\\a.txt", "a");
  auto view = View(R"({"kind": 2, "text": "t", "webLink": "w", "items": [
                         {"name": "a.txt", "file": "C:\\a.txt"},
                         {"name": "b.txt", "file": "C:\\a.txt"}],
                       "fail": ["Contains:Text", "OpenReadAsync:b.txt"]})");
  // Only Contains for Text fails; other format ids answer normally.
  EXPECT_THROW(view->Contains(u"Text"), Failure);
  EXPECT_TRUE(view->Contains(u"UniformResourceLocatorW"));
  StorageItems items = Await(view->GetStorageItemsAsync());
  EXPECT_EQ(ReadAll(*Await(items[0]->OpenReadAsync())), "a");
  auto failing = items[1]->OpenReadAsync();  // fails when it ends, not when it starts
  EXPECT_THROW(Await(failing), Failure);
  EXPECT_EQ(failing->Status(), AsyncStatus::Error);
}

TEST_F(StandinTest, CancelEndsTheOperationCanceled) {
  host_.PutFile(u"C:\\a.txt", "a");
  auto view = View(R"({"kind": 2, "text": "t", "webLink": "w",
                       "items": [{"name": "a.txt", "file": "C:\\a.txt"}],
                       "cancel": ["GetTextAsync", "GetWebLinkAsync", "OpenReadAsync:a.txt"]})");
  auto text = view->GetTextAsync();
  auto link = view->GetWebLinkAsync();
  // GetStorageItemsAsync is not canceled, so its items can still reach OpenReadAsync.
  auto items = view->GetStorageItemsAsync();
  text->Wait();
  EXPECT_EQ(text->Status(), AsyncStatus::Canceled);
  // A canceled operation's Result throws a Failure that names the operation, including the item
  // name for OpenReadAsync.
  EXPECT_EQ(FailureOf([&] { text->Result(); }), u"GetTextAsync: The operation was canceled.");
  link->Wait();
  EXPECT_EQ(link->Status(), AsyncStatus::Canceled);
  EXPECT_EQ(FailureOf([&] { link->Result(); }), u"GetWebLinkAsync: The operation was canceled.");
  auto open = Await(items)[0]->OpenReadAsync();
  open->Wait();
  EXPECT_EQ(open->Status(), AsyncStatus::Canceled);
  EXPECT_EQ(FailureOf([&] { open->Result(); }), u"OpenReadAsync(a.txt): The operation was canceled.");
}

TEST_F(StandinTest, ReportsGoToTheReportFile) {
  auto operation = Operation(R"({"kind": 2, "reportFile": "C:\\out\\reports.txt"})");
  operation->ReportStarted();
  // Each report appends exactly one line.
  EXPECT_EQ(host_.Appended(u"C:\\out\\reports.txt"), "ReportStarted\n");
  operation->ReportCompleted();
  EXPECT_EQ(host_.Appended(u"C:\\out\\reports.txt"), "ReportStarted\nReportCompleted\n");
}

TEST_F(StandinTest, AFailedReportLeavesNoLine) {
  auto operation =
      Operation(R"({"kind": 2, "reportFile": "C:\\out\\r.txt", "fail": ["ReportStarted"]})");
  EXPECT_THROW(operation->ReportStarted(), Failure);
  // The failed ReportStarted does not stop ReportCompleted from writing its line.
  operation->ReportCompleted();
  EXPECT_EQ(host_.Appended(u"C:\\out\\r.txt"), "ReportCompleted\n");
}

TEST_F(StandinTest, HostWithoutAppendingFailsTheReportNamingTheFile) {
  // The qualified call reaches the base default, bypassing the fake host's override.
  EXPECT_EQ(FailureOf([&] { host_.StandinHost::AppendToFile(u"C:\\r.txt", "x"); }),
            u"AppendToFile(C:\\r.txt): this stand-in host cannot append to files");
}

}  // namespace
}  // namespace pellidor
