#!/bin/bash
# PID 1 of the namespaces that sandbox.sh makes (pid, mount, uts, ipc, net, cgroup). It makes
# every path systemd or the tests may write private, makes everything inherited from the host
# read-only, checks that, and then replaces itself with systemd. Every mount below happens in
# this mount namespace only, which is made private before anything else.
set -euo pipefail

W=${TAMSEL_SANDBOX_WORK:?}        # work folder on the host; bound back in at the same path
HERE=${TAMSEL_SANDBOX_HERE:?}     # this folder (units/)
PAYLOAD=${TAMSEL_SANDBOX_PAYLOAD:?}
DBUS=${TAMSEL_SANDBOX_DBUS:-1}
BASE=${TAMSEL_SANDBOX_PAYLOAD_DIR:-/opt/tamsel}
# 1: the whole file system tree becomes in-memory layers over the host's file systems, so that
# packages can be installed in here as on a real machine (see step 2b).
SYSTEM_WRITABLE=${TAMSEL_SANDBOX_SYSTEM_WRITABLE:-0}

say() { echo "inside: $*" >&2; }

# 1. No mount event may reach the host's namespace, whatever happens later.
mount --make-rprivate /

# 2. A private tmpfs on /opt: the programs, the overlay layers for /etc, and a parking place for
#    the work folder while /tmp and the rest are replaced. The sanitized programs are large, and
#    the scenarios install zorvic into several folders at once: 768 MiB holds them (a tmpfs takes
#    memory only for what it holds).
mount -t tmpfs -o mode=0755,nosuid,size=768m tamsel-opt /opt
stage=/opt/.sandbox
mkdir -p "$BASE" "$stage/work" "$stage/etc-upper" "$stage/etc-work" "$stage/empty" "$stage/units"
cp -a "$PAYLOAD/." "$BASE/"
chown -R root:root "$BASE"
cp "$HERE"/units/* "$stage/units/"

# 2b. With a writable system only: a new root made of overlays whose upper layers are in memory,
#     one over each file system of the host (the root and any other mounted one), and this
#     process moves into it (pivot_root). Every write in there lands in memory; overlayfs never
#     writes to its lower layer. The kernel's file systems and the private /opt come along.
if [[ $SYSTEM_WRITABLE == 1 ]]; then
    sys=$stage/system
    mkdir -p "$sys"
    mount -t tmpfs -o mode=0755,size=1g tamsel-system "$sys"
    layers=0
    layer() {  # layer FOLDER TARGET: an in-memory overlay of FOLDER's file system at TARGET
        layers=$((layers + 1))
        mkdir -p "$sys/$layers-upper" "$sys/$layers-work" "$2"
        mount -t overlay -o "lowerdir=$1,upperdir=$sys/$layers-upper,workdir=$sys/$layers-work" \
            "tamsel-layer$layers" "$2"
    }
    root=$sys/root
    layer / "$root"
    # The host's other file systems, parents before children. A file mounted on its own (as
    # containers mount /etc/resolv.conf), or a file system overlayfs cannot layer, comes in as
    # it is and is made read-only in step 3.
    while read -r mp; do
        mp=$(printf '%b' "$mp")
        case $mp in
            / | /proc | /proc/* | /sys | /sys/* | /dev | /dev/* | /opt | /opt/*) continue ;;
        esac
        if [[ ! -d $mp ]] || ! layer "$mp" "$root$mp" 2> /dev/null; then
            [[ -e $root$mp ]] || { [[ -d $mp ]] && mkdir -p "$root$mp" || touch "$root$mp"; }
            mount --bind "$mp" "$root$mp"
        fi
    done < <(awk '{ print gsub("/", "/", $5), $5 }' /proc/self/mountinfo | sort -s -n -k1,1 |
        cut -d' ' -f2- | uniq)
    for api in /proc /sys /dev; do
        mount --rbind "$api" "$root$api"
    done
    mount --bind /opt "$root/opt"  # the stage's files, without the layers' own tmpfs
    mkdir -p "$root/.sandbox-old"
    cd "$root"
    pivot_root . .sandbox-old
    cd /
    umount -l /.sandbox-old
    rmdir /.sandbox-old
fi
mount --bind "$W" "$stage/work"

# 3. Everything inherited from the host becomes read-only in here. "bind" is essential: a plain
#    "remount,ro" would change the file system itself, for every namespace.
#    The in-memory layers of step 2b stay writable.
while read -r mp source; do
    mp=$(printf '%b' "$mp")
    case $mp in
        /proc | /proc/* | /opt | /opt/*) continue ;;
    esac
    [[ $source == tamsel-layer* ]] && continue
    mount -o remount,bind,ro "$mp" 2> /dev/null || say "could not make $mp read-only"
done < <(tac /proc/self/mountinfo |  # children first; mount point and source of each
    awk '{ for (i = 7; i <= NF && $i != "-"; i++); print $5, $(i + 2) }')
mount --bind /proc/sys /proc/sys && mount -o remount,bind,ro /proc/sys
if [[ -e /proc/sysrq-trigger ]]; then
    mount --bind /proc/sysrq-trigger /proc/sysrq-trigger
    mount -o remount,bind,ro /proc/sysrq-trigger
fi

# 4. Kernel file systems of this namespace. The unified cgroup hierarchy is seen from the empty
#    cgroup that sandbox.sh made (cgroup namespace), so systemd only meets its own processes.
umount -R /sys/fs/cgroup 2> /dev/null || true
mount -t cgroup2 -o nosuid,nodev,noexec cgroup2 /sys/fs/cgroup
mount -t tmpfs -o mode=0755,nosuid,size=4m tamsel-dev /dev
mknod -m 666 /dev/null c 1 3
mknod -m 666 /dev/zero c 1 5
mknod -m 666 /dev/full c 1 7
mknod -m 666 /dev/random c 1 8
mknod -m 666 /dev/urandom c 1 9
mknod -m 666 /dev/tty c 5 0
mkdir -m 0755 /dev/pts /dev/shm /dev/mqueue
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,nosuid,noexec devpts /dev/pts
ln -s pts/ptmx /dev/ptmx
mount -t tmpfs -o mode=1777,nosuid,nodev tamsel-shm /dev/shm
mount -t mqueue -o nosuid,nodev,noexec mqueue /dev/mqueue
ln -s /proc/self/fd /dev/fd
ln -s /proc/self/fd/0 /dev/stdin
ln -s /proc/self/fd/1 /dev/stdout
ln -s /proc/self/fd/2 /dev/stderr

# 5. Private writable areas: everything systemd, the journal, D-Bus and the tests write.
mount -t tmpfs -o mode=1777,nosuid,nodev tamsel-tmp /tmp
mount -t tmpfs -o mode=0755,nosuid,nodev tamsel-run /run
mount -t tmpfs -o mode=1777,nosuid,nodev tamsel-vartmp /var/tmp
mount -t tmpfs -o mode=0755,nosuid,nodev tamsel-log /var/log
mount -t tmpfs -o mode=0755,nosuid,nodev tamsel-lib /var/lib/systemd
# /etc: the host's files through an overlay whose upper layer is in memory (the registry folder
# can be made), and an empty private unit folder where the programs install the service.
mount -t overlay -o "lowerdir=/etc,upperdir=$stage/etc-upper,workdir=$stage/etc-work" tamsel-etc /etc
mount -t tmpfs -o mode=0755,nosuid,nodev tamsel-units /etc/systemd/system
mkdir -p /etc/tamsel/registry
# The work folder again, at its own path: the only host folder writable in here.
mkdir -p "$W" 2> /dev/null || true
mount --move "$stage/work" "$W"

# 6. A console for systemd's own messages: a pty whose output a small reader copies to
#    $W/console.log (as PID 1, systemd writes to /dev/console before the journal is up).
slave=$(/usr/bin/python3 - "$W/console.log" << 'PY'
import os, sys
master, slave = os.openpty()
name = os.ttyname(slave)
if os.fork() == 0:
    os.setsid()
    null = os.open("/dev/null", os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(null, fd)
    out = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
    while True:
        try:
            data = os.read(master, 65536)
        except OSError:
            break
        if not data:
            break
        os.write(out, data)
    os._exit(0)
print(name)
PY
)
touch /dev/console
mount --bind "$slave" /dev/console

# 7. Loopback only: the network namespace is our own.
ip link set lo up
hostname tamsel-sandbox

# 8. The unit set: only units/ and the private /etc/systemd/system; generators are off.
units=/run/tamsel-units
mkdir -p "$units"
cp "$stage/units"/* "$units/"
if [[ $DBUS == 1 ]]; then
    mkdir -p "$units/minimal.target.d"
    printf '[Unit]\nWants=dbus.socket\n' > "$units/minimal.target.d/dbus.conf"
fi

# 8b. In a sanitized test run, every service in here runs with leak checking off: LeakSanitizer
#     stops the process's threads with ptrace when it exits, which the service's system-call
#     filter forbids, so every stop would end in failure. The sanitizers' other checks stay on,
#     and an error ends the service, which the scenarios see; the same binaries are checked for
#     leaks by the tests outside the sandbox.
if [[ -n ${ASAN_OPTIONS:-} ]]; then
    mkdir -p /etc/systemd/system.conf.d
    printf '[Manager]\nDefaultEnvironment="ASAN_OPTIONS=detect_leaks=0"\n' \
        > /etc/systemd/system.conf.d/tamsel-sanitizer.conf
fi

# 9. Refuse to boot unless the protections are in place (mount flags only, no write probes).
fail() { say "NOT SAFE: $*"; exit 1; }
fstype() { stat -f -c %T "$1"; }
read_only() { [[ $(findmnt -n -o VFS-OPTIONS -T "$1") == ro* ]]; }
for d in /tmp /run /var/tmp /var/log /var/lib/systemd /etc/systemd/system /dev /opt; do
    [[ $(fstype "$d") == tmpfs ]] || fail "$d is not a private tmpfs"
done
[[ $(fstype /etc) == overlayfs ]] || fail "/etc is not the private overlay"
[[ $(fstype /sys/fs/cgroup) == cgroup2fs ]] || fail "no private cgroup2 mount"
for d in / /usr /var /root /home /work /proc/sys /sys; do
    [[ -e $d ]] || continue
    if [[ $SYSTEM_WRITABLE == 1 && $d != /proc/sys && $d != /sys ]]; then
        [[ $(fstype "$d") == overlayfs && $(findmnt -n -o SOURCE -T "$d") == tamsel-layer* ]] ||
            fail "$d is not an in-memory layer"
        continue
    fi
    read_only "$d" || fail "$d is writable"
done
[[ $(sed -n 's/^0:://p' /proc/self/cgroup) == / ]] || fail "not at the root of a cgroup namespace"
[[ $(ip -o link | wc -l) == 1 ]] || fail "the network namespace has more than loopback"
[[ $(findmnt -n -o PROPAGATION /) == private ]] || fail "/ is not private"

say "starting systemd"
# Capabilities the tests never need and whose use would reach beyond the namespaces.
drop=-sys_module,-sys_time,-sys_boot,-sys_rawio,-syslog,-wake_alarm,-sys_pacct
drop+=,-mac_admin,-mac_override,-audit_control,-audit_read,-audit_write,-block_suspend
exec env -i container=tamsel-sandbox TERM=dumb LANG=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    SYSTEMD_UNIT_PATH="$units:/etc/systemd/system" \
    SYSTEMD_GENERATOR_PATH="$stage/empty" SYSTEMD_ENVIRONMENT_GENERATOR_PATH="$stage/empty" \
    setpriv --bounding-set="$drop" \
    /lib/systemd/systemd --unit=minimal.target --log-target=journal --log-level=info \
    --show-status=no
