#include <windows.h>

#include <cstdint>
#include <string>

#include "failure.h"

namespace pellidor {
namespace {

constexpr ULONG kMaxFrames = 62;  // what RtlCaptureStackBackTrace allows on old systems

std::u16string HexAscii(uint64_t value) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string text;
  do {
    text.insert(text.begin(), kDigits[value & 0xf]);
    value >>= 4;
  } while (value != 0);
  return text;
}

std::u16string ModuleBaseName(HMODULE module) {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  if (length == 0) return u"?";
  std::u16string name(reinterpret_cast<const char16_t*>(path), length);
  size_t last = name.find_last_of(u"\\/");
  return last == std::u16string::npos ? name : name.substr(last + 1);
}

// The module that holds the address, or null. Under Wine the walk can end in
// frames that lie before or beyond every image, and GetModuleHandleExW may
// still name one; the image's own size settles it.
HMODULE ModuleHolding(void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module))
    return nullptr;
  auto base = reinterpret_cast<uintptr_t>(module);
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  auto at = reinterpret_cast<uintptr_t>(address);
  return at >= base && at - base < nt->OptionalHeader.SizeOfImage ? module : nullptr;
}

}  // namespace

// Kept out of line so that skipping one frame skips exactly this function.
__attribute__((noinline)) std::u16string CaptureCallStack() {
  void* frames[kMaxFrames];
  USHORT count = RtlCaptureStackBackTrace(1, kMaxFrames, frames, nullptr);
  std::u16string lines;
  for (USHORT i = 0; i < count; ++i) {
    HMODULE module = ModuleHolding(frames[i]);
    if (module == nullptr) break;  // what follows is no longer a real frame
    if (i != 0) lines += u'\n';
    uintptr_t offset = reinterpret_cast<uintptr_t>(frames[i]) - reinterpret_cast<uintptr_t>(module);
    lines += u"  at " + ModuleBaseName(module) + u"+0x" + HexAscii(offset);
  }
  return lines;
}

}  // namespace pellidor
