// The Windows Runtime side of the real platform: the activation and the share
// target, called through the Windows Runtime ABI (winrt_abi.h).
//
// Every thread that makes these calls must be in an apartment: the main
// thread is a single-threaded one, and the entry point joins the process to
// the multithreaded apartment (CoIncrementMTAUsage), where Windows completes
// its operations and where the share intake goes on after its first wait.
// The share operation alone is documented as not agile: it belongs to the
// apartment that took it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "failure.h"
#include "platform.h"
#include "platform_win32.h"  // windows.h without its A/W macros over our names

namespace pellidor {

/// AppInstance.GetActivatedEventArgs: null when the activation gives no
/// arguments; throws when the query fails (the class cannot be reached
/// included).
std::shared_ptr<ActivatedEventArgs> RuntimeGetActivatedEventArgs();

/// The identifier of a standard data format, asked of StandardDataFormats.
std::u16string RuntimeStandardDataFormatId(StandardDataFormat format);

/// The failure of a Windows Runtime call that returned `result`, made on this
/// thread just now: "Operation(argument): description (code)". The
/// description is the error's own where the call left one (restricted, else
/// classic error information), else the system's text for the code.
Failure RuntimeFailure(std::u16string_view operation, std::u16string_view argument, HRESULT result);

}  // namespace pellidor
