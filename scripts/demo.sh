#!/usr/bin/env bash
# Sets up, builds, and runs zorvic in debug mode in ./demo with a demo registry: it prints its
# banner, runs its first update pass, and is stopped with Ctrl+C (SIGINT) once that pass is
# over. Its console output and the activity log it wrote are shown.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
scripts/setup.sh
scripts/build.sh

demo=$top/demo
registry=$demo/registry
settings=$registry/SOFTWARE/TAMSEL/TOLVA
rm -rf "$demo"
mkdir -p "$settings"

# Settings in the registry layout: one file per value. Address detection asks a closed port on
# this machine, so the pass fails at once and sends nothing elsewhere; the log file is on.
printf 'dword:00003840' >"$settings/Timeout"
printf 'dword:00000001' >"$settings/LogEnabled"
printf 'dword:00000001' >"$settings/QueryIP"
printf 'sz:http://127.0.0.1:9/' >"$settings/QueryIPSite"

echo "== zorvic -debug in $demo"
# No ImagePath in the demo registry: zorvic works in its current folder, the demo folder. A demo
# trigger name keeps it apart from an installed service.
(cd "$demo" && exec env TAMSEL_REGISTRY="$registry" TAMSEL_PIPE_SOCKET="TAMSEL ZORVIC demo" \
    "$top/build/service/host/zorvic" -debug) >"$demo/console.txt" 2>&1 &
pid=$!
trap 'kill -KILL "$pid" 2>/dev/null || true' EXIT

# The first pass is over when the console has been quiet for a second (at most 30 seconds).
last=-1
for _ in $(seq 30); do
    sleep 1
    size=$(stat -c %s "$demo/console.txt")
    [[ $size -eq $last ]] && break
    last=$size
done
kill -INT "$pid"
wait "$pid" || true
trap - EXIT

cat "$demo/console.txt"
for log in "$demo"/log/*.log; do
    [[ -e $log ]] || continue
    echo "== activity log ${log#"$top"/}"
    cat "$log"
done
