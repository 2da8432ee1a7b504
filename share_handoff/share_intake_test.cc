// The share intake and the staging of shared files, over the in-memory fake.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "fake_platform.h"
#include "program.h"
#include "text.h"

namespace pellidor {
namespace {

const std::u16string kDataFolder = u"C:\\Users\\user\\.quillon";
const std::u16string kRecord = kDataFolder + u"\\pending-share.json";
const std::u16string kStaging = kDataFolder + u"\\share-staging\\20250102_090503-0042";

std::string U8(std::u16string_view text) { return Utf8Lenient(text); }

// Runs the intake over `os` as Main does and waits for it; the share operation
// it hands back is let go of here, on this thread.
void TakeShare(FakePlatform& os) {
  std::shared_ptr<ShareOperation> operation;
  Program::HandleShare(os.GetActivatedEventArgs()->AsShareTarget(), operation).Wait();
}

class ShareIntakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Program::UsePlatform(os);
    os.activation_kind = 2;
  }

  // Runs the intake as Main does: on this thread, then waits for the result.
  // Returns the failure's message, or nullopt on success. The share operation
  // handed back stays in `handed_back`.
  std::optional<std::u16string> RunIntake() {
    Task task = Program::HandleShare(std::make_shared<ArgsForShare>(os), handed_back);
    returned_settled = task.IsSettled();
    try {
      task.Wait();
    } catch (const Failure& failure) {
      os.DrainPool();
      return failure.Message();
    }
    os.DrainPool();
    return std::nullopt;
  }

  // The operations from the intake's first step on (the activation query that
  // hands the intake its arguments is Main's).
  std::vector<std::u16string> OperationsCalled() const {
    std::vector<std::u16string> names;
    for (const auto& call : os.calls()) {
      if (!names.empty() || call.operation == u"ShareOperation") names.push_back(call.operation);
    }
    return names;
  }

  std::string Record() { return os.FileBytes(kRecord).value_or("<no record>"); }

  // The share-target arguments as the fake's activation gives them.
  struct ArgsForShare : ShareTargetActivatedEventArgs {
    explicit ArgsForShare(FakePlatform& os) : args(os.GetActivatedEventArgs()->AsShareTarget()) {}
    std::shared_ptr<pellidor::ShareOperation> ShareOperation() override { return args->ShareOperation(); }
    std::shared_ptr<ShareTargetActivatedEventArgs> args;
  };

  FakePlatform os;
  bool returned_settled = false;
  std::shared_ptr<ShareOperation> handed_back;
};

TEST_F(ShareIntakeTest, ShareOfferingNothingEndsInsideTheCallWithEmptyRecord) {
  os.share.title = u"T";
  EXPECT_EQ(RunIntake(), std::nullopt);
  EXPECT_TRUE(returned_settled);
  EXPECT_EQ(os.LogMessages(), (std::vector<std::u16string>{u"share: title=1ch text=0ch url=\"\" files=0",
                                                           u"pending-share.json written"}));
  EXPECT_EQ(Record(), R"({"title":"T","text":"","url":"","files":[],"writtenAt":1735732800123})");
  EXPECT_FALSE(os.Called(u"RandomBelow"));
  // The completion is the caller's to report, in the apartment that took the
  // share operation.
  EXPECT_NE(handed_back, nullptr);
  EXPECT_FALSE(os.Called(u"ReportCompleted"));
}

TEST_F(ShareIntakeTest, StepsRunInOrderAndEveryFormatIdIsAskedAtItsTest) {
  os.share.text = u"hello";
  os.share.link_offered = true;
  os.share.link = u"https://example.com/";
  os.share.items = std::vector<FakeItem>{{u"a.txt", false, "abc"}};
  ASSERT_EQ(RunIntake(), std::nullopt);

  std::vector<std::u16string> wanted = {u"ShareOperation", u"ReportStarted", u"Data", u"Properties", u"Title",
                                        u"StandardDataFormatId", u"Contains", u"GetTextAsync",
                                        u"StandardDataFormatId", u"Contains", u"GetWebLinkAsync",
                                        u"StandardDataFormatId", u"Contains", u"GetLocalTime", u"RandomBelow"};
  std::vector<std::u16string> called = OperationsCalled();
  // Only the share's own steps, in the order they were taken; the completion
  // report is not the intake's.
  std::vector<std::u16string> share_steps;
  for (const auto& name : called) {
    if (std::find(wanted.begin(), wanted.end(), name) != wanted.end() || name == u"ReportCompleted")
      share_steps.push_back(name);
  }
  // GetLocalTime also serves the log lines; drop those after the staging name.
  share_steps.erase(std::remove_if(share_steps.begin() + 14, share_steps.end(),
                                   [](const auto& n) { return n == u"GetLocalTime"; }),
                    share_steps.end());
  EXPECT_EQ(share_steps, wanted);

  auto contains = [&](size_t k) {
    std::vector<std::u16string> ids;
    for (const auto& call : os.calls())
      if (call.operation == u"Contains") ids.push_back(call.path);
    return ids.at(k);
  };
  EXPECT_EQ(contains(0), u"Text");
  EXPECT_EQ(contains(1), u"UniformResourceLocatorW");
  EXPECT_EQ(contains(2), u"Shell IDList Array");
}

