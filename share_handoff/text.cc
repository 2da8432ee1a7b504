/*
 * Converts between UTF-16 in memory and UTF-8, and writes numbers, times and joined paths in fixed
 * ASCII forms that no locale can change. EncodeUtf8 serves the strict, lenient and appending UTF-8
 * entry points, and all three pair surrogates the same way as ReplaceUnpairedSurrogates, so
 * replacing first and then encoding strictly gives the lenient bytes. Utf16FromUtf8 checks each
 * sequence for length, continuation bytes, overlong forms, surrogates and range. It replaces only
 * the lead byte of a bad sequence, and decoding starts again at the next byte.
 */
#include "text.h"

#include <array>

namespace pellidor {
namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Writes one code point in the shortest UTF-8 form, from one to four bytes. The callers pass code
// points up to 0x10FFFF, so the four-byte lead never takes more than three bits.
void AppendCodePoint(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Encodes the text; an unpaired surrogate is written as U+FFFD, or stops the
// encoding (returning false) when `strict`.
bool EncodeUtf8(std::string& out, std::u16string_view text, bool strict) {
  // Each UTF-16 unit gives at least one byte, so the input length is a lower bound on what is
  // appended.
  out.reserve(out.size() + text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c < 0x80) {  // the common case, kept tight for very large texts
      out.push_back(static_cast<char>(c));
    } else if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // A high unit and a low unit make one code point. For example, D83D DE00 gives 0x10000 +
      // (0x3D << 10) + 0x200 = 0x1F600, which is written as four bytes, and the low unit is
      // skipped.
      char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
      AppendCodePoint(out, cp);
      ++i;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      if (strict) return false;
      AppendCodePoint(out, 0xFFFD);
    } else {
      AppendCodePoint(out, c);
    }
  }
  return true;
}

// Uses only the tens and ones of the value, so 9 gives "09" and 123 gives "23".
void AppendTwoDigits(std::u16string& out, int value) {
  out.push_back(static_cast<char16_t>(u'0' + value / 10 % 10));
  out.push_back(static_cast<char16_t>(u'0' + value % 10));
}

// Fills `width` places from the right, and the places that run out of digits keep their '0'. For
// example, 42 with width 4 gives "0042".
void AppendDigits(std::u16string& out, int value, int width) {
  std::u16string digits(width, u'0');
  for (int i = width - 1; i >= 0; --i, value /= 10) digits[i] = static_cast<char16_t>(u'0' + value % 10);
  out += digits;
}

}  // namespace

std::string DecimalAscii(int64_t value) {
  // Built by hand so that no locale can add grouping or other digits.
  std::array<char, 24> buffer{};
  size_t pos = buffer.size();
  // Negating in unsigned arithmetic also covers INT64_MIN: 0 - 2^63 wraps to 2^63, which has no
  // positive int64. The longest result is 19 digits and a sign, which fits in the 24 places.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    buffer[--pos] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) buffer[--pos] = '-';
  // The digits were written backwards from the end of the buffer, so the text runs from `pos` to
  // the end.
  return std::string(buffer.data() + pos, buffer.size() - pos);
}

std::u16string Decimal(int64_t value) {
  std::string ascii = DecimalAscii(value);
  return std::u16string(ascii.begin(), ascii.end());
}

std::u16string FormatLogTime(const LocalTime& t) {
  std::u16string out;
  AppendDigits(out, t.year, 4);
  out += u'-';
  AppendTwoDigits(out, t.month);
  out += u'-';
  AppendTwoDigits(out, t.day);
  out += u' ';
  AppendTwoDigits(out, t.hour);
  out += u':';
  AppendTwoDigits(out, t.minute);
  out += u':';
  AppendTwoDigits(out, t.second);
  out += u'.';
  AppendDigits(out, t.millisecond, 3);
  return out;
}

