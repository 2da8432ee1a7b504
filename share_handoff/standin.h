// The stand-in for the Windows Runtime activation and share target, which
// neither this toolchain nor Wine provides. It answers the activation query
// from a JSON description file (format in README.md) named by the environment
// variable PELLIDOR_STANDIN_ACTIVATION; without it, it answers as the platform
// does for an ordinary start (kind 0, Launch).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform.h"

namespace pellidor {

inline constexpr char16_t kStandinVariable[] = u"PELLIDOR_STANDIN_ACTIVATION";

/// What the stand-in needs of the OS.
class StandinHost {
 public:
  virtual ~StandinHost() = default;
  /// The whole file; throws Failure naming the path when it cannot be read.
  virtual std::string ReadWholeFile(const std::u16string& path) = 0;
  /// Opens a real file for reading; throws Failure naming the path.
  virtual std::shared_ptr<InputStream> OpenForReading(const std::u16string& path) = 0;
  /// Runs the work on a pool thread, as the platform completes its operations.
  virtual void RunOnPool(std::function<void()> work) = 0;
  /// Appends the bytes to the file, created when missing; throws Failure naming
  /// the path. Only a description's "reportFile" uses it; this default throws,
  /// and a Platform that is also the host overrides it with its own.
  virtual void AppendToFile(const std::u16string& path, const std::string& bytes);
};

/// The activation query: `description_path` is the variable's value (nullopt
/// when unset). Throws Failure naming the file and the problem when the
/// description cannot be read or parsed, or holds "queryError".
std::shared_ptr<ActivatedEventArgs> StandinGetActivatedEventArgs(
    StandinHost& host, const std::optional<std::u16string>& description_path);

/// The identifiers of the standard data formats.
std::u16string StandinDataFormatId(StandardDataFormat format);

}  // namespace pellidor
