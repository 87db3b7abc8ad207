#pragma once
// The registry: a file-backed store with Win32 semantics.
//
// HKEY_LOCAL_MACHINE is the folder /etc/tamsel/registry, or the folder named by the environment
// variable TAMSEL_REGISTRY. A key is a folder below it whose path is the key path with "/" for
// "\"; a value is a file in that folder named exactly as the value. A REG_DWORD file holds
// "dword:" and eight lower-case hex digits, a REG_SZ file "sz:" and the text's bytes. Writers add
// no line end and replace value files atomically (temporary file + rename); readers ignore one
// trailing line end (LF or CR LF), so a value edited by hand still reads. Keys are made readable
// by everyone (0755) and values too (0644). Who may create keys, write or delete is the file
// system's decision: a process may change a key when it may change the key's folder, and an
// access error becomes ERROR_ACCESS_DENIED (EACCES, EPERM; a read-only file system gives
// ERROR_WRITE_PROTECT). Installed, the folders are root's, so only root writes there.
//
// Every call returns a Win32 code (ERROR_SUCCESS on success) and does not touch the last error.

#include <string>
#include <string_view>

#include "platform/registry_layout.h"
#include "platform/win_error.h"
#include "platform/win_types.h"

namespace tamsel::platform {

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// A move-only open key (HKEY). The predefined root HKEY_LOCAL_MACHINE is never closed; an open
// key is closed by RegCloseKey or its destructor.
class RegKey {
  public:
    RegKey() = default;
    RegKey(RegKey&& other) noexcept;
    RegKey& operator=(RegKey&& other) noexcept;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    ~RegKey() = default;

    bool IsOpen() const { return open_; }
    explicit operator bool() const { return open_; }
    // The key path below the root, parts joined with "/" ("" for the root itself).
    const std::string& Path() const { return path_; }
    REGSAM Access() const { return access_; }

    static RegKey Root();  // what HKEY_LOCAL_MACHINE refers to
    static RegKey Opened(std::string path, REGSAM access);

  private:
    friend LONG RegCloseKey(RegKey& key);
    std::string path_;
    REGSAM access_ = 0;
    bool open_ = false;
    bool predefined_ = false;
};

using HKEY = RegKey;

inline const RegKey HKEY_LOCAL_MACHINE = RegKey::Root();

// Opens an existing key below `parent`. `subKey` uses "\" (or "/") between parts; an empty
// part, "." or ".." gives ERROR_INVALID_PARAMETER; a missing key ERROR_FILE_NOT_FOUND; write
// access (KEY_SET_VALUE or KEY_CREATE_SUB_KEY) to a key whose folder this process may not change
// ERROR_ACCESS_DENIED.
LONG RegOpenKeyEx(const HKEY& parent, std::string_view subKey, DWORD options, REGSAM desired,
                  HKEY* result);

// Opens a key, creating it and any missing parents first (where the file system allows it).
// `disposition`, when given, receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
LONG RegCreateKeyEx(const HKEY& parent, std::string_view subKey, DWORD options, REGSAM desired,
                    HKEY* result, DWORD* disposition = nullptr);

// Reads a value. `type` (optional) receives REG_SZ or REG_DWORD. The value's size is 4 for a
// REG_DWORD and its text length + 1 for a REG_SZ (the terminating zero is copied too). With
// `data` null only the size is reported; when the size exceeds *dataSize the result is
// ERROR_MORE_DATA and nothing is copied. *dataSize receives the value's size in both cases.
// A missing value: ERROR_FILE_NOT_FOUND; a file of neither form: ERROR_INVALID_DATA.
LONG RegQueryValueEx(const HKEY& key, std::string_view valueName, DWORD* reserved, DWORD* type,
                     void* data, DWORD* dataSize);

// Reads a number: `*value` receives the REG_DWORD. A value stored in another form (a "sz:" text,
// whatever its length) gives ERROR_INVALID_DATA and leaves `*value` as it was, as do the errors of
// RegQueryValueEx.
LONG RegQueryDwordValue(const HKEY& key, std::string_view valueName, DWORD* value);

// Writes a value atomically. REG_DWORD needs dataSize >= 4; for REG_SZ the text ends at the first
// zero byte or after dataSize bytes. Other types: ERROR_INVALID_PARAMETER. Needs a key opened
// with KEY_SET_VALUE, in a folder the process may change.
LONG RegSetValueEx(const HKEY& key, std::string_view valueName, DWORD reserved, DWORD type,
                   const void* data, DWORD dataSize);

// Convenience forms of RegSetValueEx.
LONG RegSetDwordValue(const HKEY& key, std::string_view valueName, DWORD value);
LONG RegSetStringValue(const HKEY& key, std::string_view valueName, std::string_view text);

// Deletes one value; a missing value is ERROR_FILE_NOT_FOUND.
LONG RegDeleteValue(const HKEY& key, std::string_view valueName);

// Deletes a key that has no subkeys, with its values. A key with subkeys gives
// ERROR_ACCESS_DENIED, as on Windows; a missing key ERROR_FILE_NOT_FOUND; a key this process may
// not remove (its folder or the folder above it may not be changed) ERROR_ACCESS_DENIED, with
// nothing removed.
LONG RegDeleteKey(const HKEY& parent, std::string_view subKey);

// Closes an open key; ERROR_INVALID_HANDLE when it is not open. The root stays usable.
LONG RegCloseKey(HKEY& key);

// Test seam: the next `count` calls of RegOpenKeyEx fail with ERROR_INVALID_HANDLE.
void SetRegistryOpenFaultsForTest(int count);

}  // namespace tamsel::platform
