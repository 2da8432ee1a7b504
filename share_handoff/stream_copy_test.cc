#include "stream_copy.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "failure.h"
#include "text.h"

namespace pellidor {
namespace {

constexpr size_t kPiece = kCopyPieceSize;

// One read of a scripted stream: how many bytes it gives at most, or how it
// ends otherwise, and whether it waits for the test to let it finish.
struct ReadStep {
  enum Kind { Bytes, Fail, Cancel } kind = Bytes;
  size_t most = SIZE_MAX;
  bool held = false;
};

ReadStep Gives(size_t most) { return {ReadStep::Bytes, most, false}; }
ReadStep Held(ReadStep step) {
  step.held = true;
  return step;
}

// A stream that plays its reads from a script over its source bytes; reads
// beyond the script give what is asked for, at once.
class ScriptedStream : public InputStream {
 public:
  ScriptedStream(std::string source, std::deque<ReadStep> script, bool knows_size = true)
      : source_(std::move(source)), script_(std::move(script)), knows_size_(knows_size) {}

  AsyncOp<size_t> ReadAsync(char* buffer, size_t size) override {
    ++reads;
    ReadStep step = script_.empty() ? ReadStep{} : script_.front();
    if (!script_.empty()) script_.pop_front();
    auto op = MakeAsync<size_t>(u"ReadAsync(s)");
    in_flight_buffer = buffer;
    held_ = {op, buffer, size, step};
    if (!step.held) Release();
    return op;
  }
  std::optional<uint64_t> Size() override {
    if (!knows_size_) return std::nullopt;
    return source_.size();
  }
  void Close() override {}

  /// Finishes the held read on the calling thread.
  void Release() {
    Pending read = std::exchange(held_, Pending{});
    in_flight_buffer = nullptr;
    switch (read.step.kind) {
      case ReadStep::Bytes: {
        size_t n = std::min({read.size, read.step.most, source_.size() - position_});
        source_.copy(read.buffer, n, position_);
        position_ += n;
        read.op->Complete(n);
        break;
      }
      case ReadStep::Fail:
        read.op->Fail(std::make_exception_ptr(Failure(u"ReadAsync(s): The device is not ready. (21)")));
        break;
      case ReadStep::Cancel:
        read.op->Cancel();
        break;
    }
  }

  int reads = 0;
  const char* in_flight_buffer = nullptr;

 private:
  struct Pending {
    AsyncOp<size_t> op;
    char* buffer = nullptr;
    size_t size = 0;
    ReadStep step;
  };
  std::string source_;
  size_t position_ = 0;
  std::deque<ReadStep> script_;
  bool knows_size_;
  Pending held_;
};

class MemoryOutput : public OutputFile {
 public:
  explicit MemoryOutput(const ScriptedStream& input, int failing_write = 0)
      : input_(input), failing_write_(failing_write) {}
  void Write(const char* data, size_t size) override {
    writes_on.push_back(std::this_thread::get_id());
    // The piece being written must never be the one being read into.
    EXPECT_NE(data, input_.in_flight_buffer);
    if (static_cast<int>(writes_on.size()) == failing_write_)
      throw Failure(u"WriteFile(C:\\copy): There is not enough space on the disk. (112)");
    bytes.append(data, size);
  }
  void Close() override {}

  std::string bytes;
  std::vector<std::thread::id> writes_on;

