// The staging benchmark: how much longer pellidor.exe takes to stage shared
// files than CopyFileW takes to copy the same files to the same disk.
//
//   staging_bench.exe prepare <sandbox folder>
//   staging_bench.exe time <pellidor.exe> <sandbox folder> [rounds for 1 GiB] [rounds for 1,000 files]
//
// prepare writes the shared files (one of 1 GiB and one of 1 MiB, real bytes,
// and 1,000 of 4 KiB) and the fake component's descriptions of the shares into the
// sandbox; bench/run-staging-bench measures the peak memory with them too.
//
// time: pellidor's staging cannot be timed from inside pellidor, and a whole
// run also holds its start, the activation, the record and the launch. So each
// round runs pellidor.exe twice, with the share and with the same share whose
// files are folder items (which staging passes over: same description, same
// intake, no copy), and takes the difference of the two runs as the staging
// time. CopyFileW of the same files, from the same sources to a folder of the
// same sandbox (the same disk), is timed inside this driver. The three
// alternate, their order turning each round; copies are removed after each,
// untimed.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "minimal_copy.h"

namespace {

using namespace bench;

constexpr uint64_t kBigFileSize = uint64_t{1} << 30;
constexpr uint64_t kSmallFileSize = uint64_t{1} << 20;
constexpr int kManyFiles = 1000;
constexpr uint64_t kManyFileSize = 4096;
constexpr int kDefaultBigRounds = 9;
constexpr int kDefaultManyRounds = 10;
constexpr int kWarmUpRounds = 1;
constexpr double kBigGoal = 1.10;
constexpr double kManyGoal = 1.5;
constexpr double kBigSameCallsGoal = 1.10;
// No goal is set for many small files against the same calls; the ratio is
// printed so that a reader sees pellidor's own share of the time.
constexpr double kManySameCallsGoal = 0;

struct Sandbox {
  std::u16string root;
  std::u16string Source() const { return root + u"\\source"; }
  std::u16string BigFile() const { return Source() + u"\\big.bin"; }
  std::u16string SmallFile() const { return Source() + u"\\small.bin"; }
  std::u16string ManyFolder() const { return Source() + u"\\many"; }
  std::u16string ManyFile(int i) const {
    wchar_t name[16];
    swprintf(name, 16, L"%04d.dat", i);
    return ManyFolder() + u"\\" + FromWide(name);
  }
  std::u16string Description(const char16_t* name) const { return root + u"\\descriptions\\" + name + u".json"; }
  std::u16string Profile() const { return root + u"\\profile"; }
  std::u16string DataFolder() const { return Profile() + u"\\.quillon"; }
  std::u16string Copies() const { return root + u"\\copies"; }
};

// ---- prepare ----------------------------------------------------------------

// Bytes that no file system or cache can take a short cut with.
class Noise {
 public:
  void Fill(std::string& buffer) {
    for (size_t i = 0; i + 8 <= buffer.size(); i += 8) {
      state_ ^= state_ << 13;
      state_ ^= state_ >> 7;
      state_ ^= state_ << 17;
      std::memcpy(buffer.data() + i, &state_, 8);
    }
  }

