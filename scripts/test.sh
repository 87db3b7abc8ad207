#!/usr/bin/env bash
# Sets up, builds and runs every test. Tests run in a non-UTC time zone and with the Qt offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
cd "${BUILD_DIR:-build}"
ctest --output-on-failure -j "$(nproc)" --timeout 600