TEST_F(ShareIntakeTest, AfterTheFirstUnfinishedWaitNothingRunsOnTheCallingThread) {
  os.share.text = u"text";
  os.share.link_offered = true;
  os.share.link = u"https://example.com/";
  os.share.items = std::vector<FakeItem>{{u"a.txt", false, "abc"}, {u"b.txt", false, "defg"}};
  os.share.completion = Completion::Later;
  ASSERT_EQ(RunIntake(), std::nullopt);
  EXPECT_FALSE(returned_settled);

  std::thread::id main_thread = std::this_thread::get_id();
  std::vector<FakePlatform::Call> calls = os.calls();
  auto first_wait = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.operation == u"GetTextAsync"; });
  ASSERT_NE(first_wait, calls.end());
  for (auto it = calls.begin(); it <= first_wait; ++it) EXPECT_EQ(it->thread, main_thread) << U8(it->operation);
  for (auto it = first_wait + 1; it != calls.end(); ++it) EXPECT_NE(it->thread, main_thread) << U8(it->operation);
  EXPECT_EQ(os.LogMessages().back(), u"pending-share.json written");

  // The intake, ended on another thread, held no reference of its own to the
  // share operation: the caller's is the last.
  ASSERT_NE(handed_back, nullptr);
  EXPECT_TRUE(os.share_operation_releases().empty());
  handed_back.reset();
  EXPECT_EQ(os.share_operation_releases(), std::vector<std::thread::id>{main_thread});
}

struct OptionalReadCase {
  const char* name;
  std::u16string operation;
  Completion completion;
  bool value_kept;
};

class OptionalReadTest : public ShareIntakeTest, public ::testing::WithParamInterface<OptionalReadCase> {};

TEST_P(OptionalReadTest, TextAndLinkFailuresLeaveThemEmptyAndTheRecordIsStillWritten) {
  const OptionalReadCase& c = GetParam();
  os.share.text = u"some text";
  os.share.link_offered = true;
  os.share.link = u"https://example.com/x";
  os.share.completion_of[c.operation] = c.completion;
  ASSERT_EQ(RunIntake(), std::nullopt);
  bool text_case = c.operation == u"GetTextAsync";
  std::string text = text_case && !c.value_kept ? "" : "some text";
  std::string url = !text_case && !c.value_kept ? "" : "https://example.com/x";
  EXPECT_EQ(Record(), R"({"title":"","text":")" + text + R"(","url":")" + url +
                          R"(","files":[],"writtenAt":1735732800123})");
  EXPECT_EQ(os.LogMessages().front(), u"share: title=0ch text=" + Decimal(static_cast<int64_t>(text.size())) +
                                          u"ch url=\"" + Utf16FromUtf8(url) + u"\" files=0");
}