 private:
  uint64_t state_ = 0x9E3779B97F4A7C15u;
};

void WriteNoiseFile(const std::u16string& path, uint64_t size, Noise& noise) {
  HANDLE file = CreateFileW(Wide(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail("CreateFileW(" + Utf8(path) + ") failed");
  std::string buffer(static_cast<size_t>(std::min<uint64_t>(size, 4u << 20)), '\0');
  for (uint64_t done = 0; done < size; done += buffer.size()) {
    noise.Fill(buffer);
    DWORD written = 0;
    if (!WriteFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &written, nullptr) ||
        written != buffer.size()) {
      Fail("WriteFile(" + Utf8(path) + ") failed");
    }
  }
  // On disk before any round: a source still being written back would slow
  // down whichever run happened to read it meanwhile.
  if (!FlushFileBuffers(file)) Fail("FlushFileBuffers(" + Utf8(path) + ") failed");
  CloseHandle(file);
}

std::string JsonText(const std::u16string& text) {
  std::string json = "\"";
  for (char c : Utf8(text)) {
    if (c == '"' || c == '\\') json += '\\';
    json += c;
  }
  return json + "\"";
}

std::string FileItem(const std::u16string& name, const std::u16string& path) {
  return "{\"name\":" + JsonText(name) + ",\"file\":" + JsonText(path) + "}";
}

std::string FolderItem(const std::u16string& name) { return "{\"name\":" + JsonText(name) + ",\"folder\":true}"; }

void WriteShare(const std::u16string& path, const std::vector<std::string>& items) {
  std::string json = "{\"kind\":2,\"items\":[";
  for (size_t i = 0; i < items.size(); ++i) json += (i == 0 ? "" : ",") + items[i];
  WriteWholeFile(path, json + "]}");
}

void Prepare(const Sandbox& sandbox) {
  MakeFolders(sandbox.ManyFolder());
  MakeFolders(sandbox.root + u"\\descriptions");
  MakeFolders(sandbox.Profile());
  Noise noise;
  WriteNoiseFile(sandbox.BigFile(), kBigFileSize, noise);
  WriteNoiseFile(sandbox.SmallFile(), kSmallFileSize, noise);
  std::vector<std::string> many_files, many_folders;
  for (int i = 0; i < kManyFiles; ++i) {
    WriteNoiseFile(sandbox.ManyFile(i), kManyFileSize, noise);
    std::u16string name = sandbox.ManyFile(i).substr(sandbox.ManyFolder().size() + 1);
    many_files.push_back(FileItem(name, sandbox.ManyFile(i)));
    many_folders.push_back(FolderItem(name));
  }
  WriteShare(sandbox.Description(u"big"), {FileItem(u"big.bin", sandbox.BigFile())});
  WriteShare(sandbox.Description(u"big-base"), {FolderItem(u"big.bin")});
  WriteShare(sandbox.Description(u"small"), {FileItem(u"small.bin", sandbox.SmallFile())});
  WriteShare(sandbox.Description(u"many"), many_files);
  WriteShare(sandbox.Description(u"many-base"), many_folders);
}

// ---- time -------------------------------------------------------------------

struct Share {
  const char16_t* description;
  int files;           // expected in the record
  uint64_t file_size;  // of each
};

size_t Count(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
  return count;
}

// Runs pellidor.exe with the share; checks that the record lists every file
// with its full size, flushes what the run wrote (copies, record, log) to the
// disk and removes the copies and the record, all untimed.
double RunPellidor(const std::u16string& pellidor, const Sandbox& sandbox, const Share& share) {
  SetVariable(u"PELLIDOR_STANDIN_ACTIVATION", sandbox.Description(share.description));
  ProcessRun run = RunToExit(pellidor, u"", sandbox.root);
  if (run.exit_code != 0) Fail("pellidor.exe ended with exit code " + std::to_string(run.exit_code));
  std::u16string record_path = sandbox.DataFolder() + u"\\pending-share.json";
  std::optional<std::string> record = ReadWholeFile(record_path);
  if (!record) Fail("pellidor.exe wrote no " + Utf8(record_path));
  size_t listed = share.files == 0 ? Count(*record, "\"files\":[]")
                                   : Count(*record, ",\"size\":" + std::to_string(share.file_size) + "}");
  if (listed != static_cast<size_t>(std::max(share.files, 1))) {
    Fail("the record of " + Utf8(share.description) + " lists " + std::to_string(listed) + " of " +
         std::to_string(share.files) + " files of the expected size");
  }
  FlushTree(sandbox.DataFolder());
  RemoveTree(sandbox.DataFolder() + u"\\share-staging");
  RemoveTree(record_path);
  return run.seconds;
}

double CopyWithCopyFileW(const std::vector<std::u16string>& sources, const Sandbox& sandbox) {
  std::u16string folder = sandbox.Copies();
  MakeFolders(folder);
  std::vector<std::u16string> targets;
  for (const std::u16string& source : sources) targets.push_back(folder + source.substr(source.rfind(u'\\')));
  const double start = NowSeconds();
  for (size_t i = 0; i < sources.size(); ++i) {
    if (!CopyFileW(Wide(sources[i]), Wide(targets[i]), TRUE)) {
      Fail("CopyFileW(" + Utf8(sources[i]) + ") failed with error " + std::to_string(GetLastError()));
    }
  }
  const double seconds = NowSeconds() - start;
  FlushTree(folder);
  RemoveTree(folder);
  return seconds;
}

// The same files copied with the same platform calls through the same fake
// component, by the driver itself; checked, flushed and removed untimed.
double CopyWithTheSameCalls(const std::vector<std::u16string>& sources, const Sandbox& sandbox,
                            const Share& share) {
  SetVariable(u"PELLIDOR_STANDIN_ACTIVATION", sandbox.Description(share.description));
  std::u16string folder = sandbox.Copies();
  const double seconds = CopyWithSameCalls(folder);
  for (const std::u16string& source : sources) {
    std::u16string copy = folder + source.substr(source.rfind(u'\\'));
    std::optional<std::string> bytes = ReadWholeFile(copy);
    if (!bytes || bytes->size() != share.file_size) {
      Fail("the minimal copy left " + Utf8(copy) + " incomplete");
    }
  }
  FlushTree(folder);
  RemoveTree(folder);
  return seconds;
}

struct Comparison {
  std::vector<double> with_files, without_files, staging, copy, same_calls;
};

Comparison Measure(const std::u16string& pellidor, const Sandbox& sandbox, const Share& share, const Share& base,
                   const std::vector<std::u16string>& sources, int rounds) {
  Comparison result;
  for (int round = 0; round < kWarmUpRounds + rounds; ++round) {
    double with_files = 0, without_files = 0, copy = 0, same_calls = 0;
    for (int turn = 0; turn < 4; ++turn) {
      switch ((round + turn) % 4) {
        case 0: with_files = RunPellidor(pellidor, sandbox, share); break;
        case 1: without_files = RunPellidor(pellidor, sandbox, base); break;
        case 2: copy = CopyWithCopyFileW(sources, sandbox); break;
        case 3: same_calls = CopyWithTheSameCalls(sources, sandbox, share); break;
      }
    }
    if (round < kWarmUpRounds) continue;
    result.with_files.push_back(with_files);
    result.without_files.push_back(without_files);
    result.staging.push_back(with_files - without_files);
    result.copy.push_back(copy);
    result.same_calls.push_back(same_calls);
  }
  return result;
}

void Report(const char* title, int rounds, const Comparison& c, const char* copy_label, double goal,
            double same_calls_goal) {
  std::printf("%s (%d rounds, interleaved)\n", title, rounds);
  PrintTimes("pellidor.exe run with the share", c.with_files);
  PrintTimes("pellidor.exe run, folder items in its place", c.without_files);
  PrintComparison("staging (each round: with minus without)", c.staging, copy_label, c.copy, goal);
  PrintComparison("staging (each round: with minus without)", c.staging,
                  "the same calls, plainly (same component)", c.same_calls, same_calls_goal);
}

void Time(int argc, wchar_t** argv) {
  if (argc < 4) Fail("usage: staging_bench.exe time <pellidor.exe> <sandbox folder> [rounds 1 GiB] [rounds 1,000]");
  std::u16string pellidor = FromWide(argv[2]);
  Sandbox sandbox{FromWide(argv[3])};
  int big_rounds = argc > 4 ? std::max(1, _wtoi(argv[4])) : kDefaultBigRounds;
  int many_rounds = argc > 5 ? std::max(1, _wtoi(argv[5])) : kDefaultManyRounds;
  if (!IsFile(pellidor)) Fail("no such program: " + Utf8(pellidor));
  if (!IsFile(sandbox.Description(u"many-base"))) Fail("the sandbox is not prepared: run prepare first");

  SetVariable(u"PELLIDOR_PROFILE", sandbox.Profile());
  SetVariable(u"QUILLON_JS", std::nullopt);
  SetVariable(u"NODE_EXE", std::nullopt);
  if (ProfileFolder() != sandbox.Profile()) {
    Fail("the profile folder is " + Utf8(ProfileFolder()) + ", not %PELLIDOR_PROFILE%; prepare the Wine prefix " +
         "with start_wine of scripts/lib.sh, as bench/run-staging-bench does");
  }

  Comparison big = Measure(pellidor, sandbox, {u"big", 1, kBigFileSize}, {u"big-base", 0, 0},
                           {sandbox.BigFile()}, big_rounds);
  Report("staging one file of 1 GiB", big_rounds, big, "CopyFileW of the same file", kBigGoal,
         kBigSameCallsGoal);
  std::printf("\n");

  std::vector<std::u16string> many_sources;
  for (int i = 0; i < kManyFiles; ++i) many_sources.push_back(sandbox.ManyFile(i));
  Comparison many = Measure(pellidor, sandbox, {u"many", kManyFiles, kManyFileSize}, {u"many-base", 0, 0},
                            many_sources, many_rounds);
  Report("staging 1,000 files of 4 KiB", many_rounds, many, "1,000 CopyFileW of the same files", kManyGoal,
         kManySameCallsGoal);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::u16string mode = argc > 1 ? FromWide(argv[1]) : u"";
  if (mode == u"prepare" && argc == 3) {
    Prepare(Sandbox{FromWide(argv[2])});
  } else if (mode == u"time") {
    Time(argc, argv);
  } else {
    Fail("usage: staging_bench.exe prepare <sandbox folder> | time <pellidor.exe> <sandbox folder> [rounds] [rounds]");
  }
  return 0;
}
