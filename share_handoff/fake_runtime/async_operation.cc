/*
 * Holds the out-of-line parts of the component's asynchronous operations: handing work to the
 * process thread pool while keeping the component loaded, and wording the message of a failure the
 * description injects.
 */
#include "fake_runtime/async_operation.h"

namespace pellidor::fake_runtime {

extern HMODULE component_module;

const char16_t kHandlerNotAgileMessage[] =
    u"put_Completed: the completion handler is not agile (it answers no IAgileObject); Windows would "
    u"call it back in the apartment that registered it, not on the thread that completes the operation";

bool RunOnPool(PTP_SIMPLE_CALLBACK work, void* context) {
  // The pool holds the component loaded until the work has returned.
  TP_CALLBACK_ENVIRON environment;
  InitializeThreadpoolEnvironment(&environment);
  SetThreadpoolCallbackLibrary(&environment, component_module);
  const bool submitted = TrySubmitThreadpoolCallback(work, context, &environment);
  DestroyThreadpoolEnvironment(&environment);
  return submitted;
}

std::u16string InjectedFailureMessage(std::u16string_view operation, std::u16string_view argument) {
  std::u16string message(operation);
  // For operation "ReadAsync" and argument "x" the message starts "ReadAsync(x)"; with an empty
  // argument it starts with the bare operation name.
  if (!argument.empty()) message += u"(" + std::u16string(argument) + u")";
  return message + u": failure injected by the stand-in description";
}

}  // namespace pellidor::fake_runtime
