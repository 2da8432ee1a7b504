#include "command_line.h"

#include "text.h"

namespace pellidor {
namespace {

bool NeedsQuotes(std::u16string_view argument) {
  if (argument.empty()) return true;
  for (char16_t c : argument) {
    if (c == u'"' || IsUnicodeWhiteSpace(c)) return true;
  }
  return false;
}

}  // namespace

std::u16string QuoteArgument(std::u16string_view argument) {
  if (!NeedsQuotes(argument)) return std::u16string(argument);

  std::u16string quoted;
  quoted.reserve(argument.size() + 2);
  quoted += u'"';
  size_t backslashes = 0;  // the run of backslashes just copied
  for (char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
    } else if (c == u'"') {
      // The run and the mark itself each get one more backslash, so the
      // runtime reads the run back halved and the mark as a literal one.
      quoted.append(backslashes + 1, u'\\');
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    quoted += c;
  }
  // A run at the end stands before the closing mark: doubled likewise.
  quoted.append(backslashes, u'\\');
  quoted += u'"';
  return quoted;
}

std::u16string BuildCommandLine(std::u16string_view program,
                                const std::vector<std::u16string>& arguments) {
  // The runtime reads the program path to the next mark with no escapes, so a
  // trailing backslash in it needs no doubling.
  std::u16string line;
  line += u'"';
  line += program;
  line += u'"';
  for (const std::u16string& argument : arguments) {
    line += u' ';
    line += QuoteArgument(argument);
  }
  return line;
}

}  // namespace pellidor
