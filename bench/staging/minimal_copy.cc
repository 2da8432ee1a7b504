/*
 * Copies every file of a share, reached through the fake component's activation, into a folder
 * with WinRT stream reads and Win32 writes. SharedFiles goes from the activation down to the item
 * list and blocks on an event until the list arrives. Copier then chains OpenReadAsync, ReadAsync
 * and WriteFile through completion handlers, so the calling thread only waits on an event that is
 * set once the list runs out. Two PieceBuffers alternate, and a countdown of arrivals lets
 * whichever of a piece's write and the next read finishes last carry on. CopyWithSameCalls joins
 * the multithreaded apartment and times only the copy.
 */
#include "minimal_copy.h"

#include <windows.h>
#include <roapi.h>

#include <atomic>
#include <string>
#include <vector>

#include "bench_support.h"
#include "stream_copy.h"
#include "winrt_abi.h"
#include "winrt_object.h"
#include "winrt_ref.h"
#include "winrt_string.h"

namespace bench {
namespace {

using namespace pellidor::abi;

// Pieces as large as pellidor's, so that both make as many reads.
constexpr UINT32 kPiece = static_cast<UINT32>(pellidor::kCopyPieceSize);

// The HRESULT is printed as an unsigned decimal, so a failure code appears as a large positive
// number.
void Check(HRESULT result, const char* call) {
  if (FAILED(result)) {
    Fail(std::string(call) + " failed with HRESULT " + std::to_string(static_cast<uint32_t>(result)));
  }
}

template <class Interface>
Ref<Interface> As(IUnknown* object, const char* what) {
  Ref<Interface> result;
  // A missing interface fails the driver instead of handing back an empty Ref.
  Check(object->QueryInterface(kIidOf<Interface>, result.PutVoid()), what);
  return result;
}

// One buffer of the copy's own, handed to every read into it.
class PieceBuffer final : public Implements<IBuffer, IBufferByteAccess> {
 public:
  PieceBuffer() : bytes_(new BYTE[kPiece]) {}
  ~PieceBuffer() override { delete[] bytes_; }
  HRESULT STDMETHODCALLTYPE get_Capacity(UINT32* value) override { return (*value = kPiece), S_OK; }
  HRESULT STDMETHODCALLTYPE get_Length(UINT32* value) override { return (*value = length_), S_OK; }
  HRESULT STDMETHODCALLTYPE put_Length(UINT32 value) override { return (length_ = value), S_OK; }
  HRESULT STDMETHODCALLTYPE Buffer(BYTE** value) override { return (*value = bytes_), S_OK; }
  BYTE* Bytes() const { return bytes_; }

 private:
  BYTE* bytes_;
  // Atomic because the stream sets the length and the copy reads it from whichever threads
  // complete the operations.
  std::atomic<UINT32> length_{0};
};

/// Calls `step` once the operation has completed, on the thread that completes it.
template <class Handler, class Operation, class Step>
class Then final : public Implements<Handler> {
 public:
  explicit Then(Step step) : step_(step) {}
  HRESULT STDMETHODCALLTYPE Invoke(Operation* operation, ::AsyncStatus status) override {
    // An error or a cancelled status ends the driver; only a completed operation reaches the step.
    if (status != ::Completed) Fail("an operation of the minimal copy did not complete");
    step_(operation);
    return S_OK;
  }

 private:
  Step step_;
};

template <class Result, class Step>
void WhenDone(IAsyncOperation<Result>* operation, Step step) {
  using Handler = Then<IAsyncOperationCompletedHandler<Result>, IAsyncOperation<Result>, Step>;
  Check(operation->put_Completed(Ref<Handler>::Adopt(new Handler(step)).Get()), "put_Completed");
}

template <class Step>
void WhenRead(ReadOperation* operation, Step step) {
  using Handler = Then<IAsyncOperationWithProgressCompletedHandler<IBuffer*, UINT32>, ReadOperation, Step>;
  Check(operation->put_Completed(Ref<Handler>::Adopt(new Handler(step)).Get()), "put_Completed");
}

// The files of the share, one after another: each piece is written while the
// next is read, and whichever of the two ends last goes on.
class Copier {
 public:
  Copier(std::vector<Ref<IStorageItem>> files, std::u16string folder)
      : files_(std::move(files)),
        folder_(std::move(folder)),
        done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    buffers_[0] = Ref<PieceBuffer>::Adopt(new PieceBuffer);
    buffers_[1] = Ref<PieceBuffer>::Adopt(new PieceBuffer);
  }
  ~Copier() { CloseHandle(done_); }

