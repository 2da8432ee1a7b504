#include "path_probe.h"

namespace pellidor {

bool IsExistingFile(Platform& os, const std::u16string& path) {
  try {
    if (path.empty()) return false;
    std::optional<std::u16string> full = os.GetFullPathName(path);
    if (!full || full->empty() || full->back() == u'\\' || full->back() == u'/') return false;
    return os.ProbePath(path) == PathKind::File;
  } catch (...) {
    return false;
  }
}

}  // namespace pellidor
