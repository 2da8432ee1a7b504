// Text helpers shared by the logic: UTF-16 in memory, UTF-8 on disk, and the
// fixed, locale-free number and time formats of the log, the record and the
// staging folders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellidor {

struct LocalTime {
  int year = 1601, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

/// Plain ASCII decimal: "-" for negatives, no grouping, "0" for zero.
std::u16string Decimal(int64_t value);
std::string DecimalAscii(int64_t value);

/// "yyyy-MM-dd HH:mm:ss.fff"
std::u16string FormatLogTime(const LocalTime& t);
/// "yyyyMMdd_HHmmss"
std::u16string FormatStagingTime(const LocalTime& t);
/// Exactly four digits with leading zeros; value must be 0..9999.
std::u16string FormatD4(int value);

/// Appends `part` after one backslash, left out when `base` already ends in a
/// backslash or slash; an empty base gives the part alone. Nothing is normalised.
std::u16string PathJoin(std::u16string_view base, std::u16string_view part);

/// UTF-8 of well-formed UTF-16; nullopt when the text holds an unpaired surrogate.
std::optional<std::string> Utf8Strict(std::u16string_view text);
/// UTF-8 with every unpaired surrogate written as U+FFFD; never fails.
std::string Utf8Lenient(std::u16string_view text);
/// Appends the lenient UTF-8 of `text` to `out`.
void AppendUtf8Lenient(std::string& out, std::u16string_view text);
/// The text with each unpaired surrogate code unit replaced by `replacement`;
/// surrogate pairs stay.
std::u16string ReplaceUnpairedSurrogates(std::u16string_view text, char16_t replacement);
/// UTF-16 of UTF-8; invalid sequences become U+FFFD. For texts the program
/// itself made or read from its own configuration.
std::u16string Utf16FromUtf8(std::string_view text);

/// Unicode White_Space property, for one UTF-16 code unit (all such characters
/// lie in the Basic Multilingual Plane).
bool IsUnicodeWhiteSpace(char16_t c);
std::u16string_view TrimWhiteSpace(std::u16string_view text);
/// Without the line ends and spaces that the system's texts end with.
std::u16string_view TrimTrailingLineEnd(std::u16string_view text);

/// ASCII-only lower/upper comparison helper for Windows-style names.
bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);

/// Milliseconds since 1970 from 100-ns ticks since 1970, rounded down (also
/// before 1970).
int64_t UnixMillisFromTicks(int64_t ticks_since_1970);

}  // namespace pellidor