  void Run() {
    OpenNext();
    // With an empty file list, OpenNext sets the event at once and this returns straight away.
    WaitForSingleObject(done_, INFINITE);
  }

 private:
  void OpenNext() {
    if (next_file_ == files_.size()) {
      SetEvent(done_);
      return;
    }
    IStorageItem* file = files_[next_file_].Get();
    HString name;
    Check(file->get_Name(name.Put()), "get_Name");
    target_ = folder_ + u"\\" + name.Text();
    Ref<IAsyncOperation<IRandomAccessStreamWithContentType*>> open;
    Ref<IRandomAccessStreamReference> reference = As<IRandomAccessStreamReference>(file, "QueryInterface");
    Check(reference->OpenReadAsync(open.Put()), "OpenReadAsync");
    // The index moves on before the handler is registered, so a handler that runs at once still
    // finds the next file when EndFile calls OpenNext.
    ++next_file_;
    WhenDone(open.Get(), [this](IAsyncOperation<IRandomAccessStreamWithContentType*>* done) {
      Ref<IRandomAccessStreamWithContentType> stream;
      Check(done->GetResults(stream.Put()), "GetResults");
      Begin(stream.Get());
    });
  }

  void Begin(IRandomAccessStreamWithContentType* stream) {
    input_ = As<IInputStream>(stream, "QueryInterface");
    sized_ = As<IRandomAccessStream>(stream, "QueryInterface");
    // CREATE_NEW fails when the target already exists, so a copy left in the folder stops the run.
    output_ = CreateFileW(Wide(target_), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output_ == INVALID_HANDLE_VALUE) Fail("CreateFileW(" + Utf8(target_) + ") failed");
    copied_ = 0;
    current_ = 0;
    // Later pieces count two arrivals, the write of one piece and the read of the next, set just
    // before both start.
    arrivals_ = 1;  // the first piece waits for its read alone
    Read(0);
  }

  void Read(int index) {
    Ref<ReadOperation> read;
    Check(input_->ReadAsync(buffers_[index].Get(), kPiece, kInputStreamOptionsNone, read.Put()), "ReadAsync");
    WhenRead(read.Get(), [this](ReadOperation* done) {
      Ref<IBuffer> result;
      Check(done->GetResults(result.Put()), "GetResults");
      UINT32 length = 0;
      Check(result->get_Length(&length), "get_Length");
      read_length_ = length;
      Arrive();
    });
  }

  // The write of one piece and the read of the next each arrive here; the
  // last of the two takes the next piece.
  void Arrive() {
    // Only the arrival that brings the count to zero continues. For example, after piece 0 is read
    // the count goes from 1 to 0: current_ flips to 1 and the count becomes 2. Buffer 1 is read
    // while buffer 0 is written here, and this thread's own Arrive takes the count to 1. The
    // read's completion, or this thread if the read finished first, takes it to 0.
    if (--arrivals_ != 0) return;
    // The length is copied first because the next read's handler overwrites read_length_.
    const UINT32 length = read_length_;
    copied_ += length;
    // Suppose a file is two and a half pieces long. Its last read is short and copied_ reaches the
    // stream's size, so no further read starts. For a file of exactly two pieces, a third read
    // returns 0 and EndFile writes nothing more.
    if (length == 0 || (length < kPiece && AllRead())) return EndFile(length);
    const int piece = current_;
    current_ ^= 1;
    arrivals_ = 2;
    // The read goes into the other buffer, so it cannot overwrite the piece that is being written.
    Read(current_);
    Write(piece, length);
    Arrive();
  }

