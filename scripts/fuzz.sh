#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang and libFuzzer (ASan and UBSan on) into
# ./build-fuzz, runs every target (or those named) one after another for a given time, and
# reports for each its executions, coverage and any new crash.
#
#   scripts/fuzz.sh                      # every target, 60 s each
#   scripts/fuzz.sh -t 600 check_answer  # one target for ten minutes
#   scripts/fuzz.sh -m                   # also merge new coverage into the saved corpus
#
# A target starts from its saved corpus (tests/fuzz/corpus/<target>) and crash regressions
# (tests/fuzz/regressions/<target>); what it adds goes to build-fuzz/work/<target>. A crash input
# is left in build-fuzz/crashes/<target>/: after the fault is mended, copy it to
# tests/fuzz/regressions/<target>/ so that every test run replays it. The run ends with status 1
# when a target crashed. Targets run under `nice`, one at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${FUZZ_SECONDS:-60}
merge=0
while getopts "t:m" option; do
    case $option in
        t) seconds=$OPTARG ;;
        m) merge=1 ;;
        *) echo "usage: $0 [-t SECONDS] [-m] [TARGET...]" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))

scripts/setup.sh --fuzz
build=${FUZZ_BUILD_DIR:-build-fuzz}
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
    -DTAMSEL_FUZZ=ON "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"

if [ $# -gt 0 ]; then
    targets=("$@")
else
    targets=()
    for program in "$build"/tests/fuzz/fuzz_*; do
        targets+=("$(basename "$program" | sed 's/^fuzz_//')")
    done
fi

export LC_ALL=C.UTF-8
# The targets write the file they read for every input: in memory that is a hundred times faster.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
crashed=0
summary=()
for target in "${targets[@]}"; do
    program=$root/$build/tests/fuzz/fuzz_$target
    corpus=$root/tests/fuzz/corpus/$target
    regressions=$root/tests/fuzz/regressions/$target
    work=$root/$build/work/$target
    crashes=$root/$build/crashes/$target
    log=$root/$build/logs/$target.log
    mkdir -p "$corpus" "$regressions" "$work" "$crashes" "$(dirname "$log")"
    before=$(find "$crashes" -type f | wc -l)
    options=(-max_total_time="$seconds" -print_final_stats=1 -max_len=8192 -timeout=10
        -rss_limit_mb=2048 -artifact_prefix="$crashes/")
    dict=$root/tests/fuzz/dict/$target.dict
    if [ -f "$dict" ]; then options+=(-dict="$dict"); fi
    echo "fuzz.sh: $target for $seconds s"
    status=0
    (cd "$work" && nice -n 10 "$program" "${options[@]}" "$work" "$corpus" "$regressions") \
        >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 || true)
    found=$(($(find "$crashes" -type f | wc -l) - before))
    line="$target: ${runs:-?} runs, ${coverage:-no coverage line}, $found new crash(es)"
    if [ "$status" -ne 0 ] || [ "$found" -gt 0 ]; then
        crashed=1
        line="$line (exit $status; see $log and $crashes/)"
        grep -E 'ERROR|fuzz invariant broken|SUMMARY' "$log" | head -5 || true
    fi
    if [ "$merge" -eq 1 ]; then
        nice -n 10 "$program" -merge=1 -max_len=8192 "$corpus" "$work" >>"$log" 2>&1 || true
    fi
    echo "fuzz.sh: $line"
    summary+=("$line")
done

echo "fuzz.sh: summary ($seconds s per target)"
printf '  %s\n' "${summary[@]}"
exit "$crashed"
