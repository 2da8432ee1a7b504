// The command lines we build, split back by the real parsers: shell32's
// CommandLineToArgvW, and the C runtimes of a child process started through
// Win32Platform::StartProcess.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "command_line.h"
#include "platform_win32.h"
#include "text.h"
#include "win32_test_support.h"

namespace pellidor {
namespace {

using Arguments = std::vector<std::u16string>;

// Each list is one child's arguments; the hard part of each is where it ends
// up against its neighbours and the end of the line.
const Arguments kArgumentLists[] = {
    {},
    {u""},
    {u"", u""},
    {u"--handoff"},
    {uR"(C:\Users\A B\AppData\Roaming\npm\node_modules\@larkmoor\quillon\bin\dravo.js)",
     u"--handoff"},
    {u"a b", u"a  b", u"   ", u" lead", u"trail "},
    {u"\t", u"a\tb", u"\t\t"},
    {uR"(")", uR"("")", uR"(a"b)", uR"("quoted")", uR"(a" "b)"},
    {uR"(a\"b)", uR"(a\\"b)", uR"(a\\\"b)", uR"(\")", uR"(\\")"},
    {uR"(ends\)", uR"(ends\\)", uR"(C:\Program Files\)", uR"(C:\Program Files\\)"},
    {uR"(\\server\share\x.js)", uR"(\\)", uR"(\)", uR"(a\b)"},
    {uR"(\"\)", uR"(say "hi" \ now\)"},
    {u"\u00e9t\u00e9", u"\u65e5\u672c \u8a9e", u"\u00a0", u"a\u3000b"},
    {u"\U0001F600", u"\U0001F600 \U0001F600", u"x\U00010000y"},
    {u"a\nb", u"a\rb"},
    {uR"(trailing space then backslash \)"},
};

Arguments SplitWithShell(const std::u16string& command_line) {
  int count = 0;
  wchar_t** split = CommandLineToArgvW(Wide(command_line), &count);
  if (split == nullptr) return {u"<CommandLineToArgvW failed>"};
  Arguments arguments;
  for (int i = 1; i < count; ++i) {
    arguments.push_back(FromWide(split[i]));
  }
  LocalFree(split);
  return arguments;
}

TEST(CommandLineWin32Test, CommandLineToArgvWReadsBackEveryList) {
  const std::u16string program = uR"(C:\Program Files\nodejs\node.exe)";
  for (const Arguments& arguments : kArgumentLists) {
    std::u16string line = BuildCommandLine(program, arguments);
    EXPECT_EQ(SplitWithShell(line), arguments) << testing::PrintToString(line);
  }
}

// A scratch folder that the child runs in.
class ScratchFolder {
 public:
  ~ScratchFolder() {
    for (const char16_t* name : {u"argv.msvcrt", u"argv.ucrt"}) {
      DeleteFileW(Wide(Join(name)));
    }
    // The child's working folder stays in use until the child has ended, and
    // under Wine a moment longer.
    for (int tries = 0; !RemoveDirectoryW(Wide(Path())) && tries < 200; ++tries) Sleep(50);
  }
  const std::u16string& Path() const { return folder_.Path(); }
  std::u16string Join(std::u16string_view name) const { return PathJoin(Path(), name); }

 private:
  TempFolder folder_{u"pellidor-argv-"};
};

std::u16string HelperPath() {
  wchar_t self[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::u16string path(reinterpret_cast<const char16_t*>(self), length);
  return path.substr(0, path.find_last_of(u'\\') + 1) + u"argv_echo.exe";
}

Arguments ReadArgumentFile(Win32Platform&, const std::u16string& path) {
  std::optional<std::string> read = ReadWhole(path);
  if (!read) ADD_FAILURE() << "cannot read " << Narrow(path);
  std::string bytes = read.value_or("");
  std::u16string units(bytes.size() / 2, u'\0');
  std::memcpy(units.data(), bytes.data(), units.size() * 2);
  Arguments arguments;
  size_t start = 0;
  for (size_t end; (end = units.find(u'\0', start)) != std::u16string::npos; start = end + 1) {
    arguments.push_back(units.substr(start, end - start));
  }
  return arguments;
}

class ChildArgumentsTest : public testing::Test {
 protected:
  void SetUp() override {
    event_name_ = u"pellidor-argv-echo-" + Decimal(GetCurrentProcessId());
    done_ = CreateEventW(nullptr, FALSE, FALSE, Wide(event_name_));
    ASSERT_NE(done_, nullptr);
    // The child finds the event through the environment it inherits.
    ASSERT_TRUE(SetEnvironmentVariableW(L"ARGV_ECHO_DONE_EVENT", Wide(event_name_)));
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"ARGV_ECHO_DONE_EVENT", nullptr);
    if (done_ != nullptr) CloseHandle(done_);
  }

  // Runs the helper in its own folder and returns the lists that msvcrt and
  // ucrtbase gave it, program path first.
  std::pair<Arguments, Arguments> RunChild(const std::u16string& program, const Arguments& arguments) {
    ScratchFolder folder;
    platform_.StartProcess(program, BuildCommandLine(program, arguments), folder.Path());
    // Not a time limit on the child: only a stop for a child that never signals.
    EXPECT_EQ(WaitForSingleObject(done_, 60000), WAIT_OBJECT_0);
    return {ReadArgumentFile(platform_, folder.Join(u"argv.msvcrt")),
            ReadArgumentFile(platform_, folder.Join(u"argv.ucrt"))};
  }

  Win32Platform platform_;
  std::u16string event_name_;
  HANDLE done_ = nullptr;
};

TEST_F(ChildArgumentsTest, BothRuntimesReadBackEveryListInTheChildsFolder) {
  const std::u16string program = HelperPath();
  for (const Arguments& arguments : kArgumentLists) {
    Arguments expected = {program};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    auto [msvcrt, ucrt] = RunChild(program, arguments);
    EXPECT_EQ(msvcrt, expected) << "msvcrt";
    EXPECT_EQ(ucrt, expected) << "ucrtbase";
  }
}

TEST_F(ChildArgumentsTest, AllListsInOneLineComeBackInOrder) {
  const std::u16string program = HelperPath();
  Arguments all;
  for (const Arguments& arguments : kArgumentLists) {
    all.insert(all.end(), arguments.begin(), arguments.end());
  }
  Arguments expected = {program};
  expected.insert(expected.end(), all.begin(), all.end());
  auto [msvcrt, ucrt] = RunChild(program, all);
  EXPECT_EQ(msvcrt, expected);
  EXPECT_EQ(ucrt, expected);
}

}  // namespace
}  // namespace pellidor