INSTANTIATE_TEST_SUITE_P(
    Completions, OptionalReadTest,
    ::testing::Values(OptionalReadCase{"TextAtOnce", u"GetTextAsync", Completion::Immediate, true},
                      OptionalReadCase{"TextLater", u"GetTextAsync", Completion::Later, true},
                      OptionalReadCase{"TextFails", u"GetTextAsync", Completion::Fail, false},
                      OptionalReadCase{"TextCancelled", u"GetTextAsync", Completion::Cancel, false},
                      OptionalReadCase{"LinkAtOnce", u"GetWebLinkAsync", Completion::Immediate, true},
                      OptionalReadCase{"LinkFails", u"GetWebLinkAsync", Completion::Fail, false},
                      OptionalReadCase{"LinkCancelled", u"GetWebLinkAsync", Completion::Cancel, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShareIntakeTest, OptionalStepsThatThrowAreSwallowed) {
  os.share.title = u"Title";
  os.share.text = u"t";
  os.share.link_offered = true;
  os.share.link = u"https://example.com/";
  for (const char16_t* op : {u"ReportStarted", u"Title", u"GetTextAsync", u"AbsoluteUri"})
    os.fault_rules.push_back({op, u""});
  ASSERT_EQ(RunIntake(), std::nullopt);
  EXPECT_EQ(Record(), R"({"title":"","text":"","url":"","files":[],"writtenAt":1735732800123})");
  EXPECT_EQ(os.LogMessages().back(), u"pending-share.json written");
}

TEST_F(ShareIntakeTest, TitleLengthsCountUtf16UnitsAndMissingPropertySetGivesEmptyTitle) {
  os.share.title = u"\U0001F600";
  ASSERT_EQ(RunIntake(), std::nullopt);
  EXPECT_EQ(os.LogMessages().front(), u"share: title=2ch text=0ch url=\"\" files=0");

  FakePlatform other;
  Program::UsePlatform(other);
  other.activation_kind = 2;
  other.share.has_properties = false;
  other.share.title = u"ignored";
  TakeShare(other);
  EXPECT_EQ(other.LogMessages().front(), u"share: title=0ch text=0ch url=\"\" files=0");
}

TEST_F(ShareIntakeTest, LinkWithoutUriLeavesUrlEmpty) {
  os.share.link_offered = true;
  os.share.link = std::nullopt;
  ASSERT_EQ(RunIntake(), std::nullopt);
  EXPECT_EQ(os.LogMessages().front(), u"share: title=0ch text=0ch url=\"\" files=0");
}

TEST_F(ShareIntakeTest, PasswordOfTheLinkIsMaskedInTheLogButKeptInTheRecord) {
  struct Case {
    std::u16string link, logged;
  };
  for (const Case& c : std::vector<Case>{
           {u"https://user:secret@host/p?q=a:b@c", u"https://user:***@host/p?q=a:b@c"},
           {u"ftp://u:p:q@host", u"ftp://u:***@host"},
           {u"https://user@host/a:b@c", u"https://user@host/a:b@c"},
           {u"https://host/path@x:y", u"https://host/path@x:y"},
           {u"https://user:@host/", u"https://user:@host/"},
           {u"mailto:someone@example.com", u"mailto:someone@example.com"},
           // A "://" that does not follow the link's own scheme is no authority.
           {u"mailto:a@b.c?body=https://x:y@z/", u"mailto:a@b.c?body=https://x:y@z/"},
           {u"urn:x://u:p@h/", u"urn:x://u:p@h/"},
           {u" https://u:p@h/", u" https://u:p@h/"},
           {u"1ttp://u:p@h/", u"1ttp://u:p@h/"},
           {u"://u:p@h/", u"://u:p@h/"},
           {u"ht_tp://u:p@h/", u"ht_tp://u:p@h/"},
           {u"web+app.v-2://u:p@h/", u"web+app.v-2://u:***@h/"},
           {u"HTTPS://U:P@H/", u"HTTPS://U:***@H/"},
           {u"s3://key:se:cret@bucket", u"s3://key:***@bucket"},
       }) {
    FakePlatform one;
    Program::UsePlatform(one);
    one.activation_kind = 2;
    one.share.link_offered = true;
    one.share.link = c.link;
    TakeShare(one);
    one.DrainPool();
    EXPECT_EQ(one.LogMessages().front(), u"share: title=0ch text=0ch url=\"" + c.logged + u"\" files=0") << U8(c.link);
    EXPECT_NE(one.FileBytes(kRecord)->find("\"url\":\"" + U8(c.link) + "\""), std::string::npos);
  }
}

TEST_F(ShareIntakeTest, MissingShareOperationFailsAtTheDataStepAfterTheSwallowedStartReport) {
  os.share.has_share_operation = false;
  std::optional<std::u16string> failure = RunIntake();
  ASSERT_TRUE(failure);
  EXPECT_EQ(OperationsCalled(), std::vector<std::u16string>{u"ShareOperation"});
  EXPECT_EQ(Record(), "<no record>");
  EXPECT_TRUE(os.LogMessages().empty());
}

TEST_F(ShareIntakeTest, MissingDataViewFailsAtTheTextFormatTestAfterTheSwallowedTitle) {
  os.share.has_data = false;
  ASSERT_TRUE(RunIntake());
  EXPECT_EQ(OperationsCalled(), (std::vector<std::u16string>{u"ShareOperation", u"ReportStarted", u"Data"}));
  EXPECT_EQ(Record(), "<no record>");
}

TEST_F(ShareIntakeTest, RequiredStepFailuresEndTheIntakeWithThatFailure) {
  struct Case {
    std::u16string operation, path_part;
    bool summary_logged;
  };
  for (const Case& c : std::vector<Case>{{u"ShareOperation", u"", false},
                                         {u"Data", u"", false},
                                         {u"Contains", u"Text", false},
                                         {u"Contains", u"UniformResourceLocatorW", false},
                                         {u"Contains", u"Shell IDList Array", false},
                                         {u"StandardDataFormatId", u"", false},
                                         {u"GetStorageItemsAsync", u"", false},
                                         {u"OpenReadAsync", u"", false},
                                         {u"WriteWholeFile", u"pending-share.json.tmp", true},
                                         {u"MoveFileReplacing", u"", true}}) {
    FakePlatform one;
    Program::UsePlatform(one);
    one.activation_kind = 2;
    one.share.text = u"t";
    one.share.link_offered = true;
    one.share.link = u"https://example.com/";
    one.share.items = std::vector<FakeItem>{{u"a.txt", false, "abc"}};
    one.fault_rules.push_back({c.operation, c.path_part, 87});
    std::shared_ptr<ShareOperation> operation;
    Task task = Program::HandleShare(one.GetActivatedEventArgs()->AsShareTarget(), operation);
    try {
      task.Wait();
      ADD_FAILURE() << "no failure for " << U8(c.operation);
    } catch (const Failure& failure) {
      EXPECT_NE(failure.Message().find(u"(87)"), std::u16string::npos) << U8(failure.Message());
    }
    one.DrainPool();
    std::vector<std::u16string> lines = one.LogMessages();
    EXPECT_EQ(!lines.empty() && lines.front().starts_with(u"share: "), c.summary_logged) << U8(c.operation);
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const auto& l) { return l == u"pending-share.json written"; }));
    EXPECT_FALSE(one.FileBytes(kRecord)) << U8(c.operation);
  }
}

