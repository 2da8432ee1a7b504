#pragma once

#include <string>

#include "platform.h"

namespace pellidor {

/// True when the path is not empty, its full form does not end in a backslash
/// or slash, and it names something that is not a folder. Never throws: a path
/// that cannot be examined counts as absent.
bool IsExistingFile(Platform& os, const std::u16string& path);

}  // namespace pellidor
