// The hand-off record is the whole contract with the mail program, so these
// tests look at the bytes the fake file system ends up holding, and let the
// machine's own node parse them as the mail program would.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "failure.h"
#include "fake_platform.h"
#include "program.h"
#include "text.h"

namespace pellidor {
namespace {

using namespace std::string_literals;

// The tests expect the writer to put everything under this folder, and the failure tests look for
// these exact paths inside failure messages.
const std::u16string kDataFolder = u"C:\\Users\\user\\.quillon";
// The record's final name, which the writing test expects to be reached only by moving the
// temporary file onto it.
const std::u16string kRecord = kDataFolder + u"\\pending-share.json";
// The record's name plus ".tmp", where the tests expect the whole record to be written before the
// move.
const std::u16string kTemporary = kRecord + u".tmp";

// The fake clock's default moment, 2025-01-01 12:00:00.123 UTC, in the record.
const std::string kDefaultWrittenAt = "1735732800123";

// Narrows each UTF-16 unit to one char by keeping only its low byte, so only ASCII text comes
// through unchanged; it is used just to label failed cases.
std::string Ascii(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += static_cast<char>(c);
  return out;
}

// Widens each byte to one UTF-16 unit of the same value, which is exact only for ASCII. Every
// caller passes plain letters or hand-written escapes.
std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Fixture that points Program at its own FakePlatform. os_ starts without files and with its clock
// at the default moment, so kDefaultWrittenAt holds until a test moves the clock.
class HandoffRecordTest : public ::testing::Test {
 protected:
  // Program uses whichever platform was set last, so tests that switch to a local FakePlatform
  // switch back to os_ before they end.
  void SetUp() override { Program::UsePlatform(os_); }

  // Returns the record's bytes as the fake file system holds them. A missing record is reported as
  // a non-fatal failure and yields an empty string, so the comparison that follows fails as well
  // instead of crashing.
  std::string RecordBytes() {
    std::optional<std::string> bytes = os_.FileBytes(kRecord);
    EXPECT_TRUE(bytes.has_value()) << "no pending-share.json";
    return bytes.value_or("");
  }

  // Writes a record and returns what the failure said; fails the test when
  // the write succeeds.
  std::u16string FailingWrite(const std::u16string& title = u"second") {
    // Only Failure is caught here; any other exception type propagates and gtest reports it as an
    // error of the test.
    try {
      // Empty text, an empty web link and no files, so only the title varies.
      Program::WritePendingShare(title, u"", u"", {});
    } catch (const Failure& failure) {
      return failure.Message();
    }
    // Reached only when WritePendingShare returned normally; the empty message returned here keeps
    // a caller's message checks from passing.
    ADD_FAILURE() << "the record was written";
    return {};
  }

  // Each test gets its own fixture instance and so its own fake platform: files and recorded calls
  // never carry over between tests.
  FakePlatform os_;
};

// ---- Layout ------------------------------------------------------------------------

TEST_F(HandoffRecordTest, SharedTextAndTwoFilesGiveTheRecordByteForByte) {
  // Every backslash in this path must come out doubled in the record's path values.
  const std::u16string staging = kDataFolder + u"\\share-staging\\20250101_115959-0042";
  os_.ticks_since_1970 = 17357328001230000;  // 2025-01-01 12:00:00.123 UTC
  // The text mixes a quotation mark, CR LF and a backslash, so the expected bytes show all three
  // escapes. The second file has size 0 and a path with a space and parentheses, which stay
  // unescaped.
  Program::WritePendingShare(u"Trip notes", u"a\"b\r\nc\\d", u"",
                             {{u"report.pdf", staging + u"\\report.pdf", 48213},
                              {u"photo.jpg", staging + u"\\photo (1).jpg", 0}});
  // Member order is fixed (title, text, url, files, writtenAt), with no spaces, and each entry is
  // name, path, size. writtenAt is ticks divided by ten thousand: 17357328001230000 gives
  // 1735732800123.
  EXPECT_EQ(RecordBytes(),
            R"json({"title":"Trip notes","text":"a\"b\r\nc\\d","url":"","files":[{"name":"report.pdf","path":"C:\\Users\\user\\.quillon\\share-staging\\20250101_115959-0042\\report.pdf","size":48213},{"name":"photo.jpg","path":"C:\\Users\\user\\.quillon\\share-staging\\20250101_115959-0042\\photo (1).jpg","size":0}],"writtenAt":1735732800123})json");
}

TEST_F(HandoffRecordTest, TitleOnlyGivesAllFiveMembersWithEmptyValues) {
  // A whole number of milliseconds: 17356896000000000 / 10000 = 1735689600000, with no remainder
  // to round away.
  os_.ticks_since_1970 = 17356896000000000;  // 2025-01-01 00:00:00.000 UTC
  // Empty values still produce every member, including an empty files array.
  Program::WritePendingShare(u"T", u"", u"", {});
  EXPECT_EQ(RecordBytes(), R"({"title":"T","text":"","url":"","files":[],"writtenAt":1735689600000})");
}

TEST_F(HandoffRecordTest, EntriesStandInOrderWithExactlyOneCommaBetween) {
  struct Case {
    int entries;
    std::string files;
  };
  // Zero to three entries cover an empty array, one entry with no comma, and commas between two
  // and three entries. Entry i has name f<i>, path p<i> and size i.
  const Case cases[] = {
      {0, R"("files":[])"},
      {1, R"("files":[{"name":"f0","path":"p0","size":0}])"},
      {2, R"("files":[{"name":"f0","path":"p0","size":0},{"name":"f1","path":"p1","size":1}])"},
      {3, R"("files":[{"name":"f0","path":"p0","size":0},{"name":"f1","path":"p1","size":1},)"
          R"({"name":"f2","path":"p2","size":2}])"},
  };
  for (const Case& c : cases) {
    std::vector<StagedFile> files;
    // Decimal(i) has to give the same digits the table spells out, e.g. "2" for the third entry.
    for (int i = 0; i < c.entries; ++i) files.push_back({u"f" + Decimal(i), u"p" + Decimal(i), i});
    // Each round overwrites the record, so RecordBytes sees only this round's output.
    Program::WritePendingShare(u"", u"", u"", files);
    EXPECT_EQ(RecordBytes(), R"({"title":"","text":"","url":"",)" + c.files + R"(,"writtenAt":)" +
                                 kDefaultWrittenAt + "}")
        << c.entries << " entries";
  }
}

TEST_F(HandoffRecordTest, FileStartsWithTheBraceWithoutByteOrderMarkAndEndsWithTheBrace) {
  // The values hold a non-ASCII title, an astral character, CR LF, a web link and one file. The
  // only bytes outside ASCII therefore come from UTF-8 encoding of values, and the CR LF must
  // appear as escapes.
  Program::WritePendingShare(u"\u00e9t\u00e9", u"\U0001F600 line\r\n", u"https://example.org/", {{u"a", u"b", 1}});
  std::string bytes = RecordBytes();
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.front(), '{');
  EXPECT_EQ(bytes.back(), '}');
  // These three bytes are the UTF-8 form of U+FEFF; the search covers the whole record, its start
  // included.
  EXPECT_EQ(bytes.find("\xEF\xBB\xBF"), std::string::npos);
  // No white space outside the string values: none of these bytes can occur
  // inside them either, since the quoting escapes them.
  EXPECT_EQ(bytes.find_first_of("\t\r\n"), std::string::npos);
}

