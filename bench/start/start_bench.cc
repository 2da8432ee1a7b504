// The start and launch benchmarks: how much longer pellidor.exe takes than a
// program that makes only the same platform calls (minimal_start.exe).
//
//   start_bench.exe <pellidor.exe> <minimal_start.exe> <launch_child.exe> <sandbox folder> [rounds]
//
// Start: a plain start without a launcher script (the activation line, then
// the not-found box, which returns at once under Wine without a display).
// Launch: a plain start that launches the child: QUILLON_JS names an existing
// file and NODE_EXE launch_child.exe. Each run is timed from CreateProcessW
// to the end of the process. pellidor does not wait for its child, but
// CreateProcessW only returns once the child process exists, so a run's time
// covers the child's creation; the child's own run after that is not
// pellidor's doing and is left out.
//
// The two programs alternate, in turns whose order flips each round, after a
// few runs of each that are not counted; the report gives the medians and
// their ratio. Every run is checked (exit code, log line, the child's mark),
// so that a run that took another road cannot pass for a fast one.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using namespace bench;

constexpr int kDefaultRounds = 40;
constexpr int kWarmUpRounds = 3;
constexpr double kGoal = 1.10;
constexpr DWORD kChildMarkTimeoutMs = 30000;

struct Setup {
  std::u16string pellidor;
  std::u16string minimal;
  std::u16string child;
  std::u16string sandbox;
  std::u16string data_folder;
  int rounds = kDefaultRounds;
};

// One program's timed runs; `check` is called after every run, untimed, and
// the log it appends to is flushed to the disk then, so that no run pays for
// the write-back of another's.
struct Contender {
  std::u16string program;
  std::u16string arguments;
  std::u16string log;
  std::function<void()> check;
  std::vector<double> seconds;
};

void RunOnce(const Setup& setup, Contender& contender, bool counted) {
  ProcessRun run = RunToExit(contender.program, contender.arguments, setup.sandbox);
  if (run.exit_code != 0) {
    Fail(Utf8(contender.program) + " ended with exit code " + std::to_string(run.exit_code));
  }
  contender.check();
  FlushToDisk(contender.log);
  if (counted) contender.seconds.push_back(run.seconds);
}

void RunInterleaved(const Setup& setup, Contender& measured, Contender& baseline) {
  for (int round = 0; round < kWarmUpRounds + setup.rounds; ++round) {
    bool counted = round >= kWarmUpRounds;
    bool measured_first = round % 2 == 0;
    RunOnce(setup, measured_first ? measured : baseline, counted);
    RunOnce(setup, measured_first ? baseline : measured, counted);
  }
}

std::u16string PellidorLog(const Setup& setup) { return setup.data_folder + u"\\logs\\pellidor.log"; }
std::u16string MinimalLog(const Setup& setup) { return setup.data_folder + u"\\logs\\minimal.log"; }

void ExpectLastLogLine(const Setup& setup, const std::string& expected_message) {
  std::optional<std::string> log = ReadWholeFile(PellidorLog(setup));
  std::string last = log ? LastLogLine(*log) : "";
  // The line starts with its 23-character time stamp and a space.
  if (last.size() < 24 || last.substr(24) != expected_message) {
    Fail("pellidor's last log line is \"" + last + "\", expected the message \"" + expected_message + "\"");
  }
}

// Waits until the child has left its mark, then gives it a moment to end, so
// that it does not run into the next timed start; none of this is timed.
void AwaitChild(const Setup& setup) {
  std::u16string mark = setup.data_folder + u"\\launch-child.ran";
  const double deadline = NowSeconds() + kChildMarkTimeoutMs / 1000.0;
  while (!IsFile(mark)) {
    if (NowSeconds() > deadline) Fail("the launched child left no mark at " + Utf8(mark));
    Sleep(5);
  }
  Sleep(100);
  RemoveTree(mark);
}

