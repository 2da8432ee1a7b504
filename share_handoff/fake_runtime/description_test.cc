/*
 * Tests the description parser through LoadDescription with an in-memory FileReader that counts
 * reads, and through ParseDescription directly. The cases cover the ordinary start without a
 * description, the kind and share-target view, both text forms, the defaults of a bare share,
 * every error message with its path prefix, and how OperationSet entries with or without an
 * argument hit calls. DescriptionTest stores each description under one fixed path before loading
 * it, so every load reads the file again and Files counts those reads.
 */
#include "fake_runtime/description.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "failure.h"
#include "text.h"

namespace pellidor::fake_runtime {
namespace {

// Every test description is stored and loaded under this one path, which the error messages must
// name.
const std::u16string kDescriptionPath = u"C:\\tests\\activation.json";

// In-memory description files; counts the reads.
class Files {
 public:
  // A later Put for the same path replaces the earlier bytes, which lets one test load several
  // descriptions in turn.
  void Put(const std::u16string& path, std::string bytes) { files_[path] = std::move(bytes); }
  int reads() const { return reads_; }
  // The returned reader captures this, so it is only valid while the Files object lives; the
  // fixture keeps it as a member.
  FileReader Reader() {
    return [this](const std::u16string& path) {
      // Counted before the lookup, so a failed read counts as a read too.
      ++reads_;
      auto file = files_.find(path);
      if (file == files_.end()) {
        // Imitates a failed file open with the system's error 2 and its text, the message shape
        // LoadDescription must wrap.
        throw Failure::System(u"CreateFileW", path, 2, u"The system cannot find the file specified.");
      }
      return file->second;
    };
  }

 private:
  std::map<std::u16string, std::string> files_;
  int reads_ = 0;
};

// Returns the message of the Failure thrown by call; when nothing is thrown the test fails and the
// empty result makes any comparison after it fail as well.
std::u16string FailureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Failure& failure) {
    return failure.Message();
  }
  ADD_FAILURE() << "no Failure was thrown";
  return u"";
}

// Lets a case check only the problem part of a message, since the exact wording after it can vary.
bool Contains(const std::u16string& text, const std::u16string& part) {
  return text.find(part) != std::u16string::npos;
}

class DescriptionTest : public ::testing::Test {
 protected:
  // Goes through LoadDescription and the reader, so the read and the path prefix are exercised as
  // in the component.
  ActivationDescription Load(const std::string& description) {
    files_.Put(kDescriptionPath, description);
    return LoadDescription(kDescriptionPath, files_.Reader());
  }
  ShareDescription Share(const std::string& description) { return Load(description).share; }
  std::u16string LoadFailure(const std::string& description) {
    return FailureOf([&] { Load(description); });
  }

  Files files_;
};

// ---- Activation -------------------------------------------------------------

TEST_F(DescriptionTest, WithoutDescriptionTheStartIsAnOrdinaryLaunch) {
  // Both an unset variable and an empty one must give the ordinary start.
  for (const std::optional<std::u16string>& value :
       {std::optional<std::u16string>(), std::optional<std::u16string>(u"")}) {
    const ActivationDescription activation = LoadDescription(value, files_.Reader());
    EXPECT_EQ(activation.kind, 0);
    EXPECT_FALSE(activation.OffersShareTarget());
    EXPECT_FALSE(activation.no_arguments);
    EXPECT_FALSE(activation.query_error.has_value());
  }
  // Neither case may touch the file reader.
  EXPECT_EQ(files_.reads(), 0);
}