// ---- Quoting ---------------------------------------------------------------------------

struct ControlEscape {
  // The UTF-16 unit fed to Quote; its value equals its index in the table.
  char16_t unit;
  // Lowercase hex with four digits, except for the three short forms.
  const char* written;  // between the quotation marks
};

// Every unit below U+0020, written out by hand: only tab, line feed and
// carriage return have short forms.
const ControlEscape kControlEscapes[] = {
    {0x00, R"(\u0000)"}, {0x01, R"(\u0001)"}, {0x02, R"(\u0002)"}, {0x03, R"(\u0003)"},
    {0x04, R"(\u0004)"}, {0x05, R"(\u0005)"}, {0x06, R"(\u0006)"}, {0x07, R"(\u0007)"},
    {0x08, R"(\u0008)"}, {0x09, R"(\t)"},     {0x0A, R"(\n)"},     {0x0B, R"(\u000b)"},
    {0x0C, R"(\u000c)"}, {0x0D, R"(\r)"},     {0x0E, R"(\u000e)"}, {0x0F, R"(\u000f)"},
    {0x10, R"(\u0010)"}, {0x11, R"(\u0011)"}, {0x12, R"(\u0012)"}, {0x13, R"(\u0013)"},
    {0x14, R"(\u0014)"}, {0x15, R"(\u0015)"}, {0x16, R"(\u0016)"}, {0x17, R"(\u0017)"},
    {0x18, R"(\u0018)"}, {0x19, R"(\u0019)"}, {0x1A, R"(\u001a)"}, {0x1B, R"(\u001b)"},
    {0x1C, R"(\u001c)"}, {0x1D, R"(\u001d)"}, {0x1E, R"(\u001e)"}, {0x1F, R"(\u001f)"},
};

TEST_F(HandoffRecordTest, QuoteEscapesEveryControlUnit) {
  // 32 rows, U+0000 to U+001F. The size check keeps a dropped row from quietly shrinking the loop.
  ASSERT_EQ(std::size(kControlEscapes), 32u);
  for (size_t i = 0; i < std::size(kControlEscapes); ++i) {
    const ControlEscape& e = kControlEscapes[i];
    // Comparing each unit to its index proves the table has no gaps or repeats; for example, the
    // row for 0x0B must sit at index 11.
    ASSERT_EQ(e.unit, i) << "the table must list the units in order";
    // A one-unit string. For 0x00 this is a real NUL held inside the string, since the length is
    // given explicitly.
    std::u16string unit(1, e.unit);
    EXPECT_EQ(Program::Quote(unit), u"\"" + Widen(e.written) + u"\"") << "unit " << int(e.unit);
    // Also between other characters, and in the record's bytes.
    EXPECT_EQ(Program::Quote(u"a" + unit + u"b"), u"\"a" + Widen(e.written) + u"b\"");
    // The same unit used as the title. In the written bytes the escape is plain ASCII and matches
    // e.written byte for byte.
    Program::WritePendingShare(unit, u"", u"", {});
    EXPECT_EQ(RecordBytes(), "{\"title\":\""s + e.written + R"(","text":"","url":"","files":[],"writtenAt":)" +
                                 kDefaultWrittenAt + "}")
        << "unit " << int(e.unit);
  }
}

