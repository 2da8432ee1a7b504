// A Windows Runtime object of our own at the ABI: reference counting,
// QueryInterface over the listed interfaces, IInspectable's bookkeeping, and
// agility. Every object made here is agile (IAgileObject, with the
// free-threaded marshaler behind IMarshal): Windows calls an agile completion
// handler on the thread that completes the operation instead of marshalling
// the call back into the apartment that registered it, which in pellidor is
// the main thread, blocked until the share is taken in.
#pragma once

#include <windows.h>
#include <inspectable.h>
#include <objbase.h>

#include <atomic>
#include <type_traits>

#include "winrt_abi.h"

namespace pellidor::abi {

template <class First, class... Rest>
class Implements : public First, public Rest... {
 public:
  Implements() = default;
  Implements(const Implements&) = delete;
  Implements& operator=(const Implements&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = Find(iid);
    if (*out == nullptr && iid == kIidOf<IMarshal>) return FreeThreadedMarshaler(out);
    if (*out == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // IInspectable, for the interfaces that derive from it.
  HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) {
    if (count == nullptr || iids == nullptr) return E_POINTER;
    constexpr ULONG kCount = 1 + sizeof...(Rest);
    auto* list = static_cast<IID*>(CoTaskMemAlloc(sizeof(IID) * kCount));
    if (list == nullptr) return E_OUTOFMEMORY;
    const IID all[kCount] = {kIidOf<First>, kIidOf<Rest>...};
    for (ULONG i = 0; i < kCount; ++i) list[i] = all[i];
    *count = kCount;
    *iids = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) {
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) {
    if (level == nullptr) return E_POINTER;
    *level = BaseTrust;
    return S_OK;
  }

 protected:
  virtual ~Implements() {
    if (IUnknown* marshaler = marshaler_.load()) marshaler->Release();
  }

  IUnknown* Identity() { return static_cast<First*>(this); }

 private:
  void* Find(REFIID iid) {
    if (iid == kIidOf<IUnknown> || iid == kIidOf<IAgileObject>) return Identity();
    if (iid == kIidOf<IInspectable> && std::is_base_of_v<IInspectable, First>) return Identity();
    void* found = nullptr;
    ((found == nullptr && iid == kIidOf<First> ? found = static_cast<First*>(this) : found), ...,
     (found == nullptr && iid == kIidOf<Rest> ? found = static_cast<Rest*>(this) : found));
    return found;
  }

  HRESULT FreeThreadedMarshaler(void** out) {
    IUnknown* marshaler = marshaler_.load();
    if (marshaler == nullptr) {
      IUnknown* made = nullptr;
      HRESULT hr = CoCreateFreeThreadedMarshaler(Identity(), &made);
      if (FAILED(hr)) return hr;
      if (marshaler_.compare_exchange_strong(marshaler, made)) {
        marshaler = made;
      } else {
        made->Release();
      }
    }
    return marshaler->QueryInterface(kIidOf<IMarshal>, out);
  }

  std::atomic<ULONG> references_{1};
  std::atomic<IUnknown*> marshaler_{nullptr};
};

}  // namespace pellidor::abi