void BenchmarkStart(const Setup& setup) {
  std::u16string default_script =
      RoamingAppDataFolder() + u"\\npm\\node_modules\\@larkmoor\\quillon\\bin\\dravo.js";
  if (IsFile(default_script)) {
    Fail("a launcher script exists at " + Utf8(default_script) + "; the plain start must find none");
  }
  SetVariable(u"QUILLON_JS", std::nullopt);
  SetVariable(u"NODE_EXE", std::nullopt);

  Contender pellidor{setup.pellidor, u"", PellidorLog(setup),
                     [&] { ExpectLastLogLine(setup, "activated: kind=Launch"); }, {}};
  Contender minimal{setup.minimal, u"", MinimalLog(setup), [] {}, {}};
  RunInterleaved(setup, pellidor, minimal);

  std::printf("start: a plain start without a launcher script (%d rounds, interleaved)\n", setup.rounds);
  PrintComparison("pellidor.exe", pellidor.seconds, "minimal_start.exe (same platform calls)", minimal.seconds,
                  kGoal);
}

void BenchmarkLaunch(const Setup& setup) {
  std::u16string script_folder = setup.sandbox + u"\\quillon";
  MakeFolders(script_folder);
  std::u16string script = script_folder + u"\\dravo.js";
  WriteWholeFile(script, "// the launch benchmark's launcher script; never run\n");
  SetVariable(u"QUILLON_JS", script);
  SetVariable(u"NODE_EXE", setup.child);
  RemoveTree(setup.data_folder + u"\\launch-child.ran");

  const std::string launching = "launching: " + Utf8(setup.child) + " " + Utf8(script);
  Contender pellidor{setup.pellidor, u"", PellidorLog(setup), [&] {
                       ExpectLastLogLine(setup, launching);
                       AwaitChild(setup);
                     }, {}};
  Contender minimal{setup.minimal, u"--launch", MinimalLog(setup), [&] { AwaitChild(setup); }, {}};
  RunInterleaved(setup, pellidor, minimal);

  std::printf("launch: a plain start that launches a child, to the child's creation (%d rounds, interleaved)\n",
              setup.rounds);
  PrintComparison("pellidor.exe", pellidor.seconds, "minimal_start.exe --launch (same calls)", minimal.seconds,
                  kGoal);
}

// The profile folder is redirected to %PELLIDOR_PROFILE% by the prefix (see
// scripts/lib.sh), so every run here writes into the sandbox only.
Setup Prepare(int argc, wchar_t** argv) {
  if (argc < 5) {
    Fail("usage: start_bench.exe <pellidor.exe> <minimal_start.exe> <launch_child.exe> <sandbox folder> [rounds]");
  }
  Setup setup;
  setup.pellidor = FromWide(argv[1]);
  setup.minimal = FromWide(argv[2]);
  setup.child = FromWide(argv[3]);
  setup.sandbox = FromWide(argv[4]);
  if (argc > 5) setup.rounds = std::max(1, _wtoi(argv[5]));
  for (const std::u16string& program : {setup.pellidor, setup.minimal, setup.child}) {
    if (!IsFile(program)) Fail("no such program: " + Utf8(program));
  }

  std::u16string profile = setup.sandbox + u"\\profile";
  // The prefix keeps the roaming folder inside the profile, where Windows
  // has it, and a profile always has one.
  MakeFolders(profile + u"\\AppData\\Roaming");
  SetVariable(u"PELLIDOR_PROFILE", profile);
  SetVariable(u"PELLIDOR_STANDIN_ACTIVATION", std::nullopt);
  if (ProfileFolder() != profile) {
    Fail("the profile folder is " + Utf8(ProfileFolder()) + ", not %PELLIDOR_PROFILE%; prepare the Wine prefix " +
         "with start_wine of scripts/lib.sh, as bench/run-start-bench does");
  }
  setup.data_folder = profile + u"\\.quillon";
  return setup;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Setup setup = Prepare(argc, argv);
  BenchmarkStart(setup);
  std::printf("\n");
  BenchmarkLaunch(setup);
  return 0;
}