TEST_F(HandoffRecordTest, QuoteFollowsTheTable) {
  struct Case {
    std::u16string input;
    std::u16string quoted;
  };
  // Quote wraps its input in quotation marks and escapes only the quotation mark, the backslash
  // and units below U+0020. The solidus, DEL, the separators, U+FEFF, astral pairs and lone
  // surrogates all pass through unchanged, still as UTF-16.
  const Case cases[] = {
      {u"", uR"("")"},
      {uR"(say "hi")", uR"("say \"hi\"")"},
      {uR"(C:\temp)", uR"("C:\\temp")"},
      {u"a\tb", uR"("a\tb")"},
      {u"a\u000cb", uR"("a\u000cb")"},
      {u"\u001b", uR"("\u001b")"},
      {u"a/b", uR"("a/b")"},
      {uR"(\\server\"x")", uR"("\\\\server\\\"x\"")"},
      {u"a\0b"s, uR"("a\u0000b")"},
      {u"\r\n\r\n", uR"("\r\n\r\n")"},
      {u"\u007f", u"\"\u007f\""},
      {u"\u0080\u00e9\u07ff\u0800", u"\"\u0080\u00e9\u07ff\u0800\""},
      {u"\u2028\u2029", u"\"\u2028\u2029\""},
      {u"\uffff\ufeff", u"\"\uffff\ufeff\""},
      {u"\U0001F600\U0010FFFF", u"\"\U0001F600\U0010FFFF\""},
      // Quote leaves unpaired surrogates alone; only the encoding replaces them.
      {u"\xD800", u"\"\xD800\""},
      {u"x\xDC00y", u"\"x\xDC00y\""},
      {u"\xDE00" u"\xD83D", u"\"\xDE00\xD83D\""},
  };
  for (const Case& c : cases) {
    // Ascii narrows the expected text only for the failure message; units outside ASCII print as
    // truncated bytes.
    EXPECT_EQ(Program::Quote(c.input), c.quoted) << Ascii(c.quoted);
  }
}

// One hard value and the bytes it must take between the quotation marks.
struct EncodedValue {
  // Label printed when a case fails.
  const char* what;
  // UTF-16 value handed to the writer.
  std::u16string value;
  // Bytes expected between the quotation marks: JSON escapes for the quotation mark, backslash and
  // controls, UTF-8 for everything else, and EF BF BD in place of each lone surrogate.
  std::string written;
};

const std::vector<EncodedValue>& EncodedValues() {
  // The cases sit where the UTF-8 length changes: U+007F takes one byte, U+0080 and U+07FF two,
  // U+0800 and U+FFFF three, and U+10000 and above four. U+D7FF and U+E000 flank the surrogate
  // range. The last case has units whose low byte is an ASCII character, such as U+015C with low
  // byte 0x5C, the backslash; it must become C5 9C and not be escaped.
  static const std::vector<EncodedValue> values = {
      {"plain", u"abc", "abc"},
      {"solidus", u"a/b", "a/b"},
      {"quote and backslash", uR"(\"\\)", R"(\\\"\\\\)"},
      {"NUL in the middle", u"a\0b"s, R"(a\u0000b)"},
      {"DEL", u"\u007f", "\x7F"},
      {"U+0080", u"\u0080", "\xC2\x80"},
      {"e acute", u"caf\u00e9", "caf\xC3\xA9"},
      {"U+07FF", u"\u07ff", "\xDF\xBF"},
      {"U+0800", u"\u0800", "\xE0\xA0\x80"},
      {"line separator", u"\u2028", "\xE2\x80\xA8"},
      {"paragraph separator", u"\u2029", "\xE2\x80\xA9"},
      {"last unit before the surrogates", u"\ud7ff", "\xED\x9F\xBF"},
      {"first unit after the surrogates", u"\ue000", "\xEE\x80\x80"},
      {"U+FFFF", u"\uffff", "\xEF\xBF\xBF"},
      {"U+10000", u"\U00010000", "\xF0\x90\x80\x80"},
      {"emoji", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"U+10FFFF", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {"high surrogate alone", u"\xD800", "\xEF\xBF\xBD"},
      {"low surrogate alone", u"\xDC00", "\xEF\xBF\xBD"},
      {"high surrogate at the end", u"a\xD83D", "a\xEF\xBF\xBD"},
      {"low surrogate at the start", u"\xDE00" u"a", "\xEF\xBF\xBD" "a"},
      {"reversed pair", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"high, then a pair", u"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"pair, then a low", u"\xD83D\xDE00\xDE00", "\xF0\x9F\x98\x80\xEF\xBF\xBD"},
      {"escape next to a lone surrogate", u"\n\xDBFF\t", R"(\n)" "\xEF\xBF\xBD" R"(\t)"},
      {"the ends of the plain range", u" !~", " !~"},
      {"units whose low byte is ASCII", u"\u0122\u015c\u0141\u8020\uff5c", "\xC4\xA2\xC5\x9C\xC5\x81\xE8\x80\xA0\xEF\xBD\x9C"},
  };
  // Built once, on first use, and returned by reference to each test that loops over it.
  return values;
}

// Every string member carries the value: title, text, web link, and the
// entry's name and path.
std::string RecordWithEverywhere(const std::string& written) {
  // Every string member gets the same quoted bytes, and the single entry has size 1, matching the
  // call in the test below.
  std::string q = "\"" + written + "\"";
  return "{\"title\":" + q + ",\"text\":" + q + ",\"url\":" + q + ",\"files\":[{\"name\":" + q +
         ",\"path\":" + q + ",\"size\":1}],\"writtenAt\":" + kDefaultWrittenAt + "}";
}

TEST_F(HandoffRecordTest, EveryStringMemberIsWrittenAsUtf8WithLoneSurrogatesReplaced) {
  for (const EncodedValue& v : EncodedValues()) {
    // The value goes into all five string places at once, so any member written another way would
    // differ. A lone surrogate must not raise; it is replaced.
    ASSERT_NO_THROW(Program::WritePendingShare(v.value, v.value, v.value, {{v.value, v.value, 1}})) << v.what;
    EXPECT_EQ(RecordBytes(), RecordWithEverywhere(v.written)) << v.what;
  }
}

// Plain units are taken eight at a time: a value must come out the same at
// every place in such a block and across blocks, within runs of plain units
// of every length around it.
TEST_F(HandoffRecordTest, ValuesAreWrittenAlikeWhereverTheyStandAmongPlainUnits) {
  // 36 plain characters: head takes up to 17 from the front and tail up to 17 from the back.
  const std::string plain = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (const EncodedValue& v : EncodedValues()) {
    // Lengths 0 to 17 before the value move it through every position of an eight-unit block and
    // into a third block. For example, before = 9 starts the value at the second position of the
    // second block.
    for (size_t before = 0; before <= 17; ++before) {
      // After-lengths sit on and beside block boundaries: 0, 1, 7, 8, 9, 16 and 17 units.
      for (size_t after : {0, 1, 7, 8, 9, 16, 17}) {
        const std::string head = plain.substr(0, before), tail = plain.substr(plain.size() - after);
        const std::u16string value = Widen(head) + v.value + Widen(tail);
        Program::WritePendingShare(u"", value, u"", {});
        ASSERT_EQ(RecordBytes(), R"({"title":"","text":")" + head + v.written + tail +
                                     R"(","url":"","files":[],"writtenAt":)" + kDefaultWrittenAt + "}")
            << v.what << ", " << before << " units before, " << after << " after";
        // Quote of the value alone (shorter than a block) is the measure.
        const std::u16string alone = Program::Quote(v.value);
        // alone.substr(1, size - 2) strips Quote's surrounding quotation marks, leaving just the
        // escaped value to splice between head and tail.
        ASSERT_EQ(Program::Quote(value), u"\"" + Widen(head) + alone.substr(1, alone.size() - 2) + Widen(tail) + u"\"")
            << v.what << ", " << before << " units before, " << after << " after";
      }
    }
  }
}

