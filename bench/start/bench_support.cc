/*
 * Implements the helpers the benchmark drivers share, on top of Win32: conversion between UTF-16
 * and UTF-8, timing a child process to its exit, medians and their report lines, environment
 * variables, known folders and file chores. Errors go to Fail, which ends the driver with exit
 * code 2 instead of returning, so callers get either a result or no return at all. ReadWholeFile
 * instead reports an unreadable file as nullopt. NowSeconds is the clock for RunToExit, and
 * PrintComparison builds on PrintTimes and Median.
 */
#include "bench_support.h"

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace bench {

// Reinterprets the buffer without copying, relying on wchar_t and char16_t both being 16-bit
// UTF-16 units on Windows; the pointer is valid only while `text` lives unchanged.
const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

std::u16string FromWide(const wchar_t* text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

// Uses the two-call pattern: the first call, given no buffer, returns the byte count, and the
// second fills a string of exactly that size. Explicit lengths mean no terminating zero is
// counted.
std::string Utf8(const std::u16string& text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, Wide(text), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, Wide(text), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  return bytes;
}

// Standard output is flushed first so that report lines already printed come out before the error
// when both streams end up in one file.
void Fail(const std::string& what) {
  std::fflush(stdout);
  std::fprintf(stderr, "error: %s\n", what.c_str());
  std::fflush(stderr);
  std::exit(2);
}

namespace {

std::string LastErrorText(const std::string& operation, const std::u16string& path) {
  return operation + "(" + Utf8(path) + ") failed with error " + std::to_string(GetLastError());
}

// The path is allocated with the COM task allocator, so it is freed on both the failure and the
// success path, and its text is copied before the free.
std::u16string KnownFolder(const KNOWNFOLDERID& id, const char* name) {
  wchar_t* path = nullptr;
  HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &path);
  if (FAILED(result)) {
    CoTaskMemFree(path);
    Fail(std::string("SHGetKnownFolderPath(") + name + ") failed with " +
         std::to_string(static_cast<unsigned long>(result)));
  }
  std::u16string text = FromWide(path);
  CoTaskMemFree(path);
  return text;
}

}  // namespace

double NowSeconds() {
  // The static lambda runs on the first call only, so the frequency is queried once.
  static const double ticks_per_second = [] {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(frequency.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / ticks_per_second;
}

ProcessRun RunToExit(const std::u16string& program, const std::u16string& arguments,
                     const std::u16string& working_folder) {
  // The program is quoted so that a path with spaces stays one first argument; e.g. C:\Program
  // Files\a.exe with arguments x gives "C:\Program Files\a.exe" x.
  std::u16string line = u"\"" + program + u"\"";
  if (!arguments.empty()) line += u" " + arguments;
  // CreateProcessW may write into its command line, so it gets a writable, zero-terminated copy.
  std::vector<wchar_t> mutable_line(line.begin(), line.end());
  mutable_line.push_back(L'\0');

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // The clock starts before CreateProcessW and stops after the wait, so the time covers creation,
  // the whole run and the exit.
  const double start = NowSeconds();
  if (!CreateProcessW(Wide(program), mutable_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      Wide(working_folder), &startup, &process)) {
    Fail(LastErrorText("CreateProcessW", program));
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  const double end = NowSeconds();

  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {end - start, exit_code};
}

// Sorts its own copy, which is why the vector is taken by value. E.g. {3, 1, 2} sorts to {1, 2,
// 3}, and middle 1 gives 2; {4, 1, 3, 2} sorts to {1, 2, 3, 4}, and middle 2 gives (2 + 3) / 2 =
// 2.5.
double Median(std::vector<double> values) {
  if (values.empty()) Fail("a median of no values");
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  if (values.size() % 2 == 1) return values[middle];
  return (values[middle - 1] + values[middle]) / 2;
}

void SetVariable(const std::u16string& name, const std::optional<std::u16string>& value) {
  // A null value removes the variable; a failed removal is ignored, and only a failed set ends the
  // driver.
  if (!SetEnvironmentVariableW(Wide(name), value ? Wide(*value) : nullptr) && value) {
    Fail(LastErrorText("SetEnvironmentVariableW", name));
  }
}

std::u16string ProfileFolder() { return KnownFolder(FOLDERID_Profile, "Profile"); }

std::u16string RoamingAppDataFolder() { return KnownFolder(FOLDERID_RoamingAppData, "RoamingAppData"); }

bool IsFile(const std::u16string& path) {
  DWORD attributes = GetFileAttributesW(Wide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<std::string> ReadWholeFile(const std::u16string& path) {
  HANDLE file = CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string content;
  char buffer[64 * 1024];
  DWORD read = 0;
  bool ok = true;
  // The loop ends when ReadFile reports zero bytes at the end of the file, or when it fails; a
  // failure discards what was read.
  while ((ok = ReadFile(file, buffer, sizeof(buffer), &read, nullptr)) && read > 0) {
    content.append(buffer, read);
  }
  CloseHandle(file);
  if (!ok) return std::nullopt;
  return content;
}

void WriteWholeFile(const std::u16string& path, const std::string& bytes) {
  HANDLE file = CreateFileW(Wide(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail(LastErrorText("CreateFileW", path));
  size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a DWORD length, so the bytes go in pieces of at most 1 GiB, and `done`
    // advances by what was actually written.
    DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, piece, &written, nullptr)) {
      Fail(LastErrorText("WriteFile", path));
    }
    done += written;
  }
  CloseHandle(file);
}

void MakeFolders(const std::u16string& path) {
  DWORD attributes = GetFileAttributesW(Wide(path));
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return;
  // Parents are made first, by recursing on the text before the last backslash; the recursion
  // stops once that backslash is at index 2, the separator of a drive root. E.g. for a missing
  // C:\a\b it recurses to C:\a, whose backslash at 2 stops it, then creates C:\a and C:\a\b.
  size_t last = path.find_last_of(u'\\');
  if (last != std::u16string::npos && last > 2) MakeFolders(path.substr(0, last));
  if (!CreateDirectoryW(Wide(path), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    Fail(LastErrorText("CreateDirectoryW", path));
  }
}

void RemoveTree(const std::u16string& path) {
  DWORD attributes = GetFileAttributesW(Wide(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    if (!DeleteFileW(Wide(path))) Fail(LastErrorText("DeleteFileW", path));
    return;
  }
  WIN32_FIND_DATAW entry;
  // Children go first, depth first, because RemoveDirectoryW removes only an empty folder; . and
  // .. are skipped so that the walk neither repeats the folder nor climbs to its parent.
  HANDLE search = FindFirstFileW(Wide(path + u"\\*"), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::u16string name = FromWide(entry.cFileName);
      if (name != u"." && name != u"..") RemoveTree(path + u"\\" + name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  if (!RemoveDirectoryW(Wide(path))) Fail(LastErrorText("RemoveDirectoryW", path));
}

std::string LastLogLine(const std::string& log) {
  // A log not ending in CR LF gives an empty line. E.g. a CR LF b CR LF drops the final CR LF,
  // finds the earlier one at 1 and returns b; a lone x CR LF returns x.
  if (log.size() < 2 || log.compare(log.size() - 2, 2, "\r\n") != 0) return {};
  std::string body = log.substr(0, log.size() - 2);
  size_t start = body.rfind("\r\n");
  return start == std::string::npos ? body : body.substr(start + 2);
}

void FlushToDisk(const std::u16string& path) {
  // FlushFileBuffers needs a handle open for writing.
  HANDLE file = CreateFileW(Wide(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail(LastErrorText("CreateFileW", path));
  bool flushed = FlushFileBuffers(file);
  // The error code is taken before CloseHandle, which could replace it.
  DWORD error = GetLastError();
  CloseHandle(file);
  if (!flushed) Fail("FlushFileBuffers(" + Utf8(path) + ") failed with error " + std::to_string(error));
}

void FlushTree(const std::u16string& path) {
  DWORD attributes = GetFileAttributesW(Wide(path));
  // Unlike RemoveTree, a missing path ends the driver.
  if (attributes == INVALID_FILE_ATTRIBUTES) Fail(LastErrorText("GetFileAttributesW", path));
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    FlushToDisk(path);
    return;
  }
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(Wide(path + u"\\*"), &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::u16string name = FromWide(entry.cFileName);
    if (name != u"." && name != u"..") FlushTree(path + u"\\" + name);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
}

void PrintTimes(const std::string& label, const std::vector<double>& seconds) {
  if (seconds.empty()) Fail("no times for " + label);
  // E.g. 0.0123 s prints as 12.30 ms.
  auto [least, most] = std::minmax_element(seconds.begin(), seconds.end());
  std::printf("  %-44s median %9.2f ms  (min %.2f, max %.2f)\n", label.c_str(), Median(seconds) * 1000,
              *least * 1000, *most * 1000);
}

void PrintComparison(const std::string& measured_label, const std::vector<double>& measured_seconds,
                     const std::string& baseline_label, const std::vector<double>& baseline_seconds,
                     double goal) {
  PrintTimes(measured_label, measured_seconds);
  PrintTimes(baseline_label, baseline_seconds);
  // E.g. medians of 0.054 s and 0.050 s give 1.080, which meets a goal of 1.10; a goal of 0 or
  // below prints no verdict.
  const double ratio = Median(measured_seconds) / Median(baseline_seconds);
  if (goal > 0) {
    std::printf("  %-44s %.3f  (goal <= %.2f: %s)\n", "ratio of the medians", ratio, goal,
                ratio <= goal ? "met" : "MISSED");
  } else {
    std::printf("  %-44s %.3f  (no goal)\n", "ratio of the medians", ratio);
  }
  std::fflush(stdout);
}

}  // namespace bench
