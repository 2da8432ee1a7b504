// Test helper: writes back the argument list that the C runtimes read from its
// command line, for the command-line tests of the Win32 layer.
//
// In its current folder it writes argv.msvcrt (what msvcrt gave wmain) and
// argv.ucrt (what ucrtbase, the runtime of node.exe, reads from the same
// command line), each argument as UTF-16 code units followed by U+0000. Then it
// signals the event named by ARGV_ECHO_DONE_EVENT, which it reads from the
// environment it inherited.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

bool WriteArguments(const wchar_t* file_name, int count, wchar_t** arguments) {
  FILE* file = _wfopen(file_name, L"wb");
  if (file == nullptr) return false;
  for (int i = 0; i < count; ++i) {
    fwrite(arguments[i], sizeof(wchar_t), wcslen(arguments[i]) + 1, file);
  }
  return fclose(file) == 0;
}

// ucrtbase splits the command line anew when asked; node.exe gets its
// arguments the same way.
bool WriteUcrtArguments(const wchar_t* file_name) {
  HMODULE ucrt = LoadLibraryW(L"ucrtbase.dll");
  if (ucrt == nullptr) return false;
  using Configure = int(__cdecl*)(int);
  using ArgcPointer = int*(__cdecl*)();
  using ArgvPointer = wchar_t***(__cdecl*)();
  auto configure = reinterpret_cast<Configure>(
      reinterpret_cast<void*>(GetProcAddress(ucrt, "_configure_wide_argv")));
  auto argc = reinterpret_cast<ArgcPointer>(
      reinterpret_cast<void*>(GetProcAddress(ucrt, "__p___argc")));
  auto argv = reinterpret_cast<ArgvPointer>(
      reinterpret_cast<void*>(GetProcAddress(ucrt, "__p___wargv")));
  constexpr int kUnexpandedArguments = 1;
  if (!configure || !argc || !argv || configure(kUnexpandedArguments) != 0) return false;
  return WriteArguments(file_name, *argc(), *argv());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t event_name[256];
  if (GetEnvironmentVariableW(L"ARGV_ECHO_DONE_EVENT", event_name, 256) == 0) return 2;
  if (!WriteArguments(L"argv.msvcrt", argc, argv)) return 3;
  if (!WriteUcrtArguments(L"argv.ucrt")) return 4;
  HANDLE done = OpenEventW(EVENT_MODIFY_STATE, FALSE, event_name);
  if (done == nullptr || !SetEvent(done)) return 5;
  CloseHandle(done);
  return 0;
}
