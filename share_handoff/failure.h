// The program's one failure type. Failures travel as exceptions; every guard
// catches everything, so DescribeCurrentException also names foreign ones.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace pellidor {

class Failure : public std::exception {
 public:
  /// Captures the call stack of the place that constructs it.
  explicit Failure(std::u16string message);

  /// A failed system call: "Operation(path): system text (code)", or
  /// "Operation: system text (code)" when there is no path.
  static Failure System(std::u16string_view operation, std::u16string_view path,
                        uint32_t code, std::u16string_view system_text);

  const std::u16string& Message() const { return message_; }
  const std::u16string& CallStack() const { return call_stack_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::u16string message_;
  std::u16string call_stack_;
  std::string what_;
};

/// What a guard needs of whatever it caught: the message for the box and the
/// full text (type, message, call stack) for the log.
struct FailureDescription {
  std::u16string message;
  std::u16string full_text;
};

/// Describes the failure being handled; call only inside a catch block.
/// `place` says where the caller caught it ("in Main"). A Failure's full text
/// carries the call stack of where it was raised; any other failure has none
/// of its own, so its full text carries the stack of the first place that
/// caught it on its own thread: one noted earlier (NoteWhereCaught), or else
/// this call's, labelled with that place.
FailureDescription DescribeCurrentException(std::u16string_view place);

/// For the failure being handled, when it is not a Failure and no place has
/// been noted for it yet: notes the call stack here, labelled `place`, for
/// its full text. Call only inside a catch block, on the thread where the
/// failure is first caught, before it travels to another thread. Never
/// throws: a note that cannot be made (memory exhausted) is left out.
void NoteWhereCaught(std::u16string_view place) noexcept;

/// Lines of "  at module+0xoffset" for the caller's stack; implemented per OS.
std::u16string CaptureCallStack();

}  // namespace pellidor
