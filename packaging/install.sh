#!/usr/bin/env bash
# Copies a build of zorvic, Tolva, the provider profiles, the echo-site list and the example hooks
# into one base folder (default /opt/tamsel), makes the hook folder /etc/tamsel/hooks.d, and
# registers zorvic as the systemd service ZORVIC. Run as root after scripts/build.sh. Existing data files in the folder (ddns.tbl, gip/, log/) are kept.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=${1:-/opt/tamsel}
build_dir=${BUILD_DIR:-build}

install -d -m 0755 "$prefix" "$prefix/tbl"
install -m 0755 "$build_dir/service/host/zorvic" "$prefix/zorvic"
if [[ -x $build_dir/configurator/shell/Tolva ]]; then
    install -m 0755 "$build_dir/configurator/shell/Tolva" "$prefix/Tolva"
fi
install -m 0644 tbl/*.ini "$prefix/tbl/"
install -m 0644 packaging/echo-sites/echo-sites.txt "$prefix/echo-sites.txt"
# The example hooks, not enabled (mode 0644), and the hook folder the service runs them from.
install -d -m 0755 "$prefix/hook-examples" /etc/tamsel /etc/tamsel/hooks.d
install -m 0644 packaging/hooks/10-heartbeat-ping packaging/hooks/50-mail "$prefix/hook-examples/"

# A second -install reports that the service exists (exit status 4); the copied program is used
# either way.
status=0
"$prefix/zorvic" -install || status=$?
((status == 0 || status == 4)) || exit "$status"
