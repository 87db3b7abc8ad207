#!/usr/bin/env bash
# Copies a build of zorvic, Tolva, the provider profiles and the echo-site list into one base folder (default
# /opt/tamsel) and registers zorvic as the systemd service ZORVIC. Run as root after
# scripts/build.sh. Existing data files in the folder (ddns.tbl, gip/, log/) are kept.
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

# A second -install reports that the service exists (exit status 4); the copied program is used
# either way.
status=0
"$prefix/zorvic" -install || status=$?
((status == 0 || status == 4)) || exit "$status"