// ---- Staging ----------------------------------------------------------------------

TEST_F(ShareIntakeTest, FilesAreCopiedUnderSafeNumberedNamesAndListedWithTheirSharedNames) {
  std::string big(100000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  os.share.items = std::vector<FakeItem>{{u"folder", true, ""},
                                         {u"report.pdf", false, big},
                                         {u"photo.jpg", false, ""},
                                         {u"a:b.txt", false, "ab"},
                                         {u"tab\there\n.md", false, "t"}};
  ASSERT_EQ(RunIntake(), std::nullopt);

  EXPECT_EQ(os.FileBytes(kStaging + u"\\report.pdf"), big);
  EXPECT_EQ(os.FileBytes(kStaging + u"\\photo (1).jpg"), "");
  EXPECT_EQ(os.FileBytes(kStaging + u"\\a_b (2).txt"), "ab");
  EXPECT_EQ(os.FileBytes(kStaging + u"\\tab_here_ (3).md"), "t");
  EXPECT_EQ(os.ListFolder(kStaging).size(), 4u);
  std::string staging = R"(C:\\Users\\user\\.quillon\\share-staging\\20250102_090503-0042\\)";
  EXPECT_EQ(Record(), R"({"title":"","text":"","url":"","files":[)"
                      R"({"name":"report.pdf","path":")" + staging + R"(report.pdf","size":100000},)"
                      R"({"name":"photo.jpg","path":")" + staging + R"(photo (1).jpg","size":0},)"
                      R"({"name":"a:b.txt","path":")" + staging + R"(a_b (2).txt","size":2},)"
                      R"({"name":"tab\there\n.md","path":")" + staging + R"(tab_here_ (3).md","size":1}],)"
                      R"("writtenAt":1735732800123})");
  EXPECT_EQ(os.LogMessages().front(), u"share: title=0ch text=0ch url=\"\" files=4");
}

TEST_F(ShareIntakeTest, EachCopyIsClosedOutputFirstThenMeasuredThenListed) {
  os.share.items = std::vector<FakeItem>{{u"a.txt", false, "abc"}};
  ASSERT_EQ(RunIntake(), std::nullopt);
  std::vector<std::u16string> order;
  for (const auto& name : OperationsCalled()) {
    if (name == u"CreateDirectories" || name == u"OpenReadAsync" || name == u"CreateNewFile" ||
        name == u"CopyAsync" || name == u"CloseOutput" || name == u"CloseInput" || name == u"GetFileLength")
      order.push_back(name);
  }
  // The three folder creations at the end serve the summary line, the record
  // and the second line.
  EXPECT_EQ(order, (std::vector<std::u16string>{u"CreateDirectories", u"OpenReadAsync", u"CreateNewFile",
                                                u"CopyAsync", u"CloseOutput", u"CloseInput", u"GetFileLength",
                                                u"CreateDirectories", u"CreateDirectories", u"CreateDirectories"}));
}

TEST_F(ShareIntakeTest, NoStorageItemsFormatDrawsNoNameAndMakesNoFolder) {
  ASSERT_EQ(RunIntake(), std::nullopt);
  EXPECT_FALSE(os.Called(u"RandomBelow"));
  EXPECT_FALSE(os.Called(u"GetStorageItemsAsync"));
  EXPECT_EQ(os.Find(kDataFolder + u"\\share-staging"), nullptr);
}

TEST_F(ShareIntakeTest, ItemsWithoutFilesDrawANameButMakeNoFolder) {
  for (const auto& items : {std::vector<FakeItem>{}, std::vector<FakeItem>{{u"d1", true, ""}, {u"d2", true, ""}}}) {
    FakePlatform one;
    Program::UsePlatform(one);
    one.activation_kind = 2;
    one.share.items = items;
    TakeShare(one);
    one.DrainPool();
    EXPECT_TRUE(one.Called(u"RandomBelow"));
    EXPECT_EQ(one.Find(kDataFolder + u"\\share-staging"), nullptr);
    EXPECT_NE(one.FileBytes(kRecord)->find(R"("files":[])"), std::string::npos);
  }
}

TEST_F(ShareIntakeTest, StagingFolderNameComesFromLocalTimeAndAFourDigitNumber) {
  os.local_time = LocalTime{2025, 1, 2, 15, 4, 5, 999};
  os.random_values = {7};
  os.share.items = std::vector<FakeItem>{{u"x", false, "1"}};
  ASSERT_EQ(RunIntake(), std::nullopt);
  EXPECT_TRUE(os.FileBytes(kDataFolder + u"\\share-staging\\20250102_150405-0007\\x"));
  // The number is drawn from 0 to 9999.
  std::vector<std::u16string> bounds;
  for (const auto& call : os.calls())
    if (call.operation == u"RandomBelow") bounds.push_back(call.path);
  EXPECT_EQ(bounds, std::vector<std::u16string>{u"10000"});
}

TEST_F(ShareIntakeTest, StagingFolderRemovedBetweenFilesIsMadeAgain) {
  os.share.items = std::vector<FakeItem>{{u"one.txt", false, "1"}, {u"two.txt", false, "2"}};
  os.on_enter = [this](const std::u16string& operation, const std::u16string& path) {
    if (operation == u"IsFile" && path == u"two.txt") os.Remove(kStaging);
  };
  ASSERT_EQ(RunIntake(), std::nullopt);
  EXPECT_FALSE(os.FileBytes(kStaging + u"\\one.txt"));  // removed with its folder
  EXPECT_EQ(os.FileBytes(kStaging + u"\\two (1).txt"), "2");
}

TEST_F(ShareIntakeTest, CopyFailingPartWayKeepsEarlierCopiesAndThePartialOneClosed) {
  os.share.items = std::vector<FakeItem>{{u"one.txt", false, "first file"}, {u"two.txt", false, "second file, longer"}};
  int writes = 0;
  os.on_enter = [&](const std::u16string& operation, const std::u16string& path) {
    if (operation == u"Write" && path.ends_with(u"two (1).txt") && ++writes == 2)
      os.fault_rules.push_back({u"Write", u"two (1).txt", 112});
  };
  std::optional<std::u16string> failure = RunIntake();
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find(u"(112)"), std::u16string::npos);
  EXPECT_EQ(os.FileBytes(kStaging + u"\\one.txt"), "first file");
  EXPECT_EQ(os.FileBytes(kStaging + u"\\two (1).txt"), "second ");  // one 7-byte write went through
  std::vector<std::u16string> called = OperationsCalled();
  auto close_output = std::find(called.rbegin(), called.rend(), u"CloseOutput");
  auto close_input = std::find(called.rbegin(), called.rend(), u"CloseInput");
  ASSERT_NE(close_output, called.rend());
  EXPECT_LT(close_input - called.rbegin(), close_output - called.rbegin()) << "output closed before input";
  EXPECT_EQ(Record(), "<no record>");
}

