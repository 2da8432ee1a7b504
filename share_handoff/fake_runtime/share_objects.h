// The objects of one activation at the ABI, answered from its description.
#pragma once

#include "fake_runtime/component_support.h"
#include "fake_runtime/description.h"
#include "winrt_abi.h"

namespace pellidor::fake_runtime {

/// The activated event arguments that the description gives; null for
/// "noArguments". Throws ComponentError for "queryError".
Ref<abi::IActivatedEventArgs> MakeActivatedEventArgs(ActivationDescription activation);

}  // namespace pellidor::fake_runtime
