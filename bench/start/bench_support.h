// What the benchmark drivers share: starting a program and timing it to its
// exit, medians, the environment handed to the programs they start, and the
// few file chores around the runs. Drivers are console programs whose output
// the run-* scripts keep in files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

/// The text as the Win32 calls take it; UTF-16 on Windows.
const wchar_t* Wide(const std::u16string& text);
std::u16string FromWide(const wchar_t* text);
/// UTF-8, for the report.
std::string Utf8(const std::u16string& text);

/// Prints "error: <what>" to standard error and ends the driver with exit
/// code 2: a benchmark whose runs did not do what it measures must not print
/// a ratio.
[[noreturn]] void Fail(const std::string& what);

/// Seconds from an arbitrary fixed point, from the performance counter.
double NowSeconds();

struct ProcessRun {
  double seconds;  // from before CreateProcessW until the process has ended
  uint32_t exit_code;
};

/// Starts `program` (a full path) with the command line `"program" arguments`,
/// no creation flags, the driver's own environment and `working_folder`, and
/// waits for it to end. Fails the driver when it cannot be started.
ProcessRun RunToExit(const std::u16string& program, const std::u16string& arguments,
                     const std::u16string& working_folder);

/// The median; the mean of the middle two for an even count. Fails on none.
double Median(std::vector<double> values);

/// Sets the variable for the programs started from now on; nullopt removes it.
void SetVariable(const std::u16string& name, const std::optional<std::u16string>& value);

/// The known folder (SHGetKnownFolderPath, flags 0); fails the driver when
/// the query fails.
std::u16string ProfileFolder();
std::u16string RoamingAppDataFolder();

bool IsFile(const std::u16string& path);
/// The file's bytes; nullopt when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::u16string& path);
/// Creates or truncates the file with the bytes; fails the driver on error.
void WriteWholeFile(const std::u16string& path, const std::string& bytes);
/// Creates the folder and its missing parents; fails the driver on error.
void MakeFolders(const std::u16string& path);
/// Removes the file or folder with everything in it; nothing when absent.
void RemoveTree(const std::u16string& path);

/// The last line of a log whose lines end in CR LF, without its line end.
std::string LastLogLine(const std::string& log);

/// Flushes the file's written data to the disk (FlushFileBuffers, an fsync
/// under Wine), so that its write-back is not paid by the next timed run.
/// Fails the driver on error.
void FlushToDisk(const std::u16string& path);

/// FlushToDisk of the file, or of every file in the folder and below it.
void FlushTree(const std::u16string& path);

/// Prints one line: the median in milliseconds with the minimum and maximum
/// beside it, so that a reader can see how far the runs spread.
void PrintTimes(const std::string& label, const std::vector<double>& seconds);

/// Prints one comparison: both sides' times (PrintTimes), the ratio of their
/// medians and the goal (none when `goal` is 0), in the layout every
/// benchmark of ours uses.
void PrintComparison(const std::string& measured_label, const std::vector<double>& measured_seconds,
                     const std::string& baseline_label, const std::vector<double>& baseline_seconds,
                     double goal);

}  // namespace bench