// The record's straight-to-UTF-8 quoting must agree with Quote followed by the
// lenient encoder on any mix of units, lone surrogates next to pairs included.
TEST_F(HandoffRecordTest, RecordBytesAgreeWithQuoteThenUtf8OnMixedUnits) {
  // Plain ASCII, characters needing escapes, UTF-8 length boundaries, and high and low surrogates.
  // Random strings built from these produce lone surrogates, valid pairs and reversed pairs next
  // to escapes.
  const char16_t palette[] = {u'a', u'"', u'\\', u'/', 0x00, 0x08, 0x09, 0x0A, 0x0D, 0x1F, 0x7F,
                              0x80, 0xE9, 0x7FF, 0x800, 0x2028, 0xD7FF, 0xD800, 0xD83D, 0xDBFF,
                              0xDC00, 0xDE00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF};
  // A fixed seed draws the same 2000 strings on every run, so a failure repeats.
  std::mt19937 generator(20250101);
  std::uniform_int_distribution<size_t> pick(0, std::size(palette) - 1);
  // Lengths 0 to 12 inclusive; 0 gives an empty title.
  std::uniform_int_distribution<size_t> length(0, 12);
  for (int round = 0; round < 2000; ++round) {
    std::u16string value;
    for (size_t n = length(generator); n > 0; --n) value += palette[pick(generator)];
    Program::WritePendingShare(value, u"", u"", {});
    // Utf8Lenient serves as the reference: it is expected to replace lone surrogates with EF BF
    // BD, as EncodedValues spells out.
    std::string expected = "{\"title\":" + Utf8Lenient(Program::Quote(value)) +
                           R"(,"text":"","url":"","files":[],"writtenAt":)" + kDefaultWrittenAt + "}";
    // Printing the units as integers shows surrogates and controls that would not print as text.
    ASSERT_EQ(RecordBytes(), expected) << "units: " << testing::PrintToString(std::vector<int>(value.begin(), value.end()));
  }
}

// ---- Numbers ---------------------------------------------------------------------------

