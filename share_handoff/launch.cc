// Starting the mail program: its launcher script under node.exe.
#include "command_line.h"
#include "failure.h"
#include "path_probe.h"
#include "program.h"
#include "text.h"

namespace pellidor {
namespace {

// Treats an empty variable like an unset one, so callers fall back the same way for both. A
// failure to read the variable is not caught here and reaches the caller.
std::optional<std::u16string> NonEmptyVariable(const std::u16string& name) {
  std::optional<std::u16string> value = Program::Os().GetEnvironmentVariable(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// Builds the default launcher path under the roaming application-data folder. If asking the
// platform for that folder throws anything, APPDATA is used instead. If APPDATA is also unset or
// empty, the result is the bare relative tail. The path is only built here; LaunchDaemon checks
// whether it exists.
std::u16string DefaultLauncherScript() {
  std::u16string roaming;
  try {
    roaming = Program::Os().GetKnownFolderPath(KnownFolder::RoamingAppData);
  } catch (...) {
    roaming = NonEmptyVariable(u"APPDATA").value_or(u"");
  }
  for (const char16_t* part : {u"npm", u"node_modules", u"@larkmoor", u"quillon", u"bin", u"dravo.js"})
    roaming = PathJoin(roaming, part);
  return roaming;
}

// QUILLON_JS is taken only when it names an existing file. Any other value falls back to the
// default, including a folder, a missing path, a quoted path or one that cannot be examined.
std::u16string LauncherScript() {
  std::optional<std::u16string> configured = NonEmptyVariable(u"QUILLON_JS");
  if (configured && IsExistingFile(Program::Os(), *configured)) return *configured;
  return DefaultLauncherScript();
}

}  // namespace

// Checks the script before node.exe, so a missing script never triggers a search for node. Either
// miss shows a box and returns normally. A failed start throws to the caller after the launching
// line has been logged.
void Program::LaunchDaemon(bool handoff) {
  std::u16string chosen_script = LauncherScript();
  // The child works in the data folder, where a relative path would name
  // another file than the one tested here, or none: it gets the full path
  // that was tested.
  std::optional<std::u16string> full_script = ExistingFileFullPath(Os(), chosen_script);
  if (!full_script) {
    ShowError(u"quillon not found at " + chosen_script + u".\nInstall with: npm install -g @larkmoor/quillon");
    return;
  }
  const std::u16string& script = *full_script;
  std::optional<std::u16string> node = FindNode();
  if (!node) {
    ShowError(u"node.exe not found on PATH \u2014 quillon needs Node.js installed.");
    return;
  }

  std::vector<std::u16string> arguments{script};
  if (handoff) arguments.push_back(u"--handoff");
  std::u16string command_line = BuildCommandLine(*node, arguments);
  std::u16string working_folder = QuillonDir();

  Log(u"launching: " + *node + u" " + script + (handoff ? u" --handoff" : u""));
  Os().StartProcess(*node, command_line, working_folder);
}

// NODE_EXE is used exactly as read, untrimmed, if it names an existing file. Otherwise each
// ';'-separated piece of PATH is tried from left to right. Empty pieces are skipped, and the rest
// are trimmed and joined with node.exe. The first existing candidate is returned. Failures to read
// either variable propagate.
std::optional<std::u16string> Program::FindNode() {
  std::optional<std::u16string> configured = NonEmptyVariable(u"NODE_EXE");
  if (configured && IsExistingFile(Os(), *configured)) return configured;

  std::u16string path = Os().GetEnvironmentVariable(u"PATH").value_or(u"");
  size_t begin = 0;
  for (;;) {
    size_t end = path.find(u';', begin);
    std::u16string_view piece = std::u16string_view(path).substr(
        begin, end == std::u16string::npos ? std::u16string::npos : end - begin);
    if (!piece.empty()) {
      try {
        std::u16string candidate = PathJoin(TrimWhiteSpace(piece), u"node.exe");
        if (IsExistingFile(Os(), candidate)) return candidate;
      } catch (...) {
        // A piece that cannot be probed is only a miss.
      }
    }
    // The piece just tried was the last one, so the search ends with nothing found.
    if (end == std::u16string::npos) return std::nullopt;
    begin = end + 1;
  }
}

}  // namespace pellidor
