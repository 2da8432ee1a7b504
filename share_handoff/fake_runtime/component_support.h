// What every object of the fake Windows Runtime component shares: the count
// of live objects, a reference owner, and the way a failure crosses the ABI
// (an HRESULT plus classic error information with the message, which is how
// the description's message reaches the caller under Wine, whose restricted
// error information is a stub).
#pragma once

#include <windows.h>

#include <exception>
#include <string>
#include <utility>

#include "winrt_object.h"
#include "winrt_ref.h"

namespace pellidor::fake_runtime {

// Windows Runtime error codes that mingw-w64's winerror.h lacks.
inline constexpr HRESULT kErrorBounds = static_cast<HRESULT>(0x8000000B);             // E_BOUNDS
inline constexpr HRESULT kErrorIllegalMethodCall = static_cast<HRESULT>(0x8000000E);  // E_ILLEGAL_METHOD_CALL
inline constexpr HRESULT kErrorClosed = static_cast<HRESULT>(0x80000013);             // RO_E_CLOSED
inline constexpr HRESULT kErrorIllegalDelegateAssignment =
    static_cast<HRESULT>(0x80000018);  // E_ILLEGAL_DELEGATE_ASSIGNMENT

/// How many objects made by the component are alive now.
long LiveObjects();

/// Counts the object as live from its construction to its destruction.
class LiveObject {
 protected:
  LiveObject();
  ~LiveObject();
  LiveObject(const LiveObject&) = delete;
  LiveObject& operator=(const LiveObject&) = delete;
};

/// An agile, counted object answering QueryInterface for `Interfaces`.
template <class... Interfaces>
class Object : public abi::Implements<Interfaces...>, private LiveObject {};

using abi::Ref;

/// A new object of type T, owned by the returned reference.
template <class T, class... Args>
Ref<T> Make(Args&&... args) {
  return Ref<T>::Adopt(new T(std::forward<Args>(args)...));
}

/// A failure inside the component: the HRESULT and the message it reports
/// as error information, or, as some of the platform's calls do, the HRESULT
/// alone, leaving whatever error information the thread holds.
struct ComponentError {
  HRESULT code;
  std::u16string message;
  bool with_information = true;
};

/// Sets classic error information with `message` on the calling thread and
/// returns `code`.
HRESULT ReportError(HRESULT code, const std::u16string& message);

/// A failed Win32 call: "Operation(path): system text (code)" with the
/// HRESULT of the error.
ComponentError SystemError(std::u16string_view operation, std::u16string_view path, DWORD code);

/// The COM apartment of a thread: a single-threaded apartment is that one
/// thread; all threads of the multithreaded apartment share it.
class Apartment {
 public:
  static Apartment OfThisThread();
  bool Includes(const Apartment& other) const;
  /// "thread 36 (single-threaded apartment)", "... (multithreaded apartment)"
  /// or "... (no apartment)".
  std::u16string Describe() const;

 private:
  enum class Kind { SingleThreaded, Multithreaded, None };
  Apartment(DWORD thread, Kind kind) : thread_(thread), kind_(kind) {}
  DWORD thread_;
  Kind kind_;
};

/// Fails with E_POINTER when the out parameter is missing.
void CheckOut(const void* out, std::u16string_view method);

/// A new HSTRING holding exactly these code units (null for none).
HSTRING NewHString(const std::u16string& text);

/// Appends the bytes to the file (created when missing).
void AppendToFile(const std::u16string& path, const std::string& bytes);

/// Remembers the report file of the latest description that names one: it
/// receives the count of live objects when the component unloads.
void RememberReportFile(const std::u16string& path);
void ReportLiveObjectsAtUnload();

/// Operations that the description holds wait on the pool, before their
/// work, until a test in the same process lets them go (the export
/// PellidorFakeRuntimeLetHeldOperationsGo): so a test can have its waiter in
/// place before the operation finishes. Each activation query holds them anew.
void HoldOperations();
void LetHeldOperationsGo();
void WaitWhileHeld();

/// The HRESULT, with error information, of what a guarded call threw.
HRESULT ReportCaught(std::exception_ptr failure) noexcept;

/// Runs one ABI method: a thrown ComponentError or Failure becomes its
/// HRESULT (E_FAIL for a Failure) with error information, never an exception
/// across the ABI.
HRESULT Guarded(const auto& call) noexcept {
  try {
    call();
    return S_OK;
  } catch (...) {
    return ReportCaught(std::current_exception());
  }
}

}  // namespace pellidor::fake_runtime
