// A process that takes one share from the fake component as pellidor does
// (factory, activation, share operation, both reports) and exits, so that
// the component unloads and reports its live objects. With "keep" it leaves
// the share operation unreleased, a leak the report must show.
#include <windows.h>
#include <roapi.h>

#include <cwchar>

#include "winrt_abi.h"
#include "winrt_string.h"

using namespace pellidor::abi;

int wmain(int argc, wchar_t** argv) {
  const bool keep = argc > 1 && std::wcscmp(argv[1], L"keep") == 0;
  CO_MTA_USAGE_COOKIE cookie;
  if (FAILED(CoIncrementMTAUsage(&cookie))) return 10;
  HString class_name;
  if (FAILED(HString::Create(u"Windows.ApplicationModel.AppInstance", class_name))) return 11;
  IAppInstanceStatics* statics = nullptr;
  if (FAILED(RoGetActivationFactory(class_name.Get(), kIidOf<IAppInstanceStatics>,
                                    reinterpret_cast<void**>(&statics)))) {
    return 12;
  }
  IActivatedEventArgs* args = nullptr;
  HRESULT hr = statics->GetActivatedEventArgs(&args);
  statics->Release();
  if (FAILED(hr) || args == nullptr) return 13;
  IShareTargetActivatedEventArgs* share_args = nullptr;
  hr = args->QueryInterface(kIidOf<IShareTargetActivatedEventArgs>, reinterpret_cast<void**>(&share_args));
  args->Release();
  if (FAILED(hr)) return 14;
  IShareOperation* operation = nullptr;
  hr = share_args->get_ShareOperation(&operation);
  share_args->Release();
  if (FAILED(hr) || operation == nullptr) return 15;
  if (FAILED(operation->ReportStarted()) || FAILED(operation->ReportCompleted())) return 16;
  if (!keep) operation->Release();
  return 0;
}
