// Main, the log, the data folder and the error box, over the in-memory platform.
#include "program.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "activation_kind.h"
#include "failure.h"
#include "fake_platform.h"
#include "text.h"

namespace pellidor {
namespace {

// Tests that set no profile folder expect these paths, so the fake platform's profile folder
// defaults to the one they start with; only the QuillonDir cases and the moved-folder test set
// another.
const std::u16string kDataFolder = u"C:\\Users\\user\\.quillon";
const std::u16string kLogFolder = u"C:\\Users\\user\\.quillon\\logs";
const std::u16string kLogFile = u"C:\\Users\\user\\.quillon\\logs\\pellidor.log";
const std::u16string kRecord = u"C:\\Users\\user\\.quillon\\pending-share.json";
// The launcher script's path as InstallMailProgram adds it; without this file the launch shows the
// missing-script box naming this path instead of starting anything.
const std::u16string kScript =
    u"C:\\Users\\user\\AppData\\Roaming\\npm\\node_modules\\@larkmoor\\quillon\\bin\\dravo.js";
const std::u16string kNode = u"C:\\Program Files\\nodejs\\node.exe";
// Log lines reach the fake's timeline with a "log: " prefix and process starts with "start: ";
// after a share both of these lines end in " --handoff".
const std::u16string kLaunchingLine = u"log: launching: " + kNode + u" " + kScript;
// The start event quotes node's path but not the script's; tests append " --handoff" to it on the
// share road.
const std::u16string kStart = u"start: \"" + kNode + u"\" " + kScript;
// Both catch blocks of Main put this prefix before the failure message, so a share failure and an
// outer-guard failure give boxes that differ only after it.
const std::u16string kBoxPrefix = u"Share to quillon failed:\n";
// The fake's local time, as the log writes it.
const std::string kStamp = "2025-01-02 09:05:03.007 ";

// The launcher script and node.exe where a plain install puts them.
void InstallMailProgram(FakePlatform& os) {
  // The script and node.exe are plain files in the fake; their content is never read by these
  // tests.
  os.AddFile(kScript, "// the launcher");
  os.AddFile(kNode, "MZ");
  // node.exe is reachable only through PATH here, where its folder follows another one.
  os.environment[u"PATH"] = u"C:\\Windows\\system32;C:\\Program Files\\nodejs";
}

// A call stack differs from build to build: the stack lines of a failure's full
// text are checked for their form and then stand as one marker line.
std::u16string StackCollapsed(const std::u16string& entry) {
  // An entry with no stack line, such as "log: activated: kind=Launch", comes back unchanged.
  size_t first = entry.find(u"\n  at ");
  if (first == std::u16string::npos) return entry;
  // Every line after the first stack line must be a stack line too; a line that is not stops the
  // collapse, so a caught-in line or similar text must come before the first "\n  at ".
  for (size_t line = first + 1; line < entry.size();) {
    size_t end = entry.find(u'\n', line);
    if (end == std::u16string::npos) end = entry.size();
    // A stack line needs text after its five-character "  at " prefix; a bare "  at " or any other
    // line leaves the entry whole, so a failing comparison shows the real text.
    if (entry.compare(line, 5, u"  at ") != 0 || end - line <= 5) return entry;  // left whole: the test shows it
    line = end + 1;
  }
  // For example, "E: m\n  caught in Main:\n  at f\n  at g" has its first stack line at "  at f"
  // and collapses to "E: m\n  caught in Main:\n<stack>".
  return entry.substr(0, first) + u"\n<stack>";
}

// Applies StackCollapsed to each timeline entry in order; entries without a stack pass through
// unchanged.
std::vector<std::u16string> CollapsedTimeline(const FakePlatform& os) {
  std::vector<std::u16string> events;
  for (const std::u16string& event : os.timeline()) events.push_back(StackCollapsed(event));
  return events;
}

// The platform pointer in Program is static, so a test that builds a FakePlatform of its own must
// call UsePlatform itself, as the table-driven tests do for each case.
class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() { Program::UsePlatform(os); }

  // Gives nullopt while no log file exists, and the empty string once a line was opened but lost.
  std::optional<std::string> LogBytes() { return os.FileBytes(kLogFile); }

