// The entry point of pellidor.exe: makes the main thread a single-threaded
// apartment, joins the process to the multithreaded one, hands the real
// platform to the program and runs it.
#include <windows.h>
#include <objbase.h>

#include "platform_win32.h"
#include "program.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // A failure here leaves nothing to report it with yet; the program runs on
  // and finds out when an apartment-bound call fails.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // Windows completes the share's operations on pool threads, and the share
  // intake goes on there, making Windows Runtime calls of its own: every such
  // thread must be in the multithreaded apartment.
  CO_MTA_USAGE_COOKIE mta_usage = nullptr;
  CoIncrementMTAUsage(&mta_usage);
  static pellidor::Win32Platform platform;
  pellidor::Program::UsePlatform(platform);
  return pellidor::Program::Main();
}
