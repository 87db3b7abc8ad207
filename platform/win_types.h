#pragma once
// The Win32 scalar types the platform layer's calls use, so callers read like Windows code.

#include <cstdint>

namespace tamsel::platform {

using DWORD = std::uint32_t;
using LONG = std::int32_t;
using BOOL = int;
using REGSAM = std::uint32_t;

inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;

}  // namespace tamsel::platform
