// A fault sweep over the whole share road: the Nth platform operation of a
// share with text, a link and files fails, for N = 1, 2, 3 ... until no
// fault fires, and each run must end as the failed step's rules demand.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "fake_platform.h"
#include "program.h"
#include "text.h"

namespace pellidor {
namespace {

const std::u16string kProfile = u"C:\\Users\\user";
const std::u16string kRecord = kProfile + u"\\.quillon\\pending-share.json";
// The folder that the fault-free run stages the shared files into; after a failed share step the
// test lists it to check the copies left behind.
const std::u16string kStaging = kProfile + u"\\.quillon\\share-staging\\20250102_090503-0042";
const std::u16string kScript = kProfile + u"\\AppData\\Roaming\\npm\\node_modules\\@larkmoor\\quillon\\bin\\dravo.js";
const std::u16string kNode = u"C:\\nodejs\\node.exe";
// The bytes of the two shared files; a partial copy must be a prefix of one of these.
const std::string kFirstFile = "hello world";
const std::string kSecondFile = "second file";

// Every run, clean or failed, starts from this same state, so call N of a failed run matches call
// N of the baseline up to the moment the failure fires.
void SetUpShareRoad(FakePlatform& os) {
  // The fallbacks name the same folders, so a failed folder query alone
  // changes nothing.
  os.environment[u"USERPROFILE"] = kProfile;
  os.environment[u"APPDATA"] = *os.roaming_folder;
  // With the folder of kNode on PATH, the lookup for node.exe succeeds unless one of its own calls
  // fails.
  os.environment[u"PATH"] = u"C:\\nodejs";
  os.AddFile(kScript, "// launcher");
  os.AddFile(kNode, "MZ");
  os.activation_kind = 2;
  os.share.title = u"Trip";
  os.share.text = u"text";
  os.share.link_offered = true;
  os.share.link = u"https://example.com/";
  // The folder entry and the two files make the road walk its item checks and make two staging
  // copies.
  os.share.items = std::vector<FakeItem>{{u"folder", true, ""}, {u"one.txt", false, kFirstFile},
                                         {u"two.txt", false, kSecondFile}};
  os.share.completion = Completion::Later;
}

// Each kind of ending that a failed step may demand; the test requires the sweep to meet all
// eight.
enum class Outcome { Success, LostLogLine, OptionalStep, QueryFailed, ShareFailed, LaunchBox, FatalBeforeLaunch, FatalAtLaunch };

// Gives the name shown in the trace of each failed run.
const char* Name(Outcome o) {
  switch (o) {
    case Outcome::Success: return "Success";
    case Outcome::LostLogLine: return "LostLogLine";
    case Outcome::OptionalStep: return "OptionalStep";
    case Outcome::QueryFailed: return "QueryFailed";
    case Outcome::ShareFailed: return "ShareFailed";
    case Outcome::LaunchBox: return "LaunchBox";
    case Outcome::FatalBeforeLaunch: return "FatalBeforeLaunch";
    case Outcome::FatalAtLaunch: return "FatalAtLaunch";
  }
  return "?";
}

// What must follow when call `index` of the fault-free run fails.
Outcome Expected(const std::vector<FakePlatform::Call>& baseline, size_t index) {
  // Each log line is: profile query, create the log folder, read the clock,
  // append.
  for (size_t i = 0; i < baseline.size(); ++i) {
    // For a logs folder creation at index 10, a failure at index 9 (the profile query) changes
    // nothing, while indices 10 to 12 lose just that log line.
    if (baseline[i].operation == u"CreateDirectories" && baseline[i].path.ends_with(u"\\logs")) {
      if (index == i - 1) return Outcome::Success;  // USERPROFILE stands in
      if (index >= i && index <= i + 2) return Outcome::LostLogLine;
    }
  }
  // Outside the log lines, the failed operation alone decides the outcome.
  const std::u16string& op = baseline[index].operation;
  // If one of these fails, the share is still handled and the record still written, with no
  // failure line in the log.
  static const std::set<std::u16string> optional = {u"ReportStarted", u"Properties", u"Title", u"GetTextAsync",
                                                    u"GetWebLinkAsync", u"AbsoluteUri", u"ReportCompleted"};
  // If one of these fails, share handling stops without a record and shows one box, but the
  // program still launches with --handoff.
  static const std::set<std::u16string> required = {
      u"AsShareTarget", u"ShareOperation", u"Data", u"StandardDataFormatId", u"Contains", u"GetStorageItemsAsync",
      u"IsFile", u"Name", u"OpenReadAsync", u"Read", u"CreateNewFile", u"CopyAsync", u"Write", u"CloseOutput",
      u"CloseInput", u"GetFileLength", u"RandomBelow", u"GetLocalTime", u"CreateDirectories", u"GetSystemTime",
      u"WriteWholeFile", u"MoveFileReplacing"};
  // Without the activation arguments the program starts plainly, without --handoff.
  if (op == u"GetActivatedEventArgs") return Outcome::QueryFailed;
  // The only failure that ends the program with exit code 1 before anything is launched.
  if (op == u"Kind") return Outcome::FatalBeforeLaunch;
  if (optional.count(op)) return Outcome::OptionalStep;
  if (required.count(op)) return Outcome::ShareFailed;
  if (op == u"GetKnownFolderPath") return Outcome::Success;
  // The staging folder is then measured as formed, here a full path already.
  if (op == u"GetFullPathName" && baseline[index].path == kStaging) return Outcome::Success;
  // Failing to find the script or node.exe shows a box, and no process is started.
  if (op == u"GetFullPathName" || op == u"ProbePath") return Outcome::LaunchBox;
  if (op == u"GetEnvironmentVariable" || op == u"StartProcess") return Outcome::FatalAtLaunch;
  // An operation with no rule fails the test, so a new step on the road cannot pass unnoticed.
  ADD_FAILURE() << "no rule for " << Utf8Lenient(op);
  return Outcome::Success;
}

bool HasLineStarting(const std::vector<std::u16string>& lines, std::u16string_view prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(prefix); });
}

