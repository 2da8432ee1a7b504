// Starting the mail program and finding node.exe, over the in-memory platform.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "failure.h"
#include "fake_platform.h"
#include "program.h"
#include "text.h"

namespace pellidor {
namespace {

// These paths follow the fake platform's default profile and roaming folders, which the
// expectations below rely on.
const std::u16string kDataFolder = u"C:\\Users\\user\\.quillon";
const std::u16string kLogFile = u"C:\\Users\\user\\.quillon\\logs\\pellidor.log";
const std::u16string kScriptTail = u"npm\\node_modules\\@larkmoor\\quillon\\bin\\dravo.js";
const std::u16string kDefaultScript = u"C:\\Users\\user\\AppData\\Roaming\\" + kScriptTail;
const std::u16string kNode = u"C:\\nodejs\\node.exe";
// This must match LaunchDaemon's text exactly, em dash included, because tests compare the whole
// box text.
const std::u16string kNodeMissingBox = u"node.exe not found on PATH \u2014 quillon needs Node.js installed.";

// Mirrors LaunchDaemon's box text for a script that is not there, naming the path as it was built.
std::u16string ScriptMissingBox(const std::u16string& script) {
  return u"quillon not found at " + script + u".\nInstall with: npm install -g @larkmoor/quillon";
}

// Every call the fake journalled as "Operation path".
std::vector<std::u16string> Journal(const FakePlatform& os) {
  // Flattens the fake's call journal into strings, so a test can check that a given call never
  // happened.
  std::vector<std::u16string> calls;
  for (const FakePlatform::Call& call : os.calls()) calls.push_back(call.operation + u" " + call.path);
  return calls;
}

// Each match adds a bool, which counts as 1 or 0.
int CountCalls(const FakePlatform& os, const std::u16string& operation, const std::u16string& path) {
  int count = 0;
  for (const FakePlatform::Call& call : os.calls()) count += call.operation == operation && call.path == path;
  return count;
}

// A path counts as examined if it was probed or merely resolved to its full form.
bool Probed(const FakePlatform& os, const std::u16string& path) {
  return CountCalls(os, u"ProbePath", path) + CountCalls(os, u"GetFullPathName", path) > 0;
}

// Each test gets a fresh fake installed as the program's platform, so no state carries over
// between tests.
class LaunchTest : public ::testing::Test {
 protected:
  LaunchTest() { Program::UsePlatform(os); }

