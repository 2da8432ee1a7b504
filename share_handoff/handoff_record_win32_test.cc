// The hand-off record on real files through the real Win32 layer: its bytes
// against the system's own UTF-8 conversion, its failures, and that no reader
// ever finds a torn record, however many writers race. Each test keeps its
// data folder in a temporary folder of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "failure.h"
#include "platform_win32.h"
// After platform_win32.h, which takes back the method names windows.h makes macros.
#include "forwarding_platform.h"
#include "program.h"
#include "text.h"
#include "win32_test_support.h"

namespace pellidor {
namespace {

using namespace std::string_literals;

bool IsFolder(const std::u16string& path) {
  DWORD attributes = GetFileAttributesW(Wide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// UTF-8 as the system converts it, unpaired surrogates becoming U+FFFD.
std::string SystemUtf8Lenient(std::u16string_view text) {
  std::optional<std::string> bytes = SystemUtf8(text, 0);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or("");
}

// ---- The real platform, with the profile folder and the clock of the test --------

class RedirectedPlatform final : public ForwardingPlatform {
 public:
  RedirectedPlatform(Platform& real, std::u16string profile)
      : ForwardingPlatform(real), profile_(std::move(profile)) {}

  std::optional<int64_t> fixed_ticks;

  std::u16string GetKnownFolderPath(KnownFolder folder) override {
    return folder == KnownFolder::Profile ? profile_ : ForwardingPlatform::GetKnownFolderPath(folder);
  }
  int64_t GetSystemTimeTicksSince1970() override {
    return fixed_ticks ? *fixed_ticks : ForwardingPlatform::GetSystemTimeTicksSince1970();
  }

 private:
  std::u16string profile_;
};

class HandoffRecordWin32Test : public ::testing::Test {
 protected:
  HandoffRecordWin32Test() {
    profile_ = root_.Path() + u"\\profile";
    data_folder_ = profile_ + u"\\.quillon";
    record_ = data_folder_ + u"\\pending-share.json";
    temporary_ = record_ + u".tmp";
    os_.emplace(real_, profile_);
    Program::UsePlatform(*os_);
  }

  // The record the next write would leave, made by a first write that the
  // test then replaces; returns its bytes.
  std::optional<std::string> WriteEarlierRecord() {
    Program::WritePendingShare(u"earlier", u"", u"", {});
    return ReadWhole(record_);
  }

  TempFolder root_{u"pellidor-record-"};
  std::u16string profile_, data_folder_, record_, temporary_;
  Win32Platform real_;
  std::optional<RedirectedPlatform> os_;
};

// "Operation(...path...): system text (code)"; the text is Wine's or Windows'.
void ExpectFailure(const std::u16string& message, std::u16string_view operation, std::u16string_view path,
                   std::initializer_list<uint32_t> codes) {
  EXPECT_TRUE(message.starts_with(std::u16string(operation) + u"(")) << Narrow(message);
  EXPECT_NE(message.find(path), std::u16string::npos) << Narrow(message) << "\nshould name " << Narrow(path);
  bool code_matches = false;
  for (uint32_t code : codes) code_matches |= message.ends_with(u" (" + Decimal(code) + u")");
  EXPECT_TRUE(code_matches) << Narrow(message);
}

// ---- The bytes against the system's conversion --------------------------------------

const std::u16string kHardTexts[] = {
    u"plain",
    u"a\0b"s,
    u"\t\n\r\"\\/\u0001\u001f\u007f",
    u"caf\u00e9 \u4e2d\u6587 \u20ac \u2028\u2029 \ufeff \uffff",
    u"\U0001F600\U00010000\U0010FFFF",
    u"\xD800",
    u"\xDC00",
    u"end\xDBFF",
    u"\xDE00\xD83D",
    u"\xD83D\xD83D\xDE00\xDE00",
    u"\n\xD800\t",
};

TEST_F(HandoffRecordWin32Test, RecordBytesAreTheSystemsUtf8OfTheQuotedValues) {
  os_->fixed_ticks = 17357328001230000;
  for (const std::u16string& text : kHardTexts) {
    Program::WritePendingShare(text, text, text, {{text, text, 5368709120}});
    std::string q = SystemUtf8Lenient(Program::Quote(text));
    EXPECT_EQ(ReadWhole(record_), "{\"title\":" + q + ",\"text\":" + q + ",\"url\":" + q + ",\"files\":[{\"name\":" +
                                      q + ",\"path\":" + q + ",\"size\":5368709120}],\"writtenAt\":1735732800123}")
        << testing::PrintToString(std::vector<int>(text.begin(), text.end()));
  }
}

TEST_F(HandoffRecordWin32Test, RecordBytesAgreeWithTheSystemOnMixedUnits) {
  os_->fixed_ticks = 0;
  const char16_t palette[] = {u'a', u'"', u'\\', 0x00, 0x0A, 0x1F, 0x7F, 0x80, 0x7FF, 0x800, 0x2028,
                              0xD7FF, 0xD800, 0xD83D, 0xDBFF, 0xDC00, 0xDE00, 0xDFFF, 0xE000, 0xFFFF};
  std::mt19937 generator(1970);
  std::uniform_int_distribution<size_t> pick(0, std::size(palette) - 1);
  for (int round = 0; round < 300; ++round) {
    std::u16string text;
    for (int n = 0; n < 40; ++n) text += palette[pick(generator)];
    Program::WritePendingShare(u"", text, u"", {});
    ASSERT_EQ(ReadWhole(record_), R"({"title":"","text":)" + SystemUtf8Lenient(Program::Quote(text)) +
                                      R"(,"url":"","files":[],"writtenAt":0})")
        << testing::PrintToString(std::vector<int>(text.begin(), text.end()));
  }
}

// ---- Writing and failing on real files --------------------------------------------------

TEST_F(HandoffRecordWin32Test, MissingDataFolderIsCreatedAndAnEarlierRecordReplacedWhole) {
  ASSERT_FALSE(IsFolder(profile_));
  os_->fixed_ticks = 17356896000000000;
  Program::WritePendingShare(u"first, and longer than the second", std::u16string(100000, u'x'), u"", {});
  ASSERT_TRUE(IsFolder(data_folder_));
  MakeFile(temporary_, std::string(200000, 'z'));  // left behind by a failed write
  Program::WritePendingShare(u"T", u"", u"", {});
  EXPECT_EQ(ReadWhole(record_), R"({"title":"T","text":"","url":"","files":[],"writtenAt":1735689600000})");
  EXPECT_EQ(GetFileAttributesW(Wide(temporary_)), INVALID_FILE_ATTRIBUTES);
}

TEST_F(HandoffRecordWin32Test, FileWhereTheDataFolderBelongsFailsNamingIt) {
  CreateDirectoryW(Wide(profile_), nullptr);
  MakeFile(data_folder_, "a file");
  std::u16string message = FailureMessage([] { Program::WritePendingShare(u"T", u"", u"", {}); });
  ExpectFailure(message, u"CreateDirectoryW", data_folder_, {ERROR_ALREADY_EXISTS});
  EXPECT_EQ(ReadWhole(data_folder_), "a file");
}

TEST_F(HandoffRecordWin32Test, RecordHeldOpenWithoutDeleteSharingFailsTheMoveAndStays) {
  std::optional<std::string> earlier = WriteEarlierRecord();
  {
    Handle reader = Open(record_, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_TRUE(reader.IsOpen());
    std::u16string message = FailureMessage([] { Program::WritePendingShare(u"second", u"", u"", {}); });
    ExpectFailure(message, u"MoveFileExW", record_, {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION});
  }
  EXPECT_EQ(ReadWhole(record_), earlier);
}

TEST_F(HandoffRecordWin32Test, RecordThatIsAFolderFailsTheMove) {
  ASSERT_TRUE(CreateDirectoryW(Wide(profile_), nullptr));
  ASSERT_TRUE(CreateDirectoryW(Wide(data_folder_), nullptr));
  ASSERT_TRUE(CreateDirectoryW(Wide(record_), nullptr));
  std::u16string message = FailureMessage([] { Program::WritePendingShare(u"T", u"", u"", {}); });
  ExpectFailure(message, u"MoveFileExW", record_, {ERROR_ACCESS_DENIED, ERROR_ALREADY_EXISTS});
  EXPECT_TRUE(IsFolder(record_));
}

TEST_F(HandoffRecordWin32Test, TemporaryNameTakenByAFolderFailsItsCreation) {
  std::optional<std::string> earlier = WriteEarlierRecord();
  ASSERT_TRUE(CreateDirectoryW(Wide(temporary_), nullptr));
  std::u16string message = FailureMessage([] { Program::WritePendingShare(u"T", u"", u"", {}); });
  ExpectFailure(message, u"CreateFileW", temporary_, {ERROR_ACCESS_DENIED});
  EXPECT_EQ(ReadWhole(record_), earlier);
}

// The first writer, simulated by hand between its write and its move, holds
// the temporary file as the real writer does. The second one must not
// truncate it: it waits until the first has moved its record and let go,
// then writes its own, so both shares are handed over, one after the other.
TEST_F(HandoffRecordWin32Test, SecondWriterWaitsWhileTheFirstHoldsTheTemporaryFile) {
  std::optional<std::string> earlier = WriteEarlierRecord();
  const std::string first_record = R"({"title":"first writer","text":"","url":"","files":[],"writtenAt":1})";
  std::future<std::u16string> second;
  {
    Handle first = Open(temporary_, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_ALWAYS);
    ASSERT_TRUE(first.IsOpen());
    ASSERT_TRUE(WriteBytes(first.Get(), first_record.substr(0, 20)));

    second = std::async(std::launch::async, [] {
      try {
        Program::WritePendingShare(u"second writer", u"", u"", {});
      } catch (const Failure& failure) {
        return failure.Message();
      }
      return std::u16string();
    });
    // The second writer has begun, and waits while the first writes on.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_EQ(ReadWhole(record_), earlier);

    ASSERT_TRUE(WriteBytes(first.Get(), first_record.substr(20)));
    // Let go without a move, as a writer that failed before its move does. A
    // move here would free the temporary name while the moved record is still
    // held, and under Wine a second writer that moved in that moment would
    // fail: the test would depend on which thread came first.
  }
  EXPECT_EQ(Narrow(second.get()), "");
  std::optional<std::string> last = ReadWhole(record_);
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(last->starts_with(R"({"title":"second writer",)")) << *last;
}

// Writers race through the whole writer while a reader keeps reading the
// record: whatever the reader gets, and whatever stays, is one whole record.
// Losing writers fail at the temporary file (held by another writer) or at
// the move (Wine replaces no open file, so the reader, or a writer that has
// moved but not yet closed, keeps the record in place).
TEST_F(HandoffRecordWin32Test, RacingWritersNeverLeaveATornRecord) {
  constexpr int kWriters = 4;
  constexpr int kRounds = 60;
  // Each record differs in length and content, so a mix of two shows.
  auto title = [](int writer, int round) { return u"w" + Decimal(writer) + u"r" + Decimal(round); };
  auto text = [](int writer, int round) {
    std::u16string unit = u"\u00e9\U0001F600\"" + Decimal(writer);
    std::u16string t;
    for (int n = 0; n < 2000 + 997 * writer + 31 * round; ++n) t += unit;
    return t;
  };
  // title -> the record's bytes up to its time
  std::map<std::string, std::string> prefixes;
  for (int w = 0; w < kWriters; ++w) {
    for (int r = 0; r < kRounds; ++r) {
      prefixes[Narrow(title(w, r))] = "{\"title\":\"" + Narrow(title(w, r)) + "\",\"text\":" +
                                      SystemUtf8Lenient(Program::Quote(text(w, r))) +
                                      R"(,"url":"","files":[],"writtenAt":)";
    }
  }
  auto title_in = [](const std::string& bytes) {
    size_t start = bytes.find("\"title\":\"");
    if (start == std::string::npos) return std::string();
    start += 9;
    return bytes.substr(start, bytes.find('"', start) - start);
  };
  // A whole record is its prefix, decimal digits and the closing brace.
  auto whole = [&](const std::string& bytes) {
    auto it = prefixes.find(title_in(bytes));
    if (it == prefixes.end() || !bytes.starts_with(it->second) || !bytes.ends_with("}")) return false;
    std::string digits = bytes.substr(it->second.size(), bytes.size() - it->second.size() - 1);
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
  };
  Program::WritePendingShare(title(0, 0), text(0, 0), u"", {});
  std::optional<std::string> first = ReadWhole(record_);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(whole(*first));

  // The reader opens the record as the mail program does (node's default:
  // sharing read, write and delete). Its reads are counted per round of
  // writes; a refused open is counted, not skipped, so that a writer which
  // kept readers out could not pass for one that never tears a record.
  struct RoundReads {
    std::atomic<int> attempts{0}, whole{0}, refused{0};
  };
  constexpr int kMinAttemptsPerRound = 3;
  std::vector<RoundReads> reads(kRounds);
  std::atomic<int> round{0};
  std::atomic<bool> writing{true};
  std::vector<std::string> torn;
  std::set<std::string> titles_read;
  std::thread reader([&] {
    while (writing) {
      RoundReads& counts = reads[round.load()];
      std::optional<std::string> bytes = ReadWhole(record_);
      ++counts.attempts;
      if (!bytes) {
        ++counts.refused;
      } else if (whole(*bytes)) {
        ++counts.whole;
        titles_read.insert(title_in(*bytes));
      } else if (torn.size() < 3) {
        torn.push_back(bytes->substr(0, 200));
      }
    }
  });

  std::mutex mutex;
  std::vector<std::u16string> unexpected_failures;
  std::atomic<int> written{0};
  std::set<std::string> titles_written = {Narrow(title(0, 0))};
  for (int r = 0; r < kRounds; ++r) {
    round = r;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        try {
          Program::WritePendingShare(title(w, r), text(w, r), u"", {});
          ++written;
          std::lock_guard lock(mutex);
          titles_written.insert(Narrow(title(w, r)));
        } catch (const Failure& failure) {
          const std::u16string& m = failure.Message();
          bool temporary_held = m.starts_with(u"CreateFileW(" + temporary_ + u")") &&
                                m.ends_with(u"(" + Decimal(ERROR_SHARING_VIOLATION) + u")");
          bool record_held = m.starts_with(u"MoveFileExW(") &&
                             (m.ends_with(u"(" + Decimal(ERROR_ACCESS_DENIED) + u")") ||
                              m.ends_with(u"(" + Decimal(ERROR_SHARING_VIOLATION) + u")"));
          if (!temporary_held && !record_held) {
            std::lock_guard lock(mutex);
            unexpected_failures.push_back(m);
          }
        }
      });
    }
    for (std::thread& t : writers) t.join();
    // The round ends only when the reader has had its tries in it.
    for (int wait = 0; wait < 10000 && reads[r].attempts < kMinAttemptsPerRound; ++wait) Sleep(1);
  }
  writing = false;
  reader.join();

  int attempts = 0, refused = 0;
  for (int r = 0; r < kRounds; ++r) {
    attempts += reads[r].attempts;
    refused += reads[r].refused;
    EXPECT_GT(reads[r].whole.load(), 0) << "round " << r << ": no whole read in " << reads[r].attempts.load()
                                        << " attempts, " << reads[r].refused.load() << " refused";
  }
  std::printf("reader: %d attempts, %d refused opens, %d writes of %d succeeded\n", attempts, refused,
              written.load(), kWriters * kRounds);
  EXPECT_TRUE(torn.empty()) << "torn record read: " << torn.front();
  EXPECT_TRUE(unexpected_failures.empty()) << Narrow(unexpected_failures.front());
  EXPECT_GT(written.load(), 0);
  std::optional<std::string> last = ReadWhole(record_);
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(whole(*last));
  // Each writer moves its own record or fails: a record is never that of a
  // writer which failed, as when one writer's move took another's file.
  titles_read.insert(title_in(*last));
  for (const std::string& t : titles_read) EXPECT_EQ(titles_written.count(t), 1u) << t << " was read but failed";
}

}  // namespace
}  // namespace pellidor