TEST_F(ShareIntakeTest, RequiredWaitsThatFailOrAreCancelledEndTheIntake) {
  for (const char16_t* operation : {u"GetStorageItemsAsync", u"OpenReadAsync", u"CopyAsync"}) {
    for (Completion completion : {Completion::Fail, Completion::Cancel}) {
      FakePlatform one;
      Program::UsePlatform(one);
      one.activation_kind = 2;
      one.share.items = std::vector<FakeItem>{{u"a.txt", false, "abc"}};
      one.share.completion_of[operation] = completion;
      std::shared_ptr<ShareOperation> share_operation;
      Task task = Program::HandleShare(one.GetActivatedEventArgs()->AsShareTarget(), share_operation);
      std::u16string message;
      try {
        task.Wait();
      } catch (const Failure& failure) {
        message = failure.Message();
      }
      one.DrainPool();
      if (completion == Completion::Cancel) {
        std::u16string named = operation == std::u16string(u"OpenReadAsync") ? u"OpenReadAsync(a.txt)" : operation;
        EXPECT_EQ(message, named + u": The operation was canceled.");
      } else {
        EXPECT_NE(message.find(u"Injected fault."), std::u16string::npos) << U8(operation) << ": " << U8(message);
      }
      EXPECT_TRUE(one.LogMessages().empty()) << U8(operation);
      EXPECT_FALSE(one.FileBytes(kRecord)) << U8(operation);
    }
  }
}

TEST_F(ShareIntakeTest, FailureToCreateTheCopyClosesTheInput) {
  os.share.items = std::vector<FakeItem>{{u"a.txt", false, "abc"}};
  os.fault_rules.push_back({u"CreateNewFile", u"a.txt", 5});
  ASSERT_TRUE(RunIntake());
  EXPECT_TRUE(os.Called(u"CloseInput"));
  EXPECT_FALSE(os.Called(u"CopyAsync"));
}

TEST_F(ShareIntakeTest, TakenNamesNeverReplaceAnEarlierCopy) {
  // An earlier share that drew the same folder left A.TXT; then a file whose
  // name has the form a later file receives.
  os.AddFile(kStaging + u"\\A.TXT", "from an earlier share");
  os.share.items = std::vector<FakeItem>{{u"a.txt", false, "first"}, {u"a (2).txt", false, "second"},
                                         {u"a.txt", false, "third"}};
  ASSERT_EQ(RunIntake(), std::nullopt);
  EXPECT_EQ(os.FileBytes(kStaging + u"\\A.TXT"), "from an earlier share");
  EXPECT_EQ(os.FileBytes(kStaging + u"\\a (1).txt"), "first");
  EXPECT_EQ(os.FileBytes(kStaging + u"\\a (2) (1).txt"), "second");
  EXPECT_EQ(os.FileBytes(kStaging + u"\\a (2).txt"), "third");
  std::string record = Record();
  for (const char* listed : {R"(a (1).txt","size":5})", R"(a (2) (1).txt","size":6})", R"(a (2).txt","size":5})"})
    EXPECT_NE(record.find(listed), std::string::npos) << listed;
}