  FakePlatform os;
};

// ---- Activation line --------------------------------------------------------

struct KindCase {
  // Signed and full-width so that negative values and both int32 limits can be tried.
  int32_t kind;
  std::u16string text;
};

// Windows SDK 10.0.19041 names these members of ActivationKind and no others.
const std::vector<KindCase> kNamedKinds = {
    {0, u"Launch"},
    {1, u"Search"},
    {2, u"ShareTarget"},
    {3, u"File"},
    {4, u"Protocol"},
    {5, u"FileOpenPicker"},
    {6, u"FileSavePicker"},
    {7, u"CachedFileUpdater"},
    {8, u"ContactPicker"},
    {9, u"Device"},
    {10, u"PrintTaskSettings"},
    {11, u"CameraSettings"},
    {12, u"RestrictedLaunch"},
    {13, u"AppointmentsProvider"},
    {14, u"Contact"},
    {15, u"LockScreenCall"},
    {16, u"VoiceCommand"},
    {17, u"LockScreen"},
    {1000, u"PickerReturned"},
    {1001, u"WalletAction"},
    {1002, u"PickFileContinuation"},
    {1003, u"PickSaveFileContinuation"},
    {1004, u"PickFolderContinuation"},
    {1005, u"WebAuthenticationBrokerContinuation"},
    {1006, u"WebAccountProvider"},
    {1007, u"ComponentUI"},
    {1009, u"ProtocolForResults"},
    {1010, u"ToastNotification"},
    {1011, u"Print3DWorkflow"},
    {1012, u"DialReceiver"},
    {1013, u"DevicePairing"},
    {1014, u"UserDataAccountsProvider"},
    {1015, u"FilePickerExperience"},
    {1016, u"LockScreenComponent"},
    {1017, u"ContactPanel"},
    {1018, u"PrintWorkflowForegroundTask"},
    {1019, u"GameUIProvider"},
    {1020, u"StartupTask"},
    {1021, u"CommandLineLaunch"},
    {1022, u"BarcodeScannerProvider"},
};

// Values the declaration leaves unnamed, among them later SDKs' additions.
const std::vector<KindCase> kUnnamedKinds = {
    {18, u"18"},
    {100, u"100"},
    {999, u"999"},
    {1008, u"1008"},
    {1023, u"1023"},
    {1027, u"1027"},
    {-1, u"-1"},
    {-2, u"-2"},
    {std::numeric_limits<int32_t>::min(), u"-2147483648"},
    {std::numeric_limits<int32_t>::max(), u"2147483647"},
};

TEST(ActivationLineTest, NamesEveryDeclaredKindAndOnlyTheShareTargetTakesTheShareRoad) {
  // Guards the table's length, so that a removed name is caught instead of passing quietly.
  ASSERT_EQ(kNamedKinds.size(), 40u);
  std::vector<KindCase> cases = kNamedKinds;
  cases.insert(cases.end(), kUnnamedKinds.begin(), kUnnamedKinds.end());
  // Named and unnamed kinds share one loop; each case gets a fresh fake and binds it, since the
  // fixture's fake is not used here.
  for (const KindCase& c : cases) {
    SCOPED_TRACE(Utf8Lenient(c.text));
    FakePlatform os;
    Program::UsePlatform(os);
    InstallMailProgram(os);
    os.activation_kind = c.kind;

    EXPECT_EQ(Program::Main(), 0);

    std::vector<std::u16string> log = os.LogMessages();
    ASSERT_FALSE(log.empty());
    // The activation line is always the first log line: a declared kind by name, any other value
    // in decimal, for example -2147483648.
    EXPECT_EQ(log.front(), u"activated: kind=" + c.text);
    EXPECT_TRUE(os.boxes.empty());
    // Only the share-target kind launches with --handoff; that case's share comes from the fake's
    // defaults, so only its last event is checked.
    if (c.kind == kShareTargetKind) {
      EXPECT_EQ(os.timeline().back(), kStart + u" --handoff");
    } else {
      // Other kinds give exactly three events and never ask for the share-target view, because
      // share_road is false and HandleShare is never called.
      EXPECT_EQ(os.timeline(),
                (std::vector<std::u16string>{u"log: activated: kind=" + c.text, kLaunchingLine, kStart}));
      EXPECT_FALSE(os.Called(u"AsShareTarget"));
    }
  }
}

TEST_F(ProgramTest, NoArgumentsGiveAnEmptyNullAndAPlainLaunch) {
  InstallMailProgram(os);
  // No arguments leave query_failure empty, so the line reads "kind=null ()", and the null args
  // short-circuit the road test before Kind is read.
  os.activation_gives_none = true;

  EXPECT_EQ(Program::Main(), 0);

  EXPECT_EQ(os.timeline(), (std::vector<std::u16string>{u"log: activated: kind=null ()", kLaunchingLine, kStart}));
  EXPECT_FALSE(os.Called(u"Kind"));
  EXPECT_TRUE(os.boxes.empty());
}

// The query's failure is caught inside Main and only fills the parentheses of the activation line;
// the run then goes on as a plain launch, with exit code 0 and no box.
TEST_F(ProgramTest, FailedQueryIsNamedInTheActivationLineOnly) {
  struct Case {
    const char* what;
    // A message of the fake's own; nullopt when the failure comes from the fault rule instead.
    std::optional<std::u16string> query_error;
    bool fault_rule;
    std::u16string message;
  };
  const Case cases[] = {
      {"failure of its own", u"Class not registered (0x80040154)", false, u"Class not registered (0x80040154)"},
      {"system failure", std::nullopt, true, u"GetActivatedEventArgs: Injected fault. (5)"},
      {"empty message", u"", false, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform os;
    Program::UsePlatform(os);
    InstallMailProgram(os);
    os.activation_query_error = c.query_error;
    // The rule's number reappears in parentheses at the end of the failure's message, as the
    // expected text shows.
    if (c.fault_rule) os.fault_rules.push_back({u"GetActivatedEventArgs", u"", 5});

    EXPECT_EQ(Program::Main(), 0);

    EXPECT_EQ(os.timeline(),
              (std::vector<std::u16string>{u"log: activated: kind=null (" + c.message + u")", kLaunchingLine, kStart}));
    EXPECT_TRUE(os.boxes.empty());
  }
}

// ---- Share road ---------------------------------------------------------------

TEST_F(ProgramTest, ShareIsTakenInBeforeTheLaunchWithHandoff) {
  InstallMailProgram(os);
  os.activation_kind = kShareTargetKind;
  os.share.text = u"hello";
  // With the completion left for later, the intake resumes away from the main thread; the thread
  // checks below rely on that.
  os.share.completion = Completion::Later;
  std::vector<std::u16string> timeline_at_completion_report;
  // Snapshots the timeline as ReportCompleted is entered, to fix where the completion falls among
  // the logged steps.
  os.on_enter = [&](const std::u16string& operation, const std::u16string&) {
    if (operation == u"ReportCompleted") timeline_at_completion_report = os.timeline();
  };

  EXPECT_EQ(Program::Main(), 0);

  // The share line counts characters, so "hello" gives text=5ch while the empty title gives
  // title=0ch; the url is shown quoted.
  EXPECT_EQ(os.timeline(), (std::vector<std::u16string>{
                               u"log: activated: kind=ShareTarget",
                               u"log: share: title=0ch text=5ch url=\"\" files=0",
                               u"log: pending-share.json written",
                               kLaunchingLine + u" --handoff",
                               kStart + u" --handoff",
                           }));
  EXPECT_TRUE(os.boxes.empty());
  EXPECT_TRUE(os.FileBytes(kRecord).has_value());

  // The completion is reported once the record is written and before the
  // launch.
  EXPECT_EQ(timeline_at_completion_report,
            (std::vector<std::u16string>{u"log: activated: kind=ShareTarget",
                                         u"log: share: title=0ch text=5ch url=\"\" files=0",
                                         u"log: pending-share.json written"}));

  // The intake went on off the main thread, which waited for it; the launch
  // is the main thread's again. The share operation, which is not agile, is
  // called and let go of only on the main thread, where it was taken.
  ASSERT_TRUE(os.Called(u"MoveFileReplacing"));
  // Checked against the test's own thread, which is the one that called Main.
  const std::thread::id main_thread = std::this_thread::get_id();
  int share_operation_calls = 0;
  for (const FakePlatform::Call& call : os.calls()) {
    if (call.operation == u"MoveFileReplacing") {
      // The record's move happens after the intake's first wait, and so off the main thread.
      EXPECT_NE(call.thread, main_thread);
    }
    if (call.operation == u"StartProcess") {
      EXPECT_EQ(call.thread, main_thread);
    }
    if (call.operation == u"ShareOperation" || call.operation == u"ReportStarted" || call.operation == u"Data" ||
        call.operation == u"ReportCompleted") {
      ++share_operation_calls;
      EXPECT_EQ(call.thread, main_thread) << Utf8Lenient(call.operation);
    }
  }
  // Four calls in all, each on the main thread: the operation is taken, started, read for its data
  // and reported completed.
  EXPECT_EQ(share_operation_calls, 4);
  // The operation is let go of once, on the main thread, when Main's local holding it goes out of
  // scope.
  EXPECT_EQ(os.share_operation_releases(), std::vector<std::thread::id>{main_thread});
}

TEST_F(ProgramTest, ACompletionReportThatFailsChangesNothingElse) {
  InstallMailProgram(os);
  os.activation_kind = kShareTargetKind;
  os.share.text = u"hello";
  // The empty catch around ReportCompleted swallows this, so the timeline below matches a clean
  // run and no box appears.
  os.fault_rules.push_back({u"ReportCompleted", u"", 5});

  EXPECT_EQ(Program::Main(), 0);

  EXPECT_TRUE(os.Called(u"ReportCompleted"));
  EXPECT_EQ(os.timeline(), (std::vector<std::u16string>{
                               u"log: activated: kind=ShareTarget",
                               u"log: share: title=0ch text=5ch url=\"\" files=0",
                               u"log: pending-share.json written",
                               kLaunchingLine + u" --handoff",
                               kStart + u" --handoff",
                           }));
  EXPECT_TRUE(os.boxes.empty());
}

struct ShareFailureCase {
  const char* what;
  void (*arrange)(FakePlatform&);
  // Log lines the intake wrote before failing; empty when it failed before its share line.
  std::vector<std::u16string> intake_lines;  // the intake's own lines before it failed
  std::u16string message;
};

// The first three fail before the intake logs anything; the last fails after the share line, so
// "pending-share.json written" never appears.
const ShareFailureCase kShareFailures[] = {
    {"arguments without a share-target view",
     [](FakePlatform& os) { os.share.share_target_view = false; },
     {},
     u"The arguments are not share-target arguments."},
    {"no share operation",
     [](FakePlatform& os) { os.share.has_share_operation = false; },
     {},
     u"The share activation carries no share operation."},
    {"no data view",
     [](FakePlatform& os) { os.share.has_data = false; },
     {},
     u"The share operation has no shared data."},
    {"record cannot be moved into place",
     [](FakePlatform& os) {
       os.share.text = u"hello";
       // The rule is limited to the record's move, so only that step fails.
       os.fault_rules.push_back({u"MoveFileReplacing", u"pending-share.json", 5});
     },
     {u"log: share: title=0ch text=5ch url=\"\" files=0"},
     u"MoveFileReplacing(C:\\Users\\user\\.quillon\\pending-share.json): Injected fault. (5)"},
};

// LaunchDaemon takes share_road and not the intake's success, so a failed share still launches
// with --handoff, and Main returns 0.
TEST(ShareFailureTest, IsLoggedThenBoxedThenTheLaunchStillCarriesHandoff) {
  for (const ShareFailureCase& c : kShareFailures) {
    SCOPED_TRACE(c.what);
    FakePlatform os;
    Program::UsePlatform(os);
    InstallMailProgram(os);
    // An earlier record stays in place: the new one would only replace it by a move, which these
    // failures never reach.
    os.AddFile(kRecord, "{\"earlier\":1}");
    os.activation_kind = kShareTargetKind;
    c.arrange(os);

    EXPECT_EQ(Program::Main(), 0);

    std::vector<std::u16string> expected{u"log: activated: kind=ShareTarget"};
    expected.insert(expected.end(), c.intake_lines.begin(), c.intake_lines.end());
    // The full text names the failure's type before its message, and its stack collapses to one
    // marker line.
    expected.push_back(u"log: share handling FAILED: pellidor::Failure: " + c.message + u"\n<stack>");
    expected.push_back(u"box: " + kBoxPrefix + c.message);
    expected.push_back(kLaunchingLine + u" --handoff");
    expected.push_back(kStart + u" --handoff");
    EXPECT_EQ(CollapsedTimeline(os), expected);

    ASSERT_EQ(os.boxes.size(), 1u);
    EXPECT_EQ(os.boxes[0].caption, u"quillon share target");
    EXPECT_EQ(os.boxes[0].type, 0x10u);
    EXPECT_EQ(os.FileBytes(kRecord), "{\"earlier\":1}");  // no new record in place
    // A share that failed is not reported completed; a share operation that
    // was taken is still let go of on the main thread.
    EXPECT_FALSE(os.Called(u"ReportCompleted"));
    // The operation is handed out only when the arguments have a share-target view and carry an
    // operation; the no-data case takes it (1 release), and the other two take none (0).
    const size_t taken = os.share.share_target_view && os.share.has_share_operation ? 1 : 0;
    EXPECT_EQ(os.share_operation_releases(), std::vector<std::thread::id>(taken, std::this_thread::get_id()));
  }
}

// The failure's full text spans several lines, but Log adds one stamp at the front and "\r\n" only
// at the end, so the whole entry stays one log record.
TEST_F(ProgramTest, FailureTextSpansLinesInTheLogFileWithOneTimeStamp) {
  InstallMailProgram(os);
  os.activation_kind = kShareTargetKind;
  os.share.share_target_view = false;

  EXPECT_EQ(Program::Main(), 0);

  const std::string log = LogBytes().value_or("");
  const std::string head = kStamp +
                           "share handling FAILED: pellidor::Failure: The arguments are not share-target "
                           "arguments.\n  at ";
  size_t start = log.find(head);
  ASSERT_NE(start, std::string::npos) << log;
  size_t end = log.find("\r\n", start);
  ASSERT_NE(end, std::string::npos);
  // Inside the entry: bare line feeds and stack lines, no time stamp of their own.
  const std::string entry = log.substr(start + kStamp.size(), end - start - kStamp.size());
  EXPECT_EQ(entry.find('\r'), std::string::npos);
  // Any second stamp would carry the fake's date, so its absence shows the stack lines got none.
  EXPECT_EQ(entry.find("2025-01-02"), std::string::npos);
  // The next entry is the launching line.
  EXPECT_EQ(log.compare(end + 2, kStamp.size() + 11, kStamp + "launching: "), 0) << log;
}

// Only node.exe is installed, and PATH names nothing but its folder, so the launcher script is
// missing.
TEST_F(ProgramTest, FailedShareThenMissingScriptShowsTwoBoxesAndEndsWithZero) {
  os.AddFile(kNode, "MZ");
  os.environment[u"PATH"] = u"C:\\Program Files\\nodejs";
  os.activation_kind = kShareTargetKind;
  os.share.has_share_operation = false;

  EXPECT_EQ(Program::Main(), 0);

  // The missing script gets a box of its own and no launching line, and LaunchDaemon does not
  // throw, so Main still ends with 0.
  EXPECT_EQ(CollapsedTimeline(os),
            (std::vector<std::u16string>{
                u"log: activated: kind=ShareTarget",
                u"log: share handling FAILED: pellidor::Failure: The share activation carries no share operation.\n"
                u"<stack>",
                u"box: " + kBoxPrefix + u"The share activation carries no share operation.",
                u"box: quillon not found at " + kScript + u".\nInstall with: npm install -g @larkmoor/quillon",
            }));
}

// ---- Outer guard ----------------------------------------------------------------

TEST_F(ProgramTest, KindThatCannotBeReadStopsTheRunBeforeTheLaunch) {
  InstallMailProgram(os);
  // Kind is first read to build the activation line, outside every inner try, so this fault goes
  // straight to the outer guard.
  os.fault_rules.push_back({u"Kind", u"", 5});

  // The outer guard returns 1 before LaunchDaemon runs, so nothing is logged as activated and
  // nothing starts.
  EXPECT_EQ(Program::Main(), 1);

  const std::u16string message = u"Kind: Injected fault. (5)";
  EXPECT_EQ(CollapsedTimeline(os), (std::vector<std::u16string>{
                                       u"log: FAILED: pellidor::Failure: " + message + u"\n<stack>",
                                       u"box: " + kBoxPrefix + message,
                                   }));
  EXPECT_TRUE(os.starts.empty());
  EXPECT_FALSE(os.Called(u"StartProcess"));
}

TEST(OuterGuardTest, KindFailingOnItsSecondReadFollowsTheActivationLine) {
  // The kind is read for the line and again for the choice of road; find the
  // second read in an undisturbed run, then fail exactly that one.
  int second_read = 0;
  {
    FakePlatform dry;
    Program::UsePlatform(dry);
    InstallMailProgram(dry);
    dry.activation_kind = kShareTargetKind;
    dry.share.has_share_operation = false;
    // This dry run uses the same arrangement as the real one below, so its call order gives the
    // index of the second Kind read there too.
    Program::Main();
    int index = 0, reads = 0;
    for (const FakePlatform::Call& call : dry.calls()) {
      ++index;
      if (call.operation == u"Kind" && ++reads == 2) second_read = index;
    }
    ASSERT_GT(second_read, 0);
  }

  FakePlatform os;
  Program::UsePlatform(os);
  InstallMailProgram(os);
  os.activation_kind = kShareTargetKind;
  os.share.has_share_operation = false;
  // fail_at fails only the call at that index, here the read made for share_road, after the
  // activation line was logged.
  os.fail_at = second_read;

  EXPECT_EQ(Program::Main(), 1);

  // Exactly one injected fault, so the first Kind read succeeded.
  EXPECT_EQ(os.faults_fired(), 1);
  const std::u16string message = u"Kind: Injected fault. (1117)";
  EXPECT_EQ(CollapsedTimeline(os), (std::vector<std::u16string>{
                                       u"log: activated: kind=ShareTarget",
                                       u"log: FAILED: pellidor::Failure: " + message + u"\n<stack>",
                                       u"box: " + kBoxPrefix + message,
                                   }));
  // The throw comes from the road test, before HandleShare could ask for the share-target view.
  EXPECT_FALSE(os.Called(u"AsShareTarget"));
}

TEST_F(ProgramTest, LaunchFailingAfterAFailedShareShowsBothBoxesAndEndsWithOne) {
  InstallMailProgram(os);
  os.activation_kind = kShareTargetKind;
  os.share.share_target_view = false;
  // StartProcess runs in LaunchDaemon, outside the inner try, so its failure skips the launch and
  // reaches the outer guard.
  os.fault_rules.push_back({u"StartProcess", u"", 5});

  EXPECT_EQ(Program::Main(), 1);

  const std::u16string share_message = u"The arguments are not share-target arguments.";
  const std::u16string start_message = u"StartProcess(" + kNode + u"): Injected fault. (5)";
  EXPECT_EQ(CollapsedTimeline(os),
            (std::vector<std::u16string>{
                u"log: activated: kind=ShareTarget",
                u"log: share handling FAILED: pellidor::Failure: " + share_message + u"\n<stack>",
                u"box: " + kBoxPrefix + share_message,
                kLaunchingLine + u" --handoff",
                u"log: FAILED: pellidor::Failure: " + start_message + u"\n<stack>",
                u"box: " + kBoxPrefix + start_message,
            }));
  // The launching line is logged before the start is tried, so it appears even though no start
  // took place.
  EXPECT_TRUE(os.starts.empty());
}

// The box of the share failure cannot be shown; the outer guard's can.
class FirstBoxFails : public FakePlatform {
 public:
  // Throws on the first box only and passes every later box to the fake.
  int32_t ShowMessageBox(const std::u16string& text, const std::u16string& caption, uint32_t type) override {
    if (!failed_once_) {
      failed_once_ = true;
      throw Failure(u"GetProcAddress(user32.dll, MessageBoxW): not found");
    }
    return FakePlatform::ShowMessageBox(text, caption, type);
  }

 private:
  bool failed_once_ = false;
};

// The inner catch's own ShowError throws, so the failure of that box escapes to the outer guard,
// which skips the launch and returns 1.
TEST(OuterGuardTest, FailureWhileReportingAShareFailureReachesTheOuterGuard) {
  FirstBoxFails os;
  Program::UsePlatform(os);
  InstallMailProgram(os);
  os.activation_kind = kShareTargetKind;
  os.share.share_target_view = false;

  EXPECT_EQ(Program::Main(), 1);

  const std::u16string box_message = u"GetProcAddress(user32.dll, MessageBoxW): not found";
  EXPECT_EQ(
      CollapsedTimeline(os),
      (std::vector<std::u16string>{
          u"log: activated: kind=ShareTarget",
          u"log: share handling FAILED: pellidor::Failure: The arguments are not share-target arguments.\n<stack>",
          u"log: FAILED: pellidor::Failure: " + box_message + u"\n<stack>",
          u"box: " + kBoxPrefix + box_message,
      }));
  EXPECT_TRUE(os.starts.empty());
}

// When MessageBoxW cannot be bound at all, the outer guard's own box fails
// too; the run must still end with exit code 1.
TEST(OuterGuardTest, MissingMessageBoxStillEndsWithExitCodeOne) {
  struct Case {
    const char* what;
    void (*arrange)(FakePlatform&);
    std::vector<std::u16string> lines_before;
  };
  const Case cases[] = {
      {"while reporting a share failure",
       [](FakePlatform& os) {
         InstallMailProgram(os);
         os.activation_kind = kShareTargetKind;
         os.share.share_target_view = false;
       },
       {u"log: activated: kind=ShareTarget",
        u"log: share handling FAILED: pellidor::Failure: The arguments are not share-target arguments.\n<stack>"}},
      {"for the launcher script's box",
       [](FakePlatform& os) { os.activation_kind = 0; },
       {u"log: activated: kind=Launch"}},
      {"after the kind could not be read",
       [](FakePlatform& os) {
         InstallMailProgram(os);
         os.fault_rules.push_back({u"Kind", u"", 5});
       },
       {u"log: FAILED: pellidor::Failure: Kind: Injected fault. (5)\n<stack>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform os;
    Program::UsePlatform(os);
    os.message_box_missing = true;
    c.arrange(os);

    int32_t exit_code = -1;
    EXPECT_NO_THROW(exit_code = Program::Main());
    EXPECT_EQ(exit_code, 1);

    std::vector<std::u16string> timeline = CollapsedTimeline(os);
    ASSERT_GE(timeline.size(), c.lines_before.size());
    // Only the leading lines are compared, since the outer guard's failure text differs from case
    // to case.
    EXPECT_EQ(std::vector<std::u16string>(timeline.begin(), timeline.begin() + c.lines_before.size()), c.lines_before);
    // Neither box was shown, because the fake's message box is missing in every case.
    EXPECT_TRUE(os.boxes.empty());
    EXPECT_TRUE(os.starts.empty());
  }
}

// ---- Failures that are not the program's own ------------------------------------

// Throws std::bad_alloc, a failure without a call stack of its own, from one
// operation.
class BadAllocAt : public FakePlatform {
 public:
  // Throws only from the one operation named here; every other call goes to the fake unchanged.
  explicit BadAllocAt(std::u16string operation) : operation_(std::move(operation)) {}
  std::unique_ptr<OutputFile> CreateNewFile(const std::u16string& path) override {
    if (operation_ == u"CreateNewFile") throw std::bad_alloc();
    return FakePlatform::CreateNewFile(path);
  }
  void StartProcess(const std::u16string& program, const std::u16string& command_line,
                    const std::u16string& working_folder) override {
    if (operation_ == u"StartProcess") throw std::bad_alloc();
    FakePlatform::StartProcess(program, command_line, working_folder);
  }

 private:
  std::u16string operation_;
};

// std::bad_alloc carries no call stack of its own, so the full text takes its stack lines from
// wherever it was first caught and names that place.
TEST(ForeignFailureTest, FullTextCarriesTheStackOfWhereItWasFirstCaught) {
  struct Case {
    const char* what;
    std::u16string operation;
    std::u16string line;  // collapsed as CollapsedTimeline shows it
    int32_t exit_code;
  };
  const Case cases[] = {
      // In the intake, after a wait: it leaves the coroutine on a pool thread.
      {"in the share intake", u"CreateNewFile",
       u"log: share handling FAILED: std::bad_alloc: std::bad_alloc\n  caught where it left a coroutine:\n<stack>", 0},
      {"in the launch", u"StartProcess", u"log: FAILED: std::bad_alloc: std::bad_alloc\n  caught in Main:\n<stack>", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BadAllocAt os(c.operation);
    Program::UsePlatform(os);
    InstallMailProgram(os);
    os.activation_kind = kShareTargetKind;
    // One shared file, so the intake has a copy to create.
    os.share.items = std::vector<FakeItem>{{u"a.txt", false, "abc"}};
    os.share.completion = Completion::Later;

    EXPECT_EQ(Program::Main(), c.exit_code);

    std::vector<std::u16string> timeline = CollapsedTimeline(os);
    // The second timeline entry is printed if this fails, to show what the failure line looked
    // like.
    EXPECT_NE(std::find(timeline.begin(), timeline.end(), c.line), timeline.end())
        << Utf8Lenient(os.timeline().size() > 1 ? os.timeline()[1] : u"");
    EXPECT_NE(std::find(timeline.begin(), timeline.end(), u"box: " + kBoxPrefix + u"std::bad_alloc"), timeline.end());
  }
}

// ---- Data folder ----------------------------------------------------------------

TEST(QuillonDirTest, ProfileFolderThenUserProfileThenRelative) {
  struct Case {
    const char* what;
    std::optional<std::u16string> profile;
    std::optional<std::u16string> user_profile;
    bool environment_fails;
    std::u16string data_folder;
    std::u16string log_file;  // where a line lands
  };
  const Case cases[] = {
      {"profile folder", u"C:\\Users\\user", u"D:\\ignored", false, u"C:\\Users\\user\\.quillon",
       u"C:\\Users\\user\\.quillon\\logs\\pellidor.log"},
      {"profile folder ending in a backslash", u"C:\\Users\\user\\", std::nullopt, false, u"C:\\Users\\user\\.quillon",
       u"C:\\Users\\user\\.quillon\\logs\\pellidor.log"},
      {"USERPROFILE", std::nullopt, u"D:\\home", false, u"D:\\home\\.quillon",
       u"D:\\home\\.quillon\\logs\\pellidor.log"},
      {"USERPROFILE ending in a backslash", std::nullopt, u"D:\\home\\", false, u"D:\\home\\.quillon",
       u"D:\\home\\.quillon\\logs\\pellidor.log"},
      {"USERPROFILE ending in a slash", std::nullopt, u"D:/home/", false, u"D:/home/.quillon",
       u"D:\\home\\.quillon\\logs\\pellidor.log"},
      {"USERPROFILE with spaces", std::nullopt, u"D:\\Jane  Doe", false, u"D:\\Jane  Doe\\.quillon",
       u"D:\\Jane  Doe\\.quillon\\logs\\pellidor.log"},
      {"USERPROFILE empty", std::nullopt, u"", false, u".quillon", u"C:\\work\\.quillon\\logs\\pellidor.log"},
      {"USERPROFILE unset", std::nullopt, std::nullopt, false, u".quillon", u"C:\\work\\.quillon\\logs\\pellidor.log"},
      {"environment unreadable", std::nullopt, u"D:\\home", true, u".quillon",
       u"C:\\work\\.quillon\\logs\\pellidor.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform os;
    Program::UsePlatform(os);
    os.profile_folder = c.profile;
    if (c.user_profile) os.environment[u"USERPROFILE"] = *c.user_profile;
    // The environment fault is caught by QuillonDir's innermost catch, which clears the base, so
    // the result is relative here too.
    if (c.environment_fails) os.fault_rules.push_back({u"GetEnvironmentVariable", u"USERPROFILE", 5});

    EXPECT_EQ(Program::QuillonDir(), c.data_folder);

    Program::Log(u"here");
    // Every case gets a fresh fake, so each file holds just this one line.
    EXPECT_EQ(os.FileBytes(c.log_file), kStamp + "here\r\n");
  }
}

// QuillonDir is asked afresh inside every Log call and never cached, so a moved profile moves the
// next line's file.
TEST_F(ProgramTest, DataFolderIsAskedAfreshAtEveryUse) {
  Program::Log(u"first");
  os.profile_folder = u"E:\\moved";
  Program::Log(u"second");
  EXPECT_EQ(os.FileBytes(kLogFile), kStamp + "first\r\n");
  EXPECT_EQ(os.FileBytes(u"E:\\moved\\.quillon\\logs\\pellidor.log"), kStamp + "second\r\n");
}

// ---- Log ---------------------------------------------------------------------------

TEST_F(ProgramTest, FirstLineCreatesTheFoldersAndTheFileWithoutByteOrderMark) {
  ASSERT_EQ(os.Find(kDataFolder), nullptr);

  Program::Log(u"hello");

  ASSERT_NE(os.Find(kDataFolder), nullptr);
  EXPECT_TRUE(os.Find(kDataFolder)->folder);
  ASSERT_NE(os.Find(kLogFolder), nullptr);
  EXPECT_TRUE(os.Find(kLogFolder)->folder);
  EXPECT_EQ(LogBytes(), "2025-01-02 09:05:03.007 hello\r\n");
  EXPECT_EQ(os.ListFolder(kDataFolder), std::vector<std::u16string>{kLogFolder});
  EXPECT_EQ(os.ListFolder(kLogFolder), std::vector<std::u16string>{kLogFile});

  // Folders first, then the clock, then one append; nothing is read.
  std::vector<std::u16string> operations;
  // GetLocalTime has no path, so its entry ends in a trailing space.
  for (const FakePlatform::Call& call : os.calls()) operations.push_back(call.operation + u" " + call.path);
  EXPECT_EQ(operations, (std::vector<std::u16string>{
                            u"GetKnownFolderPath Profile",
                            u"CreateDirectories " + kLogFolder,
                            u"GetLocalTime ",
                            u"AppendToFile " + kLogFile,
                        }));
}

// Whatever the file already holds is left as it is and never read: the new line is added after it,
// even after a line without an end.
TEST_F(ProgramTest, LineIsAppendedBehindWhateverIsThere) {
  const std::string earlier[] = {
      "",
      "2024-12-31 23:59:59.999 earlier\r\n",
      "a last line without line end",
      "\xEF\xBB\xBFwith a byte-order mark of someone else's\n",
      std::string("binary\0junk\xFF", 12),
  };
  for (const std::string& content : earlier) {
    // AddFile puts the content in place again each round, so every round starts from that content
    // alone.
    os.AddFile(kLogFile, content);
    Program::Log(u"next");
    EXPECT_EQ(LogBytes(), content + kStamp + "next\r\n");
  }
}

// The message is converted to UTF-8 and nothing else: line breaks, padding, NUL and the line
// separator all pass through unescaped.
TEST_F(ProgramTest, MessageIsWrittenUnchangedAsUtf8) {
  struct Case {
    const char* what;
    std::u16string message;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", u"", ""},
      {"line breaks", u"one\ntwo\r\nthree\rfour", "one\ntwo\r\nthree\rfour"},
      {"white space kept", u"  padded\t ", "  padded\t "},
      {"accented path", u"C:\\Users\\J\u00F6rg\\caf\u00E9.txt", "C:\\Users\\J\xC3\xB6rg\\caf\xC3\xA9.txt"},
      {"CJK", u"\u65E5\u672C\u8A9E", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"astral pair", u"mail \U0001F4E7", "mail \xF0\x9F\x93\xA7"},
      {"NUL inside", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {"line separator", u"x\u2028y", "x\xE2\x80\xA8y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the file each round makes LogBytes show this round's line alone.
    os.Remove(kLogFile);
    Program::Log(c.message);
    EXPECT_EQ(LogBytes(), kStamp + c.bytes + "\r\n");
  }
}

// Each line reads the clock afresh: a clock set back (the end of daylight
// saving) gives later lines earlier stamps, and nothing corrects or sorts
// them. The stamp's form, milliseconds included, is the formatting table's
// (TimeFormatTest); the platform's clock gives whole milliseconds.
TEST_F(ProgramTest, EachLineTakesTheClockAsItStandsEvenWhenItGoesBack) {
  // The second and third times are earlier than the first; the lines keep the order they were
  // logged in.
  const LocalTime times[] = {{2025, 10, 26, 2, 59, 59, 999}, {2025, 10, 26, 2, 0, 0, 1}, {2025, 10, 26, 2, 0, 0, 0}};
  for (const LocalTime& time : times) {
    os.local_time = time;
    Program::Log(u"tick");
  }
  EXPECT_EQ(LogBytes(), "2025-10-26 02:59:59.999 tick\r\n2025-10-26 02:00:00.001 tick\r\n2025-10-26 02:00:00.000 tick\r\n");
}

// An unpaired surrogate makes Utf8Strict give nullopt, so an empty string is appended: the file
// exists and stays empty.
TEST_F(ProgramTest, LineWithAnUnpairedSurrogateIsLostAndTheNextIsWritten) {
  // A high surrogate with no low after it, a low one with no high before it, and the two in
  // reverse order.
  const std::u16string broken[] = {
      {u'x', 0xD800},
      {0xDC00, u'x'},
      {u'a', 0xDE00, 0xD83D, u'b'},
  };
  for (const std::u16string& message : broken) {
    Program::Log(message);
    EXPECT_EQ(LogBytes(), "");  // opened, and so created, but nothing written
  }
  Program::Log(u"next \U0001F600");
  EXPECT_EQ(LogBytes(), kStamp + "next \xF0\x9F\x98\x80\r\n");
}

TEST(LogTest, UnwritableLogLosesTheLineQuietly) {
  struct Case {
    const char* what;
    void (*arrange)(FakePlatform&);
  };
  // Each failure is swallowed by Log's catch-all, so the earlier content stays and no box is
  // shown.
  const Case cases[] = {
      {"held open for writing", [](FakePlatform& os) { os.Find(kLogFile)->held_open_for_writing = true; }},
      {"read-only", [](FakePlatform& os) { os.Find(kLogFile)->read_only = true; }},
      {"the append fails",
       [](FakePlatform& os) {
         os.fault_rules.push_back({u"AppendToFile", u"pellidor.log", 5});
       }},
      {"the clock fails",
       [](FakePlatform& os) {
         os.fault_rules.push_back({u"GetLocalTime", u"", 5});
       }},
      {"the folders cannot be made",
       [](FakePlatform& os) {
         os.fault_rules.push_back({u"CreateDirectories", u"", 5});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform os;
    Program::UsePlatform(os);
    os.AddFile(kLogFile, "kept\r\n");
    c.arrange(os);
    EXPECT_NO_THROW(Program::Log(u"lost"));
    EXPECT_EQ(os.FileBytes(kLogFile), "kept\r\n");
    EXPECT_TRUE(os.boxes.empty());
  }
}

// A folder where the log file should be makes the append fail; the line is lost, and nothing is
// created inside that folder.
TEST_F(ProgramTest, FolderInPlaceOfTheLogFileLosesTheLine) {
  os.AddFolder(kLogFile);
  EXPECT_NO_THROW(Program::Log(u"lost"));
  EXPECT_TRUE(os.Find(kLogFile)->folder);
  EXPECT_TRUE(os.ListFolder(kLogFile).empty());
  EXPECT_TRUE(os.boxes.empty());
}

// CreateDirectories runs before every line, so folders removed between lines are made again and
// the next line lands.
TEST_F(ProgramTest, FoldersAreMadeAgainBeforeEveryLine) {
  Program::Log(u"one");
  os.Remove(kDataFolder);
  ASSERT_EQ(os.Find(kDataFolder), nullptr);
  Program::Log(u"two");
  EXPECT_EQ(LogBytes(), kStamp + "two\r\n");
  os.Remove(kLogFolder);
  Program::Log(u"three");
  EXPECT_EQ(LogBytes(), kStamp + "three\r\n");
}

// A file at the logs folder's path makes every Log fail, but the record lives in the data folder
// itself and is still written.
TEST_F(ProgramTest, LogsFileInPlaceOfTheFolderMeansNoLineEverAndTheRunGoesOn) {
  InstallMailProgram(os);
  os.AddFile(kLogFolder, "not a folder");
  os.activation_kind = kShareTargetKind;
  os.share.text = u"hello";

  EXPECT_EQ(Program::Main(), 0);

  EXPECT_EQ(os.FileBytes(kLogFolder), "not a folder");
  // Only the start remains on the timeline, because every log line was lost.
  EXPECT_EQ(os.timeline(), std::vector<std::u16string>{kStart + u" --handoff"});
  EXPECT_TRUE(os.boxes.empty());
  EXPECT_TRUE(os.FileBytes(kRecord).has_value());
}

// A held log file loses each line but touches nothing else, so the plain launch goes on as usual.
TEST_F(ProgramTest, HeldLogLosesLinesButNotTheRun) {
  InstallMailProgram(os);
  os.AddFile(kLogFile, "");
  os.Find(kLogFile)->held_open_for_writing = true;

  EXPECT_EQ(Program::Main(), 0);

  EXPECT_EQ(os.FileBytes(kLogFile), "");
  EXPECT_EQ(os.timeline(), std::vector<std::u16string>{kStart});
  EXPECT_TRUE(os.boxes.empty());
}

// ---- Error box ----------------------------------------------------------------------

TEST_F(ProgramTest, ErrorBoxHasTheFixedCaptionAndTypeAndTheTextUnchanged) {
  // ShowError passes the text as it stands, even one that is empty, holds a NUL or has an unpaired
  // surrogate.
  const std::u16string texts[] = {
      u"Share to quillon failed:\nCreateFileW(C:\\x): Access is denied. (5)",
      u"node.exe not found on PATH \u2014 quillon needs Node.js installed.",
      u"",
      std::u16string(u"before\0after", 12),
      u"C:\\Users\\J\u00F6rg \U0001F600\n\nthird line",
      {u'x', 0xD800},
  };
  for (const std::u16string& text : texts) Program::ShowError(text);

  ASSERT_EQ(os.boxes.size(), std::size(texts));
  for (size_t i = 0; i < os.boxes.size(); ++i) {
    EXPECT_EQ(os.boxes[i].text, texts[i]);
    EXPECT_EQ(os.boxes[i].caption, u"quillon share target");
    EXPECT_EQ(os.boxes[i].type, 0x10u);
  }
  // ShowError only shows the box; nothing about it is logged.
  EXPECT_TRUE(os.LogMessages().empty());  // a box is not logged
}

// ShowError has no catch of its own, so the Failure about the missing MessageBoxW reaches its
// caller unchanged.
TEST_F(ProgramTest, ErrorBoxThatCannotBeShownFailsItsCaller) {
  os.message_box_missing = true;
  try {
    Program::ShowError(u"text");
    ADD_FAILURE() << "ShowError returned";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.Message(), u"GetProcAddress(user32.dll, MessageBoxW): not found");
  }
  EXPECT_TRUE(os.boxes.empty());
}

}  // namespace
}  // namespace pellidor