TEST_F(DescriptionTest, KindAndShareTargetView) {
  struct Case {
    std::string description;
    int32_t kind;
    bool is_share_target;
  };
  // Kind 2 offers share-target arguments unless "shareTarget" is false; other kinds never do. The
  // last two rows check both ends of the int32_t range.
  const Case cases[] = {
      {R"({})", 0, false},
      {R"({"kind": 2})", 2, true},
      {R"({"kind": 2, "shareTarget": true})", 2, true},
      {R"({"kind": 2, "shareTarget": false})", 2, false},
      {R"({"kind": 1, "shareTarget": true})", 1, false},
      {R"({"kind": 1021})", 1021, false},
      {R"({"kind": -2147483648})", INT32_MIN, false},
      {R"({"kind": 2147483647})", INT32_MAX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const ActivationDescription activation = Load(c.description);
    EXPECT_EQ(activation.kind, c.kind);
    EXPECT_EQ(activation.OffersShareTarget(), c.is_share_target);
  }
}

TEST_F(DescriptionTest, QueryErrorIsKeptExactly) {
  EXPECT_EQ(Load(R"({"kind": 2, "queryError": "Class not registered"})").query_error,
            u"Class not registered");
  EXPECT_EQ(Load(R"({"queryError": {"utf16": [68, 55296]}})").query_error, std::u16string(u"D\xD800"));
  // An empty query error is still set, unlike an absent one.
  EXPECT_EQ(Load(R"({"queryError": ""})").query_error, u"");
  EXPECT_FALSE(Load(R"({"kind": 2})").query_error.has_value());
}

TEST_F(DescriptionTest, NoArguments) {
  EXPECT_TRUE(Load(R"({"kind": 2, "noArguments": true})").no_arguments);
  EXPECT_FALSE(Load(R"({"kind": 2, "noArguments": false})").no_arguments);
}

// Two loads of different contents give two results and two reads, so nothing is cached between
// loads.
TEST_F(DescriptionTest, DescriptionIsReadAtEachLoad) {
  EXPECT_EQ(Load(R"({"kind": 1})").kind, 1);
  EXPECT_EQ(Load(R"({"kind": 3})").kind, 3);
  EXPECT_EQ(files_.reads(), 2);
}

// ---- Description errors -----------------------------------------------------

TEST_F(DescriptionTest, MissingDescriptionFailsNamingFileAndProblem) {
  // No file was put under this path, so the reader throws its CreateFileW failure and the message
  // nests it after the description prefix.
  const std::u16string message = FailureOf([&] { LoadDescription(u"C:\\nowhere\\d.json", files_.Reader()); });
  EXPECT_EQ(message,
            u"stand-in activation C:\\nowhere\\d.json: CreateFileW(C:\\nowhere\\d.json): "
            u"The system cannot find the file specified. (2)");
}

TEST_F(DescriptionTest, UnusableDescriptionFailsNamingFileAndProblem) {
  struct Case {
    std::string description;
    std::u16string problem;
  };
  const Case cases[] = {
      {R"({"kind": 2,})", u"parse error at byte 12: "},
      {"", u"parse error at byte 1: "},
      {"{\"text\": \"\xFF\"}", u"parse error at byte "},
      {R"({"text": "\ud800"})", u"parse error at byte "},
      {R"([1, 2])", u"the description must be a JSON object"},
      {R"({"kind": "2"})", u"\"kind\" must be an integer"},
      {R"({"kind": 2.0})", u"\"kind\" must be an integer"},
      {R"({"kind": 2147483648})", u"\"kind\" 2147483648 is outside the 32-bit range"},
      {R"({"kind": -2147483649})", u"\"kind\" -2147483649 is outside the 32-bit range"},
      {R"({"kind": 18446744073709551615})", u"\"kind\" 18446744073709551615 is outside the 32-bit range"},
      {R"({"noArguments": 1})", u"\"noArguments\" must be true or false"},
      {R"({"shareTarget": null})", u"\"shareTarget\" must be true or false"},
      {R"({"shareOperation": "no"})", u"\"shareOperation\" must be true or false"},
      {R"({"data": 0})", u"\"data\" must be true or false"},
      {R"({"queryError": 5})", u"\"queryError\" must be a text"},
      {R"({"title": 5})", u"\"title\" must be a text"},
      {R"({"text": null})", u"\"text\" must be a text"},
      {R"({"webLink": ["x"]})", u"\"webLink\" must be a text"},
      {R"({"reportFile": true})", u"\"reportFile\" must be a text"},
      {R"({"text": {"utf16": [65], "extra": 1}})", u"\"text\" must be a text"},
      {R"({"text": {"utf16": "AB"}})", u"\"text\" must be a text"},
      {R"({"text": {"utf16": [65536]}})", u"\"text\" holds a UTF-16 code unit that is not"},
      {R"({"text": {"utf16": [-1]}})", u"\"text\" holds a UTF-16 code unit that is not"},
      {R"({"text": {"utf16": [65.0]}})", u"\"text\" holds a UTF-16 code unit that is not"},
      {R"({"items": {}})", u"\"items\" must be a list"},
      {R"({"items": ["a.txt"]})", u"\"items[0]\" must be an object"},
      {R"({"items": [{"file": "C:\\a"}]})", u"\"items[0]\" has no \"name\""},
      {R"({"items": [{"name": "a", "folder": true}, {"name": 1, "file": "C:\\a"}]})",
       u"\"items[1].name\" must be a text"},
      {R"({"items": [{"name": "a"}]})",
       u"\"items[0]\" must have either \"file\", \"folder\": true or \"otherType\": true"},
      {R"({"items": [{"name": "a", "file": "C:\\a", "folder": true}]})",
       u"\"items[0]\" must have either \"file\", \"folder\": true or \"otherType\": true"},
      {R"({"items": [{"name": "a", "folder": true, "otherType": true}]})",
       u"\"items[0]\" must have either \"file\", \"folder\": true or \"otherType\": true"},
      {R"({"items": [{"name": "a", "folder": false}]})", u"\"items[0].folder\" must be true"},
      {R"({"items": [{"name": "a", "otherType": false}]})", u"\"items[0].otherType\" must be true"},
      {R"({"items": [{"name": "a", "otherType": 1}]})", u"\"items[0].otherType\" must be true or false"},
      {R"({"items": [{"name": "a", "file": 7}]})", u"\"items[0].file\" must be a text"},
      {R"({"items": [{"name": "a", "file": "C:\\a", "size": 3}]})", u"unknown member \"size\" in items[0]"},
      {R"({"kind": 2, "tilte": "x"})", u"unknown member \"tilte\""},
      {R"({"fail": "ReportStarted"})", u"\"fail\" must be a list"},
      {R"({"fail": ["ReportStartd"]})",
       u"\"fail[0]\" names no operation that can be made to fail: \"ReportStartd\""},
      {R"({"fail": ["Title:x"]})", u"\"fail[0]\" names no operation that can be made to fail: \"Title:x\""},
      {R"({"fail": [3]})", u"\"fail[0]\" must be a text"},
      {R"({"failWithoutInformation": "Title"})", u"\"failWithoutInformation\" must be a list"},
      {R"({"failWithoutInformation": ["Title", "OpenReadAsync"]})",
       u"\"failWithoutInformation[1]\" names no operation that can be made to fail without information: "
       u"\"OpenReadAsync\""},
      {R"({"failWithoutInformation": ["Title:x"]})",
       u"\"failWithoutInformation[0]\" names no operation that can be made to fail without information: "
       u"\"Title:x\""},
      {R"({"cancel": ["GetTextAsync", "ReportStarted"]})",
       u"\"cancel[1]\" names no operation that can be made to cancel: \"ReportStarted\""},
      {R"({"cancel": ["GetTextAsync:x"]})",
       u"\"cancel[0]\" names no operation that can be made to cancel: \"GetTextAsync:x\""},
      {R"({"finishEarly": "GetTextAsync"})", u"\"finishEarly\" must be a list"},
      {R"({"hold": ["GetTextAsync", "ReadAsync"]})",
       u"\"hold[1]\" names no operation that can be made to hold: \"ReadAsync\""},
      {R"({"finishEarly": ["Title"]})",
       u"\"finishEarly[0]\" names no operation that can be made to finish early: \"Title\""},
      {R"({"finishEarly": ["GetWebLinkAsync:a"]})",
       u"\"finishEarly[0]\" names no operation that can be made to finish early: "
       u"\"GetWebLinkAsync:a\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const std::u16string message = LoadFailure(c.description);
    EXPECT_EQ(message.substr(0, 20 + kDescriptionPath.size() + 2),
              u"stand-in activation " + kDescriptionPath + u": ");
    EXPECT_TRUE(Contains(message, c.problem)) << Utf8Lenient(message);
  }
}

TEST_F(DescriptionTest, ParseErrorTellsWhatWentWrong) {
  // The whole message checks that nlohmann's prefix and line-and-column part are cut and only the
  // byte offset and detail remain.
  EXPECT_EQ(LoadFailure(R"({"kind": 2,})"),
            u"stand-in activation " + kDescriptionPath +
                u": parse error at byte 12: syntax error while parsing object key - unexpected "
                u"'}'; expected string literal");
}

TEST_F(DescriptionTest, ParseNamesTheGivenPath) {
  EXPECT_EQ(FailureOf([] { ParseDescription(u"D:\\x.json", "[]"); }),
            u"stand-in activation D:\\x.json: the description must be a JSON object");
  // A valid description needs no file reader on this path.
  EXPECT_EQ(ParseDescription(u"D:\\x.json", R"({"kind": 5})").kind, 5);
}

// ---- The share --------------------------------------------------------------

TEST_F(DescriptionTest, BareShareOffersNothingAndHasAnEmptyTitle) {
  // A bare share keeps the default true for share operation, data and properties, and offers no
  // text, link, items or report file.
  const ShareDescription share = Share(R"({"kind": 2})");
  EXPECT_TRUE(share.has_share_operation);
  EXPECT_TRUE(share.has_data);
  EXPECT_TRUE(share.has_properties);
  EXPECT_EQ(share.title, u"");
  EXPECT_FALSE(share.text.has_value());
  EXPECT_FALSE(share.offers_web_link);
  EXPECT_FALSE(share.items.has_value());
  EXPECT_FALSE(share.report_file.has_value());
}

TEST_F(DescriptionTest, FullShare) {
  const ShareDescription share = Share(R"({
      "kind": 2,
      "title": "Quarterly report",
      "text": "See attached.\r\nBye",
      "webLink": "HTTP://Example.com/a b/../c",
      "items": [
        {"name": "Old", "folder": true},
        {"name": "report.pdf", "file": "C:\\shared\\report.pdf"},
        {"name": "odd", "otherType": true}
      ],
      "reportFile": "C:\\out\\reports.txt"})");
  EXPECT_EQ(share.title, u"Quarterly report");
  EXPECT_EQ(share.text, u"See attached.\r\nBye");
  EXPECT_TRUE(share.offers_web_link);
  // The link text is passed through unparsed; nothing checks that it is a URI.
  EXPECT_EQ(share.web_link, u"HTTP://Example.com/a b/../c");  // unchanged
  ASSERT_TRUE(share.items.has_value());
  ASSERT_EQ(share.items->size(), 3u);
  EXPECT_EQ((*share.items)[0].name, u"Old");
  EXPECT_EQ((*share.items)[0].type, ItemType::Folder);
  EXPECT_EQ((*share.items)[1].name, u"report.pdf");
  EXPECT_EQ((*share.items)[1].type, ItemType::File);
  EXPECT_EQ((*share.items)[1].file_path, u"C:\\shared\\report.pdf");
  EXPECT_EQ((*share.items)[2].name, u"odd");
  EXPECT_EQ((*share.items)[2].type, ItemType::Other);
  EXPECT_EQ(share.report_file, u"C:\\out\\reports.txt");
}

TEST_F(DescriptionTest, EmptyValuesAreStillOffered) {
  // Empty values still count as offered: the presence of a member, not its content, decides.
  const ShareDescription share = Share(R"({"kind": 2, "title": "", "text": "", "webLink": "", "items": []})");
  EXPECT_TRUE(share.has_properties);
  EXPECT_EQ(share.text, u"");
  EXPECT_TRUE(share.offers_web_link);
  EXPECT_EQ(share.web_link, u"");
  ASSERT_TRUE(share.items.has_value());
  EXPECT_TRUE(share.items->empty());
}

TEST_F(DescriptionTest, NullTitleMeansNoPropertySet) {
  // Only null removes the property set; an absent title keeps it with an empty title.
  EXPECT_FALSE(Share(R"({"kind": 2, "title": null})").has_properties);
}

TEST_F(DescriptionTest, NullWebLinkIsOfferedButHasNoUri) {
  const ShareDescription share = Share(R"({"kind": 2, "webLink": null})");
  // The link is offered while its URI stays unset, the case of a link without URI.
  EXPECT_TRUE(share.offers_web_link);
  EXPECT_FALSE(share.web_link.has_value());
}

TEST_F(DescriptionTest, TextsKeepEveryUtf16Sequence) {
  const ShareDescription share = Share(R"({
      "kind": 2,
      "title": {"utf16": [55296, 97]},
      "text": "caf\u00e9 \ud83d\ude00 \u4e2d",
      "webLink": {"utf16": [104, 56320, 0, 105]},
      "items": [{"name": {"utf16": [56319]}, "file": {"utf16": [67, 58, 92, 115, 92, 56321]}},
                {"name": {"utf16": []}, "folder": true}]})");
  EXPECT_EQ(share.title, (std::u16string{0xD800, u'a'}));
  EXPECT_EQ(share.text, u"caf\u00e9 \U0001F600 \u4e2d");
  // The zero unit stays inside the string instead of ending it.
  EXPECT_EQ(share.web_link, (std::u16string{u'h', 0xDC00, 0, u'i'}));
  ASSERT_EQ(share.items->size(), 2u);
  EXPECT_EQ((*share.items)[0].name, std::u16string(u"\xDBFF"));
  EXPECT_EQ((*share.items)[0].file_path, std::u16string(u"C:\\s\\\xDC01"));
  // An empty code-unit list gives an empty name that is still valid.
  EXPECT_EQ((*share.items)[1].name, u"");
}

