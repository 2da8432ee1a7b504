// The start-up of pellidor.exe, apart from wWinMain so that a test can run it.
#pragma once

#include <cstdint>

#include "platform.h"

namespace pellidor {

/// Makes the calling thread a single-threaded apartment, joins the process to
/// the multithreaded one, hands `platform` to the program and runs Main on
/// this thread; returns Main's exit code.
int32_t RunInSingleThreadedApartment(Platform& platform);

}  // namespace pellidor
