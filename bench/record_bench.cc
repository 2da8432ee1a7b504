// How much dearer writing the hand-off record is than touching as much fresh
// memory and writing it out: a record whose text is 64 MiB of mixed text (32 Mi
// UTF-16 units: ASCII words with some escapes, accented, CJK and astral
// characters), built and written by Program::WritePendingShare through the
// real Win32 layer, against the floor: a fresh buffer of the record's size
// written by ReplaceFileWhole, as one operation. One plain WriteFile of the
// record's bytes is timed too, for context. Rounds turn the order of the
// three and the medians are compared. Peak memory is reported against the
// text's size.
//
//   record_bench.exe [rounds]
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "failure.h"
#include "platform_win32.h"
// After platform_win32.h, which takes back the method names windows.h makes macros.
#include "forwarding_platform.h"
#include "program.h"
#include "text.h"

namespace pellidor {
namespace {

constexpr size_t kTextUnits = size_t{32} << 20;  // 64 MiB as UTF-16
// WritePendingShare over the floor.
constexpr double kGoal = 1.25;

const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// The real platform, with the data folder moved into a folder of the
// benchmark's own; it can also skip the file work, to time the building alone.
class BenchPlatform final : public ForwardingPlatform {
 public:
  BenchPlatform(Platform& real, std::u16string profile)
      : ForwardingPlatform(real), profile_(std::move(profile)) {}

  bool skip_writes = false;

  std::u16string GetKnownFolderPath(KnownFolder folder) override {
    return folder == KnownFolder::Profile ? profile_ : ForwardingPlatform::GetKnownFolderPath(folder);
  }
  void CreateDirectories(const std::u16string& path) override {
    if (!skip_writes) ForwardingPlatform::CreateDirectories(path);
  }
  void ReplaceFileWhole(const std::u16string& temporary, const std::u16string& target,
                        std::string_view bytes) override {
    if (!skip_writes) ForwardingPlatform::ReplaceFileWhole(temporary, target, bytes);
  }

 private:
  std::u16string profile_;
};

// Mostly ASCII prose; each block also holds a line end, a tab, quotes, a
// backslash, a control character, accented, CJK and astral characters.
std::u16string MixedText(size_t units) {
  const std::u16string block =
      u"The quick brown fox jumps over the lazy dog; caf\u00e9 cr\u00e8me, na\u00efve. "
      u"Path C:\\Users\\user said \"hi\"\r\n\tcost 12\u20ac \u4e2d\u6587 \U0001F600 bell\u0007 "
      u"Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor. ";
  std::u16string text;
  text.reserve(units);  // exactly, so that building the text sets no peak of its own
  while (text.size() + block.size() <= units) text += block;
  text.append(units - text.size(), u'x');
  return text;
}

double Seconds(LARGE_INTEGER start, LARGE_INTEGER end) {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  return double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
}

template <class Action>
double Timed(Action action) {
  LARGE_INTEGER start, end;
  QueryPerformanceCounter(&start);
  action();
  QueryPerformanceCounter(&end);
  return Seconds(start, end);
}

void Fail(const char* what, DWORD code = GetLastError()) {
  std::fprintf(stderr, "record_bench: %s failed (%lu)\n", what, static_cast<unsigned long>(code));
  std::exit(1);
}

// The plain write the record is compared with: one CreateFileW, one
// WriteFile of all the bytes, one CloseHandle.
void PlainWrite(const std::u16string& path, const std::string& bytes) {
  HANDLE file = CreateFileW(Wide(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail("CreateFileW");
  DWORD written = 0;
  if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size())
    Fail("WriteFile");
  CloseHandle(file);
}

std::string ReadFileBytes(const std::u16string& path) {
  HANDLE file = CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail("CreateFileW (reading the record)");
  LARGE_INTEGER size;
  GetFileSizeEx(file, &size);
  std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) || read != bytes.size())
    Fail("ReadFile");
  CloseHandle(file);
  return bytes;
}

PROCESS_MEMORY_COUNTERS MemoryCounters() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) Fail("GetProcessMemoryInfo");
  return counters;
}

