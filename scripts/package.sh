#!/usr/bin/env bash
# Builds the Debian package: sets up what the machine lacks, builds zorvic, Tolva and the helper
# optimised into ./build-package (no tests, no benchmarks), and makes
# build-package/tamsel-ddns_1.00_<arch>.deb with CPack. Prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build_dir=${BUILD_DIR:-build-package}
BUILD_DIR=$build_dir BUILD_TYPE=Release scripts/build.sh \
    -DTAMSEL_BUILD_TESTS=OFF -DTAMSEL_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/opt/tamsel
(cd "$build_dir" && cpack -G DEB > /dev/null)
ls "$PWD/$build_dir"/tamsel-ddns_1.00_*.deb
