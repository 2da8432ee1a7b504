// The real Win32 layer over real files, each test in a temporary folder of its
// own. Run under Wine in the build; the expectations hold on Windows too unless
// a comment says otherwise.
#include "platform_win32.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "stream_copy.h"
#include "text.h"
#include "win32_test_support.h"

namespace pellidor {
namespace {

// "Operation(path): system text (code)", the text being the system's own,
// which differs between Wine and Windows.
void ExpectSystemMessage(const std::u16string& message, std::u16string_view operation,
                         std::u16string_view path, uint32_t code) {
  std::u16string head = std::u16string(operation) + u"(" + std::u16string(path) + u"): ";
  std::u16string tail = u" (" + Decimal(code) + u")";
  EXPECT_TRUE(message.starts_with(head)) << Narrow(message) << "\nexpected to start with "
                                         << Narrow(head);
  EXPECT_TRUE(message.ends_with(tail)) << Narrow(message) << "\nexpected to end with "
                                       << Narrow(tail);
  EXPECT_GT(message.size(), head.size() + tail.size()) << "no system text";
}

class Win32PlatformTest : public testing::Test {
 protected:
  std::u16string At(std::u16string_view name) const { return PathJoin(root_.Path(), name); }

  TempFolder root_{u"pellidor-test-"};
  Win32Platform os_;
};

// ---- Error text -----------------------------------------------------------------

TEST(SystemErrorTextTest, IsTheSystemsTextWithoutLineEnd) {
  std::u16string text = SystemErrorText(ERROR_ACCESS_DENIED);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), u'\n');
  EXPECT_NE(text.back(), u'\r');
  EXPECT_EQ(text.find(u'\r'), std::u16string::npos);
}

TEST(SystemErrorTextTest, AnHresultWrappingAWin32CodeReadsLikeTheCode) {
  EXPECT_EQ(SystemErrorText(static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))),
            SystemErrorText(ERROR_FILE_NOT_FOUND));
}

TEST(SystemErrorTextTest, UnknownCodeGetsTheFallbackText) {
  EXPECT_EQ(SystemErrorText(0x2fffffff), u"The system has no text for this error.");
}

TEST(SystemFailureTest, MessageNamesOperationPathTextAndDecimalCode) {
  EXPECT_EQ(SystemFailure(u"CreateFileW", uR"(C:\path\x.txt)", 5).Message(),
            uR"(CreateFileW(C:\path\x.txt): )" + SystemErrorText(5) + u" (5)");
  EXPECT_EQ(SystemFailure(u"SHGetKnownFolderPath", u"", 0x80070002).Message(),
            u"SHGetKnownFolderPath: " + SystemErrorText(2) + u" (2147942402)");
}

TEST(SystemFailureTest, LastErrorFailureReadsTheThreadsCode) {
  SetLastError(ERROR_SHARING_VIOLATION);
  ExpectSystemMessage(LastErrorFailure(u"Op", u"p").Message(), u"Op", u"p", 32);
}

TEST(CallStackTest, LinesNameThisModuleWithHexOffsets) {
  std::u16string stack = CaptureCallStack();
  ASSERT_FALSE(stack.empty());
  EXPECT_TRUE(stack.starts_with(u"  at win32_tests.exe+0x")) << Narrow(stack);
  EXPECT_NE(stack.back(), u'\n');
  size_t start = 0;
  while (start < stack.size()) {
    size_t end = std::min(stack.find(u'\n', start), stack.size());
    EXPECT_TRUE(stack.substr(start, end - start).starts_with(u"  at ")) << Narrow(stack);
    start = end + 1;
  }
}

TEST(CallStackTest, FailureCarriesTheStackOfItsThrower) {
  Failure failure = SystemFailure(u"Op", u"", 1);
  EXPECT_TRUE(failure.CallStack().starts_with(u"  at win32_tests.exe+0x"))
      << Narrow(failure.CallStack());
}

Task AwaitThenRunOutOfMemory(AsyncOp<void> op) {
  co_await op;
  throw std::bad_alloc();
}

// Under Wine the stack is walked on a pool thread, inside the coroutine's
// handler, and still names this module.
TEST(CallStackTest, ForeignFailureLeavingACoroutineOnAPoolThreadCarriesThatStack) {
  AsyncOp<void> op = MakeAsync<void>(u"TestAsync");
  Task task = AwaitThenRunOutOfMemory(op);
  RunOnPool([op] { op->Complete(); });
  try {
    task.Wait();
    ADD_FAILURE() << "Wait returned normally";
  } catch (const std::bad_alloc&) {
    std::u16string full_text = DescribeCurrentException(u"in the test").full_text;
    EXPECT_TRUE(full_text.starts_with(u"std::bad_alloc: std::bad_alloc\n  caught where it left a coroutine:\n"
                                      u"  at win32_tests.exe+0x"))
        << Narrow(full_text);
  }
}

// ---- Environment and clock --------------------------------------------------------

