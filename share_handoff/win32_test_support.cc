/*
 * Win32 helpers for tests: file creation and reading, recursive removal, UTF-8 conversion by the
 * system, per-process temp folders and the COM error info. A thread owns one COM apartment and
 * runs work on it one item at a time. A file stream finishes its reads on the system thread pool.
 * ApartmentThread hands a function pointer between the test thread and its own thread under one
 * mutex and condition. The test thread posts and then waits until the worker clears the slot.
 * PoolFileStream reads on pool threads, optionally held back by a shared future, and records which
 * threads finished reads.
 */
#include "win32_test_support.h"

#include <objbase.h>
#include <oleauto.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "text.h"

namespace pellidor {

// Reuses the char16_t buffer as wchar_t, which is 16 bits on Windows. The pointer is valid only
// while `text` lives unchanged.
const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

std::u16string FromWide(const wchar_t* text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

std::string Narrow(std::u16string_view text) { return Utf8Lenient(text); }

Handle Open(const std::u16string& path, DWORD access, DWORD share, DWORD disposition) {
  // Backup semantics changes nothing for files and lets a test open a folder.
  return Handle(CreateFileW(Wide(path), access, share, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// A short write counts as failure as well as an error from WriteFile. Sizes above the DWORD range
// are cut by the cast.
bool WriteBytes(HANDLE file, const std::string& bytes) {
  DWORD written = 0;
  return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

void MakeFile(const std::u16string& path, const std::string& bytes) {
  // CREATE_ALWAYS truncates an existing file. The ASSERT macros need this function to return void.
  Handle file = Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_TRUE(file.IsOpen()) << Narrow(path);
  ASSERT_TRUE(WriteBytes(file.Get(), bytes)) << Narrow(path);
}

std::optional<std::string> ReadWhole(const std::u16string& path) {
  // The share flags let the file be read while others hold it open for writing or deleting. A file
  // that cannot be opened gives nullopt, not an empty string.
  Handle file = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     OPEN_EXISTING);
  if (!file.IsOpen()) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  DWORD read = 0;
  // Stops at end of file, where a read returns zero bytes, and also at the first failed read,
  // keeping what was read so far.
  while (ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
    bytes.append(buffer, read);
  }
  return bytes;
}

void RemoveTree(const std::u16string& path) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(Wide(path + u"\\*"), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::u16string name = FromWide(entry.cFileName);
      // In a do-while, `continue` jumps to the loop condition, so FindNextFileW still advances
      // past "." and "..".
      if (name == u"." || name == u"..") continue;
      std::u16string child = path + u"\\" + name;
      // Clears attributes such as read-only first, because DeleteFileW and RemoveDirectoryW refuse
      // read-only entries. Failures are ignored throughout.
      SetFileAttributesW(Wide(child), FILE_ATTRIBUTE_NORMAL);
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        DeleteFileW(Wide(child));
      }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  RemoveDirectoryW(Wide(path));
}

std::optional<std::string> SystemUtf8(std::u16string_view text, DWORD flags) {
  // A zero length would make WideCharToMultiByte return zero, which would read as failure, so
  // empty text returns at once.
  if (text.empty()) return std::string();
  const wchar_t* wide = reinterpret_cast<const wchar_t*>(text.data());
  int length = static_cast<int>(text.size());
  // The first call only measures the output. With flags such as WC_ERR_INVALID_CHARS, a zero
  // result means that the conversion failed.
  int size = WideCharToMultiByte(CP_UTF8, flags, wide, length, nullptr, 0, nullptr, nullptr);
  if (size == 0) return std::nullopt;
  std::string bytes(size, '\0');
  WideCharToMultiByte(CP_UTF8, flags, wide, length, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

TempFolder::TempFolder(std::u16string_view prefix) {
  wchar_t temp[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  // The counter is shared by all folders of the process, so two folders with the same prefix still
  // get distinct names.
  static std::atomic<int> counter{0};
  // GetTempPathW returns a path that ends in a backslash, so the prefix is appended directly.
  path_ = std::u16string(reinterpret_cast<const char16_t*>(temp), length) + std::u16string(prefix) +
          Decimal(GetCurrentProcessId()) + u"-" + Decimal(++counter);
  // Left over from an earlier run that ended early under the same process id.
  RemoveTree(path_);
  CreateDirectoryW(Wide(path_), nullptr);
}

TempFolder::~TempFolder() { RemoveTree(path_); }

void LeaveErrorInformation(const std::u16string& message) {
  ICreateErrorInfo* creator = nullptr;
  ASSERT_EQ(CreateErrorInfo(&creator), S_OK);
  // SetDescription takes a non-const pointer but only reads the text.
  creator->SetDescription(const_cast<wchar_t*>(Wide(message)));
  IErrorInfo* info = nullptr;
  ASSERT_EQ(creator->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  // SetErrorInfo keeps its own reference for the calling thread, so both local references can be
  // released afterwards.
  SetErrorInfo(0, info);
  info->Release();
  creator->Release();
}

ApartmentThread::ApartmentThread(DWORD concurrency) : thread_([this, concurrency] { Serve(concurrency); }) {}

ApartmentThread::~ApartmentThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ApartmentThread::Serve(DWORD concurrency) {
  // S_FALSE, returned when the thread already had COM, also counts as success. Work still runs
  // after a failed start but is reported as a test failure, and CoUninitialize is called only
  // after a success.
  const HRESULT joined = CoInitializeEx(nullptr, concurrency);
  std::unique_lock lock(mutex_);
  id_ = GetCurrentThreadId();
  changed_.notify_all();
  for (;;) {
    changed_.wait(lock, [&] { return work_ != nullptr || stopping_; });
    // The loop is left only when there is no work, so work posted before stopping_ is set still
    // runs first.
    if (work_ == nullptr) break;
    lock.unlock();
    if (SUCCEEDED(joined)) {
      (*work_)();
    } else {
      ADD_FAILURE() << "CoInitializeEx: " << joined;
    }
    lock.lock();
    work_ = nullptr;
    changed_.notify_all();
  }
  lock.unlock();
  if (SUCCEEDED(joined)) CoUninitialize();
}

void ApartmentThread::Run(const std::function<void()>& work) {
  std::unique_lock lock(mutex_);
  // Waits for the slot to be free so that two callers never overwrite each other's work. The
  // stored pointer refers to the caller's function, which stays alive because Run returns only
  // after the worker has cleared the slot.
  changed_.wait(lock, [&] { return work_ == nullptr; });
  work_ = &work;
  changed_.notify_all();
  changed_.wait(lock, [&] { return work_ == nullptr; });
}

DWORD ApartmentThread::Id() {
  std::unique_lock lock(mutex_);
  // Blocks until Serve has published its id. Thread ids are never zero, so zero means not yet
  // known.
  changed_.wait(lock, [&] { return id_ != 0; });
  return id_;
}

PoolFileStream::PoolFileStream(HANDLE file, std::shared_future<void> gate) : file_(file), gate_(std::move(gate)) {}

PoolFileStream::~PoolFileStream() { Close(); }

void RunOnPool(std::function<void()> work) {
  auto context = std::make_unique<std::function<void()>>(std::move(work));
  auto run = [](PTP_CALLBACK_INSTANCE, void* context) {
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(context));
    (*work)();
  };
  // If the submit fails, `context` still owns the function and frees it. Only after success is
  // ownership passed to the callback, which deletes it when it finishes.
  if (!TrySubmitThreadpoolCallback(run, context.get(), nullptr)) {
    throw Failure(u"TrySubmitThreadpoolCallback failed in a test");
  }
  context.release();  // the callback owns it now
}

AsyncOp<size_t> PoolFileStream::ReadAsync(char* buffer, size_t size) {
  auto read = MakeAsync<size_t>(u"ReadAsync(test stream)");
  // Limits a read to 2^30 bytes so that the count fits in a DWORD. A caller asking for more gets a
  // shorter read.
  const DWORD count = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  RunOnPool([this, read, buffer, count] {
    // A test can hold back every read until it sets the shared future. A default gate has no
    // shared state and does not wait.
    if (gate_.valid()) gate_.wait();
    DWORD done = 0;
    if (!ReadFile(file_, buffer, count, &done, nullptr)) {
      read->Fail(std::make_exception_ptr(Failure(u"ReadFile failed in a test stream")));
      return;
    }
    {
      std::lock_guard lock(mutex_);
      // Only reads that succeeded record their pool thread.
      read_threads_.insert(GetCurrentThreadId());
    }
    read->Complete(done);
  });
  return read;
}

std::set<DWORD> PoolFileStream::ReadThreads() const {
  std::lock_guard lock(mutex_);
  return read_threads_;
}

std::optional<uint64_t> PoolFileStream::Size() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file_, &size)) return std::nullopt;
  return static_cast<uint64_t>(size.QuadPart);
}

void PoolFileStream::Close() {
  // std::exchange marks the handle closed before closing it, so a second Close, or the destructor
  // after Close, does nothing.
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(std::exchange(file_, INVALID_HANDLE_VALUE));
}

std::shared_ptr<PoolFileStream> OpenForReading(const std::u16string& path, std::shared_future<void> gate) {
  HANDLE file = CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // ADD_FAILURE does not stop the test, so callers receive nullptr and must check it.
    ADD_FAILURE() << "cannot open " << Narrow(path) << ": " << GetLastError();
    return nullptr;
  }
  return std::make_shared<PoolFileStream>(file, std::move(gate));
}

size_t ReadNow(InputStream& stream, char* buffer, size_t size) {
  AsyncOp<size_t> read = stream.ReadAsync(buffer, size);
  // Blocks the calling thread until the pool has completed or failed the read.
  read->Wait();
  return read->Result();
}

}  // namespace pellidor