TEST_F(HandoffRecordTest, SizesAreWrittenInFullAsSigned64BitDecimals) {
  struct Case {
    int64_t size;
    std::string written;
  };
  // Values on both sides of 2^31 and the largest int64 show that sizes are not cut to 32 bits; 5 *
  // 2^30 = 5368709120.
  const Case cases[] = {
      {0, "0"},
      {7, "7"},
      {2147483647, "2147483647"},
      {2147483648, "2147483648"},
      {5 * (int64_t{1} << 30), "5368709120"},
      {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
  };
  for (const Case& c : cases) {
    // One entry named n with path p; only its size varies.
    Program::WritePendingShare(u"", u"", u"", {{u"n", u"p", c.size}});
    EXPECT_EQ(RecordBytes(), R"({"title":"","text":"","url":"","files":[{"name":"n","path":"p","size":)" +
                                 c.written + R"(}],"writtenAt":)" + kDefaultWrittenAt + "}");
  }
}

TEST_F(HandoffRecordTest, WrittenAtIsWholeMillisecondsSince1970RoundedDown) {
  struct Case {
    int64_t ticks;
    std::string written;
  };
  // Ten thousand ticks make a millisecond, and division rounds toward negative infinity, so -5000
  // gives -1 and -10001 gives -2. At the minimum, -9223372036854775808 / 10000 =
  // -922337203685477.58, which floors to -922337203685478.
  const Case cases[] = {
      {0, "0"},
      {9999, "0"},
      {10000, "1"},
      {17357328001239999, "1735732800123"},
      {-1, "-1"},
      {-5000, "-1"},  // half a millisecond before 1970
      {-10000, "-1"},
      {-10001, "-2"},
      {std::numeric_limits<int64_t>::max(), "922337203685477"},
      {std::numeric_limits<int64_t>::min(), "-922337203685478"},
  };
  for (const Case& c : cases) {
    // The fixture's clock is changed in place; each write reads it again.
    os_.ticks_since_1970 = c.ticks;
    Program::WritePendingShare(u"", u"", u"", {});
    EXPECT_EQ(RecordBytes(), R"({"title":"","text":"","url":"","files":[],"writtenAt":)" + c.written + "}")
        << c.ticks << " ticks";
  }
}

// ---- Writing -----------------------------------------------------------------------------

TEST_F(HandoffRecordTest, ClockIsReadBeforeAnyFileIsTouchedAndTheRecordMovesInFromTheTemporaryFile) {
  Program::WritePendingShare(u"T", u"", u"", {{u"a", u"b", 1}});
  std::vector<std::u16string> file_steps;
  bool clock_read_before_files = false;
  // calls() lists platform operations in the order made; only the clock read and the three file
  // steps are picked out.
  for (const FakePlatform::Call& call : os_.calls()) {
    // Set on each clock read, so if there were several reads the last one would decide.
    if (call.operation == u"GetSystemTime") clock_read_before_files = file_steps.empty();
    if (call.operation == u"CreateDirectories" || call.operation == u"WriteWholeFile" ||
        call.operation == u"MoveFileReplacing")
      file_steps.push_back(call.operation + u" " + call.path);
  }
  EXPECT_TRUE(clock_read_before_files);
  // Exactly three file steps, in this order: create the data folder, write the whole record under
  // the temporary name, then move it over the record.
  EXPECT_EQ(file_steps, (std::vector<std::u16string>{u"CreateDirectories " + kDataFolder,
                                                     u"WriteWholeFile " + kTemporary,
                                                     u"MoveFileReplacing " + kRecord}));
  EXPECT_FALSE(os_.FileBytes(kTemporary).has_value()) << "the temporary file stays behind";
  // Nothing is logged or shown by the writer itself.
  EXPECT_TRUE(os_.timeline().empty());
}

// writtenAt is the moment the record was built. The clock here overwrites
// every argument at the moment it is read, so any piece of the record built
// after that moment would show the overwritten value; the record must show
// the share as it was, its last entry included, and still the clock's time.
TEST_F(HandoffRecordTest, ClockIsReadOnlyAfterTheLastEntryIsInTheRecord) {
  std::u16string title = u"Trip", text = u"a\tb", url = u"https://e.example/";
  std::vector<StagedFile> files = {{u"one.txt", u"C:\\s\\one.txt", 1}, {u"two.txt", u"C:\\s\\two.txt", 22}};
  int clock_reads = 0;
  // The hook sees each operation's name and path, and acts only on the clock read: it overwrites
  // every string with X and every size with 999.
  os_.on_enter = [&](const std::u16string& operation, const std::u16string&) {
    if (operation != u"GetSystemTime") return;
    ++clock_reads;
    // std::fill keeps each string's length and changes only its characters, so Trip would become
    // XXXX.
    for (std::u16string* value : {&title, &text, &url}) std::fill(value->begin(), value->end(), u'X');
    for (StagedFile& file : files) {
      std::fill(file.name.begin(), file.name.end(), u'X');
      std::fill(file.path.begin(), file.path.end(), u'X');
      file.size = 999;
    }
  };
  Program::WritePendingShare(title, text, url, files);
  // Exactly one clock read; a second read would break the count even though the bytes would not
  // change.
  EXPECT_EQ(clock_reads, 1);
  // The expected bytes hold the original values, so any piece encoded after the clock read would
  // show X characters or size 999.
  EXPECT_EQ(RecordBytes(),
            R"({"title":"Trip","text":"a\tb","url":"https://e.example/","files":[{"name":"one.txt",)"
            R"("path":"C:\\s\\one.txt","size":1},{"name":"two.txt","path":"C:\\s\\two.txt","size":22}],)"
            R"("writtenAt":)" + kDefaultWrittenAt + "}");
}

TEST_F(HandoffRecordTest, MissingDataFolderIsCreatedWithItsParents) {
  // The fake file system starts without even C:\Users, so the writer has to create each missing
  // parent down to the data folder.
  ASSERT_EQ(os_.ProbePath(u"C:\\Users"), PathKind::Absent);
  Program::WritePendingShare(u"T", u"", u"", {});
  EXPECT_EQ(os_.ProbePath(kDataFolder), PathKind::Folder);
  // The folder ends up holding only the record, listed by its full path; the temporary file is
  // gone.
  EXPECT_EQ(os_.ListFolder(kDataFolder), std::vector<std::u16string>{kRecord});
}

TEST_F(HandoffRecordTest, SecondRecordReplacesTheFirstWhole) {
  // A long first record, with 5000 units of text and two entries. A shorter record laid over it
  // without truncation would leave a tail.
  Program::WritePendingShare(u"first share with a long title", std::u16string(5000, u'x'), u"https://a.example/",
                             {{u"one.txt", u"C:\\s\\one.txt", 10}, {u"two.txt", u"C:\\s\\two.txt", 20}});
  // 10000 ticks is one millisecond, so writtenAt goes from 1735732800123 to 1735732800124.
  os_.ticks_since_1970 += 10000;
  Program::WritePendingShare(u"2", u"", u"", {});
  EXPECT_EQ(RecordBytes(), R"({"title":"2","text":"","url":"","files":[],"writtenAt":1735732800124})");
}

TEST_F(HandoffRecordTest, StaleTemporaryFileIsOverwritten) {
  // 100000 bytes of leftover content, longer than the new record and ending in the start of a
  // record; none of it may survive.
  os_.AddFile(kTemporary, std::string(100000, 'z') + "{\"title\":\"stale\"");
  Program::WritePendingShare(u"T", u"", u"", {});
  EXPECT_EQ(RecordBytes(), R"({"title":"T","text":"","url":"","files":[],"writtenAt":)" + kDefaultWrittenAt + "}");
  EXPECT_FALSE(os_.FileBytes(kTemporary).has_value());
}

// ---- Failures ------------------------------------------------------------------------------

const std::string kEarlierRecord = R"({"title":"earlier","text":"","url":"","files":[],"writtenAt":)" + kDefaultWrittenAt + "}";

struct Obstacle {
  // Label printed with each failed check.
  const char* what;
  // Changes the fake file system after the first record exists, so that the second write fails.
  std::function<void(FakePlatform&)> arrange;
  // The failure message must begin with this name followed by "(".
  std::u16string operation;
  std::u16string path;
  // The failure message must end with this text.
  std::u16string code;
};

TEST_F(HandoffRecordTest, FailureNamesOperationPathAndCodeAndTheEarlierRecordStays) {
  const Obstacle obstacles[] = {
      {"record held open without delete sharing",
       [](FakePlatform& os) { os.Find(kRecord)->held_open_without_delete_share = true; }, u"MoveFileExW", kRecord,
       u"(32)"},
      {"record is a folder",
       [](FakePlatform& os) {
         os.Remove(kRecord);
         os.AddFolder(kRecord);
       },
       u"MoveFileExW", kRecord, u"(5)"},
      {"record is read-only", [](FakePlatform& os) { os.Find(kRecord)->read_only = true; }, u"MoveFileExW", kRecord,
       u"(5)"},
      {"temporary name taken by a folder", [](FakePlatform& os) { os.AddFolder(kTemporary); }, u"CreateFileW",
       kTemporary, u"(5)"},
      {"read-only temporary file",
       [](FakePlatform& os) {
         os.AddFile(kTemporary, "partial");
         os.Find(kTemporary)->read_only = true;
       },
       u"CreateFileW", kTemporary, u"(5)"},
      {"temporary file held open by the other writer",
       [](FakePlatform& os) {
         os.AddFile(kTemporary, "partial");
         os.Find(kTemporary)->held_open_for_writing = true;
       },
       u"CreateFileW", kTemporary, u"(32)"},
  };
  for (const Obstacle& o : obstacles) {
    // A fresh platform per obstacle, so leftovers from one case cannot affect the next.
    FakePlatform os;
    Program::UsePlatform(os);
    // The first write has to succeed, leaving a known record that the failing write must not
    // damage.
    Program::WritePendingShare(u"earlier", u"", u"", {});
    ASSERT_EQ(os.FileBytes(kRecord).value_or(""), kEarlierRecord);
    o.arrange(os);
    std::u16string message;
    try {
      Program::WritePendingShare(u"second", u"", u"", {});
      ADD_FAILURE() << o.what << ": the record was written";
    } catch (const Failure& failure) {
      message = failure.Message();
    }
    // rfind(text, 0) == 0 checks that the message starts with the operation name and "(".
    EXPECT_EQ(message.rfind(o.operation + u"(", 0), 0u) << o.what << ": " << Utf8Lenient(message);
    EXPECT_NE(message.find(o.path), std::u16string::npos) << o.what << ": " << Utf8Lenient(message);
    EXPECT_TRUE(message.ends_with(o.code)) << o.what << ": " << Utf8Lenient(message);
    // When the obstacle replaced the record with a folder, the folder must still be there;
    // otherwise the earlier bytes must be unchanged.
    if (os.ProbePath(kRecord) == PathKind::File) {
      EXPECT_EQ(os.FileBytes(kRecord).value_or(""), kEarlierRecord) << o.what;
    } else {
      EXPECT_EQ(os.ProbePath(kRecord), PathKind::Folder) << o.what;
    }
    EXPECT_TRUE(os.timeline().empty()) << o.what << ": the writer logged or showed something";
  }
  // Points Program back at the fixture's platform, because each local os is destroyed at the end
  // of its loop round.
  Program::UsePlatform(os_);
}

TEST_F(HandoffRecordTest, FileWhereTheDataFolderBelongsFailsAndNothingIsWritten) {
  // Blocks both the data folder itself and C:\Users above it; creation fails at whichever name
  // holds a file.
  for (const std::u16string& blocker : {kDataFolder, std::u16string(u"C:\\Users")}) {
    FakePlatform os;
    Program::UsePlatform(os);
    os.AddFile(blocker, "not a folder");
    std::u16string message;
    try {
      Program::WritePendingShare(u"T", u"", u"", {});
      ADD_FAILURE() << "the record was written";
    } catch (const Failure& failure) {
      message = failure.Message();
    }
    // The message names the blocking path, which is C:\Users rather than the data folder when the
    // parent is the blocker.
    EXPECT_EQ(message, u"CreateDirectoryW(" + blocker + u"): Injected fault. (183)");
    // The blocking file keeps its contents.
    EXPECT_EQ(os.FileBytes(blocker), "not a folder");
    EXPECT_FALSE(os.Called(u"WriteWholeFile"));
    EXPECT_FALSE(os.Called(u"MoveFileReplacing"));
  }
  Program::UsePlatform(os_);
}

// Whatever fails reaches the caller exactly as raised: nothing is caught,
// wrapped, logged or shown on the way.
TEST_F(HandoffRecordTest, EveryFailureReachesTheCallerUnchanged) {
  struct Fault {
    std::u16string operation;
    std::u16string path;
    bool record_touched;
  };
  // One fault per step, including the clock read, whose message carries no path.
  const Fault faults[] = {
      {u"GetSystemTime", u"", false},
      {u"CreateDirectories", kDataFolder, false},
      {u"WriteWholeFile", kTemporary, false},
      {u"MoveFileReplacing", kRecord, false},
  };
  for (const Fault& f : faults) {
    FakePlatform os;
    Program::UsePlatform(os);
    Program::WritePendingShare(u"earlier", u"", u"", {});
    // Each rule names an operation, a path and the code the failure must carry.
    os.fault_rules.push_back({f.operation, f.path, 112});
    std::u16string message;
    try {
      Program::WritePendingShare(u"second", u"", u"", {});
      ADD_FAILURE() << Utf8Lenient(f.operation) << ": no failure";
    } catch (const Failure& failure) {
      message = failure.Message();
    }
    // Operation name, then the path in parentheses when there is one, then ": Injected fault.
    // (112)"; for the clock read this gives "GetSystemTime: Injected fault. (112)".
    std::u16string expected = f.operation + (f.path.empty() ? u"" : u"(" + f.path + u")") + u": Injected fault. (112)";
    EXPECT_EQ(message, expected);
    // Even a failed move leaves the earlier record byte for byte.
    EXPECT_EQ(os.FileBytes(kRecord).value_or(""), kEarlierRecord) << Utf8Lenient(f.operation);
    EXPECT_TRUE(os.timeline().empty());
  }
  Program::UsePlatform(os_);
}

// ---- A real JSON parser -------------------------------------------------------------------------

struct HardString {
  // Label shown through SCOPED_TRACE.
  const char* what;
  // Value passed into every string member of one record.
  std::u16string value;
  std::u16string parsed;  // what JSON.parse must give back
};

std::vector<HardString> HardStrings() {
  std::u16string controls;
  // All 32 units below U+0020 in order, NUL first.
  for (char16_t c = 0; c < 0x20; ++c) controls += c;
  // In the parsed values, lone surrogates become U+FFFD while valid pairs survive as pairs.
  std::vector<HardString> strings = {
      {"empty", u"", u""},
      {"every control character", controls, controls},
      {"quotes and backslashes", uR"("\"\\\" \\server\share\ "")", uR"("\"\\\" \\server\share\ "")"},
      {"solidus and escape look-alikes", uR"(a/b \/ \u0041 \n)", uR"(a/b \/ \u0041 \n)"},
      {"NUL in the middle", u"before\0after"s, u"before\0after"s},
      {"line and paragraph separators", u"a\u2028b\u2029c", u"a\u2028b\u2029c"},
      {"DEL and Latin-1", u"\u007f\u0080\u00e9\u00ff", u"\u007f\u0080\u00e9\u00ff"},
      {"byte-order mark inside", u"\ufeffx", u"\ufeffx"},
      {"astral characters", u"\U0001F600\U00010000\U0010FFFF", u"\U0001F600\U00010000\U0010FFFF"},
      {"CJK and Arabic", u"\u4e2d\u6587 \u0627\u0644\u0639\u0631\u0628\u064a\u0629", u"\u4e2d\u6587 \u0627\u0644\u0639\u0631\u0628\u064a\u0629"},
      {"high surrogate alone", u"a\xD800" u"b", u"a\uFFFDb"},
      {"low surrogate alone", u"a\xDC00" u"b", u"a\uFFFDb"},
      {"high surrogate at the end", u"end\xD83D", u"end\uFFFD"},
      {"reversed pair", u"\xDE00\xD83D", u"\uFFFD\uFFFD"},
      {"lone surrogates around a pair", u"\xD83D\xD83D\xDE00\xDE00", u"\uFFFD\U0001F600\uFFFD"},
  };
  return strings;
}

// Comma-separated decimal unit values, e.g. "ab" gives "97,98". The script's output is compared in
// this same form, which avoids printing strings that hold NUL or lone surrogates.
std::string Units(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(static_cast<unsigned>(text[i]));
  }
  return out;
}

