#include "program.h"

#include "activation_kind.h"
#include "failure.h"
#include "text.h"

namespace pellidor {

Platform* Program::platform_ = nullptr;

void Program::UsePlatform(Platform& platform) { platform_ = &platform; }

Platform& Program::Os() {
  if (platform_ == nullptr) throw Failure(u"No platform was set before the program ran.");
  return *platform_;
}

int32_t Program::Main() {
  try {
    std::shared_ptr<ActivatedEventArgs> args;
    std::u16string query_failure;
    try {
      args = Os().GetActivatedEventArgs();
    } catch (...) {
      query_failure = DescribeCurrentException(u"in Main").message;
      args = nullptr;
    }

    if (args) {
      Log(u"activated: kind=" + ActivationKindText(args->Kind()));
    } else {
      Log(u"activated: kind=null (" + query_failure + u")");
    }

    bool share_road = args && args->Kind() == kShareTargetKind;
    if (share_road) {
      // Taken, reported completed and let go of here on the main thread: the
      // share operation belongs to this apartment, and the intake goes on in
      // another after its first wait.
      std::shared_ptr<ShareOperation> operation;
      try {
        HandleShare(args->AsShareTarget(), operation).Wait();
        try {
          operation->ReportCompleted();
        } catch (...) {
          // Optional: the hand-off is done whatever the platform makes of it.
        }
      } catch (...) {
        FailureDescription failure = DescribeCurrentException(u"in Main");
        Log(u"share handling FAILED: " + failure.full_text);
        ShowError(u"Share to quillon failed:\n" + failure.message);
      }
    }
    LaunchDaemon(share_road);
    return 0;
  } catch (...) {
    FailureDescription failure = DescribeCurrentException(u"in Main");
    Log(u"FAILED: " + failure.full_text);
    try {
      ShowError(u"Share to quillon failed:\n" + failure.message);
    } catch (...) {
      // No box can be shown (MessageBoxW cannot be bound); the line above is
      // the report, and the run still ends with its exit code.
    }
    return 1;
  }
}

std::u16string Program::QuillonDir() {
  std::u16string base;
  try {
    base = Os().GetKnownFolderPath(KnownFolder::Profile);
  } catch (...) {
    try {
      base = Os().GetEnvironmentVariable(u"USERPROFILE").value_or(u"");
    } catch (...) {
      base.clear();  // the data folder is then relative: .quillon
    }
  }
  return PathJoin(base, u".quillon");
}

void Program::Log(std::u16string_view message) {
  try {
    std::u16string folder = PathJoin(QuillonDir(), u"logs");
    Os().CreateDirectories(folder);
    std::u16string file = PathJoin(folder, u"pellidor.log");
    std::u16string line = FormatLogTime(Os().GetLocalTime());
    line += u' ';
    line += message;
    line += u"\r\n";
    std::optional<std::string> bytes = Utf8Strict(line);
    // A line that is not well-formed UTF-16 is lost whole; the file is still
    // opened (and so created), as for any line whose write fails.
    Os().AppendToFile(file, bytes.value_or(std::string()));
  } catch (...) {
    // The log never fails its caller; the line is lost.
  }
}

void Program::ShowError(const std::u16string& message) {
  Os().ShowMessageBox(message, kErrorBoxCaption, kErrorBoxType);
}

}  // namespace pellidor
