#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win_types.h"

namespace tolva {

// Tolva's registry routines. Key paths are below HKEY_LOCAL_MACHINE and use "\" between parts.
// A read that fails gives its default; a write that fails is skipped and gives its Win32 code, so
// that the caller can tell the user.

// The buffer every registry text is read into: 255 bytes of text and the terminating zero. A
// stored text that does not fit cannot be read and gives the default.
inline constexpr std::size_t kRegStringBufferBytes = 256;

// The value as a signed 32-bit number, or `defaultValue` when the key or the value cannot be
// read or the value is not stored as a number ("dword:"): a "sz:" text is no number, however
// short.
std::int32_t ReadRegDword(const char* keyPath, const char* valueName, std::int32_t defaultValue);

// The value's text as read into a zero-filled buffer of `bufferBytes` bytes (up to its first
// zero byte), or `defaultText` when the key or the value cannot be read or the value does not
// fit. An empty value name reads the key's default value. A path that names the root
// HKEY_CLASSES_ROOT (as "HKEY_CLASSES_ROOT\...") cannot be opened here, since this registry
// holds HKEY_LOCAL_MACHINE alone: it gives the default.
std::string ReadRegString(const char* keyPath, const char* valueName, const char* defaultText,
                          std::size_t bufferBytes = kRegStringBufferBytes);

// Stores the number as a REG_DWORD in an existing key. Nothing happens when the key cannot be
// opened for writing; the key is not created here. Gives the Win32 code of the first step that
// failed (open, set or close), or ERROR_SUCCESS.
tamsel::platform::LONG WriteRegDword(const char* keyPath, const char* valueName,
                                     std::int32_t value);

// Stores the text as a REG_SZ in an existing key. Gives the Win32 code of the first step that
// failed (open, set or close), or ERROR_SUCCESS.
tamsel::platform::LONG WriteRegString(const char* keyPath, const char* valueName,
                                      const std::string& text);

}  // namespace tolva
