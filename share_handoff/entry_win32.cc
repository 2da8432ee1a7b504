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
  Program::UsePlatform(platform);
  return Program::Main();
}

}  // namespace pellidor