// Returns the timeline's size when no entry has the prefix, an index after every real one.
size_t IndexOf(const std::vector<std::u16string>& timeline, std::u16string_view prefix) {
  auto it = std::find_if(timeline.begin(), timeline.end(), [&](const auto& e) { return e.starts_with(prefix); });
  return static_cast<size_t>(it - timeline.begin());
}

// A clean run comes first; its calls, log and record are the baseline that every failed run is
// judged against.
TEST(FaultSweepTest, EveryFailedOperationOnTheShareRoadEndsAsItsStepDemands) {
  FakePlatform clean;
  SetUpShareRoad(clean);
  Program::UsePlatform(clean);
  ASSERT_EQ(Program::Main(), 0);
  // Runs the work still queued when Main returns, so the calls made by delayed steps are recorded
  // too.
  clean.DrainPool();
  const std::vector<FakePlatform::Call> baseline = clean.calls();
  const std::vector<std::u16string> clean_log = clean.LogMessages();
  const std::string clean_record = clean.FileBytes(kRecord).value_or("");
  // The clean run writes four log lines; a lost line leaves three.
  ASSERT_EQ(clean_log.size(), 4u);
  ASSERT_FALSE(clean_record.empty());
  // The launch that the clean road ends with.
  const std::u16string handoff_start = u"start: \"" + kNode + u"\" " + kScript + u" --handoff";

  std::set<Outcome> seen;
  int n = 1;
  // fail_at counts from 1. The first run in which no failure fires means n has passed the last
  // operation, and the loop stops.
  for (;; ++n) {
    FakePlatform os;
    SetUpShareRoad(os);
    os.fail_at = n;
    Program::UsePlatform(os);
    int32_t exit_code = Program::Main();
    os.DrainPool();
    if (os.faults_fired() == 0) break;
    // Stops a run whose failures keep firing past the baseline's length.
    ASSERT_LT(static_cast<size_t>(n), baseline.size() + 1);

    // n counts from 1 and baseline from 0, so run 1 fails baseline[0].
    Outcome expected = Expected(baseline, n - 1);
    seen.insert(expected);
    std::string context = "fault " + std::to_string(n) + " at " + Utf8Lenient(baseline[n - 1].operation) + "(" +
                          Utf8Lenient(baseline[n - 1].path) + "), expected " + Name(expected);
    SCOPED_TRACE(context);
    std::vector<std::u16string> log = os.LogMessages();
    std::vector<std::u16string> timeline = os.timeline();
    std::optional<std::string> record = os.FileBytes(kRecord);

    switch (expected) {
      case Outcome::Success:
        EXPECT_EQ(exit_code, 0);
        EXPECT_EQ(log, clean_log);
        EXPECT_EQ(record, clean_record);
        EXPECT_TRUE(os.boxes.empty());
        break;
      case Outcome::LostLogLine:
        EXPECT_EQ(exit_code, 0);
        EXPECT_EQ(log.size(), clean_log.size() - 1);
        // Each line that is left must be one of the clean run's lines.
        for (const auto& line : log) EXPECT_NE(std::find(clean_log.begin(), clean_log.end(), line), clean_log.end());
        EXPECT_EQ(record, clean_record);
        EXPECT_TRUE(os.boxes.empty());
        EXPECT_EQ(timeline.back(), handoff_start);
        break;
      case Outcome::OptionalStep:
        EXPECT_EQ(exit_code, 0);
        EXPECT_TRUE(record.has_value());
        EXPECT_FALSE(HasLineStarting(log, u"share handling FAILED"));
        EXPECT_TRUE(os.boxes.empty());
        EXPECT_EQ(timeline.back(), handoff_start);
        break;
      case Outcome::QueryFailed:
        EXPECT_EQ(exit_code, 0);
        EXPECT_TRUE(log.front().starts_with(u"activated: kind=null (GetActivatedEventArgs: Injected fault."));
        EXPECT_FALSE(record.has_value());
        // A failed query still starts the program, but without --handoff.
        EXPECT_EQ(timeline.back(), u"start: \"" + kNode + u"\" " + kScript);
        break;
      case Outcome::ShareFailed: {
        EXPECT_EQ(exit_code, 0);
        EXPECT_FALSE(record.has_value());
        EXPECT_TRUE(HasLineStarting(log, u"share handling FAILED: pellidor::Failure: "));
        EXPECT_FALSE(HasLineStarting(log, u"pending-share.json written"));
        ASSERT_EQ(os.boxes.size(), 1u);
        EXPECT_TRUE(os.boxes[0].text.starts_with(u"Share to quillon failed:\n"));
        EXPECT_NE(os.boxes[0].text.find(u"Injected fault."), std::u16string::npos);
        // The log line comes before the box and the box before the launch.
        EXPECT_LT(IndexOf(timeline, u"log: share handling FAILED"), IndexOf(timeline, u"box: "));
        EXPECT_LT(IndexOf(timeline, u"box: "), IndexOf(timeline, u"start: "));
        EXPECT_EQ(timeline.back(), handoff_start);
        EXPECT_FALSE(os.Called(u"ReportCompleted"));
        // Copies already made stay, each a prefix of its shared file.
        for (const std::u16string& copy : os.ListFolder(kStaging)) {
          std::string bytes = *os.FileBytes(copy);
          const std::string& source = copy.ends_with(u"one.txt") ? kFirstFile : kSecondFile;
          // compare returns 0 only when bytes match the start of source; for example "hello" of
          // "hello world".
          EXPECT_EQ(source.compare(0, bytes.size(), bytes), 0) << Utf8Lenient(copy);
        }
        break;
      }
      case Outcome::LaunchBox:
        EXPECT_EQ(exit_code, 0);
        EXPECT_EQ(record, clean_record);
        ASSERT_EQ(os.boxes.size(), 1u);
        // One of the two missing-program boxes, for the script or for node.exe.
        EXPECT_TRUE(os.boxes[0].text.starts_with(u"quillon not found at ") ||
                    os.boxes[0].text == u"node.exe not found on PATH \u2014 quillon needs Node.js installed.");
        EXPECT_TRUE(os.starts.empty());
        EXPECT_FALSE(HasLineStarting(log, u"launching: "));
        break;
      case Outcome::FatalBeforeLaunch:
        EXPECT_EQ(exit_code, 1);
        EXPECT_TRUE(os.starts.empty());
        EXPECT_TRUE(log.back().starts_with(u"FAILED: pellidor::Failure: Kind: Injected fault."));
        ASSERT_EQ(os.boxes.size(), 1u);
        EXPECT_EQ(os.boxes[0].text, u"Share to quillon failed:\nKind: Injected fault. (1117)");
        break;
      case Outcome::FatalAtLaunch:
        EXPECT_EQ(exit_code, 1);
        EXPECT_EQ(record, clean_record);
        EXPECT_TRUE(os.starts.empty());
        EXPECT_TRUE(log.back().starts_with(u"FAILED: pellidor::Failure: "));
        ASSERT_EQ(os.boxes.size(), 1u);
        EXPECT_TRUE(os.boxes[0].text.starts_with(u"Share to quillon failed:\n"));
        // The box is the last thing that happens; nothing is started after it.
        EXPECT_EQ(timeline.back().substr(0, 5), u"box: ");
        break;
    }
  }
  // n - 1 is the number of runs in which a failure fired, one for each baseline call.
  EXPECT_EQ(static_cast<size_t>(n - 1), baseline.size()) << "every operation of the road was failed once";
  EXPECT_EQ(seen.size(), 8u) << "the road crosses every kind of step";
}

}  // namespace
}  // namespace pellidor
