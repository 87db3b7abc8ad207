#pragma once
// The administrator's hook folder (/etc/tamsel/hooks.d, or $TAMSEL_HOOK_FOLDER): which of its
// files run after a pass. Like NetworkManager's dispatcher folder, only root may have put them
// there: the folder must be root's and writable by root alone, and so must each hook.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zorvic {

inline constexpr const char* kHookFolder = "/etc/tamsel/hooks.d";
inline constexpr const char* kHookFolderVariable = "TAMSEL_HOOK_FOLDER";
// The hooks run after one pass at most; further ones are left out (and logged).
inline constexpr std::size_t kHookLimit = 32;

struct HookListing {
    enum class Folder { kMissing, kUnsafe, kUsable };
    Folder folder = Folder::kMissing;
    std::string path;                 // the folder
    std::vector<std::string> hooks;   // names to run, in byte order, at most kHookLimit
    std::vector<std::string> unsafe;  // regular executable files skipped: not root's or writable
    std::size_t leftOut = 0;          // good hooks beyond kHookLimit
};

// The folder's path: $TAMSEL_HOOK_FOLDER when set and not empty, else kHookFolder.
std::string HookFolderPath();

// Names a package manager or an editor leaves behind, and hidden names: never run.
bool IsIgnoredHookName(std::string_view name);

// Lists `folder`. A folder that is no real folder (a link to one neither), not root's or writable
// by group or others is unsafe and gives no hooks. A hook is a regular file (not through a link),
// root's, not writable by group or others and executable by its owner, whose name is not ignored.
HookListing ListHooks(const std::string& folder);

}  // namespace zorvic
