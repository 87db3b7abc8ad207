#pragma once
// How the registry keeps its keys: a key is a folder below RegistryRootFolder() whose path is the
// key path with "/" for "\". Key paths, the file system's rights on their folders, and making and
// removing the folders. Internal to the platform layer: registry.cpp builds the Reg* calls on it,
// and registry_value_files.h keeps the values inside the folders.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_types.h"

namespace tamsel::platform::registry_internal {

// Splits "A\B/C" into parts; nullopt when a part is empty, "." or "..".
std::optional<std::vector<std::string>> SplitKeyPath(std::string_view subKey);

// `parts` joined to `base` with "/".
std::string JoinPath(const std::string& base, const std::vector<std::string>& parts);

// The folder of a key path ("" for the root).
std::string FolderOf(const std::string& keyPath);

// The folder that holds `folder`.
std::string ParentFolder(const std::string& folder);

// Whether `path` is a folder; when not, `error` says why (ERROR_FILE_NOT_FOUND when it is missing
// or not a folder).
bool IsFolder(const std::string& path, LONG& error);

// Whether this process may change what a folder holds (add, replace or remove its entries), as
// the file system judges it for the effective user: permission bits, read-only mounts and all.
LONG MayChangeFolder(const std::string& folder);

// Makes the root folder (with any missing parents) and the key folders `parts` below it, each
// readable by everyone. `created` says whether a key folder was made.
LONG MakeFolders(const std::string& root, const std::vector<std::string>& parts, bool& created);

// Removes a key's folder with the value files in it; ERROR_ACCESS_DENIED, before anything is
// removed, when it holds a subfolder (a subkey).
LONG RemoveKeyFolder(const std::string& folder);

}  // namespace tamsel::platform::registry_internal
