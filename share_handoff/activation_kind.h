#pragma once

#include <cstdint>
#include <string>

namespace pellidor {

inline constexpr int32_t kShareTargetKind = 2;

/// The ActivationKind member name as the Windows SDK 10.0.19041 declares it,
/// or the value in decimal when that SDK names no member for it.
std::u16string ActivationKindText(int32_t kind);

}  // namespace pellidor
