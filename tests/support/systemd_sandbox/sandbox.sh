#!/bin/bash
# Boots Debian's real systemd as PID 1 of private namespaces, for tests of the service side on a
# machine (or CI container) where systemd is not the init system, and leaves the machine as it
# was:
#   - new pid, mount, uts, ipc, net (loopback only) and cgroup namespaces;
#   - inside.sh makes the mount tree private, every inherited mount read-only, and puts a tmpfs
#     or an in-memory overlay on every path systemd, the journal, D-Bus and the tests write;
#   - systemd sees only the units in units/ and the private /etc/systemd/system: no generators,
#     no tmpfiles, no getty, no timers, no network;
#   - systemd runs without the capabilities for modules, clock, reboot, raw I/O, audit, syslog;
#   - its cgroup tree is a new empty cgroup of the unified (cgroup2) hierarchy, made here and
#     removed by "stop". The hierarchy is mounted only inside private mount namespaces, so this
#     works the same on hosts with a cgroup2, hybrid or cgroup v1 layout.
#
# Usage (as root):
#   sandbox.sh check        prints why the sandbox cannot run here and fails, or succeeds
#   sandbox.sh start        boots; returns once systemd is up (fails when it did not come up)
#   sandbox.sh run CMD...   runs a command inside (in every namespace of the booted systemd)
#   sandbox.sh stop         orderly exit of the sandbox, then clean-up (cgroup); safe to repeat
# Environment:
#   TAMSEL_SANDBOX_WORK     writable folder for state and logs (required); it is the only host
#                           folder writable inside, at the same path
#   TAMSEL_SANDBOX_PAYLOAD  folder whose contents are copied to /opt/tamsel inside (required)
#   TAMSEL_SANDBOX_DBUS     1 (default): the system bus runs, as on a standard system; 0: none
#   TAMSEL_SANDBOX_PAYLOAD_DIR
#                           where the payload goes inside (default /opt/tamsel)
#   TAMSEL_SANDBOX_SYSTEM_WRITABLE
#                           1: /usr and /var are in-memory overlays too, so that packages can be
#                           installed inside (default 0: read-only)
# Logs: $TAMSEL_SANDBOX_WORK/manager.log (before systemd), console.log (systemd's console);
# after boot: sandbox.sh run journalctl -b.
#
# Never change "remount,bind,ro" in inside.sh to "remount,ro": that would make the host's file
# system itself read-only for every process on the machine.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
W=${TAMSEL_SANDBOX_WORK:?set TAMSEL_SANDBOX_WORK to a writable folder}
W=$(mkdir -p "$W" && cd "$W" && pwd)
state=$W/state
mountpoint=$W/cgroup2   # where the unified hierarchy is mounted, in private namespaces only
export TAMSEL_SANDBOX_WORK=$W TAMSEL_SANDBOX_HERE=$HERE TAMSEL_SANDBOX_DBUS=${TAMSEL_SANDBOX_DBUS:-1}
export TAMSEL_SANDBOX_PAYLOAD_DIR=${TAMSEL_SANDBOX_PAYLOAD_DIR:-/opt/tamsel}
export TAMSEL_SANDBOX_SYSTEM_WRITABLE=${TAMSEL_SANDBOX_SYSTEM_WRITABLE:-0}

# How long systemd may take to come up and to go down.
readonly kBootSeconds=60
readonly kExitSeconds=30

die() { echo "sandbox.sh: $*" >&2; exit 1; }

