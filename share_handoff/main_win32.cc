// The entry point of pellidor.exe: runs the program over the real platform on
// the main thread, made a single-threaded apartment first.
// platform_win32.h first: it takes back the method names that windows.h makes macros.
#include "platform_win32.h"

#include "entry_win32.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  static pellidor::Win32Platform platform;
  return pellidor::RunInSingleThreadedApartment(platform);
}
