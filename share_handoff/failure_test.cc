/*
 * Tests Failure's message formatting, its UTF-8 what() and the call stack it captures, then
 * DescribeCurrentException over a Failure, standard exceptions and foreign throws, including the
 * first-catch notes that follow a failure across threads. SplitLines and IsStackLine check the
 * shape of the produced text, and DescribeThrown throws and describes inside one catch block, as
 * the described function requires.
 */
#include "failure.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "text.h"

namespace pellidor {
namespace {

// Always returns at least one line: "" gives {""} and "a\n" gives {"a", ""}. A trailing newline
// therefore shows up as an empty line, which IsStackLine rejects.
std::vector<std::u16string> SplitLines(const std::u16string& text) {
  std::vector<std::u16string> lines;
  size_t begin = 0;
  for (;;) {
    size_t end = text.find(u'\n', begin);
    // A length of npos takes the rest of the text, so the last line needs no terminating newline.
    lines.push_back(text.substr(begin, end == std::u16string::npos ? std::u16string::npos : end - begin));
    if (end == std::u16string::npos) return lines;
    begin = end + 1;
  }
}

bool IsStackLine(const std::u16string& line) {
  // The size check demands something after "  at ", and the '\r' check catches lines joined with
  // "\r\n" instead of "\n".
  return line.starts_with(u"  at ") && line.size() > 5 && line.find(u'\r') == std::u16string::npos;
}

template <class Throw>
FailureDescription DescribeThrown(Throw do_throw) {
  try {
    // DescribeCurrentException may only be called inside a catch block, so the description is
    // taken here rather than after the handler ends.
    do_throw();
  } catch (...) {
    return DescribeCurrentException(u"in the test");
  }
  // A lambda that returns normally is a test failure, and the empty description then fails the
  // caller's checks as well.
  ADD_FAILURE() << "nothing was thrown";
  return {};
}

TEST(FailureTest, SystemMessageNamesOperationPathTextAndCode) {
  struct Case {
    std::u16string operation, path;
    uint32_t code;
    std::u16string system_text, message;
  };
  // The second case's empty path drops the parentheses, and the fourth case's empty system text
  // leaves two spaces before the code. Codes 0 and 4294967295 are printed in full, in decimal.
  const Case cases[] = {
      {u"CreateFileW", u"C:\\path\\x.txt", 5, u"Access is denied.",
       u"CreateFileW(C:\\path\\x.txt): Access is denied. (5)"},
      {u"SHGetKnownFolderPath", u"", 2, u"The system cannot find the file specified.",
       u"SHGetKnownFolderPath: The system cannot find the file specified. (2)"},
      {u"MoveFileExW", u"C:\\Users\\J\u00F6rg Doe\\.quillon\\pending-share.json", 32,
       u"The process cannot access the file because it is being used by another process.",
       u"MoveFileExW(C:\\Users\\J\u00F6rg Doe\\.quillon\\pending-share.json): The process cannot access the file "
       u"because it is being used by another process. (32)"},
      {u"CreateProcessW", u"node.exe", 4294967295u, u"", u"CreateProcessW(node.exe):  (4294967295)"},
      {u"ReadFile", u"C:\\x", 0, u"The operation completed successfully.",
       u"ReadFile(C:\\x): The operation completed successfully. (0)"},
  };
  for (const Case& c : cases) {
    Failure failure = Failure::System(c.operation, c.path, c.code, c.system_text);
    EXPECT_EQ(failure.Message(), c.message);
    // what() is the lenient UTF-8 form of the message, so the 'ö' in the third case becomes two
    // bytes there.
    EXPECT_EQ(std::string(failure.what()), Utf8Lenient(c.message));
  }
}

TEST(FailureTest, WhatIsTheMessageInUtf8) {
  Failure failure(u"Caf\u00E9 \U0001F600");
  EXPECT_STREQ(failure.what(), "Caf\xC3\xA9 \xF0\x9F\x98\x80");
  // A lone high surrogate becomes U+FFFD's three UTF-8 bytes in what(). Message() keeps the unit
  // as given.
  Failure broken(std::u16string{u'x', 0xD800});
  EXPECT_STREQ(broken.what(), "x\xEF\xBF\xBD");
  EXPECT_EQ(broken.Message(), (std::u16string{u'x', 0xD800}));  // the message itself is kept as given
}

TEST(FailureTest, CapturesTheCallStackWhereItIsMade) {
  Failure failure(u"boom");
  ASSERT_FALSE(failure.CallStack().empty());
  // Every line must have the stack-line shape, so a blank or trailing line also fails.
  for (const std::u16string& line : SplitLines(failure.CallStack()))
    EXPECT_TRUE(IsStackLine(line)) << "line: " << Utf8Lenient(line);
}

TEST(DescribeCurrentExceptionTest, FailureGivesTypeMessageAndStack) {
  FailureDescription description =
      DescribeThrown([] { throw Failure::System(u"CreateFileW", u"C:\\path\\x.txt", 5, u"Access is denied."); });
  const std::u16string message = u"CreateFileW(C:\\path\\x.txt): Access is denied. (5)";
  EXPECT_EQ(description.message, message);

  std::vector<std::u16string> lines = SplitLines(description.full_text);
  // The type-and-message line plus at least one stack line.
  ASSERT_GE(lines.size(), 2u) << Utf8Lenient(description.full_text);
  // The type name is demangled and qualified with its namespace.
  EXPECT_EQ(lines[0], u"pellidor::Failure: " + message);
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_TRUE(IsStackLine(lines[i])) << "line: " << Utf8Lenient(lines[i]);
}

TEST(DescribeCurrentExceptionTest, MultiLineMessageStaysWholeInBothTexts) {
  FailureDescription description = DescribeThrown([] { throw Failure(u"first\nsecond"); });
  EXPECT_EQ(description.message, u"first\nsecond");
  // The message's own newline is kept, and the stack follows after a further newline.
  EXPECT_TRUE(description.full_text.starts_with(u"pellidor::Failure: first\nsecond\n  at "))
      << Utf8Lenient(description.full_text);
}

class DiskFullError : public std::runtime_error {
 public:
  DiskFullError() : std::runtime_error("disk full") {}
};

// The first line, then the label of the place that caught it and that
// place's stack.
void ExpectCaughtAt(const std::u16string& full_text, const std::u16string& first_line, const std::u16string& place) {
  std::vector<std::u16string> lines = SplitLines(full_text);
  // The first line, the "caught" label and at least one stack line under it.
  ASSERT_GE(lines.size(), 3u) << Utf8Lenient(full_text);
  EXPECT_EQ(lines[0], first_line);
  EXPECT_EQ(lines[1], u"  caught " + place + u":");
  for (size_t i = 2; i < lines.size(); ++i) EXPECT_TRUE(IsStackLine(lines[i])) << "line: " << Utf8Lenient(lines[i]);
}

TEST(DescribeCurrentExceptionTest, StandardExceptionsGiveTheirTypeWhatAndTheStackWhereCaught) {
  struct Case {
    const char* what;
    std::function<void()> do_throw;
    std::u16string message, first_line;
  };
  // The out_of_range text comes from the library, so its message is left empty here and only
  // checked to be non-empty. The int and C-string throws reach the catch-all and get the fixed
  // wording.
  const Case cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, u"std::bad_alloc", u"std::bad_alloc: std::bad_alloc"},
      {"runtime_error", [] { throw std::runtime_error("no \xC3\xA9 here"); }, u"no \u00E9 here",
       u"std::runtime_error: no \u00E9 here"},
      {"subclass", [] { throw DiskFullError(); }, u"disk full",
       u"pellidor::(anonymous namespace)::DiskFullError: disk full"},
      {"library's own", [] { (void)std::u16string(u"ab").at(5); }, u"", u"std::out_of_range: "},
      {"int", [] { throw 42; }, u"unknown failure", u"unknown exception: unknown failure"},
      {"C string", [] { throw "a C string"; }, u"unknown failure", u"unknown exception: unknown failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FailureDescription description = DescribeThrown(c.do_throw);
    if (!c.message.empty()) {
      EXPECT_EQ(description.message, c.message);
    }
    EXPECT_FALSE(description.message.empty());
    // With no expected message, the first line is completed with whatever message was produced:
    // "std::out_of_range: " plus the library's text.
    ExpectCaughtAt(description.full_text, c.first_line + (c.message.empty() ? description.message : u""),
                   u"in the test");
  }
}

// The failure travels on (to a waiting thread, here through an
// exception_ptr) after its first catch; the place that caught it first is
// the one its full text names, whoever describes it later.
TEST(DescribeCurrentExceptionTest, FirstPlaceNotedOnItsThreadIsTheOneNamed) {
  std::exception_ptr travelling;
  std::thread worker([&] {
    try {
      throw std::runtime_error("on the worker");
    } catch (...) {
      // Records the worker's stack against this exception object, while it is still on the thread
      // that first caught it.
      NoteWhereCaught(u"on the worker");
      // NoteWhereCaught finds a note for the same exception_ptr and returns, so the first label
      // stays.
      NoteWhereCaught(u"again on the worker");  // not the first: ignored
      travelling = std::current_exception();
    }
  });
  worker.join();
  // Rethrows the same object, so DescribeCurrentException finds the worker's note and appends it
  // instead of labelling "in the test".
  FailureDescription description = DescribeThrown([&] { std::rethrow_exception(travelling); });
  ExpectCaughtAt(description.full_text, u"std::runtime_error: on the worker", u"on the worker");

  // Another failure of the same type is another failure: caught afresh.
  FailureDescription other = DescribeThrown([] { throw std::runtime_error("on the worker"); });
  // A new throw is a new object with an exception_ptr that matches no note, so this catch is the
  // one named.
  ExpectCaughtAt(other.full_text, u"std::runtime_error: on the worker", u"in the test");
}

TEST(DescribeCurrentExceptionTest, FailureKeepsTheStackOfWhereItWasRaisedAndTakesNoNote) {
  FailureDescription description = DescribeThrown([] {
    try {
      throw Failure(u"raised");
    } catch (...) {
      // NoteWhereCaught returns at once for a Failure, which carries the stack of where it was
      // raised.
      NoteWhereCaught(u"somewhere else");
      throw;
    }
  });
  // No "caught" label at all, neither from this note nor from DescribeCurrentException, which
  // returns before noting a Failure.
  EXPECT_EQ(description.full_text.find(u"caught"), std::u16string::npos) << Utf8Lenient(description.full_text);
  EXPECT_TRUE(description.full_text.starts_with(u"pellidor::Failure: raised\n  at "));
}

TEST(CaptureCallStackTest, GivesModuleRelativeLines) {
  std::u16string stack = CaptureCallStack();
  ASSERT_FALSE(stack.empty());
  // Lines are joined without a final newline.
  EXPECT_NE(stack.back(), u'\n');
  for (const std::u16string& line : SplitLines(stack)) {
    ASSERT_TRUE(IsStackLine(line)) << Utf8Lenient(line);
    // Either module+0xoffset or a bare address; hexadecimal in both.
    size_t hex = line.find(u"0x");
    ASSERT_NE(hex, std::u16string::npos) << Utf8Lenient(line);
    EXPECT_GT(line.size(), hex + 2);
    for (size_t i = hex + 2; i < line.size(); ++i) {
      char16_t c = line[i];
      EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')) << Utf8Lenient(line);
    }
  }
}

}  // namespace
}  // namespace pellidor
