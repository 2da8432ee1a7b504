#include "platform_win32.h"

#include <windows.h>
#include <bcrypt.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>  // std::lock_guard
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "platform_winrt.h"
#include "stream_copy.h"
#include "sync.h"

namespace pellidor {
namespace {

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

std::u16string FromWide(const wchar_t* text, size_t length) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

std::u16string FromWide(const wchar_t* text) { return FromWide(text, wcslen(text)); }

// ReadFile and WriteFile take a DWORD count; larger buffers go in pieces.
constexpr size_t kMaxIoPiece = 1u << 30;

std::u16string FormatSystemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::u16string text;
  if (length != 0 && buffer != nullptr) text = FromWide(buffer, length);
  LocalFree(buffer);
  return std::u16string(TrimTrailingLineEnd(text));
}

class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept
      : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  UniqueHandle& operator=(UniqueHandle&&) = delete;
  ~UniqueHandle() {
    if (IsOpen()) CloseHandle(handle_);
  }

  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE Get() const { return handle_; }
  /// Closes the handle; throws naming `path` when the system reports failure.
  void Close(std::u16string_view path) {
    HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    if (!CloseHandle(handle)) throw LastErrorFailure(u"CloseHandle", path);
  }

 private:
  HANDLE handle_;
};

UniqueHandle OpenFile(const std::u16string& path, DWORD access, DWORD share, DWORD disposition,
                      DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  UniqueHandle file(CreateFileW(Wide(path), access, share, nullptr, disposition, flags, nullptr));
  if (!file.IsOpen()) throw LastErrorFailure(u"CreateFileW", path);
  return file;
}

void WriteAll(HANDLE file, const char* data, size_t size, std::u16string_view path) {
  while (size > 0) {
    DWORD piece = static_cast<DWORD>(std::min(size, kMaxIoPiece));
    DWORD written = 0;
    if (!WriteFile(file, data, piece, &written, nullptr)) throw LastErrorFailure(u"WriteFile", path);
    if (written == 0) throw SystemFailure(u"WriteFile", path, ERROR_WRITE_FAULT);  // no progress
    data += written;
    size -= written;
  }
}