 private:
  const ScriptedStream& input_;
  int failing_write_;
};

std::string Source(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

std::u16string FailureOf(const AsyncOp<void>& op) {
  try {
    op->Result();
  } catch (const Failure& failure) {
    return failure.Message();
  }
  return u"(no failure)";
}

struct WholeCopyCase {
  const char* name;
  size_t size;
  std::deque<ReadStep> script;
  bool knows_size;
  int reads;
};

class WholeCopyTest : public testing::TestWithParam<WholeCopyCase> {};

TEST_P(WholeCopyTest, CopiesEveryByteInOrderAndStopsReadingAtTheEnd) {
  const WholeCopyCase& c = GetParam();
  auto input = std::make_shared<ScriptedStream>(Source(c.size), c.script, c.knows_size);
  auto output = std::make_shared<MemoryOutput>(*input);
  AsyncOp<void> copy = CopyStream(input, output);
  ASSERT_EQ(copy->Status(), AsyncStatus::Completed);  // every read finished at once
  EXPECT_TRUE(output->bytes == Source(c.size)) << output->bytes.size() << " bytes of " << c.size;
  EXPECT_EQ(input->reads, c.reads);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, WholeCopyTest,
    testing::Values(
        // A short read that the size confirms is the end: no read to find it.
        WholeCopyCase{"SmallFile", 4096, {}, true, 1},
        WholeCopyCase{"TwoAndAHalfPieces", 2 * kPiece + kPiece / 2, {}, true, 3},
        // Full pieces up to the end: only the empty read tells.
        WholeCopyCase{"WholePieces", 2 * kPiece, {}, true, 3},
        WholeCopyCase{"Empty", 0, {}, true, 1},
        // A stream that gives less before its end is read on.
        WholeCopyCase{"ShortReadsBeforeTheEnd", 10000, {Gives(1), Gives(4000), Gives(3)}, true, 4},
        // Without a size, only the empty read is the end.
        WholeCopyCase{"SizeUnknown", 4096, {}, false, 2},
        WholeCopyCase{"ShortReadsSizeUnknown", 10, {Gives(3), Gives(3)}, false, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamCopyTest, ManyReadsFinishedAtOnceRunInALoopNotDeeperAndDeeper) {
  // One byte a read, 100,000 reads, all finished at once: were each taken a
  // call deeper, the stack would overflow.
  constexpr size_t kReads = 100000;
  auto input = std::make_shared<ScriptedStream>(Source(kReads), std::deque<ReadStep>(kReads, Gives(1)));
  auto output = std::make_shared<MemoryOutput>(*input);
  AsyncOp<void> copy = CopyStream(input, output);
  ASSERT_EQ(copy->Status(), AsyncStatus::Completed);
  EXPECT_EQ(output->bytes.size(), kReads);
}

TEST(StreamCopyTest, EachPieceIsWrittenOnTheThreadThatFinishedItsRead) {
  auto input = std::make_shared<ScriptedStream>(Source(3 * kPiece),
                                                std::deque<ReadStep>{Held(Gives(kPiece)), Held(Gives(kPiece))});
  auto output = std::make_shared<MemoryOutput>(*input);
  AsyncOp<void> copy = CopyStream(input, output);
  EXPECT_EQ(copy->Status(), AsyncStatus::Started);  // nothing waits for the held read

  std::thread::id first_thread, second_thread;
  std::thread([&] {
    first_thread = std::this_thread::get_id();
    input->Release();  // writes the first piece here, then starts the second read, held
  }).join();
  EXPECT_EQ(copy->Status(), AsyncStatus::Started);
  std::thread([&] {
    second_thread = std::this_thread::get_id();
    input->Release();  // the rest is read at once, so the copy ends here
  }).join();

  ASSERT_EQ(copy->Status(), AsyncStatus::Completed);
  EXPECT_TRUE(output->bytes == Source(3 * kPiece));
  ASSERT_EQ(output->writes_on.size(), 3u);
  EXPECT_EQ(output->writes_on[0], first_thread);
  EXPECT_EQ(output->writes_on[1], second_thread);
  EXPECT_EQ(output->writes_on[2], second_thread);
}

TEST(StreamCopyTest, AFailedOrCancelledReadEndsTheCopyWithWhatCameBeforeWritten) {
  struct Case {
    ReadStep::Kind kind;
    std::u16string message;
  };
  for (const Case& c : {Case{ReadStep::Fail, u"ReadAsync(s): The device is not ready. (21)"},
                        Case{ReadStep::Cancel, u"ReadAsync(s): The operation was canceled."}}) {
    auto input = std::make_shared<ScriptedStream>(Source(3 * kPiece),
                                                  std::deque<ReadStep>{Gives(kPiece), ReadStep{c.kind}});
    auto output = std::make_shared<MemoryOutput>(*input);
    AsyncOp<void> copy = CopyStream(input, output);
    ASSERT_EQ(copy->Status(), AsyncStatus::Error);  // a cancelled read fails the copy too
    EXPECT_EQ(FailureOf(copy), c.message);
    EXPECT_TRUE(output->bytes == Source(kPiece));
    EXPECT_EQ(input->reads, 2);
  }
}

TEST(StreamCopyTest, AFailedWriteWaitsForTheReadInFlightBeforeItSettles) {
  // The second read is in flight, into the other buffer, while the first
  // piece's write fails: the copy may settle only once that read is over.
  auto input = std::make_shared<ScriptedStream>(Source(3 * kPiece),
                                                std::deque<ReadStep>{Gives(kPiece), Held(Gives(kPiece))});
  auto output = std::make_shared<MemoryOutput>(*input, /*failing_write=*/1);
  AsyncOp<void> copy = CopyStream(input, output);
  EXPECT_EQ(copy->Status(), AsyncStatus::Started);
  EXPECT_EQ(input->reads, 2);

  input->Release();
  ASSERT_EQ(copy->Status(), AsyncStatus::Error);
  EXPECT_EQ(FailureOf(copy), u"WriteFile(C:\\copy): There is not enough space on the disk. (112)");
  EXPECT_TRUE(output->bytes.empty());  // nothing past the failed write
  EXPECT_EQ(input->reads, 2);          // and no read after it
}

TEST(StreamCopyTest, AReadThatCannotStartEndsTheCopyWithItsFailure) {
  class Refusing : public InputStream {
   public:
    AsyncOp<size_t> ReadAsync(char*, size_t) override { throw Failure(u"ReadAsync(s): the stream is closed."); }
    std::optional<uint64_t> Size() override { return std::nullopt; }
    void Close() override {}
  };
  ScriptedStream unused(std::string(), {});
  AsyncOp<void> copy = CopyStream(std::make_shared<Refusing>(), std::make_shared<MemoryOutput>(unused));
  ASSERT_EQ(copy->Status(), AsyncStatus::Error);
  EXPECT_EQ(FailureOf(copy), u"ReadAsync(s): the stream is closed.");
}

}  // namespace
}  // namespace pellidor
