#pragma once
// The text of a service's systemd unit file and where unit files live. The service manager
// (service_manager.h) writes this text when it creates a service; the functions are public so
// that the text can be checked without registering anything.

#include <optional>
#include <string>
#include <string_view>

namespace tamsel::platform {

// The program a service command names: the text between the double quotes of a quoted command
// (nothing may follow the closing quote), or an unquoted command whole. Empty when the quotes do
// not match.
std::string ProgramOfCommand(std::string_view binaryPathName);

// Whether systemd runs `program` exactly as named from ExecStart=: an absolute path of valid
// UTF-8 that names a file (no trailing "/"), without control characters, backslashes or quotes
// (systemd refuses those in an executable name whatever the quoting).
bool IsUnitProgramPath(std::string_view program);

// The unit file text CreateService writes: Description= the display name, ExecStart= the
// program of the binary path, quoted (specifier "%" doubled; "$" stays, as systemd expands no
// variables in the program), Type=notify, TimeoutStopSec= kServiceStopTimeoutSeconds,
// StandardOutput=null (errors reach the journal through syslog), Restart=on-failure, the
// sandbox the service runs in as root (the system read-only but for the program's folder,
// ReadWritePaths=, quoted like the program), and an [Install] section for multi-user.target.
// Nothing when the program fails IsUnitProgramPath.
std::optional<std::string> ComposeUnitFile(std::string_view displayName,
                                           std::string_view binaryPathName);

// The folder for unit files: $TAMSEL_SYSTEMD_UNIT_DIR when set and not empty, else
// /etc/systemd/system.
std::string UnitFileFolder();

}  // namespace tamsel::platform
