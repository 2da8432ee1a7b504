// Command lines for CreateProcessW that the Microsoft C runtime splits back
// into exactly the arguments given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellidor {

/// One argument as the C runtime reads it back: written unchanged when it is
/// not empty and holds no white space or quotation mark, else in quotation
/// marks with the backslashes before a mark and at the end doubled.
std::u16string QuoteArgument(std::u16string_view argument);

/// The program path in quotation marks, then each argument after one space.
std::u16string BuildCommandLine(std::u16string_view program,
                                const std::vector<std::u16string>& arguments);

}  // namespace pellidor