  bool AllRead() {
    UINT64 size = 0;
    Check(sized_->get_Size(&size), "get_Size");
    // The stream's size is queried on each call, and the answer is compared with what has been
    // counted so far.
    return size == copied_;
  }

  void Write(int piece, UINT32 length) {
    DWORD written = 0;
    if (!WriteFile(output_, buffers_[piece]->Bytes(), length, &written, nullptr) || written != length) {
      Fail("WriteFile(" + Utf8(target_) + ") failed");
    }
  }

  void EndFile(UINT32 last_length) {
    // current_ was not flipped for the last read, so it still names the buffer that holds the
    // final bytes.
    if (last_length != 0) Write(current_, last_length);
    CloseHandle(output_);
    // The stream is closed through IClosable before its references are dropped; the chain then
    // goes on to the next file on this completion thread.
    Check(As<IClosable>(input_.Get(), "QueryInterface")->Close(), "Close");
    input_.Reset();
    sized_.Reset();
    OpenNext();
  }

  std::vector<Ref<IStorageItem>> files_;
  std::u16string folder_;
  HANDLE done_;
  Ref<PieceBuffer> buffers_[2];
  size_t next_file_ = 0;
  std::u16string target_;
  Ref<IInputStream> input_;
  Ref<IRandomAccessStream> sized_;
  HANDLE output_ = INVALID_HANDLE_VALUE;
  UINT64 copied_ = 0;
  int current_ = 0;
  std::atomic<int> arrivals_{0};
  std::atomic<UINT32> read_length_{0};
};

std::vector<Ref<IStorageItem>> SharedFiles() {
  HString class_id;
  Check(HString::Create(u"Windows.ApplicationModel.AppInstance", class_id), "WindowsCreateString");
  Ref<IAppInstanceStatics> statics;
  Check(RoGetActivationFactory(class_id.Get(), kIidOf<IAppInstanceStatics>, statics.PutVoid()),
        "RoGetActivationFactory");
  Ref<IActivatedEventArgs> args;
  Check(statics->GetActivatedEventArgs(args.Put()), "GetActivatedEventArgs");
  if (!args) Fail("the fake component gave no activation");
  Ref<IShareOperation> operation;
  Check(As<IShareTargetActivatedEventArgs>(args.Get(), "QueryInterface")->get_ShareOperation(operation.Put()),
        "get_ShareOperation");
  Ref<IDataPackageView> data;
  Check(operation->get_Data(data.Put()), "get_Data");
  Ref<IAsyncOperation<StorageItemsView*>> request;
  Check(data->GetStorageItemsAsync(request.Put()), "GetStorageItemsAsync");
  // The list may arrive on another thread, so the view is filled in inside the handler before the
  // event releases this thread.
  HANDLE listed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Ref<StorageItemsView> view;
  WhenDone(request.Get(), [&](IAsyncOperation<StorageItemsView*>* done) {
    Check(done->GetResults(view.Put()), "GetResults");
    SetEvent(listed);
  });
  WaitForSingleObject(listed, INFINITE);
  CloseHandle(listed);
  UINT32 count = 0;
  Check(view->get_Size(&count), "get_Size");
  std::vector<Ref<IStorageItem>> files(count);
  for (UINT32 i = 0; i < count; ++i) Check(view->GetAt(i, files[i].Put()), "GetAt");
  return files;
}

}  // namespace

double CopyWithSameCalls(const std::u16string& folder) {
  // The static runs CoInitializeEx once per process, and later calls check that same first result.
  static const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  Check(joined, "CoInitializeEx");
  MakeFolders(folder);
  Copier copier(SharedFiles(), folder);
  // The activation, the item list and the two buffers are all in place before the clock starts, so
  // only the copying is timed.
  const double start = NowSeconds();
  copier.Run();
  return NowSeconds() - start;
}

}  // namespace bench
