// The readers of registry values, zorvic's and Tolva's, over one value file of the store: any
// bytes as the file's content.
//
// Invariants: a text is read only as a whole "sz:" value that fits the 256-byte buffer with its
// terminating zero (up to its first zero byte), or as the four bytes of a number over the
// default's, else the default; a number only as a "dword:" value of eight hex digits, else the
// default (a text, however short, is a wrong form); both programs read the same; a base folder taken from ImagePath is empty or an absolute folder of at
// most 255 bytes other than the root.

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "configurator/shell/reg_settings.h"
#include "service/common/service_state.h"
#include "service/host/settings.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using tamsel::fuzz::Check;

constexpr std::uint32_t kDefaultNumber = 0x5a5a5a5a;
constexpr char kDefaultText[] = "default";

std::string_view Stored(std::string_view content) {
    if (content.ends_with("\r\n")) {
        content.remove_suffix(2);
    } else if (content.ends_with('\n')) {
        content.remove_suffix(1);
    }
    return content;
}

std::optional<std::uint32_t> Hex(std::string_view digits);

std::string ExpectedText(std::string_view content) {
    const std::string_view stored = Stored(content);
    if (stored.starts_with("dword:")) {
        // Read as a text, a number gives its four bytes over those of the default in the
        // buffer (the type is not examined).
        const std::optional<std::uint32_t> number = Hex(stored.substr(6));
        if (!number) {
            return kDefaultText;
        }
        char bytes[sizeof kDefaultText] = {};
        std::memcpy(bytes, kDefaultText, sizeof kDefaultText);
        std::memcpy(bytes, &*number, 4);
        return bytes;
    }
    if (!stored.starts_with("sz:") || stored.size() - 3 + 1 > zorvic::kValueBufferSize) {
        return kDefaultText;
    }
    const std::string_view text = stored.substr(3);
    return std::string(text.substr(0, text.find('\0')));
}

std::optional<std::uint32_t> Hex(std::string_view digits) {
    if (digits.size() != 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != digits.npos) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(std::strtoul(std::string(digits).c_str(), nullptr, 16));
}

std::uint32_t ExpectedNumber(std::string_view content) {
    const std::string_view stored = Stored(content);
    if (stored.starts_with("dword:")) {
        return Hex(stored.substr(6)).value_or(kDefaultNumber);
    }
    return kDefaultNumber;  // a number stored in any other form, text included, is a wrong form
}

void WriteValue(const std::string& key, const char* name, std::string_view content) {
    const std::filesystem::path folder =
        std::filesystem::path(tamsel::fuzz::ScratchFolder()) / "registry" / key;
    std::filesystem::create_directories(folder);
    tamsel::fuzz::ScratchFile("registry/" + key + "/" + name).Write(content);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool relocated = [] {
        return ::setenv("TAMSEL_REGISTRY", (tamsel::fuzz::ScratchFolder() + "/registry").c_str(),
                        1) == 0;
    }();
    Check(relocated, "the registry is relocated");
    const std::string_view content = tamsel::fuzz::AsText(data, size);
    WriteValue("SOFTWARE/TAMSEL/TOLVA", "Value", content);
    WriteValue("SYSTEM/CurrentControlSet/Services/ZORVIC", "ImagePath", content);

    std::string text;
    zorvic::QueryRegString(zorvic::kSettingsKey, "Value", kDefaultText, text,
                           zorvic::kValueBufferSize);
    Check(text == ExpectedText(content), "zorvic reads a text whole or not at all", text);
    Check(text.size() < zorvic::kValueBufferSize, "a text fits its 256-byte buffer");
    Check(tolva::ReadRegString(zorvic::kSettingsKey, "Value", kDefaultText) == text,
          "Tolva reads the text as zorvic does");

    const std::uint32_t number =
        zorvic::QueryRegDword(zorvic::kSettingsKey, "Value", kDefaultNumber);
    Check(number == ExpectedNumber(content), "zorvic reads a number whole or not at all");
    Check(static_cast<std::uint32_t>(tolva::ReadRegDword(
              zorvic::kSettingsKey, "Value", static_cast<std::int32_t>(kDefaultNumber))) == number,
          "Tolva reads the number as zorvic does");

    zorvic::ReadSettings();
    const std::string& base = zorvic::mPath;
    Check(base.empty() || (base.size() <= 255 && base.front() == '/' && base.back() == '/' &&
                           std::filesystem::path(base).lexically_normal() != "/"),
          "a base folder is an absolute folder other than the root", base);
    return 0;
}