// Each case is one share: the items' names and the file names of their copies,
// in order; every copy gets distinct bytes, so each lands where it is listed.
TEST_F(ShareIntakeTest, NamesWindowsWouldReadAsAnotherPlaceOrADeviceStayInsideTheFolder) {
  struct Case {
    std::vector<std::u16string> shared, stored;
  };
  const std::u16string lone_high{u'a', 0xD800, u'.', u't', u'x', u't'};
  const Case cases[] = {
      {{u"."}, {u"_"}},
      {{u".."}, {u"._"}},
      {{u""}, {u"_"}},
      {{u"CON"}, {u"_CON"}},
      {{u"nul.txt"}, {u"_nul.txt"}},
      {{u"nul.txt.bak"}, {u"_nul.txt.bak"}},
      {{u"com1"}, {u"_com1"}},
      {{u"CONIN$"}, {u"_CONIN$"}},
      {{u"LPT\u00B9.x"}, {u"_LPT\u00B9.x"}},
      {{u"aux .log"}, {u"_aux .log"}},
      {{u"console.txt"}, {u"console.txt"}},
      {{u"com10"}, {u"com10"}},
      // A trailing run of dots and spaces: its last character is enough.
      {{u"a."}, {u"a_"}},
      {{u"notes  "}, {u"notes _"}},
      {{u"b . ."}, {u"b . _"}},
      {{u"..."}, {u".._"}},
      {{u"x", u"notes  "}, {u"x", u"notes   (1)"}},
      {{u"x", u"y", u"a. "}, {u"x", u"y (1)", u"a (2)._"}},
      // Unpaired surrogates, first and numbered; a pair is a character and stays.
      {{lone_high}, {u"a_.txt"}},
      {{u"ok.txt", lone_high}, {u"ok.txt", u"a_ (1).txt"}},
      {{{0xDC00, u'x'}, {u'y', 0xDBFF}}, {{u"_x"}, {u"y_ (1)"}}},
      {{u"\U0001F600.txt", {0xDE00, 0xD83D, 0xDE00}}, {u"\U0001F600.txt", u"_\U0001F600 (1)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.shared.back()));
    FakePlatform one;
    Program::UsePlatform(one);
    one.activation_kind = 2;
    std::vector<FakeItem> items;
    for (size_t i = 0; i < c.shared.size(); ++i) items.push_back({c.shared[i], false, "bytes " + std::to_string(i)});
    one.share.items = items;
    TakeShare(one);
    one.DrainPool();

    std::string record = one.FileBytes(kRecord).value_or("<no record>");
    std::string staging = U8(Program::Quote(kStaging + u"\\"));
    staging.pop_back();  // the closing quotation mark
    size_t at = 0;
    for (size_t i = 0; i < c.stored.size(); ++i) {
      EXPECT_EQ(one.FileBytes(kStaging + u"\\" + c.stored[i]), items[i].bytes) << U8(c.stored[i]);
      // Listed in order, under the shared name as given (the record writes an
      // unpaired surrogate as U+FFFD) and the path of its copy.
      std::string entry = "{\"name\":" + U8(Program::Quote(c.shared[i])) + ",\"path\":" + staging +
                          U8(c.stored[i]) + "\",";
      at = record.find(entry, at);
      EXPECT_NE(at, std::string::npos) << entry << "\nin " << record;
    }
    EXPECT_EQ(one.ListFolder(kStaging).size(), c.stored.size());
  }
}

// ---- Copies whose path would be too long for Windows ---------------------------------

std::u16string Units(size_t count, char16_t c) { return std::u16string(count, c); }

// A profile folder of `length` units: "C:\" and p's.
std::u16string ProfileOfLength(size_t length) { return u"C:\\" + Units(length - 3, u'p'); }

struct FitCase {
  const char* what;
  std::optional<std::u16string> profile;  // nullopt: no profile folder, so the data folder is .quillon
  std::u16string current_folder;
  std::vector<std::u16string> shared, stored;
};

// The staging folder adds 44 units to the profile folder
// ("\.quillon\share-staging\20250102_090503-0042"), and the name a separator:
// under C:\Users\user a copy's name has 259 - 57 - 1 = 201 units.
const FitCase kFitCases[] = {
    {"second file of 251 y's", u"C:\\Users\\user", u"C:\\work", {u"first.txt", Units(251, u'y') + u".txt"},
     {u"first.txt", Units(193, u'y') + u" (1).txt"}},
    {"first file exactly at the limit", u"C:\\Users\\user", u"C:\\work", {Units(197, u'y') + u".txt"},
     {Units(197, u'y') + u".txt"}},
    {"second file exactly at the limit", u"C:\\Users\\user", u"C:\\work", {u"a", Units(193, u'y') + u".txt"},
     {u"a", Units(193, u'y') + u" (1).txt"}},
    {"one unit over", u"C:\\Users\\user", u"C:\\work", {u"a", Units(194, u'y') + u".txt"},
     {u"a", Units(193, u'y') + u" (1).txt"}},
    {"the same long name twice", u"C:\\Users\\user", u"C:\\work",
     {Units(251, u'y') + u".txt", Units(251, u'y') + u".txt"},
     {Units(197, u'y') + u".txt", Units(193, u'y') + u" (1).txt"}},
    // The cut would fall inside the pair: the whole pair goes, one unit short.
    {"surrogate pair at the cut", u"C:\\Users\\user", u"C:\\work",
     {u"a", Units(192, u'y') + u"\U0001F600\U0001F600.txt"}, {u"a", Units(192, u'y') + u" (1).txt"}},
    {"surrogate pair just before the cut", u"C:\\Users\\user", u"C:\\work",
     {u"a", Units(191, u'y') + u"\U0001F600zz.txt"}, {u"a", Units(191, u'y') + u"\U0001F600 (1).txt"}},
    // The leading underscore of a device name counts too.
    {"device name cut", u"C:\\Users\\user", u"C:\\work", {u"a", u"nul." + Units(250, u'x') + u".txt"},
     {u"a", u"_nul." + Units(188, u'x') + u" (1).txt"}},
    {"final full stop", u"C:\\Users\\user", u"C:\\work", {Units(300, u'y') + u"."}, {Units(200, u'y') + u"_"}},
    {"final full stop, numbered", u"C:\\Users\\user", u"C:\\work", {u"a", Units(300, u'y') + u"."},
     {u"a", Units(197, u'y') + u" (1)"}},
    {"no extension", u"C:\\Users\\user", u"C:\\work", {u"a", Units(300, u'y')}, {u"a", Units(197, u'y') + u" (1)"}},
    {"replaced characters are cut like others", u"C:\\Users\\user", u"C:\\work",
     {u"a", u"q:" + Units(300, u'?') + u".md"}, {u"a", u"q_" + Units(192, u'_') + u" (1).md"}},
    // 259 - (109 + 44) - 1 = 105.
    {"deep profile folder", u"C:\\Users\\" + Units(100, u'p'), u"C:\\work", {u"a", Units(251, u'y') + u".txt"},
     {u"a", Units(97, u'y') + u" (1).txt"}},
    // Measured in full against the current folder: 259 - (103 + 1 + 43) - 1 = 111.
    {"relative data folder", std::nullopt, u"C:\\" + Units(100, u'w'), {u"a", Units(251, u'y') + u".txt"},
     {u"a", Units(103, u'y') + u" (1).txt"}},
    // 7 units left: "CON.txt" would become "_CON.txt", one too many. (A
    // numbered name is never a device's.)
    {"cut leaving a device name", ProfileOfLength(207), u"C:\\work", {u"CONSOLE.txt"}, {u"CO.txt"}},
};

TEST(CopyNameFitTest, OnlyANameThatWouldNotFitLosesTheEndOfItsStem) {
  ASSERT_EQ(kStaging.size(), 57u);  // the arithmetic of the cases rests on it
  for (const FitCase& c : kFitCases) {
    SCOPED_TRACE(c.what);
    FakePlatform os;
    Program::UsePlatform(os);
    os.activation_kind = 2;
    os.profile_folder = c.profile;
    os.current_folder = c.current_folder;
    std::vector<FakeItem> items;
    for (size_t i = 0; i < c.shared.size(); ++i) items.push_back({c.shared[i], false, "bytes " + std::to_string(i)});
    os.share.items = items;
    std::shared_ptr<ShareOperation> operation;
    Task task = Program::HandleShare(os.GetActivatedEventArgs()->AsShareTarget(), operation);
    try {
      task.Wait();
    } catch (const Failure& failure) {
      ADD_FAILURE() << U8(failure.Message());
    }
    os.DrainPool();

    // The record keeps the paths as formed, relative ones too.
    std::u16string data = c.profile ? *c.profile + u"\\.quillon" : u".quillon";
    std::u16string staging = data + u"\\share-staging\\20250102_090503-0042";
    std::string record = os.FileBytes(PathJoin(data, u"pending-share.json")).value_or("<no record>");
    size_t at = 0;
    for (size_t i = 0; i < c.stored.size(); ++i) {
      std::u16string path = staging + u"\\" + c.stored[i];
      EXPECT_LE(c.stored[i].size(), 255u);
      EXPECT_LE(os.FullPath(path).size(), 259u);
      EXPECT_EQ(os.FileBytes(path), items[i].bytes) << U8(c.stored[i]);
      std::string entry = "{\"name\":" + U8(Program::Quote(c.shared[i])) + ",\"path\":" + U8(Program::Quote(path)) +
                          ",\"size\":" + std::to_string(items[i].bytes.size()) + "}";
      at = record.find(entry, at);
      EXPECT_NE(at, std::string::npos) << entry << "\nin " << record;
    }
    EXPECT_EQ(os.ListFolder(staging).size(), c.stored.size());
  }
}

TEST(CopyNameFitTest, TheStandInRefusesWhatWindowsWouldRefuse) {
  // So that the fit above is shown against the limits themselves.
  struct Case {
    std::u16string path;
    bool created;
  };
  const Case cases[] = {
      {kStaging + u"\\" + Units(201, u'y'), true},    // 259 in all
      {kStaging + u"\\" + Units(202, u'y'), false},   // 260
      {u"C:\\" + Units(255, u'n'), true},             // the longest name
      {u"C:\\" + Units(256, u'n'), false},            // a name over 255, the path under 260
      {u"x\\" + Units(249, u'y'), true},              // against the current folder C:\work: 259
      {u"x\\" + Units(250, u'y'), false},
  };
  for (const Case& c : cases) {
    FakePlatform os;
    os.AddFolder(kStaging);
    os.AddFolder(u"C:\\work\\x");
    if (c.created) {
      EXPECT_NE(os.CreateNewFile(c.path), nullptr) << c.path.size();
      continue;
    }
    try {
      os.CreateNewFile(c.path);
      ADD_FAILURE() << "created " << c.path.size();
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.Message(), u"CreateFileW(" + c.path + u"): Injected fault. (206)");
    }
  }
}

struct TooDeepCase {
  const char* what;
  std::u16string profile;
  std::vector<std::u16string> shared;
  std::vector<std::u16string> staged;  // the copies made before the failure
  std::u16string refused;              // the copy's name as it would have been
};

const TooDeepCase kTooDeepCases[] = {
    // 259 - (215 + 44) = 0: not even the separator fits.
    {"no room at all", ProfileOfLength(215), {u"a.txt"}, {}, u"a.txt"},
    // 259 - (208 + 44) - 1 = 6: "a.txt" fits, "b (1).txt" cannot, with "b" kept.
    {"room for the first only", ProfileOfLength(208), {u"a.txt", u"b.txt"}, {u"a.txt"}, u"b (1).txt"},
    // The extension is kept whole, and one character of the stem stays.
    {"an extension longer than the room", u"C:\\Users\\user", {u"a." + Units(250, u'e')}, {},
     u"a." + Units(250, u'e')},
};

TEST(CopyNameFitTest, FolderWhereNoNameFitsFailsTheShareSayingThePathIsTooLong) {
  for (const TooDeepCase& c : kTooDeepCases) {
    SCOPED_TRACE(c.what);
    FakePlatform os;
    Program::UsePlatform(os);
    os.activation_kind = 2;
    os.profile_folder = c.profile;
    os.AddFile(u"C:\\Users\\user\\AppData\\Roaming\\npm\\node_modules\\@larkmoor\\quillon\\bin\\dravo.js");
    os.AddFile(u"C:\\nodejs\\node.exe");
    os.environment[u"NODE_EXE"] = u"C:\\nodejs\\node.exe";
    std::vector<FakeItem> items;
    for (size_t i = 0; i < c.shared.size(); ++i) items.push_back({c.shared[i], false, "bytes " + std::to_string(i)});
    os.share.items = items;

    EXPECT_EQ(Program::Main(), 0);
    os.DrainPool();

    const std::u16string data = c.profile + u"\\.quillon";
    const std::u16string staging = data + u"\\share-staging\\20250102_090503-0042";
    const std::u16string message =
        u"The path of the copy is too long, and no shorter name for it fits: " + staging + u"\\" + c.refused +
        u" (Windows allows 259 characters in a path and 255 in a file name).";
    // As any staging failure: logged, shown, no record, and the mail program
    // still started after the share.
    std::vector<std::u16string> log = os.LogMessages();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(log[1].starts_with(u"share handling FAILED: pellidor::Failure: " + message + u"\n  at "))
        << U8(log[1]);
    ASSERT_EQ(os.boxes.size(), 1u);
    EXPECT_EQ(os.boxes[0].text, u"Share to quillon failed:\n" + message);
    EXPECT_FALSE(os.FileBytes(data + u"\\pending-share.json"));
    ASSERT_EQ(os.starts.size(), 1u);
    EXPECT_TRUE(os.starts[0].command_line.ends_with(u" --handoff"));
    std::vector<std::u16string> copies = os.ListFolder(staging);
    ASSERT_EQ(copies.size(), c.staged.size());
    for (size_t i = 0; i < c.staged.size(); ++i) EXPECT_EQ(os.FileBytes(staging + u"\\" + c.staged[i]), items[i].bytes);
  }
}

TEST(SafeNameTest, FollowsTheNamingRules) {
  struct Case {
    std::u16string name;
    int32_t n;
    std::u16string result;
  };
  std::u16string all_replaced;
  for (char16_t c = 0; c < 0x20; ++c) all_replaced += c;
  all_replaced += u"\"<>|:*?\\/";
  for (const Case& c : std::vector<Case>{{u"photo.jpg", 2, u"photo (2).jpg"},
                                         {u"photo.jpg", 12, u"photo (12).jpg"},
                                         {u"README", 1, u"README (1)"},
                                         {u".bashrc", 1, u" (1).bashrc"},
                                         {u"a.", 1, u"a (1)"},
                                         {u"a.b.c", 1, u"a.b (1).c"},
                                         {u"x?y*.txt", 0, u"x_y_.txt"},
                                         {u"CON", 0, u"CON"},
                                         {u" Mixed Case.TXT ", 0, u" Mixed Case.TXT "},
                                         {all_replaced, 0, std::u16string(41, u'_')},
                                         {u"\u00e9t\u00e9\U0001F600.txt", 3, u"\u00e9t\u00e9\U0001F600 (3).txt"},
                                         {u"", 1, u" (1)"},
                                         {u"dir/sub\\f.txt", 1, u"dir_sub_f (1).txt"}}) {
    EXPECT_EQ(Program::SafeName(c.name, c.n), c.result) << U8(c.name) << " " << c.n;
  }
}

}  // namespace
}  // namespace pellidor
