// One owner for an HSTRING, and the conversions at the edge. Texts cross the
// Windows Runtime as UTF-16 code units unchanged: the length always travels
// with the characters, so embedded NULs and unpaired surrogates survive, and a
// null HSTRING is the empty text.
#pragma once

#include <windows.h>
#include <winstring.h>

#include <string>
#include <string_view>
#include <utility>

namespace pellidor::abi {

class HString {
 public:
  HString() = default;
  /// Takes ownership of `handle`.
  explicit HString(HSTRING handle) : handle_(handle) {}
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;
  HString(HString&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  HString& operator=(HString&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  ~HString() { Reset(nullptr); }

  /// A new string holding exactly these code units; an empty text gives null.
  static HRESULT Create(std::u16string_view text, HString& out) {
    HSTRING handle = nullptr;
    HRESULT hr = WindowsCreateString(reinterpret_cast<const wchar_t*>(text.data()),
                                     static_cast<UINT32>(text.size()), &handle);
    if (SUCCEEDED(hr)) out.Reset(handle);
    return hr;
  }

  HSTRING Get() const { return handle_; }
  /// For an out parameter: releases what is held and hands out the slot.
  HSTRING* Put() {
    Reset(nullptr);
    return &handle_;
  }
  HSTRING Detach() { return std::exchange(handle_, nullptr); }

  std::u16string Text() const { return TextOf(handle_); }

  static std::u16string TextOf(HSTRING handle) {
    UINT32 length = 0;
    const wchar_t* units = WindowsGetStringRawBuffer(handle, &length);
    if (units == nullptr || length == 0) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(units), length);
  }

 private:
  void Reset(HSTRING handle) {
    if (handle_ != nullptr) WindowsDeleteString(handle_);
    handle_ = handle;
  }

  HSTRING handle_ = nullptr;
};

}  // namespace pellidor::abi