# Whether a process lives in the sandbox's cgroup (recorded by enter), as the host sees it: a
# recorded process number that another process has taken since is never taken for the sandbox.
in_sandbox_cgroup() {
    local cgroup line
    cgroup=$(cat "$state/cgroup" 2> /dev/null) || return 1
    line=$(grep '^0::' "/proc/$1/cgroup" 2> /dev/null) || return 1
    [[ ${line#0::} == "$cgroup" || ${line#0::} == "$cgroup"/* ]]
}

# PID 1 of the sandbox while it runs: the recorded one, or, when start did not get as far as
# recording it, the starter's child in a pid namespace of its own.
init_pid() {
    local pid
    pid=$(cat "$state/init.pid" 2> /dev/null) ||
        pid=$(namespace_init "$(cat "$state/unshare.pid" 2> /dev/null)")
    [[ -n $pid ]] && in_sandbox_cgroup "$pid" && echo "$pid"
    return 0
}

run_inside() {
    local pid
    pid=$(init_pid)
    [[ -n $pid ]] || die "not started"
    # -m mount, -u uts, -i ipc, -n net, -p pid (nsenter forks into it), -C cgroup; -r and -w
    # without a folder: the root and working folder of PID 1 in there. (A folder named here
    # would be opened on the host's side, and a working folder there would reach the host's
    # writable file system from inside.)
    nsenter -t "$pid" -m -u -i -n -p -C -r -w -- "$@"
}

# Runs "$@" in a private mount namespace with the unified cgroup hierarchy at $mountpoint.
with_cgroup2() {
    mkdir -p "$mountpoint"
    unshare --mount --propagation private -- bash -c \
        'mount -t cgroup2 -o nosuid,nodev,noexec tamsel-cgroup2 "$1" || exit 1; shift; "$@"' \
        with-cgroup2 "$mountpoint" "$@"
}

check() {
    local missing=() tool
    [[ $EUID -eq 0 ]] || { echo "needs root (namespaces, mounts, cgroups)"; return 1; }
    for tool in unshare nsenter setpriv findmnt ip mount /lib/systemd/systemd systemctl \
        journalctl /usr/bin/python3 /lib/systemd/systemd-journald; do
        command -v "$tool" > /dev/null || missing+=("$tool")
    done
    [[ $TAMSEL_SANDBOX_DBUS != 1 ]] || command -v dbus-daemon > /dev/null || missing+=(dbus-daemon)
    [[ ${#missing[@]} -eq 0 ]] || { echo "missing: ${missing[*]}"; return 1; }
    unshare --pid --fork --mount --uts --ipc --net --cgroup --propagation private true \
        2> /dev/null || { echo "cannot make pid, mount, uts, ipc, net and cgroup namespaces"; return 1; }
    with_cgroup2 true 2> /dev/null || { echo "cannot mount a cgroup2 hierarchy"; return 1; }
    return 0
}

# In the private mount namespace that start() made, with the hierarchy mounted there: makes the
# sandbox's cgroup as a child of our own, moves this process into it, and becomes unshare, whose
# child (inside.sh, then systemd) is PID 1 of the new namespaces and sees that cgroup as its root.
enter() {
    local own cgroup
    own=$(sed -n 's/^0:://p' /proc/self/cgroup)
    cgroup=${own%/}/tamsel-sandbox.$1
    mkdir "$mountpoint$cgroup"
    echo "$cgroup" > "$state/cgroup"
    echo $$ > "$mountpoint$cgroup/cgroup.procs"
    umount "$mountpoint"
    exec unshare --pid --fork --mount --mount-proc --uts --ipc --net --cgroup \
        --propagation private "$HERE/inside.sh"
}

# The child of the starter that runs in a pid namespace of its own (PID 1 there), if any yet.
# The starter's short-lived helpers (mount, sed, umount) share our namespace; one that has
# ended by the time it is looked at has no namespace to read and is passed over, too.
namespace_init() {
    local own c ns
    [[ -n $1 ]] || return 0
    own=$(readlink /proc/self/ns/pid)
    for c in $(pgrep -P "$1" || true); do
        ns=$(readlink "/proc/$c/ns/pid" 2> /dev/null) || continue
        [[ -n $ns && $ns != "$own" ]] && { echo "$c"; return 0; }
    done
    return 0
}

start() {
    [[ $EUID -eq 0 ]] || die "run as root"
    [[ -z $(init_pid) ]] || die "already running"
    [[ -d ${TAMSEL_SANDBOX_PAYLOAD:?set TAMSEL_SANDBOX_PAYLOAD} ]] || die "no payload folder"
    export TAMSEL_SANDBOX_PAYLOAD
    mkdir -p "$state" "$mountpoint"
    rm -f "$state/init.pid" "$state/unshare.pid" "$state/cgroup" "$W/console.log"
    setsid bash -c 'echo $$ > "$1/unshare.pid"; shift; exec "$@"' starter "$state" \
        unshare --mount --propagation private -- bash -c \
        'mount -t cgroup2 -o nosuid,nodev,noexec tamsel-cgroup2 "$1" && exec "$2" enter "$3"' \
        starter "$mountpoint" "$HERE/sandbox.sh" "$$" \
        < /dev/null > "$W/manager.log" 2>&1 &
    local t0 child=""
    t0=$(date +%s%N)
    for _ in $(seq 100); do
        [[ -s $state/unshare.pid ]] && child=$(namespace_init "$(cat "$state/unshare.pid")")
        [[ -n $child ]] && break
        sleep 0.1
    done
    [[ -n $child ]] || die "the namespaces did not start; see $W/manager.log"
    echo "$child" > "$state/init.pid"
    # Up: the manager answers on its private socket and the boot job is done.
    for _ in $(seq $((kBootSeconds * 5))); do
        case $(run_inside systemctl is-system-running 2> /dev/null || true) in
            running | degraded)
                echo "systemd up after $(( ($(date +%s%N) - t0) / 1000000 )) ms"
                return 0 ;;
        esac
        [[ -n $(init_pid) ]] || die "systemd ended; see $W/manager.log and $W/console.log"
        sleep 0.2
    done
    die "systemd did not come up in $kBootSeconds s; see $W/manager.log"
}

# Removes the sandbox's cgroup, children first. Processes still in it (a sandbox whose PID 1 was
# never recorded) are killed first: the cgroup is the sandbox's own.
remove_cgroup() {
    local cgroup
    cgroup=$(cat "$state/cgroup" 2> /dev/null || true)
    [[ -n $cgroup ]] || return 0
    with_cgroup2 bash -c '
        d=$1$2
        [[ -d $d ]] || exit 0
        if grep -q "^populated 1" "$d/cgroup.events"; then
            echo "sandbox.sh: ending the processes left in $2" >&2
            if [[ -e $d/cgroup.kill ]]; then
                echo 1 > "$d/cgroup.kill"
            else
                find "$d" -name cgroup.procs -exec cat {} + | xargs -r kill -KILL
            fi
            for _ in $(seq 50); do grep -q "^populated 0" "$d/cgroup.events" && break; sleep 0.1; done
        fi
        find "$d" -depth -type d -exec rmdir {} +
        [[ ! -d $d ]]' remove-cgroup "$mountpoint" "$cgroup" ||
        { echo "sandbox.sh: cgroup $cgroup still there" >&2; return 1; }
    rm -f "$state/cgroup"
}

stop() {
    local pid rc=0
    pid=$(init_pid)
    if [[ -n $pid ]]; then
        # exit.target stops every unit, then the manager ends and the namespaces with it.
        run_inside systemctl --no-block exit 2> /dev/null || true
        for _ in $(seq $((kExitSeconds * 5))); do [[ -n $(init_pid) ]] || break; sleep 0.2; done
        if [[ -n $(init_pid) ]]; then
            echo "sandbox.sh: systemd did not exit in $kExitSeconds s; killing PID 1 of the sandbox" >&2
            kill -KILL "$pid"  # the kernel then ends every process of the pid namespace
            rc=1
        fi
    fi
    local starter
    starter=$(cat "$state/unshare.pid" 2> /dev/null || true)
    if [[ -n $starter ]]; then
        for _ in $(seq 50); do kill -0 "$starter" 2> /dev/null || break; sleep 0.1; done
    fi
    remove_cgroup || rc=1
    rm -f "$state/init.pid" "$state/unshare.pid"
    return $rc
}

case ${1:-} in
    check) check ;;
    start) start ;;
    run) shift; run_inside "$@" ;;
    stop) stop ;;
    enter) enter "$2" ;;  # internal: the first step of start
    *) die "usage: sandbox.sh check | start | run CMD... | stop" ;;
esac
