// The real platform: every operation of Platform, done with Win32 calls and,
// for the activation and the share target, the Windows Runtime (platform_winrt.h).
#pragma once

#include <windows.h>
// windows.h makes these names macros for their A/W pairs; the platform's
// methods of the same names must keep them.
#undef GetEnvironmentVariable
#undef GetFullPathName

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "failure.h"
#include "platform.h"

namespace pellidor {

/// The system's text for a Win32 error code or HRESULT, without the trailing
/// line end; a fixed text when the system has none.
std::u16string SystemErrorText(uint32_t code);

/// Failure::System with the system's text for `code`. The code is written in
/// decimal, HRESULTs included.
Failure SystemFailure(std::u16string_view operation, std::u16string_view path, uint32_t code);

/// SystemFailure for the calling thread's last-error value.
Failure LastErrorFailure(std::u16string_view operation, std::u16string_view path);

class Win32Platform final : public Platform {
 public:
  // Platform.
  std::shared_ptr<ActivatedEventArgs> GetActivatedEventArgs() override;
  std::u16string StandardDataFormatId(StandardDataFormat format) override;

  std::optional<std::u16string> GetEnvironmentVariable(const std::u16string& name) override;
  std::u16string GetKnownFolderPath(KnownFolder folder) override;
  LocalTime GetLocalTime() override;
  int64_t GetSystemTimeTicksSince1970() override;
  /// Throws Failure when `bound` is 0 or the OS gives no seed.
  uint32_t RandomBelow(uint32_t bound) override;

  /// A file standing where a folder belongs fails with a message naming it.
  void CreateDirectories(const std::u16string& path) override;
  void AppendToFile(const std::u16string& path, const std::string& bytes) override;
  void ReplaceFileWhole(const std::u16string& temporary, const std::u16string& target,
                        std::string_view bytes) override;
  std::unique_ptr<OutputFile> CreateNewFile(const std::u16string& path) override;
  AsyncOp<void> CopyAsync(std::shared_ptr<InputStream> input,
                          std::shared_ptr<OutputFile> output) override;
  int64_t GetFileLength(const std::u16string& path) override;
  std::optional<std::u16string> GetFullPathName(const std::u16string& path) override;
  PathKind ProbePath(const std::u16string& path) override;

  void StartProcess(const std::u16string& program, const std::u16string& command_line,
                    const std::u16string& working_folder) override;
  /// Throws Failure when user32.dll or MessageBoxW cannot be reached.
  int32_t ShowMessageBox(const std::u16string& text, const std::u16string& caption,
                         uint32_t type) override;
};

}  // namespace pellidor
