#!/bin/bash
# Installs the Debian package into a throwaway root: a sandbox that boots Debian's real systemd
# (tests/support/systemd_sandbox) with /usr, /var, /etc and /opt as in-memory layers over the
# host's, so that apt-get, dpkg and the maintainer scripts work as on a real machine while the
# host stays exactly as it was. Runs one scenario of inside/ there, then checks the host's /tmp,
# mounts and cgroups. apt-get cannot reach any network in there (loopback only): the package's
# dependencies must already be installed on the machine (scripts/setup.sh sees to that).
# usage: package_test.sh SCENARIO
# Environment: TAMSEL_SOURCE_DIR (checkout), TAMSEL_WORK (writable work folder), TAMSEL_DEB_DIR
# (where the package was made), TAMSEL_GUIDE_DRIVER (Tolva's guide driver).
# Exit status: 0 passed, 1 failed, 77 skipped (where the sandbox cannot run, with the reason).
set -uo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
SRC=${TAMSEL_SOURCE_DIR:?}
SCENARIO=${1:?usage: package_test.sh SCENARIO}
SANDBOX=$SRC/tests/support/systemd_sandbox/sandbox.sh
export TAMSEL_SANDBOX_WORK=${TAMSEL_WORK:?}
W=$TAMSEL_SANDBOX_WORK
# The scenario's bound, below CTest's time-out with boot and exit, so the clean-up always runs.
readonly kScenarioSeconds=180

skip() {
    echo "SKIPPED: the package cannot be installed in a sandbox here: $*"
    exit 77
}
debs=("${TAMSEL_DEB_DIR:?}"/tamsel-ddns_1.00_*.deb)
[[ -f ${debs[0]} ]] || skip "no package in $TAMSEL_DEB_DIR (the package_deb test makes it)"
[[ -x ${TAMSEL_GUIDE_DRIVER:-} ]] || skip "Tolva is not built (TAMSEL_BUILD_TOLVA=OFF)"
reason=$("$SANDBOX" check) || skip "$reason"

"$SANDBOX" stop > /dev/null 2>&1 || true  # a sandbox left by a run that was killed

started=$(date +%s%N)
failed=0
fail() { echo "FAIL $*"; failed=1; }

# What the sandbox gets, in /opt/tamsel-test: the package, the scenarios, the loopback provider
# of the real-systemd test, the provider answers of the engine's tests, the README and Tolva's
# guide driver.
rm -rf "$W/payload"
mkdir -p "$W/payload/scenario"
cp "${debs[0]}" "$W/payload/"
install -m 0755 "$TAMSEL_GUIDE_DRIVER" "$W/payload/tolva_guide_driver"
cp "$HERE"/inside/* "$SRC/tests/system/inside/lib.sh" "$W/payload/scenario/"
cp -r "$SRC/tests/service/engine/provider_answers" "$W/payload/provider_answers"
cp "$SRC/README.md" "$W/payload/"
export TAMSEL_SANDBOX_PAYLOAD=$W/payload
export TAMSEL_SANDBOX_PAYLOAD_DIR=/opt/tamsel-test
export TAMSEL_SANDBOX_SYSTEM_WRITABLE=1
export TAMSEL_SANDBOX_DBUS=1

. "$SRC/tests/support/systemd_sandbox/host_guard.sh"
guard_begin

echo "== $SCENARIO"
if "$SANDBOX" start; then
    guard_sandbox_started
    timeout --kill-after=10 "$kScenarioSeconds" "$SANDBOX" run \
        "/opt/tamsel-test/scenario/$SCENARIO" || fail "$SCENARIO failed (exit status $?)"
    "$SANDBOX" stop || fail "the sandbox did not end cleanly"
else
    fail "systemd did not come up"
    tail -n 20 "$W/manager.log" "$W/console.log" 2> /dev/null
    "$SANDBOX" stop
fi

echo "== the host afterwards"
guard_end
((failed)) || echo "ok   host /tmp, mounts and cgroups unchanged"
echo "$SCENARIO: $((($(date +%s%N) - started) / 1000000)) ms"
exit $failed
