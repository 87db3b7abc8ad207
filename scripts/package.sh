#!/usr/bin/env bash
# Builds the Debian package: sets up what the machine lacks, builds zorvic, Tolva and the helper
# into ./build-package (no tests, no benchmarks) with Debian's hardening flags, and makes
# build-package/tamsel-ddns_1.00_<arch>.deb with CPack (binaries stripped, dependencies from
# dpkg-shlibdeps). Prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build_dir=${BUILD_DIR:-build-package}
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# _FORTIFY_SOURCE marks more C library calls whose result must be used; where the code means to
# ignore one, that stays a warning in this build instead of ending it.
keep_going=-Wno-error=unused-result
BUILD_DIR=$build_dir BUILD_TYPE=RelWithDebInfo scripts/build.sh \
    -DTAMSEL_BUILD_TESTS=OFF -DTAMSEL_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/opt/tamsel \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS) $keep_going" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
(cd "$build_dir" && cpack -G DEB > /dev/null)
ls "$PWD/$build_dir"/tamsel-ddns_1.00_*.deb
