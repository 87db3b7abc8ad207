#pragma once
// How the registry keeps its values: a value is a regular file in its key's folder, named exactly
// as the value. A REG_DWORD file holds "dword:" and eight hex digits, a REG_SZ file "sz:" and the
// text's bytes; one trailing line end is ignored. Reading the files, their two forms, and
// replacing a file atomically. Internal to the platform layer (registry.cpp).

#include <optional>
#include <string>
#include <string_view>

#include "platform/win_types.h"

namespace tamsel::platform::registry_internal {

struct StoredValue {
    DWORD type = 0;     // REG_SZ or REG_DWORD
    std::string bytes;  // REG_SZ: the text; REG_DWORD: 4 little-endian bytes
};

// Whether `name` can name a value file: not empty, ".", "..", and without "/" or a zero byte.
bool IsValidValueName(std::string_view name);

// The content of the value file at `path`, up to a little more than kMaxRegistryValueBytes:
// ERROR_FILE_NOT_FOUND when it is missing, ERROR_INVALID_DATA when it is not a regular file or is
// bigger.
LONG ReadValueFile(const std::string& path, std::string& content);

// A value file's content as a value; nothing when it has neither form.
std::optional<StoredValue> ParseValue(std::string_view content);

// The content of the value file for a value.
std::string FormatValue(DWORD type, const std::string& bytes);

// Puts `content` in place of the file `folder`/`name` (readable by everyone) in one rename, so
// that a reader sees the old value or the new one and a writer that dies leaves nothing behind.
LONG ReplaceFileAtomically(const std::string& folder, const std::string& name,
                           const std::string& content);

}  // namespace tamsel::platform::registry_internal
