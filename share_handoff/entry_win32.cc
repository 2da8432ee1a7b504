#include "entry_win32.h"
// After the platform's declarations, whose method names windows.h would make macros.
#include "program.h"

#include <windows.h>
#include <objbase.h>

namespace pellidor {

int32_t RunInSingleThreadedApartment(Platform& platform) {
  // A failure here leaves nothing to report it with yet; the program runs on
  // and finds out when an apartment-bound call fails.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // Windows completes the share's operations on pool threads, and the share
  // intake goes on there, making Windows Runtime calls of its own: every such
  // thread must be in the multithreaded apartment.
  CO_MTA_USAGE_COOKIE mta_usage = nullptr;
  CoIncrementMTAUsage(&mta_usage);
  Program::UsePlatform(platform);
  return Program::Main();
}

}  // namespace pellidor
