// pellidor: the share target of the quillon mail program. One pass per start:
// read the activation, take a share into the staging folder and the hand-off
// record, then start quillon's launcher script under node.exe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "async.h"
#include "platform.h"

namespace pellidor {

/// One copied file of a share, as listed in the hand-off record.
struct StagedFile {
  std::u16string name;  // the shared item's own Name, not made safe
  std::u16string path;  // the staging folder joined with the copy's file name
  int64_t size = 0;     // length of the closed copy

  bool operator==(const StagedFile&) const = default;
};

class Program {
 public:
  /// The platform every operation goes through; set once by the entry point
  /// (or a test) before Main.
  static void UsePlatform(Platform& platform);
  static Platform& Os();

  /// The whole run; returns the exit code.
  static int32_t Main();

  /// The mail program's data folder, computed afresh; may be relative.
  static std::u16string QuillonDir();
  /// Appends one time-stamped line to the log; never fails.
  static void Log(std::u16string_view message);
  /// Shows the error box and returns when it is closed.
  static void ShowError(const std::u16string& message);

  /// Takes the share in; the result settles when the intake has ended.
  /// `operation` receives the share operation at the intake's first step,
  /// inside the call and on the calling thread; the intake keeps no reference
  /// of its own. The share operation is not agile: only the apartment that
  /// took it may call it or let go of it, so the caller reports the
  /// completion after a successful intake and holds the last reference.
  static Task HandleShare(std::shared_ptr<ShareTargetActivatedEventArgs> args,
                          std::shared_ptr<ShareOperation>& operation);
  /// The file name of a shared file's copy; touches no file.
  static std::u16string SafeName(std::u16string_view name, int32_t n);

  /// Writes pending-share.json, replacing the earlier record whole.
  static void WritePendingShare(const std::u16string& title, const std::u16string& text,
                                const std::u16string& url, const std::vector<StagedFile>& files);
  /// The text as a JSON string literal.
  static std::u16string Quote(std::u16string_view text);

  /// Starts the mail program, with --handoff after a share.
  static void LaunchDaemon(bool handoff);
  /// The path of node.exe, or nullopt.
  static std::optional<std::u16string> FindNode();

  static constexpr uint32_t kErrorBoxType = 0x10;
  static constexpr char16_t kErrorBoxCaption[] = u"quillon share target";

 private:
  static Platform* platform_;
};

}  // namespace pellidor