TEST_F(Win32PlatformTest, EnvironmentVariableUnsetEmptyAndLong) {
  const std::u16string name = u"PELLIDOR_TEST_VARIABLE";
  ASSERT_TRUE(SetEnvironmentVariableW(Wide(name), nullptr));
  EXPECT_EQ(os_.GetEnvironmentVariable(name), std::nullopt);

  ASSERT_TRUE(SetEnvironmentVariableW(Wide(name), L""));
  EXPECT_EQ(os_.GetEnvironmentVariable(name), std::optional<std::u16string>(u""));

  // Longer than the first buffer, with non-ASCII and astral characters.
  std::u16string long_value;
  for (int i = 0; i < 700; ++i) long_value += u"\u00e9x\U0001F600";
  ASSERT_TRUE(SetEnvironmentVariableW(Wide(name), Wide(long_value)));
  EXPECT_EQ(os_.GetEnvironmentVariable(name), long_value);

  // Exactly the first buffer's size, where the length returned is ambiguous.
  for (size_t length : {255, 256, 257}) {
    std::u16string value(length, u'v');
    ASSERT_TRUE(SetEnvironmentVariableW(Wide(name), Wide(value)));
    EXPECT_EQ(os_.GetEnvironmentVariable(name), value) << length;
  }
  SetEnvironmentVariableW(Wide(name), nullptr);
}

TEST_F(Win32PlatformTest, KnownFoldersAreExistingFolders) {
  for (KnownFolder folder : {KnownFolder::Profile, KnownFolder::RoamingAppData}) {
    std::u16string path = os_.GetKnownFolderPath(folder);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(os_.ProbePath(path), PathKind::Folder) << Narrow(path);
    EXPECT_NE(path.back(), u'\\') << Narrow(path);
  }
  EXPECT_NE(os_.GetKnownFolderPath(KnownFolder::Profile),
            os_.GetKnownFolderPath(KnownFolder::RoamingAppData));
}

TEST_F(Win32PlatformTest, ClockAgreesWithTheSystem) {
  SYSTEMTIME before;
  ::GetLocalTime(&before);
  LocalTime now = os_.GetLocalTime();
  EXPECT_EQ(now.year, before.wYear);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_GE(now.day, 1);
  EXPECT_LE(now.day, 31);
  EXPECT_LE(now.hour, 23);
  EXPECT_LE(now.minute, 59);
  EXPECT_LE(now.second, 60);
  EXPECT_LE(now.millisecond, 999);

  FILETIME system;
  GetSystemTimeAsFileTime(&system);
  int64_t ticks = os_.GetSystemTimeTicksSince1970();
  int64_t system_ticks =
      static_cast<int64_t>((static_cast<uint64_t>(system.dwHighDateTime) << 32) |
                           system.dwLowDateTime) -
      116444736000000000;
  // Two readings of one clock, a moment apart: far less than a minute.
  EXPECT_GE(ticks, system_ticks - 600000000);
  EXPECT_LE(ticks, system_ticks + 600000000);
  EXPECT_GT(ticks, int64_t{1704067200} * 10000000);  // after 2024-01-01
}

