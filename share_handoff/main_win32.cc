// The entry point of pellidor.exe: makes the main thread a single-threaded
// apartment, hands the real platform to the program and runs it.
#include <windows.h>
#include <objbase.h>

#include "platform_win32.h"
#include "program.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // A failure here leaves nothing to report it with yet; the program runs on
  // and finds out when an apartment-bound call fails.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  static pellidor::Win32Platform platform;
  pellidor::Program::UsePlatform(platform);
  return pellidor::Program::Main();
}
