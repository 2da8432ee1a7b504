#pragma once

#include <optional>
#include <string>

#include "platform.h"

namespace pellidor {

/// True when the path is not empty, its full form does not end in a backslash
/// or slash, and it names something that is not a folder. Never throws: a path
/// that cannot be examined counts as absent.
bool IsExistingFile(Platform& os, const std::u16string& path);

/// The full form of the path (against the current folder) when IsExistingFile
/// holds for it, else nullopt: the very path that was examined, for a caller
/// that hands it to a process working in another folder.
std::optional<std::u16string> ExistingFileFullPath(Platform& os, const std::u16string& path);

}  // namespace pellidor