double MiB(size_t bytes) { return double(bytes) / (1 << 20); }

// Wine keeps no peak of the pagefile usage (its "peak" is the current value),
// so a thread also samples both counters while the action runs.
struct SampledPeak {
  size_t working_set = 0, pagefile = 0;
};

template <class Action>
SampledPeak SamplePeak(Action action) {
  SampledPeak peak;
  std::atomic<bool> running{true};
  std::thread sampler([&] {
    while (running) {
      PROCESS_MEMORY_COUNTERS c = MemoryCounters();
      peak.working_set = std::max(peak.working_set, size_t{c.WorkingSetSize});
      peak.pagefile = std::max(peak.pagefile, size_t{c.PagefileUsage});
      Sleep(1);
    }
  });
  action();
  running = false;
  sampler.join();
  return peak;
}

// What merely making a fresh buffer of `size` bytes costs here: every record
// is built in fresh memory, and on some machines (virtual ones especially)
// touching new pages for the first time is dear.
void TouchFreshBuffer(size_t size) {
  std::string fresh(size, '\0');
  asm volatile("" : : "r"(fresh.data()) : "memory");
}

// The floor: a fresh buffer of `size` bytes, written under the temporary name
// and moved over the record as the record is.
void WriteFreshBuffer(Platform& os, const std::u16string& record, size_t size) {
  std::string fresh(size, '\0');
  os.ReplaceFileWhole(record + u".tmp", record, fresh);
}

void RemoveFolder(const std::u16string& folder, const std::vector<std::u16string>& files) {
  for (const std::u16string& file : files) DeleteFileW(Wide(file));
  RemoveDirectoryW(Wide(folder + u"\\.quillon"));
  RemoveDirectoryW(Wide(folder));
}