std::u16string FormatStagingTime(const LocalTime& t) {
  std::u16string out;
  AppendDigits(out, t.year, 4);
  AppendTwoDigits(out, t.month);
  AppendTwoDigits(out, t.day);
  out += u'_';
  AppendTwoDigits(out, t.hour);
  AppendTwoDigits(out, t.minute);
  AppendTwoDigits(out, t.second);
  return out;
}

std::u16string FormatD4(int value) {
  std::u16string out;
  AppendDigits(out, value, 4);
  return out;
}

std::u16string PathJoin(std::u16string_view base, std::u16string_view part) {
  std::u16string joined(base);
  // Only the last character of the base is checked, so doubled separators inside the base stay.
  // "D:" becomes "D:\\".
  if (!joined.empty() && joined.back() != u'\\' && joined.back() != u'/') joined += u'\\';
  joined += part;
  return joined;
}

std::optional<std::string> Utf8Strict(std::u16string_view text) {
  std::string out;
  if (!EncodeUtf8(out, text, /*strict=*/true)) return std::nullopt;
  return out;
}

std::string Utf8Lenient(std::u16string_view text) {
  std::string out;
  EncodeUtf8(out, text, /*strict=*/false);
  return out;
}

void AppendUtf8Lenient(std::string& out, std::u16string_view text) {
  EncodeUtf8(out, text, /*strict=*/false);
}

std::u16string ReplaceUnpairedSurrogates(std::u16string_view text, char16_t replacement) {
  std::u16string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    if (IsHighSurrogate(out[i]) && i + 1 < out.size() && IsLowSurrogate(out[i + 1])) {
      ++i;
    } else if (IsHighSurrogate(out[i]) || IsLowSurrogate(out[i])) {
      out[i] = replacement;
    }
  }
  return out;
}

std::u16string Utf16FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < text.size()) {
    unsigned char lead = byte(i);
    // Counts the continuation bytes that the lead byte promises. For a continuation byte used as a
    // lead, or for F8 and above, the count is -1.
    int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
    char32_t cp = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
    bool valid = extra >= 0;
    for (int k = 1; valid && k <= extra; ++k) {
      if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) {
        valid = false;
      } else {
        cp = (cp << 6) | (byte(i + k) & 0x3F);
      }
    }
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    // `valid` is tested first, so kMinimum is indexed only when the count is 0 to 3. Overlong
    // forms such as C0 80 for NUL fail here, and so do UTF-8-encoded surrogates and values above
    // 0x10FFFF.
    if (valid && (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
    if (!valid) {
      out.push_back(0xFFFD);
      // Steps over only the lead byte, so each following byte of a bad sequence is judged on its
      // own. C0 AF therefore gives two U+FFFD.
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // Splits a code point above the BMP into a pair. For example, 0x1F600 - 0x10000 = 0xF600
      // gives D800 + 0x3D and DC00 + 0x200.
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += extra + 1;
  }
  return out;
}

bool IsUnicodeWhiteSpace(char16_t c) {
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // This range covers the spaces from U+2000 to U+200A, which are 11 characters. The
      // zero-width space U+200B is not among them.
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::u16string_view TrimWhiteSpace(std::u16string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsUnicodeWhiteSpace(text[begin])) ++begin;
  while (end > begin && IsUnicodeWhiteSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::u16string_view TrimTrailingLineEnd(std::u16string_view text) {
  // Strips only CR, LF and plain spaces, so tabs and other white space stay at the end.
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ')) {
    text.remove_suffix(1);
  }
  return text;
}

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  // Folds only A to Z. The other characters, including those 32 below letters such as '[' and '@',
  // compare as they are.
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

int64_t UnixMillisFromTicks(int64_t ticks) {
  int64_t millis = ticks / 10000;
  // Integer division truncates toward zero, so a negative tick count with a remainder is one
  // millisecond too high. For example, -1 / 10000 is 0 with remainder -1, and this step makes it
  // -1.
  if (ticks % 10000 < 0) --millis;  // round down, also before 1970
  return millis;
}

}  // namespace pellidor
