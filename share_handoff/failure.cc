#include "failure.h"

#include <cxxabi.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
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

// Where failures without a stack of their own were first caught. Kept by the
// failure itself (an exception_ptr compares equal for the same object, however
// often it is rethrown). Only the latest few are kept: a run reports one or
// two failures, and a note is read soon after it is made.
struct CaughtNote {
  std::exception_ptr failure;
  std::u16string where;  // the label line and the stack lines
};
constexpr size_t kMaxNotes = 16;
std::mutex notes_mutex;
std::deque<CaughtNote> notes;  // guarded by notes_mutex

bool IsFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Failure&) {
    return true;
  } catch (...) {
    return false;
  }
}

const CaughtNote* FindNote(const std::exception_ptr& failure) {
  for (const CaughtNote& note : notes) {
    if (note.failure == failure) return &note;
  }
  return nullptr;
}

std::u16string WhereCaught(std::u16string_view place) {
  std::u16string where = u"  caught ";
  where += place;
  where += u":";
  std::u16string stack = CaptureCallStack();
  if (!stack.empty()) where += u"\n" + stack;
  return where;
}

}  // namespace

void NoteWhereCaught(std::u16string_view place) noexcept {
  try {
    std::exception_ptr failure = std::current_exception();
    if (!failure || IsFailure(failure)) return;
    {
      std::lock_guard lock(notes_mutex);
      if (FindNote(failure) != nullptr) return;
    }
    CaughtNote note{failure, WhereCaught(place)};
    std::lock_guard lock(notes_mutex);
    if (FindNote(failure) != nullptr) return;
    notes.push_back(std::move(note));
    if (notes.size() > kMaxNotes) notes.pop_front();
  } catch (...) {
    // Out of memory, most likely: the full text goes without this stack.
  }
}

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

FailureDescription DescribeCurrentException(std::u16string_view place) {
  FailureDescription description;
  try {
    throw;
  } catch (const Failure& failure) {
    description.message = failure.Message();
    description.full_text = TypeName(typeid(failure)) + u": " + failure.Message();
    if (!failure.CallStack().empty()) description.full_text += u"\n" + failure.CallStack();
    return description;
  } catch (const std::exception& error) {
    description.message = Utf16FromUtf8(error.what());
    description.full_text = TypeName(typeid(error)) + u": " + description.message;
  } catch (...) {
    description.message = u"unknown failure";
    description.full_text = u"unknown exception: " + description.message;
  }
  NoteWhereCaught(place);
  std::lock_guard lock(notes_mutex);
  if (const CaughtNote* note = FindNote(std::current_exception())) description.full_text += u"\n" + note->where;
  return description;
}

}  // namespace pellidor
