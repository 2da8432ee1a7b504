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

/// Call only inside a catch block.
FailureDescription DescribeCurrentException();

/// Lines of "  at module+0xoffset" for the caller's stack; implemented per OS.
std::u16string CaptureCallStack();

}  // namespace pellidor