  FakePlatform os;
};

// ---- The launcher script ----------------------------------------------------

struct ScriptCase {
  const char* what;
  std::optional<std::u16string> quillon_js;
  // Adds the files, folders or injected faults that the case needs beyond the shared setup.
  void (*arrange)(FakePlatform&);
  std::u16string script;  // the child's first argument, and what the launching line names
  // True exactly when QUILLON_JS was rejected, so the default path had to be built from the
  // roaming folder.
  bool roaming_asked;
};

void Nothing(FakePlatform&) {}

// Existing files are accepted whatever their name, and relative values resolve against the fake's
// current folder C:\work. Every other value falls back to the default: folders, missing files,
// trailing separators, quoted values, unexaminable paths, and empty or unset values.
const ScriptCase kScriptCases[] = {
    {"existing file", u"D:\\dev\\quillon\\bin\\dravo.js",
     [](FakePlatform& os) { os.AddFile(u"D:\\dev\\quillon\\bin\\dravo.js"); }, u"D:\\dev\\quillon\\bin\\dravo.js",
     false},
    {"existing file of another name", u"D:\\dev\\start.cjs",
     [](FakePlatform& os) { os.AddFile(u"D:\\dev\\start.cjs"); }, u"D:\\dev\\start.cjs", false},
    {"existing file with spaces", u"C:\\My  Scripts\\dravo two.js",
     [](FakePlatform& os) { os.AddFile(u"C:\\My  Scripts\\dravo two.js"); }, u"C:\\My  Scripts\\dravo two.js", false},
    // The child works in the data folder: it gets the full path that was
    // tested against the current folder, not one it would take against its own.
    {"relative, existing under the current folder", u"dev\\dravo.js",
     [](FakePlatform& os) { os.AddFile(u"C:\\work\\dev\\dravo.js"); }, u"C:\\work\\dev\\dravo.js", false},
    {"a bare relative name", u"dravo.js", [](FakePlatform& os) { os.AddFile(u"C:\\work\\dravo.js"); },
     u"C:\\work\\dravo.js", false},
    {"forward slashes in their full form", u"D:/dev/dravo.js",
     [](FakePlatform& os) { os.AddFile(u"D:\\dev\\dravo.js"); }, u"D:\\dev\\dravo.js", false},
    {"a folder", u"D:\\dev", [](FakePlatform& os) { os.AddFolder(u"D:\\dev"); }, kDefaultScript, true},
    {"a missing file", u"D:\\dev\\gone.js", Nothing, kDefaultScript, true},
    {"trailing backslash", u"D:\\dev\\dravo.js\\", [](FakePlatform& os) { os.AddFile(u"D:\\dev\\dravo.js"); },
     kDefaultScript, true},
    {"trailing slash", u"D:\\dev\\dravo.js/", [](FakePlatform& os) { os.AddFile(u"D:\\dev\\dravo.js"); },
     kDefaultScript, true},
    {"in quotation marks", u"\"D:\\dev\\dravo.js\"", [](FakePlatform& os) { os.AddFile(u"D:\\dev\\dravo.js"); },
     kDefaultScript, true},
    {"cannot be examined", u"D:\\locked\\dravo.js",
     [](FakePlatform& os) {
       // The file exists, but an injected code 5 on probing under D:\locked makes it unexaminable,
       // and it is passed over like a missing file.
       os.AddFile(u"D:\\locked\\dravo.js");
       os.fault_rules.push_back({u"ProbePath", u"D:\\locked", 5});
     },
     kDefaultScript, true},
    {"empty", u"", Nothing, kDefaultScript, true},
    {"unset", std::nullopt, Nothing, kDefaultScript, true},
};

// Each case gets a fresh fake in which the default script and node both exist. Only the choice of
// script varies, and every case starts the child.
TEST(LauncherScriptTest, QuillonJsWhenAnExistingFileElseTheDefault) {
  for (const ScriptCase& c : kScriptCases) {
    SCOPED_TRACE(c.what);
    FakePlatform os;
    Program::UsePlatform(os);
    os.AddFile(kDefaultScript);
    os.AddFile(kNode);
    // Setting NODE_EXE keeps FindNode away from PATH, so the journal holds only the script's
    // probes.
    os.environment[u"NODE_EXE"] = kNode;
    if (c.quillon_js) os.environment[u"QUILLON_JS"] = *c.quillon_js;
    c.arrange(os);

    Program::LaunchDaemon(false);

    ASSERT_EQ(os.starts.size(), 1u);
    EXPECT_EQ(os.starts[0].command_line, BuildCommandLine(kNode, {c.script}));
    EXPECT_EQ(os.LogMessages(), std::vector<std::u16string>{u"launching: " + kNode + u" " + c.script});
    // The roaming folder is looked up once when the default is built, and never when QUILLON_JS is
    // accepted.
    EXPECT_EQ(CountCalls(os, u"GetKnownFolderPath", u"RoamingAppData"), c.roaming_asked ? 1 : 0);
    // The variable's value is tested once to choose it and once more before use.
    if (!c.roaming_asked) {
      // One probe comes from LauncherScript's existence check and one from ExistingFileFullPath.
      EXPECT_EQ(CountCalls(os, u"ProbePath", *c.quillon_js), 2);
    }
    EXPECT_TRUE(os.boxes.empty());
  }
}

// The same fake is reused across values, so the boxes are cleared on each pass. Neither the
// default script nor node exists. The box names the default path, not the rejected QUILLON_JS
// value.
TEST_F(LaunchTest, UnusableQuillonJsAndNoDefaultShowTheDefaultPathInTheBox) {
  for (const char16_t* value : {u"D:\\dev\\gone.js", u"D:\\dev", u""}) {
    os.environment[u"QUILLON_JS"] = value;
    os.AddFolder(u"D:\\dev");
    os.boxes.clear();
    Program::LaunchDaemon(true);
    ASSERT_EQ(os.boxes.size(), 1u);
    EXPECT_EQ(os.boxes[0].text, ScriptMissingBox(kDefaultScript));
  }
}

// The roaming folder wins over APPDATA. When the roaming folder is absent, APPDATA is used. When
// APPDATA is also empty or unset, the bare relative tail remains and resolves against C:\work. The
// box names the path as built, while the child gets its full form.
TEST(DefaultScriptTest, RoamingFolderThenAppDataThenRelative) {
  struct Case {
    const char* what;
    std::optional<std::u16string> roaming;
    std::optional<std::u16string> app_data;
    std::u16string script;  // as built, which the box names
    std::u16string passed;  // its full form, which the child gets
  };
  const Case cases[] = {
      {"roaming folder", u"C:\\Users\\user\\AppData\\Roaming", u"E:\\ignored", kDefaultScript, kDefaultScript},
      {"roaming folder with spaces", u"C:\\Users\\Jane  Q Doe\\AppData\\Roaming", std::nullopt,
       u"C:\\Users\\Jane  Q Doe\\AppData\\Roaming\\" + kScriptTail,
       u"C:\\Users\\Jane  Q Doe\\AppData\\Roaming\\" + kScriptTail},
      {"APPDATA", std::nullopt, u"E:\\Roaming Data", u"E:\\Roaming Data\\" + kScriptTail,
       u"E:\\Roaming Data\\" + kScriptTail},
      {"APPDATA ending in a backslash", std::nullopt, u"E:\\roam\\", u"E:\\roam\\" + kScriptTail,
       u"E:\\roam\\" + kScriptTail},
      {"APPDATA ending in a slash", std::nullopt, u"E:/roam/", u"E:/roam/" + kScriptTail, u"E:\\roam\\" + kScriptTail},
      {"APPDATA empty", std::nullopt, u"", kScriptTail, u"C:\\work\\" + kScriptTail},
      {"APPDATA unset", std::nullopt, std::nullopt, kScriptTail, u"C:\\work\\" + kScriptTail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is run once with the built script present and once without it.
    for (bool exists : {true, false}) {
      FakePlatform os;
      Program::UsePlatform(os);
      os.roaming_folder = c.roaming;
      if (c.app_data) os.environment[u"APPDATA"] = *c.app_data;
      os.AddFile(kNode);
      os.environment[u"NODE_EXE"] = kNode;
      // A relative c.script is placed under the fake's current folder, where the full-path lookup
      // resolves it.
      if (exists) os.AddFile(c.script);  // a relative one under the current folder

      Program::LaunchDaemon(false);

      if (exists) {
        ASSERT_EQ(os.starts.size(), 1u);
        // node is always quoted, and the script is quoted only as QuoteArgument decides. The
        // "APPDATA ending in a slash" case shows that slashes become backslashes in the full form.
        EXPECT_EQ(os.starts[0].command_line, u"\"" + kNode + u"\" " + QuoteArgument(c.passed));
        EXPECT_TRUE(os.boxes.empty());
      } else {
        ASSERT_EQ(os.boxes.size(), 1u);
        // The box names the path as built, e.g. "E:/roam/" plus the tail, not its full form.
        EXPECT_EQ(os.boxes[0].text, ScriptMissingBox(c.script));
        EXPECT_TRUE(os.starts.empty());
      }
    }
  }
}

TEST_F(LaunchTest, MissingScriptShowsItsBoxAndNeverLooksForNode) {
  os.AddFile(kNode);
  os.environment[u"NODE_EXE"] = kNode;
  os.environment[u"PATH"] = u"C:\\nodejs";

  EXPECT_NO_THROW(Program::LaunchDaemon(true));

  EXPECT_EQ(os.timeline(), std::vector<std::u16string>{u"box: " + ScriptMissingBox(kDefaultScript)});
  ASSERT_EQ(os.boxes.size(), 1u);
  EXPECT_EQ(os.boxes[0].caption, u"quillon share target");
  // 0x10 is the Win32 message-box error-icon style.
  EXPECT_EQ(os.boxes[0].type, 0x10u);
  for (const std::u16string& call : Journal(os)) {
    EXPECT_NE(call, u"GetEnvironmentVariable NODE_EXE");
    EXPECT_NE(call, u"GetEnvironmentVariable PATH");
    EXPECT_NE(call, u"ProbePath " + kNode);
  }
  // The launching line is logged only just before the start, so no log file comes into being.
  EXPECT_EQ(os.Find(kLogFile), nullptr);
}

// PATH holds a folder without node.exe, an empty piece and an empty folder, so every piece misses.
// The miss is shown in a box, not logged.
TEST_F(LaunchTest, MissingNodeShowsItsBoxAndLogsNothing) {
  os.AddFile(kDefaultScript);
  os.environment[u"PATH"] = u"C:\\Windows\\system32;;C:\\empty";
  os.AddFolder(u"C:\\empty");

  EXPECT_NO_THROW(Program::LaunchDaemon(false));

  EXPECT_EQ(os.timeline(), std::vector<std::u16string>{u"box: " + kNodeMissingBox});
  ASSERT_EQ(os.boxes.size(), 1u);
  // An em dash with one space on each side; the text ends in a full stop.
  const std::u16string& text = os.boxes[0].text;
  // The box text is checked around its em dash so that a plain hyphen or missing spaces would
  // show.
  size_t dash = text.find(char16_t{0x2014});
  ASSERT_NE(dash, std::u16string::npos);
  EXPECT_EQ(text.substr(dash - 1, 3), (std::u16string{u' ', 0x2014, u' '}));
  EXPECT_EQ(text.back(), u'.');
  EXPECT_TRUE(os.starts.empty());
  EXPECT_EQ(os.Find(kLogFile), nullptr);
}

// ---- The start ------------------------------------------------------------------

TEST(StartTest, LaunchingLineThenTheStartInTheDataFolder) {
  struct Case {
    const char* what;
    std::u16string profile, node;
    bool handoff;
    std::u16string line, command_line;
  };
  // node is always quoted. The script is quoted only when its path holds a space, as the "spaces
  // in both paths" case and the non-ASCII profile case (which has a space) show.
  const Case cases[] = {
      {"plain start", u"C:\\Users\\user", u"C:\\nodejs\\node.exe", false,
       u"launching: C:\\nodejs\\node.exe C:\\Users\\user\\AppData\\Roaming\\" + kScriptTail,
       u"\"C:\\nodejs\\node.exe\" C:\\Users\\user\\AppData\\Roaming\\" + kScriptTail},
      {"after a share", u"C:\\Users\\user", u"C:\\nodejs\\node.exe", true,
       u"launching: C:\\nodejs\\node.exe C:\\Users\\user\\AppData\\Roaming\\" + kScriptTail + u" --handoff",
       u"\"C:\\nodejs\\node.exe\" C:\\Users\\user\\AppData\\Roaming\\" + kScriptTail + u" --handoff"},
      {"spaces in both paths", u"C:\\Users\\Jane  Q Doe", u"C:\\Program Files\\nodejs\\node.exe", true,
       u"launching: C:\\Program Files\\nodejs\\node.exe C:\\Users\\Jane  Q Doe\\AppData\\Roaming\\" + kScriptTail +
           u" --handoff",
       u"\"C:\\Program Files\\nodejs\\node.exe\" \"C:\\Users\\Jane  Q Doe\\AppData\\Roaming\\" + kScriptTail +
           u"\" --handoff"},
      {"non-ASCII profile", u"C:\\Users\\J\u00F6rg \u65E5\u672C", u"C:\\nodejs\\node.exe", false,
       u"launching: C:\\nodejs\\node.exe C:\\Users\\J\u00F6rg \u65E5\u672C\\AppData\\Roaming\\" + kScriptTail,
       u"\"C:\\nodejs\\node.exe\" \"C:\\Users\\J\u00F6rg \u65E5\u672C\\AppData\\Roaming\\" + kScriptTail + u"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform os;
    Program::UsePlatform(os);
    os.profile_folder = c.profile;
    os.roaming_folder = c.profile + u"\\AppData\\Roaming";
    // The script sits at the default place under this case's roaming folder, so the default path
    // is the one chosen.
    const std::u16string script = *os.roaming_folder + u"\\" + kScriptTail;
    os.AddFile(script);
    os.AddFile(c.node);
    os.environment[u"NODE_EXE"] = c.node;

    Program::LaunchDaemon(c.handoff);

    // The launching line is logged before the start, so it survives a start that fails.
    EXPECT_EQ(os.timeline(), (std::vector<std::u16string>{u"log: " + c.line, u"start: " + c.command_line}));
    std::vector<std::u16string> arguments{script};
    if (c.handoff) arguments.push_back(u"--handoff");
    // Cross-checks each hand-written expected command line against BuildCommandLine.
    EXPECT_EQ(c.command_line, BuildCommandLine(c.node, arguments));
    ASSERT_EQ(os.starts.size(), 1u);
    EXPECT_EQ(os.starts[0].program, c.node);
    // The child works in the data folder, .quillon under the profile.
    EXPECT_EQ(os.starts[0].working_folder, c.profile + u"\\.quillon");
  }
}

// Without a profile folder, the data folder stays the relative ".quillon". PATH is a single space:
// that piece is non-empty, so it is trimmed to nothing and joined into the bare "node.exe". This
// is found in C:\work and passed on unchanged, not made full.
TEST_F(LaunchTest, RelativeNodeAndDataFolderStayRelative) {
  os.profile_folder = std::nullopt;  // the data folder falls back to .quillon
  os.AddFile(kDefaultScript);
  os.AddFile(u"C:\\work\\node.exe");
  os.environment[u"PATH"] = u" ";

  Program::LaunchDaemon(false);

  ASSERT_EQ(os.starts.size(), 1u);
  EXPECT_EQ(os.starts[0].program, u"node.exe");
  EXPECT_EQ(os.starts[0].command_line, u"\"node.exe\" " + kDefaultScript);
  EXPECT_EQ(os.starts[0].working_folder, u".quillon");
  EXPECT_EQ(os.LogMessages(), std::vector<std::u16string>{u"launching: node.exe " + kDefaultScript});
}

TEST_F(LaunchTest, FailedStartKeepsTheLaunchingLineAndPropagates) {
  os.AddFile(kDefaultScript);
  os.AddFile(kNode);
  os.environment[u"NODE_EXE"] = kNode;
  // An empty path in a fault rule matches every call of that operation, so every start fails with
  // code 5.
  os.fault_rules.push_back({u"StartProcess", u"", 5});

  try {
    Program::LaunchDaemon(true);
    ADD_FAILURE() << "LaunchDaemon returned";
  } catch (const Failure& failure) {
    // Failure messages take the form "Operation(path): system text (code)".
    EXPECT_EQ(failure.Message(), u"StartProcess(" + kNode + u"): Injected fault. (5)");
  }
  EXPECT_EQ(os.LogMessages(),
            std::vector<std::u16string>{u"launching: " + kNode + u" " + kDefaultScript + u" --handoff"});
  EXPECT_TRUE(os.boxes.empty());
}

// The data folder exists, so logging is attempted. Every append fails, yet the start goes ahead,
// and the timeline holds only the start.
TEST_F(LaunchTest, LineThatCannotBeLoggedDoesNotStopTheStart) {
  os.AddFile(kDefaultScript);
  os.AddFile(kNode);
  os.environment[u"NODE_EXE"] = kNode;
  os.AddFolder(kDataFolder);
  os.fault_rules.push_back({u"AppendToFile", u"", 5});

  Program::LaunchDaemon(false);

  EXPECT_EQ(os.timeline(), std::vector<std::u16string>{u"start: \"" + kNode + u"\" " + kDefaultScript});
}

// ---- Through Main -----------------------------------------------------------------

struct MainCase {
  const char* what;
  void (*arrange)(FakePlatform&);
  int32_t exit_code;
  // The timeline lists log lines and boxes in order, and the stack a failure logs is reduced to
  // "<stack>".
  std::vector<std::u16string> timeline;  // a failure's call stack stands as "<stack>"
};

// Cuts everything from the first "\n  at " frame line, so comparisons do not depend on the stack's
// contents.
std::u16string StackCollapsed(const std::u16string& entry) {
  size_t first = entry.find(u"\n  at ");
  return first == std::u16string::npos ? entry : entry.substr(0, first) + u"\n<stack>";
}

// The program's own boxes for a missing script or node end with 0. Failures end with 1 and a box
// headed "Share to quillon failed:". When a file stands where the data folder belongs, no line can
// be logged, so only the box appears.
const MainCase kMainCases[] = {
    {"script missing",
     [](FakePlatform& os) { os.AddFile(kNode); },
     0,
     {u"log: activated: kind=Launch", u"box: " + ScriptMissingBox(kDefaultScript)}},
    {"node missing",
     [](FakePlatform& os) { os.AddFile(kDefaultScript); },
     0,
     {u"log: activated: kind=Launch", u"box: " + kNodeMissingBox}},
    {"data folder cannot exist: a file named .quillon",
     [](FakePlatform& os) {
       os.AddFile(kDefaultScript);
       os.AddFile(kNode);
       os.AddFile(kDataFolder, "in the way");
     },
     1,
     {u"box: Share to quillon failed:\nCreateProcessW(" + kNode + u", working folder " + kDataFolder +
      u"): Injected fault. (267)"}},
    {"start refused",
     [](FakePlatform& os) {
       os.AddFile(kDefaultScript);
       os.AddFile(kNode);
       os.fault_rules.push_back({u"StartProcess", u"", 5});
     },
     1,
     {u"log: activated: kind=Launch", u"log: launching: " + kNode + u" " + kDefaultScript,
      u"log: FAILED: pellidor::Failure: StartProcess(" + kNode + u"): Injected fault. (5)\n<stack>",
      u"box: Share to quillon failed:\nStartProcess(" + kNode + u"): Injected fault. (5)"}},
    {"PATH cannot be read",
     [](FakePlatform& os) {
       os.AddFile(kDefaultScript);
       os.fault_rules.push_back({u"GetEnvironmentVariable", u"PATH", 5});
     },
     1,
     {u"log: activated: kind=Launch",
      u"log: FAILED: pellidor::Failure: GetEnvironmentVariable(PATH): Injected fault. (5)\n<stack>",
      u"box: Share to quillon failed:\nGetEnvironmentVariable(PATH): Injected fault. (5)"}},
};

// PATH points at C:\nodejs, where most cases place node. os.starts stays empty in every case,
// because no start is reached or the start fails.
TEST(LaunchThroughMainTest, OwnBoxesEndWithZeroAndFailuresWithOne) {
  for (const MainCase& c : kMainCases) {
    SCOPED_TRACE(c.what);
    FakePlatform os;
    Program::UsePlatform(os);
    os.environment[u"PATH"] = u"C:\\nodejs";
    c.arrange(os);

    EXPECT_EQ(Program::Main(), c.exit_code);

    std::vector<std::u16string> timeline;
    for (const std::u16string& event : os.timeline()) timeline.push_back(StackCollapsed(event));
    EXPECT_EQ(timeline, c.timeline);
    EXPECT_TRUE(os.starts.empty());
  }
}

// ---- FindNode -------------------------------------------------------------------------

struct NodeCase {
  const char* what;
  std::optional<std::u16string> node_exe;
  std::optional<std::u16string> path;
  std::vector<std::u16string> files;
  std::vector<std::u16string> folders;
  // std::nullopt means FindNode should find nothing.
  std::optional<std::u16string> found;
};

// clang-format off
const NodeCase kNodeCases[] = {
    // NODE_EXE first, exactly as read.
    {"NODE_EXE wins over PATH", u"C:\\custom\\node.exe", u"C:\\nodejs",
     {u"C:\\custom\\node.exe", u"C:\\nodejs\\node.exe"}, {}, u"C:\\custom\\node.exe"},
    {"NODE_EXE of another name", u"C:\\tools\\node20.bin", u"C:\\nodejs",
     {u"C:\\tools\\node20.bin", u"C:\\nodejs\\node.exe"}, {}, u"C:\\tools\\node20.bin"},
    {"NODE_EXE with spaces inside", u"C:\\Program Files\\nodejs\\node.exe", std::nullopt,
     {u"C:\\Program Files\\nodejs\\node.exe"}, {}, u"C:\\Program Files\\nodejs\\node.exe"},
    {"NODE_EXE not trimmed", u"C:\\odd\\node.exe ", std::nullopt, {u"C:\\odd\\node.exe "}, {},
     u"C:\\odd\\node.exe "},
    {"NODE_EXE relative", u"node.exe", std::nullopt, {u"C:\\work\\node.exe"}, {}, u"node.exe"},
    {"NODE_EXE relative with a folder", u"bin/node.exe", std::nullopt, {u"C:\\work\\bin\\node.exe"}, {},
     u"bin/node.exe"},
    {"NODE_EXE a folder", u"C:\\nodejs", u"C:\\nodejs", {u"C:\\nodejs\\node.exe"}, {}, u"C:\\nodejs\\node.exe"},
    {"NODE_EXE missing", u"C:\\gone\\node.exe", u"C:\\nodejs", {u"C:\\nodejs\\node.exe"}, {},
     u"C:\\nodejs\\node.exe"},
    {"NODE_EXE empty", u"", u"C:\\nodejs", {u"C:\\nodejs\\node.exe"}, {}, u"C:\\nodejs\\node.exe"},
    {"NODE_EXE in quotation marks", u"\"C:\\nodejs\\node.exe\"", u"C:\\other",
     {u"C:\\nodejs\\node.exe", u"C:\\other\\node.exe"}, {}, u"C:\\other\\node.exe"},
    {"NODE_EXE with a trailing backslash", u"C:\\nodejs\\node.exe\\", u"", {u"C:\\nodejs\\node.exe"}, {},
     std::nullopt},
    {"NODE_EXE a folder and PATH gives nothing", u"C:\\nodejs", u"C:\\Windows", {}, {u"C:\\nodejs", u"C:\\Windows"},
     std::nullopt},
    // PATH absent, empty or without pieces.
    {"PATH absent", std::nullopt, std::nullopt, {u"C:\\work\\node.exe"}, {}, std::nullopt},
    {"PATH empty", std::nullopt, u"", {u"C:\\work\\node.exe"}, {}, std::nullopt},
    {"PATH of semicolons", std::nullopt, u";;;", {u"C:\\work\\node.exe"}, {}, std::nullopt},
    // Trimming: Unicode white space at both ends, nothing inside.
    {"spaces and tabs around", std::nullopt, u" \tC:\\nodejs\t ", {u"C:\\nodejs\\node.exe"}, {},
     u"C:\\nodejs\\node.exe"},
    {"CR LF around", std::nullopt, u"\r\nC:\\nodejs\r\n", {u"C:\\nodejs\\node.exe"}, {}, u"C:\\nodejs\\node.exe"},
    {"no-break space and ideographic space", std::nullopt, u"\u00A0C:\\nodejs\u3000", {u"C:\\nodejs\\node.exe"}, {},
     u"C:\\nodejs\\node.exe"},
    {"line separator and next line", std::nullopt, u"\u2028C:\\nodejs\u0085\u205F", {u"C:\\nodejs\\node.exe"}, {},
     u"C:\\nodejs\\node.exe"},
    {"zero-width space is no white space", std::nullopt, u"\u200BC:\\nodejs", {u"C:\\nodejs\\node.exe"}, {},
     std::nullopt},
    {"byte-order mark is no white space", std::nullopt, u"C:\\nodejs\uFEFF", {u"C:\\nodejs\\node.exe"}, {},
     std::nullopt},
    {"spaces inside stay", std::nullopt, u" C:\\Program  Files\\nodejs ", {u"C:\\Program  Files\\nodejs\\node.exe"},
     {}, u"C:\\Program  Files\\nodejs\\node.exe"},
    {"white space only: node.exe in the current folder", std::nullopt, u"C:\\none; \t ;C:\\later",
     {u"C:\\work\\node.exe", u"C:\\later\\node.exe"}, {u"C:\\none"}, u"node.exe"},
    {"white space only, nothing there", std::nullopt, u"\t", {}, {}, std::nullopt},
    // Building the candidate.
    {"trailing backslash", std::nullopt, u"C:\\nodejs\\", {u"C:\\nodejs\\node.exe"}, {}, u"C:\\nodejs\\node.exe"},
    {"trailing slash", std::nullopt, u"C:/nodejs/", {u"C:\\nodejs\\node.exe"}, {}, u"C:/nodejs/node.exe"},
    {"slashes inside", std::nullopt, u"C:/nodejs", {u"C:\\nodejs\\node.exe"}, {}, u"C:/nodejs\\node.exe"},
    {"drive letter", std::nullopt, u"D:", {u"D:\\node.exe"}, {}, u"D:\\node.exe"},
    {"letter case kept", std::nullopt, u"C:\\NODEJS", {u"C:\\nodejs\\node.exe"}, {}, u"C:\\NODEJS\\node.exe"},
    {"relative piece", std::nullopt, u"tools", {u"C:\\work\\tools\\node.exe"}, {}, u"tools\\node.exe"},
    {"variable reference left as it is", std::nullopt, u"%NODE_HOME%;C:\\other",
     {u"C:\\nodejs\\node.exe", u"C:\\other\\node.exe"}, {}, u"C:\\other\\node.exe"},
    {"folder named like a variable reference", std::nullopt, u"%NODE_HOME%", {u"C:\\work\\%NODE_HOME%\\node.exe"}, {},
     u"%NODE_HOME%\\node.exe"},
    // Pieces passed over.
    {"quoted piece", std::nullopt, u"\"C:\\nodejs\";C:\\other", {u"C:\\nodejs\\node.exe", u"C:\\other\\node.exe"}, {},
     u"C:\\other\\node.exe"},
    {"piece naming node.exe itself", std::nullopt, u"C:\\nodejs\\node.exe;C:\\other",
     {u"C:\\nodejs\\node.exe", u"C:\\other\\node.exe"}, {}, u"C:\\other\\node.exe"},
    {"folder called node.exe", std::nullopt, u"C:\\odd;C:\\other", {u"C:\\other\\node.exe"}, {u"C:\\odd\\node.exe"},
     u"C:\\other\\node.exe"},
    {"runtime under other names", std::nullopt, u"C:\\nodejs",
     {u"C:\\nodejs\\node", u"C:\\nodejs\\node.cmd", u"C:\\nodejs\\node64.exe", u"C:\\nodejs\\node.exe.bak"}, {},
     std::nullopt},
    {"empty pieces at the ends and between", std::nullopt, u";;C:\\a;;C:\\nodejs;", {u"C:\\nodejs\\node.exe"},
     {u"C:\\a"}, u"C:\\nodejs\\node.exe"},
    {"leftmost wins", std::nullopt, u"C:\\first;C:\\second", {u"C:\\first\\node.exe", u"C:\\second\\node.exe"}, {},
     u"C:\\first\\node.exe"},
};
// clang-format on

TEST(FindNodeTest, NodeExeThenThePiecesOfPath) {
  for (const NodeCase& c : kNodeCases) {
    SCOPED_TRACE(c.what);
    FakePlatform os;
    Program::UsePlatform(os);
    // NODE_HOME is set so that the %NODE_HOME% cases show that references in PATH are left
    // unexpanded.
    os.environment[u"NODE_HOME"] = u"C:\\nodejs";
    if (c.node_exe) os.environment[u"NODE_EXE"] = *c.node_exe;
    if (c.path) os.environment[u"PATH"] = *c.path;
    // The files get non-empty content, though only their existence is probed.
    for (const std::u16string& file : c.files) os.AddFile(file, "MZ");
    for (const std::u16string& folder : c.folders) os.AddFolder(folder);

    // FindNode is called directly, with no launch around it.
    EXPECT_EQ(Program::FindNode(), c.found);
    EXPECT_TRUE(os.boxes.empty());
    EXPECT_TRUE(os.timeline().empty());  // nothing logged or shown
  }
}

// An existing NODE_EXE returns before PATH is even read, so no PATH candidate is probed.
TEST_F(LaunchTest, ExistingNodeExeLeavesPathUnread) {
  os.AddFile(kNode);
  os.environment[u"NODE_EXE"] = kNode;
  os.environment[u"PATH"] = u"C:\\other";
  EXPECT_EQ(Program::FindNode(), kNode);
  EXPECT_EQ(CountCalls(os, u"GetEnvironmentVariable", u"PATH"), 0);
  EXPECT_FALSE(Probed(os, u"C:\\other\\node.exe"));
}

// Empty pieces are skipped before any candidate is built, so nothing is probed or resolved at all.
TEST_F(LaunchTest, EmptyPiecesBuildNoCandidate) {
  for (const char16_t* path : {u"", u";", u";;;"}) {
    os.environment[u"PATH"] = path;
    EXPECT_EQ(Program::FindNode(), std::nullopt);
  }
  EXPECT_FALSE(os.Called(u"ProbePath"));
  EXPECT_FALSE(os.Called(u"GetFullPathName"));
}

// The search stops at the first hit: the misses before it are probed, and the pieces after it are
// not.
TEST_F(LaunchTest, PiecesAfterTheWinnerAreNeverTested) {
  os.AddFile(u"C:\\first\\node.exe");
  os.AddFile(u"C:\\second\\node.exe");
  os.environment[u"PATH"] = u"C:\\missing;C:\\first;C:\\second;C:\\third";
  EXPECT_EQ(Program::FindNode(), u"C:\\first\\node.exe");
  EXPECT_TRUE(Probed(os, u"C:\\missing\\node.exe"));
  EXPECT_FALSE(Probed(os, u"C:\\second\\node.exe"));
  EXPECT_FALSE(Probed(os, u"C:\\third\\node.exe"));
}

// The trimmed piece gives one candidate, which is resolved once and probed once under the same
// path.
TEST_F(LaunchTest, CandidateIsTestedExactlyAsBuilt) {
  os.AddFile(u"C:\\nodejs\\node.exe");
  os.environment[u"PATH"] = u"\t C:\\nodejs \u3000";
  EXPECT_EQ(Program::FindNode(), u"C:\\nodejs\\node.exe");
  EXPECT_EQ(CountCalls(os, u"GetFullPathName", u"C:\\nodejs\\node.exe"), 1);
  EXPECT_EQ(CountCalls(os, u"ProbePath", u"C:\\nodejs\\node.exe"), 1);
}

// The first pass faults only under C:\first, so that piece is a miss and C:\second wins. The
// failed examination is not retried, so exactly one fault fires.
TEST(FindNodeFaultTest, PieceThatCannotBeExaminedIsOnlyAMiss) {
  for (const char16_t* operation : {u"ProbePath", u"GetFullPathName"}) {
    SCOPED_TRACE(Utf8Lenient(operation));
    FakePlatform os;
    Program::UsePlatform(os);
    os.AddFile(u"C:\\first\\node.exe");
    os.AddFile(u"C:\\second\\node.exe");
    os.environment[u"PATH"] = u"C:\\first;C:\\second";
    os.fault_rules.push_back({operation, u"C:\\first", 5});

    EXPECT_EQ(Program::FindNode(), u"C:\\second\\node.exe");
    EXPECT_EQ(os.faults_fired(), 1);

    // With an empty path, the rule now matches every piece, so every candidate misses and nothing
    // is found.
    os.fault_rules = {{operation, u"", 5}};  // every piece fails to be examined
    EXPECT_EQ(Program::FindNode(), std::nullopt);
  }
}

// Unlike probe failures, a failure to read NODE_EXE or PATH is not swallowed: FindNode throws it
// unchanged.
TEST(FindNodeFaultTest, FailureReadingTheVariablesReachesTheCaller) {
  for (const char16_t* variable : {u"NODE_EXE", u"PATH"}) {
    SCOPED_TRACE(Utf8Lenient(variable));
    FakePlatform os;
    Program::UsePlatform(os);
    os.AddFile(u"C:\\nodejs\\node.exe");
    os.environment[u"PATH"] = u"C:\\nodejs";
    os.fault_rules.push_back({u"GetEnvironmentVariable", variable, 5});
    try {
      Program::FindNode();
      ADD_FAILURE() << "FindNode returned";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.Message(), u"GetEnvironmentVariable(" + std::u16string(variable) + u"): Injected fault. (5)");
    }
  }
}

// Nothing is cached between calls: each one rereads PATH and NODE_EXE, and a newly set NODE_EXE
// takes over from PATH.
TEST_F(LaunchTest, VariablesAreReadAfreshAtEveryCall) {
  os.AddFile(u"C:\\a\\node.exe");
  os.AddFile(u"C:\\b\\node.exe");
  os.environment[u"PATH"] = u"C:\\a";
  EXPECT_EQ(Program::FindNode(), u"C:\\a\\node.exe");
  os.environment[u"PATH"] = u"C:\\b";
  EXPECT_EQ(Program::FindNode(), u"C:\\b\\node.exe");
  os.environment[u"NODE_EXE"] = u"C:\\a\\node.exe";
  EXPECT_EQ(Program::FindNode(), u"C:\\a\\node.exe");
}

}  // namespace
}  // namespace pellidor
