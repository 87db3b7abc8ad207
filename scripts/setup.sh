#!/usr/bin/env bash
# Installs with apt-get whatever a fresh Debian 12 machine lacks to build, run and test
# zorvic and Tolva. Packages already present are skipped, so running it twice is cheap.
# With --fuzz it also installs clang and libFuzzer for scripts/fuzz.sh.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config make
    libssl-dev openssl ca-certificates
    libsystemd-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n
    fonts-noto-cjk
    tzdata procps
    # The system test that boots a real systemd in a sandbox (tests/system): the manager, the
    # bus daemon without its init script, namespaces and mounts, loopback, its test provider.
    systemd dbus-daemon dbus-system-bus-common util-linux iproute2 python3
    # The polkit rules test runs the real polkit daemon on a private bus.
    polkitd
    # The address watch's test renumbers a network namespace with a real router advertisement
    # daemon (its service is never started).
    radvd
    # The Debian package (CPack's dependency list and stripping) and what it depends on and
    # recommends, so that the package test installs it without reaching the network.
    dpkg-dev file binutils pkexec xdg-utils
)
if [ "${1:-}" = "--fuzz" ]; then
    packages+=(clang-14 libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
    echo "Installing: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
