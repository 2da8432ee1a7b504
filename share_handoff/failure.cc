#include "failure.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "text.h"

namespace pellidor {
namespace {

std::u16string TypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return Utf16FromUtf8(status == 0 && demangled ? demangled.get() : type.name());
}

}  // namespace

Failure::Failure(std::u16string message)
    : message_(std::move(message)), call_stack_(CaptureCallStack()), what_(Utf8Lenient(message_)) {}

Failure Failure::System(std::u16string_view operation, std::u16string_view path, uint32_t code,
                        std::u16string_view system_text) {
  std::u16string message(operation);
  if (!path.empty()) {
    message += u'(';
    message += path;
    message += u')';
  }
  message += u": ";
  message += system_text;
  message += u" (";
  message += Decimal(code);
  message += u')';
  return Failure(std::move(message));
}

FailureDescription DescribeCurrentException() {
  FailureDescription description;
  try {
    throw;
  } catch (const Failure& failure) {
    description.message = failure.Message();
    description.full_text = TypeName(typeid(failure)) + u": " + failure.Message();
    if (!failure.CallStack().empty()) description.full_text += u"\n" + failure.CallStack();
  } catch (const std::exception& error) {
    description.message = Utf16FromUtf8(error.what());
    description.full_text = TypeName(typeid(error)) + u": " + description.message;
  } catch (...) {
    description.message = u"unknown failure";
    description.full_text = u"unknown exception: " + description.message;
  }
  return description;
}

}  // namespace pellidor