TEST_F(Win32PlatformTest, RandomBelowStaysInRangeOnManyThreads) {
  constexpr uint32_t kBound = 10;
  std::vector<std::thread> threads;
  std::vector<std::vector<uint32_t>> draws(8);
  for (auto& mine : draws) {
    threads.emplace_back([this, &mine] {
      for (int i = 0; i < 5000; ++i) mine.push_back(os_.RandomBelow(kBound));
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<uint32_t> seen;
  for (const auto& mine : draws) {
    for (uint32_t value : mine) {
      ASSERT_LT(value, kBound);
      seen.insert(value);
    }
  }
  EXPECT_EQ(seen.size(), kBound);  // 40000 draws leave no value out
  EXPECT_EQ(os_.RandomBelow(1), 0u);
  EXPECT_LT(os_.RandomBelow(0xffffffffu), 0xffffffffu);
  EXPECT_FALSE(FailureMessage([&] { os_.RandomBelow(0); }).empty());
}

// ---- Folders ------------------------------------------------------------------------

TEST_F(Win32PlatformTest, CreateDirectoriesMakesEveryMissingParent) {
  for (const char16_t* path : {uR"(a\b\c)", uR"(d/e/f)", uR"(g\h\)", uR"(i\\j)"}) {
    os_.CreateDirectories(At(path));
    EXPECT_EQ(os_.ProbePath(At(path)), PathKind::Folder) << Narrow(path);
  }
  EXPECT_EQ(os_.ProbePath(At(u"a")), PathKind::Folder);
  EXPECT_EQ(os_.ProbePath(At(u"a\\b")), PathKind::Folder);
  // Again: nothing to do, no failure.
  os_.CreateDirectories(At(uR"(a\b\c)"));
  os_.CreateDirectories(root_.Path());
}

TEST_F(Win32PlatformTest, CreateDirectoriesTakesRelativePathsAgainstTheCurrentFolder) {
  wchar_t previous[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(Wide(root_.Path())));
  os_.CreateDirectories(uR"(.quillon\logs)");
  SetCurrentDirectoryW(previous);
  EXPECT_EQ(os_.ProbePath(At(uR"(.quillon\logs)")), PathKind::Folder);
}

TEST_F(Win32PlatformTest, CreateDirectoriesNamesTheFileThatStandsInTheWay) {
  MakeFile(At(u"logs"), "x");
  ExpectSystemMessage(FailureMessage([&] { os_.CreateDirectories(At(uR"(logs\deeper\still)")); }),
                      u"CreateDirectoryW", At(u"logs"), ERROR_ALREADY_EXISTS);
  ExpectSystemMessage(FailureMessage([&] { os_.CreateDirectories(At(u"logs")); }),
                      u"CreateDirectoryW", At(u"logs"), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadWhole(At(u"logs")), "x");
}

// ---- Appending ---------------------------------------------------------------

TEST_F(Win32PlatformTest, AppendToFileCreatesThenAppends) {
  const std::u16string log = At(u"pellidor.log");
  os_.AppendToFile(log, "first\r\n");
  EXPECT_EQ(ReadWhole(log), "first\r\n");
  os_.AppendToFile(log, "second");
  os_.AppendToFile(log, "");
  os_.AppendToFile(log, "\xc3\xa9\r\n");
  EXPECT_EQ(ReadWhole(log), "first\r\nsecond\xc3\xa9\r\n");
}

TEST_F(Win32PlatformTest, AppendToFileFailsWhileAnotherHandleWrites) {
  const std::u16string log = At(u"pellidor.log");
  MakeFile(log, "kept");
  {
    Handle writer = Open(log, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_TRUE(writer.IsOpen());
    ExpectSystemMessage(FailureMessage([&] { os_.AppendToFile(log, "lost"); }), u"CreateFileW",
                        log, ERROR_SHARING_VIOLATION);
  }
  {
    // A reader that lets others write does not stand in the way.
    Handle reader = Open(log, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_TRUE(reader.IsOpen());
    os_.AppendToFile(log, "+more");
  }
  EXPECT_EQ(ReadWhole(log), "kept+more");
}

TEST_F(Win32PlatformTest, AppendToFileFailsOnAFolder) {
  os_.CreateDirectories(At(u"folder"));
  ExpectSystemMessage(FailureMessage([&] { os_.AppendToFile(At(u"folder"), "x"); }),
                      u"CreateFileW", At(u"folder"), ERROR_ACCESS_DENIED);
}

// ---- Whole replacement through a temporary file ---------------------------------

// One after another over the same target: each leaves exactly its own bytes,
// whatever the target or a stale temporary file held before.
TEST_F(Win32PlatformTest, ReplaceFileWholeWritesTheTemporaryAndMovesItOver) {
  const std::u16string temporary = At(u"pending-share.json.tmp");
  const std::u16string target = At(u"pending-share.json");
  std::string large(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 131 + (i >> 11));
  struct Case {
    const char* what;
    std::optional<std::string> stale_temporary;  // left behind by an earlier failure
    std::string bytes;
  };
  const Case cases[] = {
      {"a missing target is created", std::nullopt, "{\"old\":true, longer than the next one}"},
      {"a longer target is replaced whole", std::nullopt, "{}"},
      {"a stale temporary is truncated and reused", "stale, partial and longer", "{\"n\":2}"},
      {"empty bytes", "stale", ""},
      {"several MiB", std::nullopt, large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.stale_temporary) MakeFile(temporary, *c.stale_temporary);
    os_.ReplaceFileWhole(temporary, target, c.bytes);
    EXPECT_EQ(ReadWhole(target), c.bytes);
    EXPECT_EQ(os_.ProbePath(temporary), PathKind::Absent);
  }
}

TEST_F(Win32PlatformTest, ReplaceFileWholeFailsInAMissingFolder) {
  ExpectSystemMessage(
      FailureMessage([&] { os_.ReplaceFileWhole(At(uR"(missing\x.tmp)"), At(uR"(missing\x)"), "x"); }),
      u"CreateFileW", At(uR"(missing\x.tmp)"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(os_.ProbePath(At(u"missing")), PathKind::Absent);
}

// Wine keeps the old rename rule: an open target is never replaced, whatever
// share mode its holder opened it with. A mail program that holds the record
// open while reading it therefore makes the next record's move fail, and the
// record stays; once it lets go, the move succeeds.
TEST_F(Win32PlatformTest, ReplaceFileWholeUnderWineFailsWhileTheTargetIsOpen) {
  const std::u16string temporary = At(u"record.tmp");
  const std::u16string target = At(u"record.json");
  struct Case {
    const char* holder;
    DWORD share;
  };
  const Case cases[] = {
      {"without delete sharing", FILE_SHARE_READ | FILE_SHARE_WRITE},
      {"sharing it for deletion", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    MakeFile(target, "old");
    {
      Handle reader = Open(target, GENERIC_READ, c.share, OPEN_EXISTING);
      ASSERT_TRUE(reader.IsOpen());
      ExpectSystemMessage(FailureMessage([&] { os_.ReplaceFileWhole(temporary, target, "new"); }),
                          u"MoveFileExW", temporary + u" -> " + target, ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(ReadWhole(target), "old");
    EXPECT_EQ(ReadWhole(temporary), "new");
    os_.ReplaceFileWhole(temporary, target, "new");
    EXPECT_EQ(ReadWhole(target), "new");
  }
}

// Another writer between its write and its move holds the temporary file,
// shared for deletion only. Creating it again is refused meanwhile; the
// writer waits for the holder to let go, and gives up after about 2 s.
TEST_F(Win32PlatformTest, ReplaceFileWholeWaitsBrieflyForAHolderOfTheTemporary) {
  const std::u16string temporary = At(u"pending-share.json.tmp");
  const std::u16string target = At(u"pending-share.json");
  struct Case {
    const char* holder;
    std::optional<DWORD> holds_ms;  // nullopt: for longer than the writer waits
  };
  const Case cases[] = {{"lets go at once", 0}, {"lets go after 300 ms", 300}, {"never lets go", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    MakeFile(target, "first record");
    MakeFile(temporary, "the other writer's record");
    std::unique_ptr<Handle> other(new Handle(Open(temporary, GENERIC_WRITE, FILE_SHARE_DELETE, OPEN_EXISTING)));
    ASSERT_TRUE(other->IsOpen());
    std::thread holder;
    if (c.holds_ms) {
      holder = std::thread([&other, ms = *c.holds_ms] {
        Sleep(ms);
        other.reset();
      });
    }
    std::u16string message;
    try {
      os_.ReplaceFileWhole(temporary, target, "second record");
    } catch (const Failure& failure) {
      message = failure.Message();
    }
    if (holder.joinable()) holder.join();
    if (c.holds_ms) {
      EXPECT_EQ(message, u"");
      EXPECT_EQ(ReadWhole(target), "second record");
      EXPECT_EQ(os_.ProbePath(temporary), PathKind::Absent);
    } else {
      ExpectSystemMessage(message, u"CreateFileW", temporary, ERROR_SHARING_VIOLATION);
      EXPECT_EQ(ReadWhole(target), "first record");
      other.reset();
      EXPECT_EQ(ReadWhole(temporary), "the other writer's record");  // not truncated
    }
  }
}

TEST_F(Win32PlatformTest, ReplaceFileWholeOverAFolderLeavesTheTemporary) {
  os_.CreateDirectories(At(u"pending-share.json"));
  std::u16string message = FailureMessage([&] {
    os_.ReplaceFileWhole(At(u"pending-share.json.tmp"), At(u"pending-share.json"), "{}");
  });
  ExpectSystemMessage(message, u"MoveFileExW",
                      At(u"pending-share.json.tmp") + u" -> " + At(u"pending-share.json"),
                      ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadWhole(At(u"pending-share.json.tmp")), "{}");
  EXPECT_EQ(os_.ProbePath(At(u"pending-share.json")), PathKind::Folder);
}

// ---- New files and copies ----------------------------------------------------------

TEST_F(Win32PlatformTest, CreateNewFileWritesAFileSharedWithNobody) {
  const std::u16string path = At(u"report.pdf");
  std::unique_ptr<OutputFile> output = os_.CreateNewFile(path);
  ASSERT_NE(output, nullptr);
  output->Write("%PDF", 4);
  {
    Handle other = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    EXPECT_FALSE(other.IsOpen());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  output->Close();
  output->Close();  // a second close does nothing
  EXPECT_EQ(ReadWhole(path), "%PDF");
  EXPECT_EQ(os_.GetFileLength(path), 4);
  EXPECT_FALSE(FailureMessage([&] { output->Write("x", 1); }).empty());
}

TEST_F(Win32PlatformTest, CreateNewFileClosesWhenDestroyedOpen) {
  const std::u16string path = At(u"photo.jpg");
  os_.CreateNewFile(path)->Write("jpeg", 4);
  {
    Handle other = Open(path, GENERIC_READ, 0, OPEN_EXISTING);
    EXPECT_TRUE(other.IsOpen());
  }
  EXPECT_EQ(ReadWhole(path), "jpeg");
}

TEST_F(Win32PlatformTest, CreateNewFileGivesNullWhenTheNameIsTaken) {
  MakeFile(At(u"a (1).txt"), "first");
  os_.CreateDirectories(At(u"folder"));
  EXPECT_EQ(os_.CreateNewFile(At(u"a (1).txt")), nullptr);
  EXPECT_EQ(os_.CreateNewFile(At(u"A (1).TXT")), nullptr);  // names compare without case
  EXPECT_EQ(os_.CreateNewFile(At(u"folder")), nullptr);
  EXPECT_EQ(os_.CreateNewFile(At(u"FOLDER")), nullptr);
  EXPECT_EQ(ReadWhole(At(u"a (1).txt")), "first");
  EXPECT_EQ(os_.ProbePath(At(u"folder")), PathKind::Folder);
}

TEST_F(Win32PlatformTest, CreateNewFileThrowsForAMissingFolder) {
  ExpectSystemMessage(FailureMessage([&] { os_.CreateNewFile(At(uR"(gone\x.txt)")); }),
                      u"CreateFileW", At(uR"(gone\x.txt)"), ERROR_PATH_NOT_FOUND);
}

TEST_F(Win32PlatformTest, CopyAsyncCopiesEveryByteAndSettlesOnAThreadThatFinishedItsReads) {
  std::string content(5 * 1024 * 1024 + 321, '\0');
  for (size_t i = 0; i < content.size(); ++i) {
    content[i] = static_cast<char>((i * 2654435761u) >> 13);
  }
  MakeFile(At(u"source.bin"), content);

  // No read finishes before the test's handler is in place, so the handler
  // runs where the copy settles, whichever thread that is.
  std::promise<void> open_gate;
  std::shared_ptr<PoolFileStream> input = OpenForReading(At(u"source.bin"), open_gate.get_future().share());
  ASSERT_NE(input, nullptr);
  std::shared_ptr<OutputFile> output = os_.CreateNewFile(At(u"copy.bin"));
  ASSERT_NE(output, nullptr);

  AsyncOp<void> copy = os_.CopyAsync(input, output);
  std::promise<DWORD> settled_on;
  ASSERT_TRUE(copy->OnSettledIfPending([&] { settled_on.set_value(GetCurrentThreadId()); }));
  open_gate.set_value();
  const DWORD settling_thread = settled_on.get_future().get();
  copy->Result();

  // The last piece is written, and the copy settled, by whichever thread
  // came last of the one that finished its read and the one that wrote the
  // piece before: both are threads that finished a read, neither the test's.
  EXPECT_NE(settling_thread, GetCurrentThreadId());
  EXPECT_EQ(input->ReadThreads().count(settling_thread), 1u);
  output->Close();
  input->Close();
  EXPECT_EQ(os_.GetFileLength(At(u"copy.bin")), static_cast<int64_t>(content.size()));
  EXPECT_TRUE(ReadWhole(At(u"copy.bin")) == content);
}

// Full pieces of a pattern, each read run and finished on a pool thread;
// a read may be made to fail or to take its time.
class PieceStream final : public InputStream {
 public:
  explicit PieceStream(size_t total, int failing_read = -1, DWORD slow_ms = 0)
      : total_(total), failing_read_(failing_read), slow_ms_(slow_ms) {}
  AsyncOp<size_t> ReadAsync(char* buffer, size_t size) override {
    auto read = MakeAsync<size_t>(u"ReadAsync(big.bin)");
    const int index = reads_++;
    RunOnPool([this, read, buffer, size, index] {
      if (slow_ms_ != 0 && index > 0) Sleep(slow_ms_);
      {
        std::lock_guard lock(mutex_);
        threads_.insert(GetCurrentThreadId());
      }
      if (index == failing_read_) {
        read->Fail(std::make_exception_ptr(Failure(u"ReadAsync(big.bin): the device is gone (1167)")));
        return;
      }
      size_t n = std::min(size, total_ - position_);
      for (size_t i = 0; i < n; ++i) buffer[i] = Byte(position_ + i);
      position_ += n;
      ++finished_reads_;
      read->Complete(n);
    });
    return read;
  }
  std::optional<uint64_t> Size() override { return total_; }
  void Close() override {}
  static char Byte(size_t i) { return static_cast<char>((i * 2654435761u) >> 13); }
  std::set<DWORD> Threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  int StartedReads() const { return reads_; }
  int FinishedReads() const { return finished_reads_; }

 private:
  size_t total_;
  int failing_read_;
  DWORD slow_ms_;
  std::atomic<int> reads_{0};
  size_t position_ = 0;
  std::atomic<int> finished_reads_{0};
  std::mutex mutex_;
  std::set<DWORD> threads_;
};

TEST_F(Win32PlatformTest, CopyAsyncKeepsTheOrderOfPiecesReadOnOtherThreads) {
  const size_t total = 5 * kCopyPieceSize + 321;  // whole pieces, and a short one
  auto input = std::make_shared<PieceStream>(total);
  std::shared_ptr<OutputFile> output = os_.CreateNewFile(At(u"big.bin"));
  ASSERT_NE(output, nullptr);
  AsyncOp<void> copy = os_.CopyAsync(input, output);
  copy->Wait();
  copy->Result();
  output->Close();
  std::optional<std::string> copied = ReadWhole(At(u"big.bin"));
  ASSERT_TRUE(copied.has_value());
  ASSERT_EQ(copied->size(), total);
  size_t first_wrong = 0;
  while (first_wrong < total && (*copied)[first_wrong] == PieceStream::Byte(first_wrong)) ++first_wrong;
  EXPECT_EQ(first_wrong, total);
  EXPECT_EQ(input->StartedReads(), 6);  // the short last piece is the end: its size says so
  EXPECT_EQ(input->Threads().count(GetCurrentThreadId()), 0u);
}

TEST_F(Win32PlatformTest, CopyAsyncFailsWithAPieceReadElsewhereAndKeepsWhatCameBefore) {
  auto input = std::make_shared<PieceStream>(8u << 20, /*failing_read=*/2);
  std::shared_ptr<OutputFile> output = os_.CreateNewFile(At(u"partial.bin"));
  ASSERT_NE(output, nullptr);
  AsyncOp<void> copy = os_.CopyAsync(input, output);
  copy->Wait();
  EXPECT_EQ(FailureMessage([&] { copy->Result(); }), u"ReadAsync(big.bin): the device is gone (1167)");
  output->Close();
  EXPECT_EQ(os_.GetFileLength(At(u"partial.bin")), static_cast<int64_t>(2 * kCopyPieceSize));
}

class FailingOutput final : public OutputFile {
 public:
  void Write(const char*, size_t) override { throw Failure(u"WriteFile(copy.bin): There is not enough space on the disk. (112)"); }
  void Close() override {}
};

TEST_F(Win32PlatformTest, AFailedWriteEndsTheCopyOnlyOnceTheReadBesideItIsOver) {
  // The read beside the write fills the copy's own buffer: the copy must not
  // be over, and that buffer free for the next, while the read still runs.
  auto input = std::make_shared<PieceStream>(8u << 20, -1, /*slow_ms=*/300);
  AsyncOp<void> copy = os_.CopyAsync(input, std::make_shared<FailingOutput>());
  copy->Wait();
  EXPECT_EQ(input->StartedReads(), 2);
  EXPECT_EQ(input->FinishedReads(), 2);
  EXPECT_EQ(FailureMessage([&] { copy->Result(); }),
            u"WriteFile(copy.bin): There is not enough space on the disk. (112)");
}

// ---- Probing and full paths ---------------------------------------------------------

TEST_F(Win32PlatformTest, ProbePathTellsFilesFoldersAndAbsence) {
  MakeFile(At(u"node.exe"), "MZ");
  os_.CreateDirectories(At(u"bin"));
  EXPECT_EQ(os_.ProbePath(At(u"node.exe")), PathKind::File);
  EXPECT_EQ(os_.ProbePath(At(u"NODE.EXE")), PathKind::File);
  EXPECT_EQ(os_.ProbePath(At(u"bin")), PathKind::Folder);
  EXPECT_EQ(os_.ProbePath(At(u"bin\\")), PathKind::Folder);
  EXPECT_EQ(os_.ProbePath(At(u"bin/")), PathKind::Folder);
  EXPECT_EQ(os_.ProbePath(At(u"missing")), PathKind::Absent);
  EXPECT_EQ(os_.ProbePath(At(uR"(missing\deeper)")), PathKind::Absent);
  EXPECT_EQ(os_.ProbePath(At(uR"(node.exe\deeper)")), PathKind::Absent);
  EXPECT_EQ(os_.ProbePath(u""), PathKind::Absent);
  EXPECT_EQ(os_.ProbePath(u"a\"b|c"), PathKind::Absent);
  EXPECT_EQ(os_.ProbePath(uR"(Q:\no\such\drive)"), PathKind::Absent);
  // A file name with a trailing separator names nothing, as on Windows.
  EXPECT_EQ(os_.ProbePath(At(u"node.exe\\")), PathKind::Absent);
  EXPECT_EQ(os_.ProbePath(At(u"node.exe/")), PathKind::Absent);
}

TEST_F(Win32PlatformTest, GetFullPathNameCompletesWithoutTouchingFiles) {
  wchar_t current[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, current), 0u);
  std::u16string here = FromWide(current);
  EXPECT_EQ(os_.GetFullPathName(u"node.exe"), PathJoin(here, u"node.exe"));
  EXPECT_EQ(os_.GetFullPathName(At(uR"(a\..\b\.\c)")), At(uR"(b\c)"));
  EXPECT_EQ(os_.GetFullPathName(At(u"d/e")), At(uR"(d\e)"));
  EXPECT_EQ(os_.GetFullPathName(At(uR"(trailing\)")), At(uR"(trailing\)"));
  EXPECT_EQ(os_.GetFullPathName(u""), std::nullopt);

  // Longer than MAX_PATH: the buffer grows.
  std::u16string long_name = At(std::u16string(300, u'n'));
  EXPECT_EQ(os_.GetFullPathName(long_name), long_name);
}

TEST_F(Win32PlatformTest, GetFileLengthOfFilesAndMissingOnes) {
  MakeFile(At(u"empty"), "");
  MakeFile(At(u"five"), "12345");
  EXPECT_EQ(os_.GetFileLength(At(u"empty")), 0);
  EXPECT_EQ(os_.GetFileLength(At(u"five")), 5);
  ExpectSystemMessage(FailureMessage([&] { os_.GetFileLength(At(u"none")); }),
                      u"GetFileAttributesExW", At(u"none"), ERROR_FILE_NOT_FOUND);
}

// ---- Processes and the message box -------------------------------------------------

TEST_F(Win32PlatformTest, StartProcessOfAMissingProgramNamesIt) {
  ExpectSystemMessage(
      FailureMessage([&] { os_.StartProcess(At(u"node.exe"), u"\"node.exe\"", root_.Path()); }),
      u"CreateProcessW", At(u"node.exe"), ERROR_FILE_NOT_FOUND);
}

TEST_F(Win32PlatformTest, StartProcessDoesNotSearchForTheProgram) {
  // cmd.exe lies in the system folder, not in the current one; a search
  // would find it.
  wchar_t current[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, current), 0u);
  ASSERT_EQ(os_.ProbePath(PathJoin(FromWide(current), u"cmd.exe")), PathKind::Absent);
  ExpectSystemMessage(
      FailureMessage([&] { os_.StartProcess(u"cmd.exe", u"\"cmd.exe\" /c rem", root_.Path()); }),
      u"CreateProcessW", u"cmd.exe", ERROR_FILE_NOT_FOUND);
}

TEST_F(Win32PlatformTest, StartProcessInAWorkingFolderThatIsNoFolderNamesIt) {
  wchar_t system[MAX_PATH];
  ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
  std::u16string cmd = PathJoin(FromWide(system), u"cmd.exe");
  MakeFile(At(u"a file"), "not a folder");
  for (const std::u16string& folder : {At(u"no-such-folder"), At(u"a file"), At(uR"(no-such-folder\below)")}) {
    ExpectSystemMessage(FailureMessage([&] { os_.StartProcess(cmd, u"\"" + cmd + u"\" /c rem", folder); }),
                        u"CreateProcessW", cmd + u", working folder " + folder, ERROR_DIRECTORY);
  }
}

// ---- Devices and long paths: what the staging step meets ---------------------------
//
// A shared file's name reaches the staging folder almost unchanged, so the copy
// step can meet reserved device names. Observed under Wine 8 (Windows 10 maps
// the same names; Windows 11 no longer maps names with an extension such as
// "nul.txt"): every such name in any folder means the device, GetFileAttributesW
// reports it as an ordinary file, and nothing of that name ever lands in the
// folder. Creating it:
//   NUL, nul.txt, "nul ", "nul."  opens the null device: writes vanish, and
//                                 reading the length afterwards fails (66);
//   COM1, aux.tar.gz              "already exists" (80): CreateNewFile gives null;
//   CON, CONIN$ (no console)      fails with 6; PRN, LPT1 fail with 2.
// The staging step therefore changes device names before it creates a copy.

enum class DeviceOutcome { OpensTheDevice, Taken, Refused };

struct DeviceCase {
  const char16_t* name;
  DeviceOutcome outcome;
};

const DeviceCase kDeviceCases[] = {
    {u"NUL", DeviceOutcome::OpensTheDevice},      {u"nul.txt", DeviceOutcome::OpensTheDevice},
    {u"nul ", DeviceOutcome::OpensTheDevice},     {u"Nul.", DeviceOutcome::OpensTheDevice},
    {u"com1", DeviceOutcome::Taken},              {u"aux.tar.gz", DeviceOutcome::Taken},
    {u"CON", DeviceOutcome::Refused},             {u"con.txt", DeviceOutcome::Refused},
    {u"CONIN$", DeviceOutcome::Refused},          {u"PRN", DeviceOutcome::Refused},
    {u"LPT1", DeviceOutcome::Refused},
};

bool FolderHoldsAnything(const std::u16string& folder) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(Wide(folder + u"\\*"), &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do {
    std::u16string name = FromWide(entry.cFileName);
    found = found || (name != u"." && name != u"..");
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return found;
}

TEST_F(Win32PlatformTest, DeviceNamesInAFolderNameTheDevices) {
  for (const DeviceCase& c : kDeviceCases) {
    SCOPED_TRACE(Narrow(c.name));
    std::u16string path = At(c.name);
    std::optional<std::u16string> full = os_.GetFullPathName(path);
    ASSERT_TRUE(full.has_value());
    EXPECT_TRUE(full->starts_with(uR"(\\.\)")) << Narrow(*full);
    EXPECT_EQ(os_.ProbePath(path), PathKind::File);

    switch (c.outcome) {
      case DeviceOutcome::OpensTheDevice: {
        std::unique_ptr<OutputFile> output = os_.CreateNewFile(path);
        ASSERT_NE(output, nullptr);
        output->Write("swallowed", 9);
        output->Close();
        ExpectSystemMessage(FailureMessage([&] { os_.GetFileLength(path); }),
                            u"GetFileAttributesExW", path, ERROR_BAD_DEV_TYPE);
        break;
      }
      case DeviceOutcome::Taken:
        EXPECT_EQ(os_.CreateNewFile(path), nullptr);
        break;
      case DeviceOutcome::Refused: {
        std::u16string message = FailureMessage([&] { os_.CreateNewFile(path); });
        EXPECT_TRUE(message.starts_with(u"CreateFileW(" + path + u"): ")) << Narrow(message);
        break;
      }
    }
  }
  EXPECT_FALSE(FolderHoldsAnything(root_.Path()));
}

TEST_F(Win32PlatformTest, TrailingDotsAndSpacesAreDroppedFromNames) {
  std::unique_ptr<OutputFile> output = os_.CreateNewFile(At(u"report."));
  ASSERT_NE(output, nullptr);
  output->Close();
  EXPECT_EQ(os_.ProbePath(At(u"report")), PathKind::File);
  EXPECT_EQ(os_.CreateNewFile(At(u"report ")), nullptr);
  EXPECT_EQ(os_.CreateNewFile(At(u"report")), nullptr);
}

TEST_F(Win32PlatformTest, PathsLongerThanMaxPathWorkUnderWine) {
  // Wine sets no MAX_PATH limit; Windows has one unless the program declares
  // itself long-path aware and the system allows long paths.
  std::u16string deep = At(std::u16string(250, u'x') + u"\\" + std::u16string(250, u'y') + u"\\" +
                           std::u16string(250, u'z'));
  ASSERT_GT(deep.size(), static_cast<size_t>(MAX_PATH));
  os_.CreateDirectories(deep);
  EXPECT_EQ(os_.ProbePath(deep), PathKind::Folder);
  std::u16string file = PathJoin(deep, u"pellidor.log");
  os_.AppendToFile(file, "line");
  EXPECT_EQ(os_.GetFileLength(file), 4);
  std::unique_ptr<OutputFile> copy = os_.CreateNewFile(PathJoin(deep, u"copy.bin"));
  ASSERT_NE(copy, nullptr);
  copy->Close();
  EXPECT_EQ(os_.GetFullPathName(PathJoin(deep, u"x")), PathJoin(deep, u"x"));
}

TEST_F(Win32PlatformTest, OneNameLongerThan255CharactersIsRefused) {
  // The limit of one name on NTFS and on Wine's host file systems alike. A
  // 255-character shared name with " (1)" added crosses it. Wine reports
  // "not found" (2) where Windows reports an invalid name.
  std::unique_ptr<OutputFile> longest = os_.CreateNewFile(At(std::u16string(255, u'n')));
  ASSERT_NE(longest, nullptr);
  longest->Close();
  std::u16string too_long = At(std::u16string(256, u'n'));
  std::u16string message = FailureMessage([&] { os_.CreateNewFile(too_long); });
  EXPECT_TRUE(message.starts_with(u"CreateFileW(" + too_long + u"): ")) << Narrow(message);
}

// ---- UTF-8 against the system's converter -------------------------------------------

struct Utf16Case {
  const char* label;
  std::u16string text;
  bool well_formed;
};

const Utf16Case kUtf16Cases[] = {
    {"ascii", u"plain text\r\n", true},
    {"nul inside", std::u16string(u"a\0b", 3), true},
    {"two- and three-byte", u"\u00e9t\u00e9 \u65e5\u672c \u20ac \uffff \ufeff", true},
    {"astral pair", u"\U0001F600", true},
    {"first and last astral", u"\U00010000\U0010FFFF", true},
    {"pairs between text", u"x\U0001F600y\U0001D11Ez", true},
    {"lone high", u"\xd800", false},
    {"lone low", u"\xdc00", false},
    {"high at the end", u"abc\xdbff", false},
    {"high before text", u"\xd83d" u"a", false},
    {"low then high", u"\xdc00\xd800", false},
    {"two highs then low", u"\xd800\xd800\xdc00", false},
    {"pair then lone low", u"\U0001F600\xde00", false},
};

TEST(Utf8AgainstWindowsTest, StrictAgreesWithTheSystemOnEveryCase) {
  for (const Utf16Case& c : kUtf16Cases) {
    std::optional<std::string> system = SystemUtf8(c.text, WC_ERR_INVALID_CHARS);
    EXPECT_EQ(system.has_value(), c.well_formed) << c.label;
    EXPECT_EQ(Utf8Strict(c.text), system) << c.label;
  }
}

TEST(Utf8AgainstWindowsTest, LenientAgreesWithTheSystemsDefaultReplacement) {
  for (const Utf16Case& c : kUtf16Cases) {
    std::optional<std::string> system = SystemUtf8(c.text, 0);
    ASSERT_TRUE(system.has_value()) << c.label;
    EXPECT_EQ(Utf8Lenient(c.text), *system) << c.label;
    if (!c.well_formed) {
      EXPECT_NE(system->find("\xef\xbf\xbd"), std::string::npos) << c.label;
    }
  }
}

}  // namespace
}  // namespace pellidor
