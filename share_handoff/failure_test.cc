#include "failure.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "text.h"

namespace pellidor {
namespace {

std::vector<std::u16string> SplitLines(const std::u16string& text) {
  std::vector<std::u16string> lines;
  size_t begin = 0;
  for (;;) {
    size_t end = text.find(u'\n', begin);
    lines.push_back(text.substr(begin, end == std::u16string::npos ? std::u16string::npos : end - begin));
    if (end == std::u16string::npos) return lines;
    begin = end + 1;
  }
}

bool IsStackLine(const std::u16string& line) {
  return line.starts_with(u"  at ") && line.size() > 5 && line.find(u'\r') == std::u16string::npos;
}

template <class Throw>
FailureDescription DescribeThrown(Throw do_throw) {
  try {
    do_throw();
  } catch (...) {
    return DescribeCurrentException();
  }
  ADD_FAILURE() << "nothing was thrown";
  return {};
}

TEST(FailureTest, SystemMessageNamesOperationPathTextAndCode) {
  struct Case {
    std::u16string operation, path;
    uint32_t code;
    std::u16string system_text, message;
  };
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
    EXPECT_EQ(std::string(failure.what()), Utf8Lenient(c.message));
  }
}

TEST(FailureTest, WhatIsTheMessageInUtf8) {
  Failure failure(u"Caf\u00E9 \U0001F600");
  EXPECT_STREQ(failure.what(), "Caf\xC3\xA9 \xF0\x9F\x98\x80");
  Failure broken(std::u16string{u'x', 0xD800});
  EXPECT_STREQ(broken.what(), "x\xEF\xBF\xBD");
  EXPECT_EQ(broken.Message(), (std::u16string{u'x', 0xD800}));  // the message itself is kept as given
}

TEST(FailureTest, CapturesTheCallStackWhereItIsMade) {
  Failure failure(u"boom");
  ASSERT_FALSE(failure.CallStack().empty());
  for (const std::u16string& line : SplitLines(failure.CallStack()))
    EXPECT_TRUE(IsStackLine(line)) << "line: " << Utf8Lenient(line);
}

TEST(DescribeCurrentExceptionTest, FailureGivesTypeMessageAndStack) {
  FailureDescription description =
      DescribeThrown([] { throw Failure::System(u"CreateFileW", u"C:\\path\\x.txt", 5, u"Access is denied."); });
  const std::u16string message = u"CreateFileW(C:\\path\\x.txt): Access is denied. (5)";
  EXPECT_EQ(description.message, message);

  std::vector<std::u16string> lines = SplitLines(description.full_text);
  ASSERT_GE(lines.size(), 2u) << Utf8Lenient(description.full_text);
  EXPECT_EQ(lines[0], u"pellidor::Failure: " + message);
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_TRUE(IsStackLine(lines[i])) << "line: " << Utf8Lenient(lines[i]);
}

TEST(DescribeCurrentExceptionTest, MultiLineMessageStaysWholeInBothTexts) {
  FailureDescription description = DescribeThrown([] { throw Failure(u"first\nsecond"); });
  EXPECT_EQ(description.message, u"first\nsecond");
  EXPECT_TRUE(description.full_text.starts_with(u"pellidor::Failure: first\nsecond\n  at "))
      << Utf8Lenient(description.full_text);
}

class DiskFullError : public std::runtime_error {
 public:
  DiskFullError() : std::runtime_error("disk full") {}
};

TEST(DescribeCurrentExceptionTest, StandardExceptionsGiveTheirTypeAndWhat) {
  struct Case {
    const char* what;
    std::function<void()> do_throw;
    std::u16string message, full_text;
  };
  const Case cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, u"std::bad_alloc", u"std::bad_alloc: std::bad_alloc"},
      {"runtime_error", [] { throw std::runtime_error("no \xC3\xA9 here"); }, u"no \u00E9 here",
       u"std::runtime_error: no \u00E9 here"},
      {"subclass", [] { throw DiskFullError(); }, u"disk full",
       u"pellidor::(anonymous namespace)::DiskFullError: disk full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FailureDescription description = DescribeThrown(c.do_throw);
    EXPECT_EQ(description.message, c.message);
    EXPECT_EQ(description.full_text, c.full_text);
  }
}

TEST(DescribeCurrentExceptionTest, LibraryThrownExceptionUsesItsOwnWording) {
  FailureDescription description = DescribeThrown([] { (void)std::u16string(u"ab").at(5); });
  EXPECT_FALSE(description.message.empty());
  EXPECT_EQ(description.full_text, u"std::out_of_range: " + description.message);
}

TEST(DescribeCurrentExceptionTest, ForeignThrowIsStillDescribed) {
  FailureDescription from_int = DescribeThrown([] { throw 42; });
  EXPECT_EQ(from_int.message, u"unknown failure");
  EXPECT_EQ(from_int.full_text, u"unknown exception: unknown failure");

  FailureDescription from_text = DescribeThrown([] { throw "a C string"; });
  EXPECT_EQ(from_text.message, u"unknown failure");
  EXPECT_EQ(from_text.full_text, u"unknown exception: unknown failure");
}

TEST(CaptureCallStackTest, GivesModuleRelativeLines) {
  std::u16string stack = CaptureCallStack();
  ASSERT_FALSE(stack.empty());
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
