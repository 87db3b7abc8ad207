#pragma once
// The service's settings and base folder, read once from the registry when the worker starts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvic {

inline constexpr const char* kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\ZORVIC";
inline constexpr const char* kSettingsKey = "SOFTWARE\\TAMSEL\\TOLVA";

inline constexpr std::uint32_t kDefaultTimeout = 14400;  // four hours
// Texts are read into 256-byte buffers: a value needs room for its terminating zero.
inline constexpr std::size_t kValueBufferSize = 256;
// Opens that report an invalid handle are tried this often in all, 1 ms apart.
inline constexpr int kOpenAttempts = 4;

// The 32-bit value `valueName` under HKEY_LOCAL_MACHINE\`keyPath`, or `defaultValue` when the key
// or value is missing or unreadable or is not stored as a number ("dword:"): a "sz:" text is no
// number, however short.
std::uint32_t QueryRegDword(std::string_view keyPath, std::string_view valueName,
                            std::uint32_t defaultValue);

// Fills `buffer` with the text of `valueName`, or with `defaultText` when the key or value is
// missing or unreadable or the text with its terminating zero exceeds `bufferSize` bytes.
void QueryRegString(std::string_view keyPath, std::string_view valueName,
                    std::string_view defaultText, std::string& buffer, std::size_t bufferSize);

// mPath from the service's ImagePath: without a leading double quote, cut after the last "/"
// found from the end down to the second character. Empty, as for a missing ImagePath, unless
// that gives an absolute folder other than the root ("/", "/../", a bare name, "/zorvic").
std::string BasePathFromImagePath(std::string imagePath);

// Reads ImagePath into mPath and the four settings into mTimeout, mLogEnabled, mQueryIP and
// mQueryIPSite.
void ReadSettings();

}  // namespace zorvic