// Another run writing its record holds the temporary file from its creation
// to its move, a matter of milliseconds; waiting for it to let go keeps this
// share rather than losing it to that brief overlap. The wait is bounded, so a
// holder that never lets go still fails the share, as any other refusal does.
UniqueHandle CreateTemporaryOnceItsHolderLetsGo(const std::u16string& path) {
  constexpr ULONGLONG kMaxWaitMs = 2000;
  constexpr DWORD kLongestPauseMs = 50;
  const ULONGLONG start = GetTickCount64();
  for (DWORD pause = 1;; pause = std::min(pause * 2, kLongestPauseMs)) {
    // Shared for reading and the move only: a second writer must not
    // truncate this file between our write and our move, while a reader of
    // the moved record is not kept out.
    UniqueHandle file(CreateFileW(Wide(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.IsOpen()) return file;
    DWORD error = GetLastError();
    bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    if (!held || GetTickCount64() - start >= kMaxWaitMs) throw SystemFailure(u"CreateFileW", path, error);
    Sleep(pause);
  }
}

void MoveFileReplacing(const std::u16string& from, const std::u16string& to) {
  if (!MoveFileExW(Wide(from), Wide(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
    throw LastErrorFailure(u"MoveFileExW", from + u" -> " + to);
  }
}

class Win32OutputFile final : public OutputFile {
 public:
  Win32OutputFile(UniqueHandle file, std::u16string path)
      : file_(std::move(file)), path_(std::move(path)) {}

  void Write(const char* data, size_t size) override {
    if (!file_.IsOpen()) throw Failure(u"WriteFile(" + path_ + u"): the file is closed.");
    WriteAll(file_.Get(), data, size, path_);
  }
  void Close() override {
    if (file_.IsOpen()) file_.Close(path_);
  }

 private:
  UniqueHandle file_;
  std::u16string path_;
};

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

std::u16string WithoutTrailingSeparators(std::u16string path) {
  while (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
  return path;
}

// The folder that holds `path`, or empty when the path has no folder part.
std::u16string ParentOf(const std::u16string& path) {
  size_t last = path.find_last_of(u"\\/");
  if (last == std::u16string::npos || last == 0) return {};
  return WithoutTrailingSeparators(path.substr(0, last));
}

DWORD Attributes(const std::u16string& path) { return GetFileAttributesW(Wide(path)); }

bool IsFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates `path` after its missing parents. The parents are only looked at
// when the system says one is missing, so existing ones cost one call.
void CreateFolderAndParents(const std::u16string& path) {
  if (IsFolder(Attributes(path))) return;
  for (bool parents_made = false;; parents_made = true) {
    if (CreateDirectoryW(Wide(path), nullptr)) return;
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
      if (IsFolder(Attributes(path))) return;  // made meanwhile by someone else
      throw Failure::System(u"CreateDirectoryW", path, error,
                            SystemErrorText(error) + u" A file stands where the folder belongs.");
    }
    std::u16string parent = ParentOf(path);
    if (error != ERROR_PATH_NOT_FOUND || parents_made || parent.empty() || parent == path) {
      throw SystemFailure(u"CreateDirectoryW", path, error);
    }
    CreateFolderAndParents(parent);
  }
}

// Made at the first draw, not by a static initialiser at every start: most
// runs draw no number.
struct RandomGenerator {
  Lock mutex;
  std::optional<std::mt19937> engine;  // seeded at the first draw; guarded by mutex
};

RandomGenerator& ProcessRandomGenerator() {
  static RandomGenerator generator;
  return generator;
}

std::mt19937 SeededEngine() {
  std::array<uint32_t, std::mt19937::state_size> seed{};
  // Bound at first use: most runs draw no number, and loading bcrypt.dll
  // at every start would cost each of them.
  using GenRandom = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);
  HMODULE bcrypt = LoadLibraryW(L"bcrypt.dll");
  if (bcrypt == nullptr) throw LastErrorFailure(u"LoadLibraryW", u"bcrypt.dll");
  auto gen_random = reinterpret_cast<GenRandom>(reinterpret_cast<void*>(GetProcAddress(bcrypt, "BCryptGenRandom")));
  if (gen_random == nullptr) throw LastErrorFailure(u"GetProcAddress", u"BCryptGenRandom");
  NTSTATUS status = gen_random(nullptr, reinterpret_cast<PUCHAR>(seed.data()),
                               static_cast<ULONG>(seed.size() * sizeof(seed[0])), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) {
    throw SystemFailure(u"BCryptGenRandom", u"", static_cast<uint32_t>(status));
  }
  std::seed_seq sequence(seed.begin(), seed.end());
  return std::mt19937(sequence);
}

using MessageBoxWFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

MessageBoxWFunction BindMessageBoxW() {
  HMODULE user32 = LoadLibraryW(L"user32.dll");
  if (user32 == nullptr) throw LastErrorFailure(u"LoadLibraryW", u"user32.dll");
  FARPROC function = GetProcAddress(user32, "MessageBoxW");
  if (function == nullptr) throw LastErrorFailure(u"GetProcAddress", u"MessageBoxW");
  return reinterpret_cast<MessageBoxWFunction>(reinterpret_cast<void*>(function));
}

}  // namespace

// ---- Errors -------------------------------------------------------------------

std::u16string SystemErrorText(uint32_t code) {
  std::u16string text = FormatSystemMessage(code);
  // Not every system knows HRESULTs that merely wrap a Win32 code.
  if (text.empty() && HRESULT_FACILITY(code) == FACILITY_WIN32) {
    text = FormatSystemMessage(HRESULT_CODE(code));
  }
  if (text.empty()) text = u"The system has no text for this error.";
  return text;
}

Failure SystemFailure(std::u16string_view operation, std::u16string_view path, uint32_t code) {
  // Some system texts hold an insert for the file ("%1 is not a valid Win32
  // application."); the path fills it rather than leaving "%1" to the user.
  std::u16string text = SystemErrorText(code);
  if (size_t insert = text.find(u"%1"); insert != std::u16string::npos && !path.empty())
    text.replace(insert, 2, path);
  return Failure::System(operation, path, code, text);
}

Failure LastErrorFailure(std::u16string_view operation, std::u16string_view path) {
  return SystemFailure(operation, path, GetLastError());
}

// ---- Activation ---------------------------------------------------------------

std::shared_ptr<ActivatedEventArgs> Win32Platform::GetActivatedEventArgs() {
  return RuntimeGetActivatedEventArgs();
}

std::u16string Win32Platform::StandardDataFormatId(StandardDataFormat format) {
  return RuntimeStandardDataFormatId(format);
}

// ---- Environment and clock ----------------------------------------------------

std::optional<std::u16string> Win32Platform::GetEnvironmentVariable(const std::u16string& name) {
  std::vector<wchar_t> buffer(256);
  for (;;) {
    // An empty value also gives 0; only the error code tells it from unset.
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableW(Wide(name), buffer.data(),
                                           static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_SUCCESS) return std::u16string();
      return std::nullopt;
    }
    if (length < buffer.size()) return FromWide(buffer.data(), length);
    buffer.resize(length);  // the value grew, or the buffer was short
  }
}

std::u16string Win32Platform::GetKnownFolderPath(KnownFolder folder) {
  const KNOWNFOLDERID& id =
      folder == KnownFolder::Profile ? FOLDERID_Profile : FOLDERID_RoamingAppData;
  wchar_t* path = nullptr;
  HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &path);
  if (FAILED(result)) {
    CoTaskMemFree(path);
    throw SystemFailure(u"SHGetKnownFolderPath", u"", static_cast<uint32_t>(result));
  }
  std::u16string text = FromWide(path);
  CoTaskMemFree(path);
  return text;
}

