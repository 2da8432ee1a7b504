/*
 * Holds what every object of the fake component shares: a process-wide count of live objects, the
 * turning of a caught exception into an HRESULT with classic COM error information, the thread's
 * apartment, file appends that report Win32 failures, a gate that holds operations and a
 * live-object report at unload. Guarded calls hand whatever they catch to ReportCaught, which
 * picks the HRESULT by exception type and sets error information through ReportError.
 * AppendWithoutThrowing serves both AppendToFile, which throws its failure as a SystemError, and
 * the unload report, which drops it. HoldOperations and LetHeldOperationsGo reset and set the
 * event that WaitWhileHeld blocks on.
 */
#include "fake_runtime/component_support.h"

#include <oleauto.h>

#include <mutex>
#include <new>
#include <optional>

#include "failure.h"
#include "text.h"
#include "winrt_string.h"

namespace pellidor::fake_runtime {
namespace {

// Each LiveObject constructor adds one and each destructor takes one away; atomic because objects
// are made and released on any thread.
std::atomic<long> live_objects{0};

std::mutex report_file_mutex;
// Empty until RememberReportFile stores a path; written under report_file_mutex and read without
// it only at unload.
std::optional<std::u16string> report_file;

// Reinterprets the UTF-16 buffer for the wide Win32 calls, which works because wchar_t is 16-bit
// UTF-16 on Windows.
const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

std::u16string SystemText(DWORD code) {
  wchar_t* buffer = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the call allocate the text and store its address in
  // buffer, which is why the address of the pointer is passed and LocalFree releases it below.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::u16string text;
  if (length != 0 && buffer != nullptr) text.assign(reinterpret_cast<const char16_t*>(buffer), length);
  LocalFree(buffer);
  // System messages end in a line break and sometimes a space; trimming them lets the text sit
  // inside "Operation(path): text (code)".
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ')) {
    text.pop_back();
  }
  return text;
}

// Gives the call that failed ("CreateFileW", "WriteFile") and its error, or
// nothing on success.
const char16_t* AppendWithoutThrowing(const std::u16string& path, const std::string& bytes, DWORD* error) {
  // OPEN_ALWAYS creates the file when it is missing, and FILE_APPEND_DATA makes every write land
  // at its end; FILE_SHARE_READ lets others read it meanwhile.
  HANDLE file = CreateFileW(Wide(path), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return u"CreateFileW";
  }
  DWORD written = 0;
  // A short write counts as failure too, so success needs both WriteFile's result and the full
  // byte count.
  const bool wrote = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                     written == bytes.size();
  *error = wrote ? ERROR_SUCCESS : GetLastError();
  CloseHandle(file);
  return wrote ? nullptr : u"WriteFile";
}

}  // namespace

long LiveObjects() { return live_objects.load(); }
LiveObject::LiveObject() { ++live_objects; }
LiveObject::~LiveObject() { --live_objects; }

HRESULT ReportError(HRESULT code, const std::u16string& message) {
  ICreateErrorInfo* creator = nullptr;
  if (SUCCEEDED(CreateErrorInfo(&creator))) {
    // SetDescription takes a non-const string, hence the const_cast; the message is only read.
    creator->SetDescription(const_cast<wchar_t*>(Wide(message)));
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(creator->QueryInterface(abi::kIidOf<IErrorInfo>, reinterpret_cast<void**>(&info)))) {
      // Replaces the error information of the calling thread, where the caller of the failing ABI
      // method finds it with GetErrorInfo.
      SetErrorInfo(0, info);
      info->Release();
    }
    creator->Release();
  }
  return code;
}

ComponentError SystemError(std::u16string_view operation, std::u16string_view path, DWORD code) {
  return {HRESULT_FROM_WIN32(code), Failure::System(operation, path, code, SystemText(code)).Message()};
}

Apartment Apartment::OfThisThread() {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  Kind kind = Kind::None;
  if (SUCCEEDED(CoGetApartmentType(&type, &qualifier))) {
    if (type == APTTYPE_MTA) {
      kind = Kind::Multithreaded;  // the implicit one included
    } else if (type == APTTYPE_STA || type == APTTYPE_MAINSTA) {
      kind = Kind::SingleThreaded;
    }
  }
  return Apartment(GetCurrentThreadId(), kind);
}

bool Apartment::Includes(const Apartment& other) const {
  // The multithreaded apartment includes every thread in it; a single-threaded apartment, or a
  // thread with none, includes only its own thread.
  if (kind_ == Kind::Multithreaded) return other.kind_ == Kind::Multithreaded;
  return other.thread_ == thread_;
}

std::u16string Apartment::Describe() const {
  const char16_t* kind = kind_ == Kind::SingleThreaded  ? u"single-threaded apartment"
                         : kind_ == Kind::Multithreaded ? u"multithreaded apartment"
                                                        : u"no apartment";
  return u"thread " + Decimal(static_cast<int64_t>(thread_)) + u" (" + kind + u")";
}

HRESULT ReportCaught(std::exception_ptr failure) noexcept {
  try {
    std::rethrow_exception(failure);
  } catch (const ComponentError& error) {
    // A ComponentError without information returns its HRESULT alone and leaves whatever error
    // information the thread already holds.
    if (!error.with_information) return error.code;
    return ReportError(error.code, error.message);
  } catch (const Failure& error) {
    return ReportError(E_FAIL, error.Message());
  } catch (const std::bad_alloc&) {
    // Returns E_OUTOFMEMORY without error information, so no message string is built.
    return E_OUTOFMEMORY;
  } catch (...) {
    return ReportError(E_UNEXPECTED, u"the fake Windows Runtime component met an unexpected exception");
  }
}

void CheckOut(const void* out, std::u16string_view method) {
  if (out == nullptr) throw ComponentError{E_POINTER, std::u16string(method) + u": no place for the result"};
}

HSTRING NewHString(const std::u16string& text) {
  abi::HString string;
  const HRESULT hr = abi::HString::Create(text, string);
  if (FAILED(hr)) throw ComponentError{hr, u"WindowsCreateString failed"};
  // Detach hands ownership of the HSTRING to the caller, who must delete it.
  return string.Detach();
}

void AppendToFile(const std::u16string& path, const std::string& bytes) {
  DWORD error = ERROR_SUCCESS;
  if (const char16_t* failed_call = AppendWithoutThrowing(path, bytes, &error)) {
    throw SystemError(failed_call, path, error);
  }
}

// Set: nothing is held.
HANDLE HoldGate() {
  // Created once, on first use; manual-reset and initially set, so waits pass until HoldOperations
  // resets it and every waiter goes once it is set again.
  static const HANDLE gate = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  return gate;
}

void HoldOperations() { ResetEvent(HoldGate()); }
void LetHeldOperationsGo() { SetEvent(HoldGate()); }

void WaitWhileHeld() {
  // Bounded, so that a test that never lets go fails instead of hanging.
  WaitForSingleObject(HoldGate(), 60000);
}

void RememberReportFile(const std::u16string& path) {
  std::lock_guard lock(report_file_mutex);
  report_file = path;
}

void ReportLiveObjectsAtUnload() {
  // No lock: at unload no other thread of the component runs any more (at
  // process exit the others are gone already).
  if (!report_file) return;
  DWORD ignored = ERROR_SUCCESS;
  // Any failure is dropped because at unload there is no caller left to report it to.
  AppendWithoutThrowing(*report_file, "live objects: " + DecimalAscii(LiveObjects()) + "\n", &ignored);
}

}  // namespace pellidor::fake_runtime
