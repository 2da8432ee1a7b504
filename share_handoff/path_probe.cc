/*
 * Checks that a path names an existing file and returns its full form, asking the platform for the
 * full path first and then probing the path as given.
 */
#include "path_probe.h"

namespace pellidor {

std::optional<std::u16string> ExistingFileFullPath(Platform& os, const std::u16string& path) {
  try {
    if (path.empty()) return std::nullopt;
    std::optional<std::u16string> full = os.GetFullPathName(path);
    if (!full || full->empty() || full->back() == u'\\' || full->back() == u'/') return std::nullopt;
    if (os.ProbePath(path) != PathKind::File) return std::nullopt;
    return full;
  } catch (...) {
    return std::nullopt;
  }
}

bool IsExistingFile(Platform& os, const std::u16string& path) { return ExistingFileFullPath(os, path).has_value(); }

}  // namespace pellidor
