// Plays node.exe in the launch benchmark: a console program, as node.exe is,
// that only leaves a mark in its working folder (the data folder), so that
// the benchmark knows it was started, and exits.
#include <windows.h>

int wmain() {
  HANDLE mark = CreateFileW(L"launch-child.ran", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (mark == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(mark);
  return 0;
}
