#include "stream_copy.h"

#include <atomic>
#include <exception>
#include <utility>

namespace pellidor {
namespace {

// The two buffers of a copy. A share's files are copied one after another,
// so the buffers of one copy are kept for the next: a fresh block per file
// costs a mapping and a page fault per page, which dominates when a share
// holds many small files.
class CopyBuffers {
 public:
  CopyBuffers() : bytes_(TakeSpare()) {}
  CopyBuffers(const CopyBuffers&) = delete;
  CopyBuffers& operator=(const CopyBuffers&) = delete;
  ~CopyBuffers() { delete[] Spare().exchange(bytes_); }

  char* Piece(int index) const { return bytes_ + index * kCopyPieceSize; }

 private:
  static std::atomic<char*>& Spare() {
    static std::atomic<char*> spare{nullptr};
    return spare;
  }
  static char* TakeSpare() {
    char* bytes = Spare().exchange(nullptr);
    return bytes != nullptr ? bytes : new char[2 * kCopyPieceSize];
  }

  char* bytes_;
};

class StreamCopy : public std::enable_shared_from_this<StreamCopy> {
 public:
  StreamCopy(std::shared_ptr<InputStream> input, std::shared_ptr<OutputFile> output)
      : input_(std::move(input)), output_(std::move(output)), buffers_(std::make_unique<CopyBuffers>()) {}

  AsyncOp<void> Start() {
    AsyncOp<void> result = result_;
    if (AsyncOp<size_t> first = StartRead()) GoOn(std::move(first));
    return result;
  }

 private:
  // Takes each read as it finishes: at once when it has, otherwise on the
  // thread that finishes it.
  void GoOn(AsyncOp<size_t> read) {
    while (read) {
      if (read->OnSettledIfPending([self = shared_from_this(), read] { self->GoOn(read); })) return;
      read = TakePiece(*read);
    }
  }

  // Writes the piece that `read` brought while the next one is being read.
  // Returns that next read, or null once the copy has settled.
  AsyncOp<size_t> TakePiece(AsyncOperation<size_t>& read) {
    size_t count = 0;
    try {
      count = read.Result();
    } catch (...) {
      Finish(std::current_exception());
      return nullptr;
    }
    if (count == 0) {
      Finish(nullptr);
      return nullptr;
    }
    const char* piece = buffers_->Piece(current_);
    copied_ += count;
    AsyncOp<size_t> next;
    if (!AllRead(count)) {
      current_ ^= 1;
      if (!(next = StartRead())) return nullptr;
    }
    try {
      output_->Write(piece, count);
    } catch (...) {
      FinishOnceSettled(next, std::current_exception());
      return nullptr;
    }
    if (!next) Finish(nullptr);
    return next;
  }

  // A short read is the end only when the stream's size agrees: a stream may
  // also give less before its end, and a file may grow while it is read.
  bool AllRead(size_t count) {
    if (count >= kCopyPieceSize) return false;
    std::optional<uint64_t> size = input_->Size();
    return size && *size == copied_;
  }

  AsyncOp<size_t> StartRead() {
    try {
      return input_->ReadAsync(buffers_->Piece(current_), kCopyPieceSize);
    } catch (...) {
      Finish(std::current_exception());
      return nullptr;
    }
  }

  void FinishOnceSettled(const AsyncOp<size_t>& in_flight, std::exception_ptr failure) {
    if (in_flight && in_flight->OnSettledIfPending([self = shared_from_this(), failure] { self->Finish(failure); }))
      return;
    Finish(std::move(failure));
  }

  void Finish(std::exception_ptr failure) {
    // Before settling: whoever waits may go on to the next file's copy at
    // once, on this thread, and take these buffers up again.
    buffers_.reset();
    if (failure) {
      result_->Fail(std::move(failure));
    } else {
      result_->Complete();
    }
  }

  const std::shared_ptr<InputStream> input_;
  const std::shared_ptr<OutputFile> output_;
  std::unique_ptr<CopyBuffers> buffers_;
  AsyncOp<void> result_ = MakeAsync<void>(u"CopyAsync");
  int current_ = 0;  // the buffer of the read in flight
  uint64_t copied_ = 0;
};

}  // namespace

AsyncOp<void> CopyStream(std::shared_ptr<InputStream> input, std::shared_ptr<OutputFile> output) {
  return std::make_shared<StreamCopy>(std::move(input), std::move(output))->Start();
}

}  // namespace pellidor
