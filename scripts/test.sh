#!/usr/bin/env bash
# Sets up, builds and runs every test, twice: in ./build as shipped, then in ./build-asan built
# with AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer. Tests run in a non-UTC
# time zone and with the Qt offscreen platform. The run fails when a test fails or when any
# process of the sanitized run (tests and the programs they start) made a sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

scripts/setup.sh

start=$SECONDS
scripts/build.sh
(cd "${BUILD_DIR:-build}" && ctest --output-on-failure -j "$jobs" --timeout 600)
echo "test.sh: build and tests took $((SECONDS - start)) s"

# The sanitized run. Every report goes to a file of its own in $reports (the programs the tests
# start inherit the settings), so a report from a child process whose exit status no test looks
# at still fails the run.
start=$SECONDS
san_dir=${SANITIZE_BUILD_DIR:-build-asan}
BUILD_DIR=$san_dir BUILD_TYPE=Debug scripts/build.sh -DTAMSEL_SANITIZE=ON -DTAMSEL_BUILD_BENCH=OFF
reports=$(mktemp -d /tmp/tamsel-sanitizer-XXXXXX)
chmod 1777 "$reports"  # tests also run programs as other users
export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1"
status=0
(cd "$san_dir" && ctest --output-on-failure -j "$jobs" --timeout 600) || status=$?
if [ -n "$(ls -A "$reports")" ]; then
    for report in "$reports"/*; do
        echo "=== sanitizer report $(basename "$report")"
        cat "$report"
    done
    echo "test.sh: the sanitized run made sanitizer reports (above)"
    status=1
fi
rm -rf "$reports"
echo "test.sh: sanitized build and tests took $((SECONDS - start)) s"
exit "$status"
