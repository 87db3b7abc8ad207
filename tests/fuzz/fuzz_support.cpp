#include "tests/fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tamsel::fuzz {

namespace {

void RemoveScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(ScratchFolder(), ignored);
}

}  // namespace

std::vector<std::string> SplitParts(std::string_view input, std::size_t count) {
    std::vector<std::string> parts;
    while (parts.size() + 1 < count) {
        const std::size_t at = input.find(kPartSeparator);
        if (at == std::string_view::npos) {
            break;
        }
        parts.emplace_back(input.substr(0, at));
        input.remove_prefix(at + kPartSeparator.size());
    }
    parts.emplace_back(input);
    parts.resize(count);
    return parts;
}

std::string_view AsText(const std::uint8_t* data, std::size_t size) {
    return size == 0 ? std::string_view()
                     : std::string_view(reinterpret_cast<const char*>(data), size);
}

const std::string& ScratchFolder() {
    static const std::string folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tamsel-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        return pattern;
    }();
    static const bool registered = std::atexit(RemoveScratchFolder) == 0;
    (void)registered;
    return folder;
}

ScratchFile::ScratchFile(std::string_view name)
    : path_(ScratchFolder() + "/" + std::string(name)) {}

void ScratchFile::Write(std::string_view content) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    Check(out.good(), "scratch file written", path_);
}

void Check(bool holds, std::string_view what, std::string_view detail) {
    if (holds) {
        return;
    }
    std::fprintf(stderr, "fuzz invariant broken: %.*s", static_cast<int>(what.size()), what.data());
    if (!detail.empty()) {
        std::fprintf(stderr, " [");
        for (unsigned char c : detail.substr(0, 300)) {
            if (c >= 0x20 && c < 0x7f) {
                std::fputc(c, stderr);
            } else {
                std::fprintf(stderr, "\\x%02x", c);
            }
        }
        std::fprintf(stderr, "%s]", detail.size() > 300 ? "..." : "");
    }
    std::fprintf(stderr, "\n");
    std::abort();
}

bool Within(std::string_view whole, std::string_view part) {
    return whole.find(part) != std::string_view::npos;
}

std::vector<std::string> Pieces(std::string_view text, std::size_t limit) {
    std::vector<std::string> pieces;
    while (!text.empty()) {
        const std::size_t feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
        if (feed != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        do {
            const std::string_view piece = line.substr(0, limit);
            pieces.emplace_back(piece.substr(0, piece.find('\0')));
            line.remove_prefix(piece.size());
        } while (!line.empty());
    }
    return pieces;
}

bool WithinOnePiece(const std::vector<std::string>& pieces, std::string_view part) {
    if (part.empty()) {
        return true;
    }
    for (const std::string& piece : pieces) {
        if (piece.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool HasLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace tamsel::fuzz