TEST_F(DescriptionTest, Utf8TextsBecomeUtf16) {
  // Raw UTF-8 bytes in a JSON string become the matching UTF-16, a surrogate pair for the
  // four-byte sequence.
  EXPECT_EQ(Share("{\"kind\": 2, \"text\": \"\xF0\x9F\x98\x80\xC3\xA9\"}").text, u"\U0001F600\u00e9");
}

TEST_F(DescriptionTest, MissingShareOperationAndDataView) {
  // Only an explicit false turns these off; their default is true.
  EXPECT_FALSE(Share(R"({"kind": 2, "shareOperation": false})").has_share_operation);
  EXPECT_FALSE(Share(R"({"kind": 2, "data": false})").has_data);
}

// ---- Faults -----------------------------------------------------------------

TEST_F(DescriptionTest, EveryOperationNamedCanBeHit) {
  // Names every operation each list accepts, so a name dropped from any set in the parser would
  // make this load fail.
  const ShareDescription share = Share(R"({"kind": 2,
      "fail": ["Kind", "ShareOperation", "ReportStarted", "Data", "Properties", "Title",
               "Contains", "GetTextAsync", "GetWebLinkAsync", "AbsoluteUri",
               "GetStorageItemsAsync", "OpenReadAsync", "ReadAsync", "ReportCompleted"],
      "cancel": ["GetTextAsync", "GetWebLinkAsync", "GetStorageItemsAsync", "OpenReadAsync",
                 "ReadAsync"],
      "failWithoutInformation": ["Kind", "ShareOperation", "ReportStarted", "Data", "Properties",
                                 "Title", "Contains:Text", "AbsoluteUri", "ReportCompleted"],
      "finishEarly": ["GetTextAsync", "GetWebLinkAsync", "GetStorageItemsAsync",
                      "OpenReadAsync", "ReadAsync"],
      "hold": ["GetTextAsync", "GetWebLinkAsync", "GetStorageItemsAsync", "OpenReadAsync"]})");
  for (const char16_t* operation :
       {u"Kind", u"ShareOperation", u"ReportStarted", u"Data", u"Properties", u"Title", u"Contains",
        u"GetTextAsync", u"GetWebLinkAsync", u"AbsoluteUri", u"GetStorageItemsAsync", u"OpenReadAsync",
        u"ReadAsync", u"ReportCompleted"}) {
    // A plain entry hits whatever argument the call passes.
    EXPECT_TRUE(share.failing.Hits(operation, u"any")) << Utf8Lenient(operation);
  }
  for (const char16_t* operation : {u"Kind", u"ShareOperation", u"ReportStarted", u"Data", u"Properties", u"Title",
                                    u"AbsoluteUri", u"ReportCompleted"}) {
    EXPECT_TRUE(share.failing_without_information.Hits(operation)) << Utf8Lenient(operation);
  }
  // "Contains:Text" is the only Contains entry here, so it hits only that argument.
  EXPECT_TRUE(share.failing_without_information.Hits(u"Contains", u"Text"));
  EXPECT_FALSE(share.failing_without_information.Hits(u"Contains", u"Shell IDList Array"));
  for (const char16_t* operation :
       {u"GetTextAsync", u"GetWebLinkAsync", u"GetStorageItemsAsync", u"OpenReadAsync", u"ReadAsync"}) {
    EXPECT_TRUE(share.canceled.Hits(operation)) << Utf8Lenient(operation);
    EXPECT_TRUE(share.finished_early.Hits(operation)) << Utf8Lenient(operation);
    // ReadAsync is not held, matching the set of operations that can be held.
    EXPECT_EQ(share.held.Hits(operation), operation != std::u16string(u"ReadAsync")) << Utf8Lenient(operation);
  }
}

