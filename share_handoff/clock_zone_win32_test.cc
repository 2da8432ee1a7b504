// The platform's local clock in a time zone other than UTC. Wine follows TZ,
// and the machine that runs the tests keeps UTC, where local time and UTC
// cannot be told apart. CTest runs this as win32_clock_zone with
// TZ=Asia/Kolkata, five and a half hours ahead (an offset that is no whole
// hour), and PELLIDOR_TEST_UTC_OFFSET_MINUTES=330, the offset to expect.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform_win32.h"

namespace pellidor {
namespace {

std::optional<int> ExpectedOffsetMinutes() {
  const char* text = std::getenv("PELLIDOR_TEST_UTC_OFFSET_MINUTES");
  if (text == nullptr || *text == '\0') return std::nullopt;
  return std::atoi(text);
}

// The system's UTC clock moved by the offset, to the minute.
LocalTime ShiftedUtc(int offset_minutes) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks;
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  ticks.QuadPart += static_cast<int64_t>(offset_minutes) * 60 * 10000000;
  FILETIME shifted{ticks.LowPart, ticks.HighPart};
  SYSTEMTIME t;
  FileTimeToSystemTime(&shifted, &t);
  return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

bool SameMinute(const LocalTime& a, const LocalTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute;
}

std::string Text(const LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
  return text;
}

TEST(ClockZoneTest, LocalTimeIsUtcMovedByTheZonesOffset) {
  std::optional<int> offset = ExpectedOffsetMinutes();
  ASSERT_TRUE(offset.has_value()) << "set PELLIDOR_TEST_UTC_OFFSET_MINUTES and TZ (CTest's win32_clock_zone does)";
  ASSERT_NE(*offset, 0) << "in UTC local time and UTC cannot be told apart";
  Win32Platform os;
  // The minute may turn between the readings: one of the two must match.
  LocalTime before = ShiftedUtc(*offset);
  LocalTime local = os.GetLocalTime();
  LocalTime after = ShiftedUtc(*offset);
  EXPECT_TRUE(SameMinute(local, before) || SameMinute(local, after))
      << "local " << Text(local) << ", expected " << Text(before) << " or " << Text(after);
}

}  // namespace
}  // namespace pellidor