int Run(int rounds) {
  wchar_t temp[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  const std::u16string profile = std::u16string(reinterpret_cast<const char16_t*>(temp), length) +
                                 u"pellidor-record-bench-" + Decimal(GetCurrentProcessId());
  const std::u16string data_folder = profile + u"\\.quillon";
  const std::u16string record = data_folder + u"\\pending-share.json";
  const std::u16string plain = data_folder + u"\\plain.json";
  CreateDirectoryW(Wide(profile), nullptr);

  Win32Platform real;
  BenchPlatform os(real, profile);
  Program::UsePlatform(os);
  const std::u16string text = MixedText(kTextUnits);
  const std::u16string title = u"Benchmark share \u00e9\U0001F600";
  const std::u16string url = u"https://example.org/a/b?c=d&e=f";
  const std::vector<StagedFile> files = {
      {u"report.pdf", data_folder + u"\\share-staging\\20250101_115959-0042\\report.pdf", 48213},
      {u"photo.jpg", data_folder + u"\\share-staging\\20250101_115959-0042\\photo (1).jpg", 5368709120}};
  auto write_record = [&] { Program::WritePendingShare(title, text, url, files); };

  // Memory first, before anything else of size is held: what one write adds
  // to a process that holds the text.
  const PROCESS_MEMORY_COUNTERS before = MemoryCounters();
  const SampledPeak sampled = SamplePeak(write_record);
  const PROCESS_MEMORY_COUNTERS after = MemoryCounters();
  const size_t text_bytes = text.size() * sizeof(char16_t);

  const std::string record_bytes = ReadFileBytes(record);
  bench::FlushToDisk(record);
  std::vector<double> record_times, floor_times, plain_times, build_times, replace_times, fresh_times;
  // What a timed write put in the page cache goes to the disk before the
  // next timing starts, on every side, so that none pays another's
  // write-back; the order of the three turns from round to round.
  auto time_record = [&] {
    record_times.push_back(Timed(write_record));
    bench::FlushToDisk(record);
  };
  // The floor is timed as one operation, not as the sum of its parts timed
  // apart: writing out of memory that was just made costs more here than
  // writing out of memory that has been written out before, and a record
  // built in memory is always written out of fresh memory.
  auto time_floor = [&] {
    floor_times.push_back(Timed([&] { WriteFreshBuffer(os, record, record_bytes.size()); }));
    bench::FlushToDisk(record);
  };
  auto time_plain = [&] {
    plain_times.push_back(Timed([&] { PlainWrite(plain, record_bytes); }));
    bench::FlushToDisk(plain);
  };
  const std::vector<std::function<void()>> sides = {time_record, time_floor, time_plain};
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < sides.size(); ++i) sides[(round + i) % sides.size()]();
    os.skip_writes = true;
    build_times.push_back(Timed(write_record));
    os.skip_writes = false;
    replace_times.push_back(Timed([&] { os.ReplaceFileWhole(record + u".tmp", record, record_bytes); }));
    bench::FlushToDisk(record);
    fresh_times.push_back(Timed([&] { TouchFreshBuffer(record_bytes.size()); }));
  }
  RemoveFolder(profile, {record, record + u".tmp", plain});

  const double record_median = bench::Median(record_times), plain_median = bench::Median(plain_times);
  const double parts_median = bench::Median(fresh_times) + bench::Median(replace_times);
  std::printf("text: %zu UTF-16 units (%.1f MiB in memory); record: %zu bytes (%.1f MiB)\n", text.size(),
              MiB(text_bytes), record_bytes.size(), MiB(record_bytes.size()));
  std::printf("record with a 64 MiB text against the floor, a fresh buffer of the record's size\n"
              "written by ReplaceFileWhole, timed as one (%d rounds, interleaved)\n",
              rounds);
  bench::PrintComparison("WritePendingShare (build, write, move)", record_times,
                         "floor: fresh buffer, then ReplaceFileWhole", floor_times, kGoal);
  std::printf("context:\n");
  bench::PrintTimes("one plain WriteFile of the same bytes", plain_times);
  std::printf("    WritePendingShare is %.2f plain writes, the floor %.2f\n", record_median / plain_median,
              bench::Median(floor_times) / plain_median);
  bench::PrintTimes("building the record alone (no files)", build_times);
  bench::PrintTimes("a fresh buffer of the record's size, alone", fresh_times);
  bench::PrintTimes("ReplaceFileWhole of bytes written before", replace_times);
  std::printf("    these two timed apart add up to %.2f plain writes; WritePendingShare is\n"
              "    %.2f times their sum (less than the floor: the write out of fresh memory\n"
              "    is missing from it)\n",
              parts_median / plain_median, record_median / parts_median);
  std::printf("memory while holding the text:   working set %.1f MiB, pagefile %.1f MiB\n",
              MiB(before.WorkingSetSize), MiB(before.PagefileUsage));
  std::printf("peak after one WritePendingShare: working set %.1f MiB, pagefile %.1f MiB\n",
              MiB(after.PeakWorkingSetSize), MiB(after.PeakPagefileUsage));
  std::printf("sampled during that write:        working set %.1f MiB, pagefile %.1f MiB\n",
              MiB(sampled.working_set), MiB(sampled.pagefile));
  const size_t peak_working_set = std::max(size_t{after.PeakWorkingSetSize}, sampled.working_set);
  const size_t peak_pagefile = std::max(size_t{after.PeakPagefileUsage}, sampled.pagefile);
  std::printf("peak over the text's size: working set %.2fx, pagefile %.2fx "
              "(added by the write: %.2fx, %.2fx)\n",
              double(peak_working_set) / text_bytes, double(peak_pagefile) / text_bytes,
              (double(peak_working_set) - double(before.WorkingSetSize)) / text_bytes,
              (double(peak_pagefile) - double(before.PagefileUsage)) / text_bytes);
#ifndef __OPTIMIZE__
  std::printf("warning: built without optimisation; the ratio means little\n");
#endif
  return 0;
}

}  // namespace
}  // namespace pellidor

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  if (rounds < 1) rounds = 1;
  try {
    return pellidor::Run(rounds);
  } catch (const pellidor::Failure& failure) {
    std::fprintf(stderr, "record_bench: %s\n", failure.what());
    return 1;
  }
}
