// Call stacks for the native test build.
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>

#include "failure.h"
#include "text.h"

namespace pellidor {

// Call stack of the caller as text, one line per frame: "  at " with the module's file name and
// the offset from its load base, or the bare address when dladdr can't name the module.
std::u16string CaptureCallStack() {
  void* frames[32];
  int count = backtrace(frames, 32);
  std::u16string stack;
  for (int i = 1; i < count; ++i) {  // frame 0 is this function
    Dl_info info{};
    char line[512];
    if (dladdr(frames[i], &info) != 0 && info.dli_fname != nullptr) {
      const char* base = info.dli_fname;
      // Keeps only the part after the last '/', so "/a/b/lib.so" becomes "lib.so".
      for (const char* p = base; *p; ++p) {
        if (*p == '/') base = p + 1;
      }
      // Subtracting dli_fbase gives an offset that doesn't depend on where the image was loaded.
      std::snprintf(line, sizeof line, "  at %s+0x%zx", base,
                    static_cast<size_t>(static_cast<char*>(frames[i]) - static_cast<char*>(info.dli_fbase)));
    } else {
      std::snprintf(line, sizeof line, "  at %p", frames[i]);
    }
    // Newlines go only between lines, so there is no trailing newline.
    if (!stack.empty()) stack += u'\n';
    stack += Utf16FromUtf8(line);
  }
  return stack;
}

}  // namespace pellidor
