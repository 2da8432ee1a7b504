// Support for the tests of the real Win32 layer: raw Win32 calls that do not
// go through the code under test, so that a test can set up and inspect real
// files on its own terms.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "failure.h"
#include "platform.h"

namespace pellidor {

/// The text as the W functions take it; valid as long as `text` is.
const wchar_t* Wide(const std::u16string& text);

/// A NUL-terminated text that a W function gave back.
std::u16string FromWide(const wchar_t* text);

/// UTF-8 for test messages; unpaired surrogates become U+FFFD.
std::string Narrow(std::u16string_view text);

/// Closes the handle it owns, if it is a valid one.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (IsOpen()) CloseHandle(handle_);
  }
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

/// CreateFileW with the given access, share mode and disposition. Folders can
/// be opened too; the handle is not open when the call failed, and
/// GetLastError() then tells why.
Handle Open(const std::u16string& path, DWORD access, DWORD share, DWORD disposition);

/// True when all of `bytes` was written.
bool WriteBytes(HANDLE file, const std::string& bytes);

/// Creates or truncates the file and writes `bytes`; a failure fails the test.
void MakeFile(const std::u16string& path, const std::string& bytes);

/// The whole file, read through one handle that lets others read, write and
/// delete meanwhile; nullopt when it cannot be opened.
std::optional<std::string> ReadWhole(const std::u16string& path);

/// Runs the work on a thread of the process's thread pool, as the platform
/// completes its operations; the work must not throw.
void RunOnPool(std::function<void()> work);

/// A file read as the platform's streams are: each read runs and finishes on
/// a pool thread, once the gate (when there is one) is open.
class PoolFileStream final : public InputStream {
 public:
  PoolFileStream(HANDLE file, std::shared_future<void> gate);
  ~PoolFileStream() override;
  AsyncOp<size_t> ReadAsync(char* buffer, size_t size) override;
  std::optional<uint64_t> Size() override;
  void Close() override;
  /// The threads that finished its reads.
  std::set<DWORD> ReadThreads() const;

 private:
  HANDLE file_;
  std::shared_future<void> gate_;
  mutable std::mutex mutex_;
  std::set<DWORD> read_threads_;
};

/// The file opened for reading (others may read meanwhile); a failure to
/// open it fails the test and gives null.
std::shared_ptr<PoolFileStream> OpenForReading(const std::u16string& path, std::shared_future<void> gate = {});

/// One read, waited for: for tests of a stream itself.
size_t ReadNow(InputStream& stream, char* buffer, size_t size);

/// Removes the folder and everything in it, read-only files included; what
/// cannot be removed stays, silently.
void RemoveTree(const std::u16string& path);

/// The system's UTF-8 for `text` (WideCharToMultiByte with `flags`); nullopt
/// when the system refuses to convert it.
std::optional<std::string> SystemUtf8(std::u16string_view text, DWORD flags);

/// A new, empty folder in the temporary folder, named `prefix`, the process id
/// and a counter; removed with all it holds when the object goes.
class TempFolder {
 public:
  explicit TempFolder(std::u16string_view prefix);
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();
  const std::u16string& Path() const { return path_; }

 private:
  std::u16string path_;
};

/// A thread of its own in a COM apartment, COINIT_APARTMENTTHREADED (a
/// single-threaded apartment of its own) or COINIT_MULTITHREADED (the
/// process's multithreaded one), that runs the test's work one piece at a
/// time until the object goes. While it lives, no other thread has its id.
class ApartmentThread {
 public:
  explicit ApartmentThread(DWORD concurrency);
  ApartmentThread(const ApartmentThread&) = delete;
  ApartmentThread& operator=(const ApartmentThread&) = delete;
  ~ApartmentThread();
  /// Runs `work` on the thread and waits until it is done.
  void Run(const std::function<void()>& work);
  DWORD Id();

 private:
  void Serve(DWORD concurrency);

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void()>* work_ = nullptr;  // waiting to run
  bool stopping_ = false;
  DWORD id_ = 0;
  std::thread thread_;
};

/// Leaves classic error information with `message` on this thread, as a
/// failure that nobody took the description of would.
void LeaveErrorInformation(const std::u16string& message);

/// Runs `action`, which must throw Failure, and gives its message; the test
/// fails when it throws nothing.
template <class Action>
std::u16string FailureMessage(Action action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure.Message();
  }
  ADD_FAILURE() << "no Failure was thrown";
  return u"";
}

}  // namespace pellidor
