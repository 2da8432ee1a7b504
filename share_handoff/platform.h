// The one boundary between the program's logic and the operating system.
//
// Program reaches the OS only through Platform. Win32Platform
// (platform_win32.cc, with the Windows Runtime side in platform_winrt.cc) is
// the real one; FakePlatform (fake_platform.h) serves the tests and can make
// any operation fail.
//
// Failing operations throw Failure with a message of the form
// "Operation(path): system text (code)".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async.h"
#include "text.h"

namespace pellidor {

// ---- Files ------------------------------------------------------------------

/// A readable byte stream (a shared file opened for reading).
class InputStream {
 public:
  virtual ~InputStream() = default;
  /// Starts reading up to `size` bytes into `buffer`, which must outlive the
  /// read; settles with the count read, 0 at the end. A read that gives fewer
  /// bytes than asked need not be at the end. One read at a time.
  virtual AsyncOp<size_t> ReadAsync(char* buffer, size_t size) = 0;
  /// The stream's whole length in bytes, as it is now; nullopt when the
  /// stream cannot tell.
  virtual std::optional<uint64_t> Size() = 0;
  virtual void Close() = 0;
};

/// A file being written, opened for reading and writing and shared with nobody.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  virtual void Write(const char* data, size_t size) = 0;
  virtual void Close() = 0;
};

enum class PathKind { Absent, File, Folder };

// ---- Windows Runtime share target -------------------------------------------

class Uri {
 public:
  virtual ~Uri() = default;
  virtual std::u16string AbsoluteUri() = 0;
};

class StorageItem {
 public:
  virtual ~StorageItem() = default;
  virtual bool IsFile() = 0;
  virtual std::u16string Name() = 0;
  /// Only for files.
  virtual AsyncOp<std::shared_ptr<InputStream>> OpenReadAsync() = 0;
};

using StorageItems = std::vector<std::shared_ptr<StorageItem>>;

class DataPackagePropertySetView {
 public:
  virtual ~DataPackagePropertySetView() = default;
  /// Empty when the share has no title.
  virtual std::u16string Title() = 0;
};

class DataPackageView {
 public:
  virtual ~DataPackageView() = default;
  /// May be null: a share without a property set.
  virtual std::shared_ptr<DataPackagePropertySetView> Properties() = 0;
  virtual bool Contains(const std::u16string& format_id) = 0;
  virtual AsyncOp<std::u16string> GetTextAsync() = 0;
  /// Yields null when the link has no URI.
  virtual AsyncOp<std::shared_ptr<Uri>> GetWebLinkAsync() = 0;
  virtual AsyncOp<StorageItems> GetStorageItemsAsync() = 0;
};

/// Not agile, as the platform's is: only the apartment that took it (the
/// main thread's) may call it or let go of its last reference.
class ShareOperation {
 public:
  virtual ~ShareOperation() = default;
  virtual void ReportStarted() = 0;
  /// May be null: a share operation without a data view.
  virtual std::shared_ptr<DataPackageView> Data() = 0;
  virtual void ReportCompleted() = 0;
};

class ShareTargetActivatedEventArgs {
 public:
  virtual ~ShareTargetActivatedEventArgs() = default;
  /// May be null: arguments that carry no share operation.
  virtual std::shared_ptr<pellidor::ShareOperation> ShareOperation() = 0;
};

class ActivatedEventArgs {
 public:
  virtual ~ActivatedEventArgs() = default;
  virtual int32_t Kind() = 0;
  /// The share-target view of the same arguments; throws when not offered.
  virtual std::shared_ptr<ShareTargetActivatedEventArgs> AsShareTarget() = 0;
};

enum class StandardDataFormat { Text, WebLink, StorageItems };
enum class KnownFolder { Profile, RoamingAppData };

// ---- The platform -----------------------------------------------------------

class Platform {
 public:
  virtual ~Platform() = default;

  // Activation (AppInstance.GetActivatedEventArgs). Null when the activation
  // gives no arguments; throws when the query fails.
  virtual std::shared_ptr<ActivatedEventArgs> GetActivatedEventArgs() = 0;
  /// The identifier of a standard data format, asked afresh at each use.
  virtual std::u16string StandardDataFormatId(StandardDataFormat format) = 0;

  // Environment and clock.
  /// nullopt when the variable is unset.
  virtual std::optional<std::u16string> GetEnvironmentVariable(const std::u16string& name) = 0;
  /// SHGetKnownFolderPath with flags 0 for the current user; throws on failure.
  virtual std::u16string GetKnownFolderPath(KnownFolder folder) = 0;
  virtual LocalTime GetLocalTime() = 0;
  /// 100-ns ticks since 1970-01-01 00:00 UTC (negative before 1970).
  virtual int64_t GetSystemTimeTicksSince1970() = 0;
  /// Uniform in [0, bound) from the process-wide, thread-safe generator seeded
  /// from the OS.
  virtual uint32_t RandomBelow(uint32_t bound) = 0;

  // Files. Each throws Failure unless said otherwise.
  /// Creates the folder and every missing parent; nothing when it exists.
  virtual void CreateDirectories(const std::u16string& path) = 0;
  /// Opens for appending (created when missing, others may read but not write
  /// meanwhile), writes the bytes at the end and closes.
  virtual void AppendToFile(const std::u16string& path, const std::string& bytes) = 0;
  /// Writes the bytes to `temporary` (created or truncated) and moves it over
  /// `target` with MoveFileExW (replace existing, copy allowed), holding the
  /// temporary file open, shared for reading and the move only, until it has moved:
  /// a second writer using the same temporary name cannot truncate it under
  /// the first one's move, so `target` is always one whole file. A temporary
  /// file held so (a sharing or lock violation) is waited for, about 2 s at
  /// most, then the creation fails. On failure `target` is unchanged.
  virtual void ReplaceFileWhole(const std::u16string& temporary, const std::u16string& target,
                                std::string_view bytes) = 0;
  /// Creates a new file, read and write, shared with nobody; null when a file
  /// or folder of that name already exists.
  virtual std::unique_ptr<OutputFile> CreateNewFile(const std::u16string& path) = 0;
  /// Copies the input to its end into the output (CopyStream); settles on the
  /// thread that finishes the last read or write.
  virtual AsyncOp<void> CopyAsync(std::shared_ptr<InputStream> input,
                                  std::shared_ptr<OutputFile> output) = 0;
  virtual int64_t GetFileLength(const std::u16string& path) = 0;
  /// The full path (against the current folder); nullopt when it cannot be formed.
  virtual std::optional<std::u16string> GetFullPathName(const std::u16string& path) = 0;
  /// What the path names; Absent also when it cannot be examined. Never throws.
  virtual PathKind ProbePath(const std::u16string& path) = 0;

  // Processes and user interface.
  /// Starts `program` (completed against the current folder, no search) with
  /// the command line, creation flag CREATE_NO_WINDOW, the own environment and
  /// the working folder; does not wait.
  virtual void StartProcess(const std::u16string& program, const std::u16string& command_line,
                            const std::u16string& working_folder) = 0;
  /// MessageBoxW(null, text, caption, type), bound by name at first use.
  virtual int32_t ShowMessageBox(const std::u16string& text, const std::u16string& caption,
                                 uint32_t type) = 0;
};

}  // namespace pellidor