LocalTime Win32Platform::GetLocalTime() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  return LocalTime{now.wYear, now.wMonth,  now.wDay,         now.wHour,
                   now.wMinute, now.wSecond, now.wMilliseconds};
}

int64_t Win32Platform::GetSystemTimeTicksSince1970() {
  constexpr int64_t kTicksFrom1601To1970 = 116444736000000000;
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  ULARGE_INTEGER ticks;
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  return static_cast<int64_t>(ticks.QuadPart) - kTicksFrom1601To1970;
}

uint32_t Win32Platform::RandomBelow(uint32_t bound) {
  if (bound == 0) throw Failure(u"RandomBelow: the bound must be at least 1.");
  RandomGenerator& generator = ProcessRandomGenerator();
  std::lock_guard lock(generator.mutex);
  if (!generator.engine) generator.engine = SeededEngine();
  return std::uniform_int_distribution<uint32_t>(0, bound - 1)(*generator.engine);
}

// ---- Files --------------------------------------------------------------------

void Win32Platform::CreateDirectories(const std::u16string& path) {
  CreateFolderAndParents(WithoutTrailingSeparators(path));
}

void Win32Platform::AppendToFile(const std::u16string& path, const std::string& bytes) {
  UniqueHandle file = OpenFile(path, FILE_APPEND_DATA, FILE_SHARE_READ, OPEN_ALWAYS);
  WriteAll(file.Get(), bytes.data(), bytes.size(), path);
  file.Close(path);
}

void Win32Platform::ReplaceFileWhole(const std::u16string& temporary, const std::u16string& target,
                                     std::string_view bytes) {
  // Held open until moved: a second writer of the same temporary name waits
  // at its creation instead of truncating this file under our move.
  UniqueHandle file = CreateTemporaryOnceItsHolderLetsGo(temporary);
  WriteAll(file.Get(), bytes.data(), bytes.size(), temporary);
  MoveFileReplacing(temporary, target);
  file.Close(target);
}

std::unique_ptr<OutputFile> Win32Platform::CreateNewFile(const std::u16string& path) {
  UniqueHandle file(CreateFileW(Wide(path), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsOpen()) {
    DWORD error = GetLastError();
    bool name_taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
                      // what a folder of that name gives
                      (error == ERROR_ACCESS_DENIED && Attributes(path) != INVALID_FILE_ATTRIBUTES);
    if (name_taken) return nullptr;
    throw SystemFailure(u"CreateFileW", path, error);
  }
  return std::make_unique<Win32OutputFile>(std::move(file), path);
}

AsyncOp<void> Win32Platform::CopyAsync(std::shared_ptr<InputStream> input,
                                       std::shared_ptr<OutputFile> output) {
  return CopyStream(std::move(input), std::move(output));
}

int64_t Win32Platform::GetFileLength(const std::u16string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Wide(path), GetFileExInfoStandard, &data)) {
    throw LastErrorFailure(u"GetFileAttributesExW", path);
  }
  return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) |
                              data.nFileSizeLow);
}

std::optional<std::u16string> Win32Platform::GetFullPathName(const std::u16string& path) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD length = GetFullPathNameW(Wide(path), static_cast<DWORD>(buffer.size()), buffer.data(),
                                    nullptr);
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) return FromWide(buffer.data(), length);
    buffer.resize(length);  // length counts the terminating null here
  }
}

PathKind Win32Platform::ProbePath(const std::u16string& path) {
  DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Absent;
  return IsFolder(attributes) ? PathKind::Folder : PathKind::File;
}

// ---- Processes and user interface ---------------------------------------------

void Win32Platform::StartProcess(const std::u16string& program, const std::u16string& command_line,
                                 const std::u16string& working_folder) {
  // A full application name: no search along PATH, no ".exe" appended.
  std::optional<std::u16string> full_program = GetFullPathName(program);
  if (!full_program) throw LastErrorFailure(u"GetFullPathNameW", program);

  // CreateProcessW may write into its command line.
  std::vector<wchar_t> mutable_line(command_line.begin(), command_line.end());
  mutable_line.push_back(L'\0');

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(Wide(*full_program), mutable_line.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW, nullptr, Wide(working_folder), &startup, &process)) {
    DWORD error = GetLastError();
    // "The directory name is invalid." names no folder, and the program is
    // not what it is about: when the working folder is what failed, the
    // message names it.
    bool folder_failed = error == ERROR_DIRECTORY || !IsFolder(Attributes(working_folder));
    throw SystemFailure(u"CreateProcessW", folder_failed ? program + u", working folder " + working_folder : program,
                        error);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

int32_t Win32Platform::ShowMessageBox(const std::u16string& text, const std::u16string& caption,
                                      uint32_t type) {
  // Bound once, at the first box; a failed binding is tried again at the next.
  static const MessageBoxWFunction message_box = BindMessageBoxW();
  return message_box(nullptr, Wide(text), Wide(caption), type);
}


}  // namespace pellidor
