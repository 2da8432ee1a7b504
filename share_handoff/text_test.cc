/*
 * Tests the text helpers with tables of inputs and their exact expected outputs. The groups cover
 * decimal numbers, log and staging times, path joining, UTF-8 encoding, UTF-8 decoding, white
 * space, ASCII case folding and tick conversion. The tables aim at boundaries: encoding length
 * limits, the integer extremes, unpaired surrogates in every position, and the overlong or
 * out-of-range UTF-8 sequences that the decoder must reject byte by byte.
 */
#include "text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace pellidor {
namespace {

// U+FFFD is the unit that the decoder puts in for each rejected byte.
constexpr char16_t kReplacement = 0xFFFD;

// ---- Numbers ----------------------------------------------------------------

TEST(DecimalTest, WritesPlainAsciiDigitsWithMinusAndNoGrouping) {
  struct Case {
    int64_t value;
    const char* text;
  };
  // The int64 minimum checks the unsigned negation, because its magnitude has no positive int64.
  const Case cases[] = {
      {0, "0"},
      {7, "7"},
      {-7, "-7"},
      {10, "10"},
      {-10, "-10"},
      {1234567, "1234567"},
      {-1000000, "-1000000"},
      {std::numeric_limits<int32_t>::min(), "-2147483648"},
      {std::numeric_limits<int32_t>::max(), "2147483647"},
      {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The case text is also the expected ASCII result, so each case checks the narrow and the
    // UTF-16 form against the same digits.
    EXPECT_EQ(DecimalAscii(c.value), c.text);
    const std::string ascii = c.text;
    EXPECT_EQ(Decimal(c.value), std::u16string(ascii.begin(), ascii.end()));
  }
}

// ---- Time formats -------------------------------------------------------------

TEST(TimeFormatTest, LogTimeHasLeadingZerosInEveryField) {
  struct Case {
    LocalTime time;
    std::u16string text;
  };
  // The year 987 case shows that the four-digit year is padded with zeros. Each result is exactly
  // 23 units long, whatever the values are.
  const Case cases[] = {
      {{2025, 1, 2, 9, 5, 3, 7}, u"2025-01-02 09:05:03.007"},
      {{2025, 1, 2, 9, 5, 3, 999}, u"2025-01-02 09:05:03.999"},
      {{1999, 12, 31, 23, 59, 59, 0}, u"1999-12-31 23:59:59.000"},
      {{2024, 2, 29, 0, 0, 0, 10}, u"2024-02-29 00:00:00.010"},
      {{1601, 1, 1, 0, 0, 0, 0}, u"1601-01-01 00:00:00.000"},
      {{9999, 12, 31, 23, 59, 59, 999}, u"9999-12-31 23:59:59.999"},
      {{987, 6, 15, 12, 30, 45, 100}, u"0987-06-15 12:30:45.100"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatLogTime(c.time), c.text);
    EXPECT_EQ(FormatLogTime(c.time).size(), 23u);
  }
}

TEST(TimeFormatTest, StagingTimeIsCompactWithUnderscore) {
  // The milliseconds are dropped, and only the date and time in seconds remain.
  EXPECT_EQ(FormatStagingTime({2025, 1, 2, 9, 5, 3, 7}), u"20250102_090503");
  EXPECT_EQ(FormatStagingTime({1999, 12, 31, 23, 59, 59, 999}), u"19991231_235959");
  EXPECT_EQ(FormatStagingTime({2024, 10, 1, 0, 0, 0, 0}), u"20241001_000000");
}

TEST(TimeFormatTest, FourDigitsWithLeadingZeros) {
  EXPECT_EQ(FormatD4(0), u"0000");
  EXPECT_EQ(FormatD4(7), u"0007");
  EXPECT_EQ(FormatD4(42), u"0042");
  EXPECT_EQ(FormatD4(305), u"0305");
  EXPECT_EQ(FormatD4(9999), u"9999");
}

// ---- Path join ----------------------------------------------------------------------

TEST(PathJoinTest, OneSeparatorUnlessTheBaseEndsInOne) {
  struct Case {
    std::u16string base, part, joined;
  };
  // An empty base gives the part alone, and a base ending in either separator gets no second one.
  // A bare drive "D:" still gets a backslash.
  const Case cases[] = {
      {u"C:\\Users\\user", u".quillon", u"C:\\Users\\user\\.quillon"},
      {u"D:\\home\\", u".quillon", u"D:\\home\\.quillon"},
      {u"C:/data/", u"logs", u"C:/data/logs"},
      {u"", u".quillon", u".quillon"},
      {u"D:", u"node.exe", u"D:\\node.exe"},
      {u"C:\\", u"node.exe", u"C:\\node.exe"},
      {u"tools", u"node.exe", u"tools\\node.exe"},
      // Nothing is normalised: doubled separators, dots and odd characters stay.
      {u"C:\\a\\\\", u"b", u"C:\\a\\\\b"},
      {u"C:\\a\\.\\..", u"b", u"C:\\a\\.\\..\\b"},
      {u"\"C:\\quoted\"", u"node.exe", u"\"C:\\quoted\"\\node.exe"},
      {u"%ProgramFiles%\\nodejs", u"node.exe", u"%ProgramFiles%\\nodejs\\node.exe"},
      {u"C:\\a", u"", u"C:\\a\\"},
      {u"C:\\a ", u"b", u"C:\\a \\b"},
  };
  for (const Case& c : cases) EXPECT_EQ(PathJoin(c.base, c.part), c.joined);
}

// ---- UTF-8 out ----------------------------------------------------------------------

std::string Bytes(std::initializer_list<unsigned> values) {
  std::string bytes;
  // Each value is narrowed to one byte, so the tables can spell out UTF-8 bytes above 0x7F.
  for (unsigned v : values) bytes.push_back(static_cast<char>(v));
  return bytes;
}

TEST(Utf8Test, WellFormedTextEncodesAlikeStrictAndLenient) {
  struct Case {
    std::u16string text;
    std::string bytes;
  };
  // The cases sit on both sides of each encoding length: 7F/80 for one and two bytes, 7FF/800 for
  // two and three, FFFF/10000 for three and four, and 10FFFF at the top. An embedded NUL must also
  // survive.
  const Case cases[] = {
      {u"", ""},
      {u"plain", "plain"},
      {std::u16string(1, u'\0') + u"x", std::string(1, '\0') + "x"},
      {u"\u007F\u0080", Bytes({0x7F, 0xC2, 0x80})},
      {u"\u00E9", Bytes({0xC3, 0xA9})},
      {u"\u07FF\u0800", Bytes({0xDF, 0xBF, 0xE0, 0xA0, 0x80})},
      {u"\u65E5\u672C", Bytes({0xE6, 0x97, 0xA5, 0xE6, 0x9C, 0xAC})},
      {u"\uFFFF", Bytes({0xEF, 0xBF, 0xBF})},
      {u"\U0001F600", Bytes({0xF0, 0x9F, 0x98, 0x80})},
      {u"\U00010000", Bytes({0xF0, 0x90, 0x80, 0x80})},
      {u"\U0010FFFF", Bytes({0xF4, 0x8F, 0xBF, 0xBF})},
      {u"a\U0001F600b", Bytes({'a', 0xF0, 0x9F, 0x98, 0x80, 'b'})},
  };
  for (const Case& c : cases) {
    std::optional<std::string> strict = Utf8Strict(c.text);
    ASSERT_TRUE(strict.has_value());
    EXPECT_EQ(*strict, c.bytes);
    EXPECT_EQ(Utf8Lenient(c.text), c.bytes);
    // Text with no unpaired surrogate comes back unchanged from the replacing helper, whatever
    // replacement is given.
    EXPECT_EQ(ReplaceUnpairedSurrogates(c.text, u'_'), c.text);
  }
}

TEST(Utf8Test, UnpairedSurrogatesFailStrictAndBecomeReplacementLenient) {
  const std::string fffd = Bytes({0xEF, 0xBF, 0xBD});
  struct Case {
    const char* what;
    std::u16string text;
    std::string lenient;
  };
  // In "two highs then a low" only the first high is unpaired, because the second one pairs with
  // the low unit. In "pair then a low" the last low unit has no high unit left to pair with.
  const Case cases[] = {
      {"high alone", {0xD83D}, fffd},
      {"low alone", {0xDE00}, fffd},
      {"high at the end", {u'a', 0xD83D}, "a" + fffd},
      {"low at the start", {0xDE00, u'a'}, fffd + "a"},
      {"high in the middle", {u'a', 0xD83D, u'b'}, "a" + fffd + "b"},
      {"low in the middle", {u'a', 0xDE00, u'b'}, "a" + fffd + "b"},
      {"reversed pair", {0xDE00, 0xD83D}, fffd + fffd},
      {"two highs then a low", {0xD83D, 0xD83D, 0xDE00}, fffd + Bytes({0xF0, 0x9F, 0x98, 0x80})},
      {"pair then a low", {0xD83D, 0xDE00, 0xDE00}, Bytes({0xF0, 0x9F, 0x98, 0x80}) + fffd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Utf8Strict(c.text), std::nullopt);
    EXPECT_EQ(Utf8Lenient(c.text), c.lenient);
    // Replacing exactly the units that the lenient encoding replaces.
    std::u16string replaced = ReplaceUnpairedSurrogates(c.text, 0xFFFD);
    // If the helper replaces exactly the units that the lenient encoder replaces, strict encoding
    // of its result gives the lenient bytes.
    EXPECT_EQ(Utf8Strict(replaced), c.lenient);
    EXPECT_EQ(replaced.size(), c.text.size());
  }
}

TEST(Utf8Test, AppendKeepsWhatIsAlreadyThere) {
  std::string out = "head:";
  AppendUtf8Lenient(out, u"\u00E9");
  // The lone low surrogate checks that appending uses the lenient path, which gives EF BF BD and
  // never fails.
  AppendUtf8Lenient(out, std::u16string{0xDC00});
  EXPECT_EQ(out, "head:" + Bytes({0xC3, 0xA9, 0xEF, 0xBF, 0xBD}));
}

// ---- UTF-8 in -------------------------------------------------------------------------

TEST(Utf16FromUtf8Test, DecodesEveryLength) {
  EXPECT_EQ(Utf16FromUtf8(""), u"");
  EXPECT_EQ(Utf16FromUtf8("abc"), u"abc");
  EXPECT_EQ(Utf16FromUtf8(Bytes({0xC3, 0xA9})), u"\u00E9");
  EXPECT_EQ(Utf16FromUtf8(Bytes({0xE6, 0x97, 0xA5})), u"\u65E5");
  EXPECT_EQ(Utf16FromUtf8(Bytes({0xEF, 0xBF, 0xBD})), u"\uFFFD");
  EXPECT_EQ(Utf16FromUtf8(Bytes({0xF0, 0x9F, 0x98, 0x80})), u"\U0001F600");
  EXPECT_EQ(Utf16FromUtf8(Bytes({0xF4, 0x8F, 0xBF, 0xBF})), u"\U0010FFFF");
  EXPECT_EQ(Utf16FromUtf8(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(Utf16FromUtf8Test, InvalidBytesBecomeReplacementCharacters) {
  const std::u16string r(1, kReplacement);
  struct Case {
    const char* what;
    std::string bytes;
    std::u16string text;
  };
  // Because a rejected sequence gives up only its lead byte, each leftover continuation byte
  // becomes one more replacement. That is why overlong and surrogate sequences give as many U+FFFD
  // as they have bytes.
  const Case cases[] = {
      {"byte FF", Bytes({'a', 0xFF, 'b'}), u"a" + r + u"b"},
      {"byte FE", Bytes({0xFE}), r},
      {"lone continuation", Bytes({0x80, 'x'}), r + u"x"},
      {"lead without its continuation", Bytes({0xE6, 'A'}), r + u"A"},
      {"lead at the very end", Bytes({'A', 0xC3}), u"A" + r},
      {"overlong slash, two bytes", Bytes({0xC0, 0xAF}), r + r},
      {"overlong NUL, two bytes", Bytes({0xC0, 0x80}), r + r},
      {"overlong, three bytes", Bytes({0xE0, 0x80, 0xAF}), r + r + r},
      {"overlong, four bytes", Bytes({0xF0, 0x80, 0x80, 0xAF}), r + r + r + r},
      {"surrogate D800 in UTF-8", Bytes({0xED, 0xA0, 0x80}), r + r + r},
      {"surrogate DFFF in UTF-8", Bytes({0xED, 0xBF, 0xBF}), r + r + r},
      {"above U+10FFFF", Bytes({0xF4, 0x90, 0x80, 0x80}), r + r + r + r},
      {"five-byte lead", Bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), r + r + r + r + r},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Utf16FromUtf8(c.bytes), c.text);
  }
}

TEST(Utf16FromUtf8Test, RoundTripsWellFormedText) {
  const std::u16string text = u"Caf\u00E9 \u65E5\u672C \U0001F600 \U0010FFFF end";
  // The text has one code point of each UTF-8 length, including the highest, so encoding and
  // decoding must give back the same units.
  EXPECT_EQ(Utf16FromUtf8(Utf8Lenient(text)), text);
}

// ---- White space -------------------------------------------------------------------------

// The characters with the Unicode White_Space property; all lie in the BMP.
const std::vector<char16_t> kWhiteSpace = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
    0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

TEST(WhiteSpaceTest, ExactlyTheWhiteSpacePropertyOverTheWholeBmp) {
  std::vector<char16_t> found;
  // Tests all 65536 units in ascending order, so `found` can be compared in order against the
  // ascending table.
  for (uint32_t c = 0; c <= 0xFFFF; ++c) {
    if (IsUnicodeWhiteSpace(static_cast<char16_t>(c))) found.push_back(static_cast<char16_t>(c));
  }
  EXPECT_EQ(found, kWhiteSpace);
}

TEST(WhiteSpaceTest, LookAlikesAreNotWhiteSpace) {
  // These are zero-width, format and control characters, which do not have the White_Space
  // property. Trimming must leave them at both ends.
  for (char16_t c : {char16_t{0x200B}, char16_t{0xFEFF}, char16_t{0x180E}, char16_t{0x200C}, char16_t{0x200D},
                     char16_t{0x2060}, char16_t{0x0000}, char16_t{0x001C}, char16_t{0x001F}}) {
    SCOPED_TRACE(static_cast<int>(c));
    EXPECT_FALSE(IsUnicodeWhiteSpace(c));
    const std::u16string text = std::u16string(1, c) + u"x" + std::u16string(1, c);
    EXPECT_EQ(TrimWhiteSpace(text), text);
  }
}

TEST(WhiteSpaceTest, TrimsEveryWhiteSpaceCharacterAtBothEnds) {
  for (char16_t c : kWhiteSpace) {
    SCOPED_TRACE(static_cast<int>(c));
    // White space inside the text must stay, while the padding of two and three at the ends is
    // removed.
    const std::u16string inner = u"C:\\Program" + std::u16string(1, c) + u"Files";
    const std::u16string padded = std::u16string(2, c) + inner + std::u16string(3, c);
    EXPECT_EQ(TrimWhiteSpace(padded), inner);
  }
}

TEST(WhiteSpaceTest, TrimCases) {
  struct Case {
    std::u16string text, trimmed;
  };
  // Only the ends are trimmed: quotes, inner spaces and a trailing backslash stay.
  const Case cases[] = {
      {u"", u""},
      {u" ", u""},
      {u"\t\r\n \u00A0\u3000", u""},
      {u"x", u"x"},
      {u" \tC:\\nodejs\r\n", u"C:\\nodejs"},
      {u"\u3000C:\\n o d e\u00A0", u"C:\\n o d e"},
      {u"\"C:\\quoted\" ", u"\"C:\\quoted\""},
      {u" C:\\nodejs\\ ", u"C:\\nodejs\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimWhiteSpace(c.text), c.trimmed);
}

// ---- Case-blind names --------------------------------------------------------------------

TEST(EqualsIgnoringAsciiCaseTest, FoldsAsciiLettersOnly) {
  EXPECT_TRUE(EqualsIgnoringAsciiCase(u"CON", u"con"));
  EXPECT_TRUE(EqualsIgnoringAsciiCase(u"Node.EXE", u"node.exe"));
  EXPECT_TRUE(EqualsIgnoringAsciiCase(u"", u""));
  EXPECT_FALSE(EqualsIgnoringAsciiCase(u"CON", u"CONX"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase(u"\u00C9", u"\u00E9"));  // no folding outside ASCII
  // These pairs would match if folding added 32 to non-letters.
  EXPECT_FALSE(EqualsIgnoringAsciiCase(u"[", u"{"));            // '[' + 32 is '{', not a letter
  EXPECT_FALSE(EqualsIgnoringAsciiCase(u"@", u"`"));
}

// ---- Clock ---------------------------------------------------------------------------------

TEST(UnixMillisFromTicksTest, RoundsDownAlsoBefore1970) {
  struct Case {
    int64_t ticks, millis;
  };
  // A count that is an exact negative multiple stays, so -10000 gives -1, while -10001 goes down
  // to -2. The int64 extremes check that the rounding step does not overflow.
  const Case cases[] = {
      {0, 0},
      {1, 0},
      {9999, 0},
      {10000, 1},
      {10001, 1},
      {-1, -1},
      {-5000, -1},
      {-9999, -1},
      {-10000, -1},
      {-10001, -2},
      {-20000, -2},
      {17357328001230000, 1735732800123},
      {std::numeric_limits<int64_t>::max(), 922337203685477},
      {std::numeric_limits<int64_t>::min(), -922337203685478},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    EXPECT_EQ(UnixMillisFromTicks(c.ticks), c.millis);
  }
}

}  // namespace
}  // namespace pellidor