// The folder of this source file's repository; the build compiles sources by
// their absolute paths.
std::filesystem::path RepositoryRoot() {
  // Two parent_path steps go from this file to its folder, then to the folder above it.
  return std::filesystem::path(__FILE__).parent_path().parent_path();
}

// Makes a uniquely named folder under the system temporary folder, and removes it with all its
// contents on destruction.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::random_device seed;
    // create_directory returns false when the name already exists, so a collision just tries
    // another random name; after 100 tries the constructor throws.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      std::filesystem::path candidate =
          std::filesystem::temp_directory_path() / ("pellidor-record-" + std::to_string(seed()));
      if (std::filesystem::create_directory(candidate)) path_ = candidate;
    }
    if (path_.empty()) throw std::runtime_error("no temporary folder could be made");
  }
  ~TemporaryFolder() {
    // Removal errors are ignored so the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Double quotes serve both sh and cmd; the paths hold no character either
// would expand.
std::string ShellQuoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

TEST_F(HandoffRecordTest, NodeParsesEveryRecordBackToTheSameValues) {
  TemporaryFolder folder;
  const std::filesystem::path version = folder.path() / "node-version.txt";
  // Sending node's output to a file checks only that node can be started; a nonzero exit skips the
  // test rather than failing it.
  if (std::system(("node --version >" + ShellQuoted(version) + " 2>&1").c_str()) != 0)
    GTEST_SKIP() << "node is not installed";
  // The parser script is looked up in the repository, not next to the test binary.
  const std::filesystem::path script = RepositoryRoot() / "tests" / "record" / "parse-records.js";
  ASSERT_TRUE(std::filesystem::exists(script)) << script;

  const std::vector<HardString> strings = HardStrings();
  for (size_t i = 0; i < strings.size(); ++i) {
    const HardString& s = strings[i];
    // Gives each record a distinct writtenAt: -5000 - i * 10000 ticks floors to -1 - i, so i = 1
    // gives -15000 ticks, written as -2.
    os_.ticks_since_1970 = -5000 - static_cast<int64_t>(i) * 10000;  // before 1970: -1, -2, ...
    // Each value appears in the title, wrapped in < > in the text, in the url, and in two file
    // entries. The first entry's size, 5368709120, is above 32 bits.
    Program::WritePendingShare(s.value, u"<" + s.value + u">", s.value,
                               {{s.value, u"C:\\staging\\" + s.value, 5368709120}, {u"second", s.value, 0}});
    // Written in binary mode so the bytes reach disk unchanged. Numbering from 100 matches the
    // file names used in the lookup below.
    std::ofstream(folder.path() / ("record-" + std::to_string(100 + i) + ".json"), std::ios::binary) << RecordBytes();
  }

  const std::filesystem::path output = folder.path() / "parsed.txt";
  std::string command = "node " + ShellQuoted(script) + " " + ShellQuoted(folder.path()) + " " +
                        ShellQuoted(output) + " >" + ShellQuoted(folder.path() / "node-out.txt") + " 2>&1";
  // All of the script's console output goes to node-out.txt; the script must exit with 0.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  // "<file>\t<field>" -> value
  std::map<std::string, std::string> facts;
  std::ifstream parsed(output);
  for (std::string line; std::getline(parsed, line);) {
    // Each line is file, tab, field, tab, value. The key keeps the first two parts and the value
    // is the rest, which may itself contain tabs.
    size_t second_tab = line.find('\t', line.find('\t') + 1);
    ASSERT_NE(second_tab, std::string::npos) << line;
    facts[line.substr(0, second_tab)] = line.substr(second_tab + 1);
  }

  for (size_t i = 0; i < strings.size(); ++i) {
    const HardString& s = strings[i];
    const std::string file = "record-" + std::to_string(100 + i) + ".json\t";
    // Looks up one field of this record. When the field is missing, the result quotes the script's
    // error entry for the file; operator[] adds an empty one if there is none.
    auto fact = [&](const std::string& field) {
      auto it = facts.find(file + field);
      return it == facts.end() ? "(missing; error: " + facts[file + "error"] + ")" : it->second;
    };
    SCOPED_TRACE(s.what);
    // Keys in the order node reads them, confirming member order survives parsing.
    EXPECT_EQ(fact("keys"), "title,text,url,files,writtenAt");
    EXPECT_EQ(fact("title"), Units(s.parsed));
    EXPECT_EQ(fact("text"), Units(u"<" + s.parsed + u">"));
    EXPECT_EQ(fact("url"), Units(s.parsed));
    EXPECT_EQ(fact("files.length"), "2");
    EXPECT_EQ(fact("files.0.keys"), "name,path,size");
    EXPECT_EQ(fact("files.0.name"), Units(s.parsed));
    EXPECT_EQ(fact("files.0.path"), Units(u"C:\\staging\\" + s.parsed));
    EXPECT_EQ(fact("files.0.size"), "5368709120");
    EXPECT_EQ(fact("files.1.keys"), "name,path,size");
    EXPECT_EQ(fact("files.1.name"), Units(u"second"));
    EXPECT_EQ(fact("files.1.path"), Units(s.parsed));
    EXPECT_EQ(fact("files.1.size"), "0");
    // Matches the floored writtenAt set when the record was written.
    EXPECT_EQ(fact("writtenAt"), std::to_string(-1 - static_cast<int64_t>(i)));
  }
}

}  // namespace
}  // namespace pellidor