TEST_F(DescriptionTest, AnArgumentHitsOnlyThatArgument) {
  // The OpenReadAsync entry splits at the first colon, so its argument is "a:b.txt"; "ReadAsync:"
  // has an empty argument.
  const ShareDescription share = Share(R"({"kind": 2,
      "fail": ["Contains:Text", "OpenReadAsync:a:b.txt"],
      "cancel": ["ReadAsync:b.txt"],
      "finishEarly": ["OpenReadAsync:c.txt", "ReadAsync:"]})");
  struct Case {
    const OperationSet& set;
    std::u16string operation, argument;
    bool hits;
  };
  // Every row tests one rule: the exact argument hits, another argument or case misses, an entry
  // hits only its own operation, and an empty argument hits only the entry with nothing after the
  // colon.
  const Case cases[] = {
      {share.failing, u"Contains", u"Text", true},
      {share.failing, u"Contains", u"UniformResourceLocatorW", false},
      {share.failing, u"OpenReadAsync", u"a:b.txt", true},
      {share.failing, u"OpenReadAsync", u"a", false},
      {share.failing, u"ReadAsync", u"a:b.txt", false},
      {share.canceled, u"ReadAsync", u"b.txt", true},
      {share.canceled, u"ReadAsync", u"B.TXT", false},
      {share.canceled, u"OpenReadAsync", u"b.txt", false},
      {share.finished_early, u"OpenReadAsync", u"c.txt", true},
      {share.finished_early, u"ReadAsync", u"", true},
      {share.finished_early, u"ReadAsync", u"c.txt", false},
      {share.finished_early, u"GetTextAsync", u"", false},
  };
  for (const Case& c : cases) {
    // Names the failing row by operation and argument.
    SCOPED_TRACE(Utf8Lenient(c.operation + u":" + c.argument));
    EXPECT_EQ(c.set.Hits(c.operation, c.argument), c.hits);
  }
}

TEST_F(DescriptionTest, NothingListedHitsNothing) {
  // Empty lists, and lists left out, both hit nothing.
  const ShareDescription share = Share(R"({"kind": 2, "fail": [], "cancel": []})");
  EXPECT_FALSE(share.failing.Hits(u"GetTextAsync"));
  EXPECT_FALSE(share.failing_without_information.Hits(u"Title"));
  EXPECT_FALSE(share.canceled.Hits(u"GetTextAsync"));
  EXPECT_FALSE(share.finished_early.Hits(u"GetTextAsync"));
}

}  // namespace
}  // namespace pellidor::fake_runtime
