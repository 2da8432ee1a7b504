// The fake Windows Runtime component's entry points: the activation factories
// of the classes it serves, the count of live objects, and the report of that
// count when the component unloads.
#include <windows.h>

#include <optional>
#include <string>

#include "failure.h"
#include "fake_runtime/component_support.h"
#include "fake_runtime/description.h"
#include "fake_runtime/share_objects.h"
#include "winrt_abi.h"
#include "winrt_string.h"

namespace pellidor::fake_runtime {

// Set in DllMain on process attach. RunOnPool ties each pool callback to this module, so the
// module stays loaded while such work runs.
HMODULE component_module = nullptr;

namespace {

using namespace abi;

// Reinterprets without copying, since char16_t and wchar_t are both 16-bit on Windows; the pointer
// is valid only while `text` lives unchanged.
const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

std::optional<std::u16string> EnvironmentVariable(const char16_t* name) {
  const wchar_t* wide_name = reinterpret_cast<const wchar_t*>(name);
  // With no buffer the call returns the size the value needs, terminator included; zero is taken
  // as an unset variable.
  const DWORD size = GetEnvironmentVariableW(wide_name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::u16string value(size, u'\0');
  // This call returns the length without the terminator (for "abc", size 4 and length 3), so the
  // resize drops the trailing NUL.
  const DWORD length = GetEnvironmentVariableW(wide_name, reinterpret_cast<wchar_t*>(value.data()), size);
  value.resize(length);
  return value;
}

std::string ReadWholeFile(const std::u16string& path) {
  // Opens with read, write and delete sharing, so a file another process holds open for writing or
  // deleting can still be read.
  HANDLE file = CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const ComponentError error = SystemError(u"CreateFileW", path, GetLastError());
    throw Failure(error.message);
  }
  std::string bytes;
  char buffer[64 * 1024];
  DWORD read = 0;
  BOOL ok;
  // Stops at end of file, when ReadFile succeeds with zero bytes, or when ReadFile fails.
  while ((ok = ReadFile(file, buffer, sizeof buffer, &read, nullptr)) && read != 0)
    bytes.append(buffer, read);
  // The error is captured before CloseHandle so that closing cannot overwrite the last error of
  // the failed read.
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  CloseHandle(file);
  if (error != ERROR_SUCCESS) throw Failure(SystemError(u"ReadFile", path, error).message);
  return bytes;
}

// The AppInstance statics; only GetActivatedEventArgs is served, and the other entries answer
// E_NOTIMPL.
class AppInstanceFactory final : public Object<IActivationFactory, IAppInstanceStatics> {
 public:
  HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_RecommendedInstance(void**) override { return E_NOTIMPL; }

  // Reads the description afresh at each call, so one process can be asked
  // about several activations.
  HRESULT STDMETHODCALLTYPE GetActivatedEventArgs(IActivatedEventArgs** result) override {
    return Guarded([&] {
      CheckOut(result, u"GetActivatedEventArgs");
      *result = nullptr;
      // Passes the variable's value, nullopt when it is unset, along with ReadWholeFile as the way
      // the loader reads files.
      ActivationDescription activation =
          LoadDescription(EnvironmentVariable(kDescriptionVariable), ReadWholeFile);
      // The report file is remembered, and HoldOperations called, before any share object is made
      // from this activation.
      if (activation.share.report_file) RememberReportFile(*activation.share.report_file);
      HoldOperations();
      *result = MakeActivatedEventArgs(std::move(activation)).AddRefed();
    });
  }
};

// Answers each standard data format with the clipboard format name it maps to; Uri and WebLink
// give the same name.
class StandardDataFormatsFactory final
    : public Object<IActivationFactory, IStandardDataFormatsStatics, IStandardDataFormatsStatics2> {
 public:
  HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Text(HSTRING* value) override { return Give(u"Text", value); }
  HRESULT STDMETHODCALLTYPE get_Uri(HSTRING* value) override {
    return Give(u"UniformResourceLocatorW", value);
  }
  HRESULT STDMETHODCALLTYPE get_Html(HSTRING* value) override { return Give(u"HTML Format", value); }
  HRESULT STDMETHODCALLTYPE get_Rtf(HSTRING* value) override { return Give(u"Rich Text Format", value); }
  HRESULT STDMETHODCALLTYPE get_Bitmap(HSTRING* value) override { return Give(u"Bitmap", value); }
  HRESULT STDMETHODCALLTYPE get_StorageItems(HSTRING* value) override {
    return Give(u"Shell IDList Array", value);
  }
  HRESULT STDMETHODCALLTYPE get_WebLink(HSTRING* value) override {
    return Give(u"UniformResourceLocatorW", value);
  }
  HRESULT STDMETHODCALLTYPE get_ApplicationLink(HSTRING* value) override {
    return Give(u"ApplicationLink", value);
  }

 private:
  static HRESULT Give(const char16_t* format_id, HSTRING* value) {
    return Guarded([&] {
      CheckOut(value, u"StandardDataFormats");
      *value = NewHString(format_id);
    });
  }
};

// The returned factory carries one reference, which the caller owns.
template <class Factory>
IActivationFactory* NewFactory() {
  return Make<Factory>().AddRefed();
}

}  // namespace
}  // namespace pellidor::fake_runtime

using namespace pellidor;
using namespace pellidor::fake_runtime;

extern "C" {

HRESULT WINAPI DllGetActivationFactory(HSTRING class_id, IActivationFactory** factory) {
  return Guarded([&] {
    CheckOut(factory, u"DllGetActivationFactory");
    *factory = nullptr;
    const std::u16string name = abi::HString::TextOf(class_id);
    if (name == reinterpret_cast<const char16_t*>(abi::kAppInstanceClass)) {
      *factory = NewFactory<AppInstanceFactory>();
    } else if (name == reinterpret_cast<const char16_t*>(abi::kStandardDataFormatsClass)) {
      *factory = NewFactory<StandardDataFormatsFactory>();
    } else {
      // Any class other than the two served ones fails with CLASS_E_CLASSNOTAVAILABLE, and the
      // message names the class asked for.
      throw ComponentError{CLASS_E_CLASSNOTAVAILABLE, u"DllGetActivationFactory(" + name +
                                                          u"): the fake Windows Runtime component does not "
                                                          u"serve this class"};
    }
  });
}

// S_FALSE keeps the component loaded while any of its objects still lives.
HRESULT WINAPI DllCanUnloadNow() { return LiveObjects() == 0 ? S_OK : S_FALSE; }

/// For tests in the same process: how many of the component's objects live.
LONG WINAPI PellidorFakeRuntimeLiveObjects() { return LiveObjects(); }

/// For tests in the same process: the operations held now go on.
void WINAPI PellidorFakeRuntimeLetHeldOperationsGo() { LetHeldOperationsGo(); }

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) {
    component_module = module;
    // Thread attach and detach notifications are not needed, so they are turned off.
    DisableThreadLibraryCalls(module);
  } else if (reason == DLL_PROCESS_DETACH) {
    // At unload the count of objects still alive is reported, which exposes references that were
    // never released.
    ReportLiveObjectsAtUnload();
  }
  return TRUE;
}

}  // extern "C"
