// One owner for a COM or Windows Runtime interface pointer. mingw-w64's
// Microsoft::WRL::ComPtr is not used: its Attach adds a reference where the
// platform's takes one over, so code written to the platform's rules would
// leak every object it adopted.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <utility>

namespace pellidor::abi {

template <class Interface>
class Ref {
 public:
  Ref() = default;
  /// Adds a reference of its own to `pointer`.
  explicit Ref(Interface* pointer) : pointer_(pointer) { AddRef(); }
  Ref(const Ref& other) : pointer_(other.pointer_) { AddRef(); }
  Ref(Ref&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~Ref() { Reset(); }

  /// Takes over the one reference that `pointer` carries.
  static Ref Adopt(Interface* pointer) {
    Ref ref;
    ref.pointer_ = pointer;
    return ref;
  }

  Interface* Get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  /// Hands out a new reference (null stays null).
  Interface* AddRefed() const {
    AddRef();
    return pointer_;
  }
  /// For an out parameter: lets go of what is held and hands out the slot.
  Interface** Put() {
    Reset();
    return &pointer_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  void Reset() {
    if (pointer_ != nullptr) std::exchange(pointer_, nullptr)->Release();
  }

 private:
  void AddRef() const {
    if (pointer_ != nullptr) pointer_->AddRef();
  }

  Interface* pointer_ = nullptr;
};

}  // namespace pellidor::abi
