#include "platform/unit_file.h"

#include <algorithm>
#include <cstdlib>

#include "platform/service_types.h"

namespace tamsel::platform {

namespace {

constexpr const char* kDefaultUnitFolder = "/etc/systemd/system";
// Folders that ProtectHome= hides from a service; a program below one of them gets them
// read-only instead, so that it can still run and write its own folder.
constexpr std::string_view kHomeFolders[] = {"/home/", "/root/", "/run/user/"};

// Doubles "%", which systemd reads as the start of a specifier everywhere in a unit file.
std::string SpecifiersEscaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '%') {
            out += c;
        }
        out += c;
    }
    return out;
}

// The length of the UTF-8 sequence that starts `text`, or 0 when it is not a valid one (overlong
// forms, surrogates and values above U+10FFFF included).
std::size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || text.size() < length) {
        return 0;
    }
    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (byte(i) & 0x3F);
    }
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    bool valid =
        value >= kSmallest[length] && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
    return valid ? length : 0;
}

bool IsValidUtf8(std::string_view text) {
    while (!text.empty()) {
        std::size_t length = Utf8SequenceLength(text);
        if (length == 0) {
            return false;
        }
        text.remove_prefix(length);
    }
    return true;
}

bool IsBelowHomeFolder(std::string_view path) {
    for (std::string_view home : kHomeFolders) {
        if (path.starts_with(home)) {
            return true;
        }
    }
    return false;
}

// The sandbox of the service, which runs as root: the whole system read-only except the
// program's own folder (where the data files live); no new privileges, no devices, a private
// /tmp, the kernel's settings, modules, logs and clock out of reach, only the address families
// that name resolution, HTTP, syslog, sd_notify, the trigger socket and the DNS cache flush over
// D-Bus use, and only the system calls of an ordinary service. Of root's capabilities it keeps
// only the one to read and write files whatever their owner, as the design's system account.
std::string HardeningLines(const std::string& folder) {
    std::string text;
    text += "NoNewPrivileges=yes\n";
    text += "ProtectSystem=strict\n";
    text += "ReadWritePaths=\"" + SpecifiersEscaped(folder) + "\"\n";
    text += IsBelowHomeFolder(folder + "/") ? "ProtectHome=read-only\n" : "ProtectHome=yes\n";
    text += "PrivateTmp=yes\n";
    text += "PrivateDevices=yes\n";
    text += "PrivateIPC=yes\n";
    text += "PrivateMounts=yes\n";
    text += "ProtectKernelTunables=yes\n";
    text += "ProtectKernelModules=yes\n";
    text += "ProtectKernelLogs=yes\n";
    text += "ProtectControlGroups=yes\n";
    text += "ProtectClock=yes\n";
    text += "ProtectHostname=yes\n";
    text += "ProtectProc=invisible\n";
    text += "ProcSubset=pid\n";
    text += "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK\n";
    text += "RestrictNamespaces=yes\n";
    text += "RestrictRealtime=yes\n";
    text += "RestrictSUIDSGID=yes\n";
    text += "LockPersonality=yes\n";
    text += "MemoryDenyWriteExecute=yes\n";
    text += "SystemCallArchitectures=native\n";
    text += "SystemCallFilter=@system-service\n";
    text += "SystemCallFilter=~@privileged @resources\n";
    text += "SystemCallErrorNumber=EPERM\n";
    text += "CapabilityBoundingSet=CAP_DAC_OVERRIDE\n";
    return text;
}

}  // namespace

std::string UnitFileFolder() {
    const char* relocated = std::getenv("TAMSEL_SYSTEMD_UNIT_DIR");
    if (relocated != nullptr && *relocated != '\0') {
        return relocated;
    }
    return kDefaultUnitFolder;
}

std::string ProgramOfCommand(std::string_view binaryPathName) {
    if (!binaryPathName.starts_with('"')) {
        return std::string(binaryPathName);
    }
    binaryPathName.remove_prefix(1);
    std::size_t end = binaryPathName.find('"');
    if (end == std::string_view::npos || end + 1 != binaryPathName.size()) {
        return {};
    }
    return std::string(binaryPathName.substr(0, end));
}

bool IsUnitProgramPath(std::string_view program) {
    if (!program.starts_with('/') || program.ends_with('/') || !IsValidUtf8(program)) {
        return false;
    }
    for (char c : program) {
        bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        if (control || c == '\\' || c == '\'' || c == '"') {
            return false;
        }
    }
    return true;
}

std::optional<std::string> ComposeUnitFile(std::string_view displayName,
                                           std::string_view binaryPathName) {
    std::string program = ProgramOfCommand(binaryPathName);
    if (!IsUnitProgramPath(program)) {
        return std::nullopt;
    }
    const std::string folder = program.substr(0, std::max<std::size_t>(program.rfind('/'), 1));
    std::string text = "[Unit]\n";
    text += "Description=" + SpecifiersEscaped(displayName) + "\n";
    text += "\n[Service]\n";
    text += "Type=notify\n";
    text += "NotifyAccess=main\n";
    text += "ExecStart=\"" + SpecifiersEscaped(program) + "\"\n";
    text += "TimeoutStopSec=" + std::to_string(kServiceStopTimeoutSeconds) + "\n";
    text += "StandardOutput=null\n";
    text += "Restart=on-failure\n";
    // The trigger's socket lives in a folder under /run that systemd makes for the service and
    // removes when it stops; only root can write there, so no other user can take its place.
    text += "RuntimeDirectory=tamsel\n";
    text += "RuntimeDirectoryMode=0755\n";
    text += HardeningLines(folder);
    text += "\n[Install]\n";
    text += "WantedBy=multi-user.target\n";
    return text;
}

}  // namespace tamsel::platform
