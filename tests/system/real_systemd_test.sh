#!/bin/bash
# zorvic and Tolva's service commands under a real systemd. Boots Debian's systemd twice in a
# sandbox that leaves the host unchanged (tests/support/systemd_sandbox): with the system bus,
# then without a bus daemon. Each time a scenario of inside/ runs there through the real
# binaries. Afterwards the host's /tmp, mounts and cgroups are checked.
# Environment: TAMSEL_SOURCE_DIR (checkout), TAMSEL_WORK (writable work folder), TAMSEL_ZORVIC,
# TAMSEL_TOLVA_DRIVER (built programs).
# Exit status: 0 passed, 1 failed, 77 skipped (where the sandbox cannot run, with the reason).
set -uo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
SRC=${TAMSEL_SOURCE_DIR:?}
SANDBOX=$SRC/tests/support/systemd_sandbox/sandbox.sh
export TAMSEL_SANDBOX_WORK=${TAMSEL_WORK:?}
W=$TAMSEL_SANDBOX_WORK
# A scenario's bound; with two boots and exits (at most 60 s and 30 s each) the whole test stays
# below CTest's time-out, so the clean-up below always runs.
readonly kScenarioSeconds=150

skip() {
    echo "SKIPPED: the real-systemd test cannot run here: $*"
    exit 77
}
[[ -x ${TAMSEL_ZORVIC:-} ]] || skip "no zorvic binary"
[[ -x ${TAMSEL_TOLVA_DRIVER:-} ]] || skip "Tolva is not built (TAMSEL_BUILD_TOLVA=OFF)"
reason=$("$SANDBOX" check) || skip "$reason"

# A sandbox left by a run that was killed (state in the work folder) ends first.
"$SANDBOX" stop > /dev/null 2>&1 || true

started=$(date +%s%N)
failed=0
fail() { echo "FAIL $*"; failed=1; }

# What the sandbox runs: the programs as installed (one folder) and the scenarios.
rm -rf "$W/payload"
mkdir -p "$W/payload/scenario"
install -m 0755 "$TAMSEL_ZORVIC" "$W/payload/zorvic"
install -m 0755 "$TAMSEL_TOLVA_DRIVER" "$W/payload/tolva_service_driver"
install -m 0755 "$SRC/packaging/network/90-tamsel-zorvic" "$W/payload/scenario/network-hook"
cp -r "$SRC/tbl" "$W/payload/tbl"
cp "$HERE"/inside/* "$W/payload/scenario/"
cp "$SRC/packaging/polkit/50-tamsel.rules" "$W/payload/scenario/"
export TAMSEL_SANDBOX_PAYLOAD=$W/payload

# The host as it is now.
. "$SRC/tests/support/systemd_sandbox/host_guard.sh"
guard_begin

# phase NAME BUS(1/0) SCENARIO
phase() {
    local t0
    t0=$(date +%s%N)
    echo "== $1"
    if ! TAMSEL_SANDBOX_DBUS=$2 "$SANDBOX" start; then
        fail "$1: systemd did not come up"
        tail -n 20 "$W/manager.log" "$W/console.log" 2> /dev/null
        "$SANDBOX" stop
        return
    fi
    guard_sandbox_started
    timeout --kill-after=10 "$kScenarioSeconds" "$SANDBOX" run "/opt/tamsel/scenario/$3" ||
        fail "$1: scenario failed (exit status $?)"
    "$SANDBOX" stop || fail "$1: the sandbox did not end cleanly"
    echo "   $1: $((($(date +%s%N) - t0) / 1000000)) ms with boot and exit"
}

phase "with the system bus" 1 scenario_bus.sh
phase "without a bus daemon" 0 scenario_nobus.sh

echo "== the host afterwards"
guard_end
((failed)) || echo "ok   host /tmp, mounts and cgroups unchanged"
echo "real-systemd test: $((($(date +%s%N) - started) / 1000000)) ms"
exit $failed
