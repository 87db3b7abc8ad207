#!/bin/bash
# Inside the sandbox, with the system bus running as on a standard system: zorvic's -install and
# -remove, the service under systemd (start, pass, trigger, journal, stop, stop during a pass,
# kill -9), install folders whose names need care, a unit systemd does not load, Tolva's service
# menu and commands, all through the real service-manager layer, and the exit statuses and a
# removal refused to a member of tamsel (refused_removal.sh).
set -uo pipefail
. "$(dirname "$0")/lib.sh"
D="TAMSEL Dynamic-DNS Client"

setup_provider
check "system bus present" yes "$([[ -S /run/dbus/system_bus_socket ]] && echo yes || echo no)"

# --- -install: unit text, load state, what systemd will run, ImagePath ---------------------------
t=$(date +%s%N)
check "install" "$D installed." "$("$B/zorvic" -install)"
echo "     install: $(ms_since "$t") ms"
check "unit file" '[Unit]
Description=TAMSEL Dynamic-DNS Client

[Service]
Type=notify
NotifyAccess=main
ExecStart="/opt/tamsel/zorvic"
TimeoutStopSec=660
StandardOutput=null
Restart=on-failure
RuntimeDirectory=tamsel
RuntimeDirectoryMode=0755
NoNewPrivileges=yes
ProtectSystem=strict
ReadWritePaths="/opt/tamsel"
ProtectHome=yes
PrivateTmp=yes
PrivateDevices=yes
PrivateIPC=yes
PrivateMounts=yes
ProtectKernelTunables=yes
ProtectKernelModules=yes
ProtectKernelLogs=yes
ProtectControlGroups=yes
ProtectClock=yes
ProtectHostname=yes
ProtectProc=invisible
ProcSubset=pid
RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK
RestrictNamespaces=yes
RestrictRealtime=yes
RestrictSUIDSGID=yes
LockPersonality=yes
MemoryDenyWriteExecute=yes
SystemCallArchitectures=native
SystemCallFilter=@system-service
SystemCallFilter=~@privileged @resources
SystemCallErrorNumber=EPERM
CapabilityBoundingSet=CAP_DAC_OVERRIDE

[Install]
WantedBy=multi-user.target' "$(cat "$UNIT")"
check "systemd-analyze verify passes" "0 []" \
    "$(out=$(systemd-analyze verify "$UNIT" 2>&1); echo "$? [$out]")"
# The exposure score systemd gives the sandbox the unit runs in (0 safest, 10 least safe).
systemd-analyze security --no-pager ZORVIC.service > /run/tamsel-test/security.txt 2>&1
score=$(sed -n 's/.*Overall exposure level for ZORVIC.service: \([0-9.]*\).*/\1/p' /run/tamsel-test/security.txt)
echo "     systemd-analyze security: $score; what keeps it from lower:"
grep '✗' /run/tamsel-test/security.txt | sed 's/^/       /'
check "security exposure at most 4.0" yes "$(awk -v s="${score:-99}" 'BEGIN { print (s <= 4.0) ? "yes" : "no" }')"
check "systemd loaded the unit" loaded "$(prop LoadState)"
check "ExecStart as systemd reads it" /opt/tamsel/zorvic "$(exec_path)"
check "stop time-out of one exchange" 11min "$(prop TimeoutStopUSec)"
check "standard output discarded" null "$(prop StandardOutput)"
check "ImagePath" 'ImagePath sz:"/opt/tamsel/zorvic"' "$(key_state)"
check "on demand: not enabled" disabled "$(systemctl is-enabled ZORVIC.service)"
check "second install" "CreateService failed - The specified service already exists. (0x431)" \
    "$("$B/zorvic" -install)"
check "Tolva menu: installed, stopped" "menu: 1 0 0 1 1" "$(tolva menu)"

# --- start, the pass at start, the trigger, the journal ------------------------------------------
# A stand-in for resolvectl (systemd-resolved is not installed here) on the service's PATH: it
# records what the flush after a pass would have to work with inside the hardened unit, and
# makes a call over the system bus as resolvectl's "flush-caches" does.
mount -t tmpfs -o mode=0755 tamsel-local-bin /usr/local/bin
cat > /usr/local/bin/resolvectl << 'SH'
#!/bin/sh
{
    echo "args: $*"
    busctl call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus GetId \
        > /dev/null 2>&1 && echo "system bus: answered" || echo "system bus: no answer"
    grep -E '^(NoNewPrivs|Seccomp):' /proc/self/status | tr '\t' ' '
} > /opt/tamsel/resolvectl.log 2>&1
SH
chmod 0755 /usr/local/bin/resolvectl
n=$(requests)
# The answers wait a little, so that the first pass has not yet replaced the status text below.
echo 0.5 > "$REQUESTS.slow"
t=$(date +%s%N)
systemctl start ZORVIC.service
echo "     start to READY=1: $(ms_since "$t") ms"
check "running after READY=1" "active success" "$(state)"
check "status text" "running (check point 0)" "$(prop StatusText)"
rm -f "$REQUESTS.slow"
check "Tolva menu: running" "menu: 0 1 0 1 1" "$(tolva menu)"
wait_for 10 more_requests_than $((n + 1))
check "pass at start: echo page, then the provider with the credential" \
    "/ip - /nic/update Basic dXNlcjpwYXNz" "$(tail -n +$((n + 1)) "$REQUESTS" | xargs)"
log=$B/log/$(env -u TZ date +%y%m%d).log  # the day as the service, without TZ, names it
wait_for 5 grep -q "Success home" "$log" 2> /dev/null
check "activity log" "Success home. (127.0.0.1)" "$(grep -o 'Success home.*' "$log" 2> /dev/null)"
check "address cache written in gip/" 127.0.0.1 "$(cat "$B/gip/home" 2> /dev/null)"
wait_for 5 test -s "$B/resolvectl.log"
check "DNS cache flush after the pass, over the system bus, inside the sandbox" \
    "args: flush-caches|system bus: answered|NoNewPrivs: 1|Seccomp: 2|" \
    "$(tr '\n' '|' < "$B/resolvectl.log" 2> /dev/null)"
check "nothing written outside the install folder" \
    "Read-only file system" \
    "$(nsenter -t "$(prop MainPID)" -m sh -c 'touch /etc/tamsel/x 2>&1 >/dev/null' | sed 's/.*: //')"
wait_for 5 bash -c '[[ -n $(journalctl -t ZORVIC -o cat --no-pager) ]]'
check "start event in the journal" "(1.00) $D" "$(journalctl -t ZORVIC -o cat --no-pager | tail -n 1)"
check "usage text not in the journal" 0 "$(journalctl -b -o cat --no-pager | grep -c 'It inserts service')"
n=$(requests)
trigger
wait_for 10 more_requests_than "$n"
sleep 0.3
check "trigger runs a pass (echo page; the entry is up to date)" "/ip -" \
    "$(tail -n +$((n + 1)) "$REQUESTS" | xargs)"
check "the service maps no libsystemd, lzma, zstd, lz4, gcrypt or cap" 0 \
    "$(grep -c -E 'libsystemd|liblzma|libzstd|liblz4|libgcrypt|libcap' "/proc/$(prop MainPID)/maps")"

# The network hook, as NetworkManager's dispatcher and networkd-dispatcher run it when an
# interface comes up: their events together make one pass, a few seconds later.
hook=$B/scenario/network-hook
n=$(requests)
t=$(date +%s%N)
hook_output=$(
    env -i NM_DISPATCHER_ACTION=up DEVICE_IFACE=eth0 "$hook" eth0 up 2>&1
    env -i NM_DISPATCHER_ACTION=dhcp4-change DEVICE_IFACE=eth0 "$hook" eth0 dhcp4-change 2>&1
    env -i CONNECTIVITY_STATE=FULL NM_DISPATCHER_ACTION=connectivity-change "$hook" "" \
        connectivity-change 2>&1
    env -i IFACE=eth0 STATE=routable "$hook" 2>&1
    env -i IFACE=eth0 STATE=configured "$hook" 2>&1
)
check "network hook: returns at once, quietly" "|0 requests" \
    "$hook_output|$(($(requests) - n)) requests"
echo "     five events: $(ms_since "$t") ms"
wait_for 15 more_requests_than "$n"
echo "     events to pass: $(ms_since "$t") ms"
sleep 2
check "network hook: one pass for the events of one interface coming up" "/ip -" \
    "$(tail -n +$((n + 1)) "$REQUESTS" | xargs)"

t=$(date +%s%N)
systemctl stop ZORVIC.service
echo "     stop: $(ms_since "$t") ms"
check "stopped cleanly" "inactive success" "$(state)"
check "trigger socket gone" "0 no" "$(ss -xl | grep -c 'TAMSEL ZORVIC') $(exists /run/tamsel)"
check "a stopped service is not started by another user's connection" "refused refused |inactive" \
    "$(trigger_as_nobody)|$(sleep 1; prop ActiveState)"

# --- the trigger's old name held by another user: the service starts all the same ----------------
# Any user may bind a name in the abstract namespace; the service's own socket is a file in a
# folder of root's, which no other user can take.
setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c 'import socket, time
s = socket.socket(socket.AF_UNIX); s.bind("\0TAMSEL ZORVIC"); s.listen(); time.sleep(60)' &
squatter=$!
wait_for 5 bash -c "ss -xl | grep -q 'TAMSEL ZORVIC'"
n=$(requests)
systemctl start ZORVIC.service
check "old name held by another user before the start: running" "active success" "$(state)"
check "  the trigger's folder and socket" "root:root 755|root:root 666" \
    "$(stat -c '%U:%G %a' /run/tamsel /run/tamsel/zorvic.sock | paste -sd '|')"
wait_for 10 more_requests_than "$n"
sleep 5.5  # the trigger gap after the pass at start has run out
wait_for 5 bash -c "journalctl -t ZORVIC -o cat --no-pager | grep -q 'is held by another program'"
check "  said once in the journal" 1 \
    "$(journalctl -t ZORVIC -o cat --no-pager | grep -c 'The trigger name "TAMSEL ZORVIC" is held by another program; triggers come through /run/tamsel/zorvic.sock only.')"
n=$(requests)
check "  another user's connections run no pass" "connected connected |0 requests" \
    "$(trigger_as_nobody)|$(sleep 2; echo "$(($(requests) - n)) requests")"
trigger
wait_for 10 more_requests_than "$n"
check "  root's trigger runs a pass" "/ip -" "$(tail -n +$((n + 1)) "$REQUESTS" | xargs)"
kill "$squatter"
wait "$squatter" 2> /dev/null

# A user who grabs the old name during a restart changes nothing either.
setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c 'import socket, time
s = socket.socket(socket.AF_UNIX)
for _ in range(3000):
    try:
        s.bind("\0TAMSEL ZORVIC"); s.listen(); break
    except OSError:
        time.sleep(0.005)
time.sleep(60)' &
squatter=$!
systemctl restart ZORVIC.service
check "old name grabbed during a restart: running" "active success" "$(state)"
sleep 5.5
n=$(requests)
trigger
wait_for 10 more_requests_than "$n"
check "  root's trigger runs a pass" "/ip -" "$(tail -n +$((n + 1)) "$REQUESTS" | xargs)"
kill "$squatter"
wait "$squatter" 2> /dev/null
systemctl stop ZORVIC.service

# --- a stop during a long pass: the exchange gets its grace, systemd keeps waiting ---------------
# A stop time-out far below the 7 s the echo page now takes (more than the stop's grace of 5 s):
# only the repeated stop-pending reports (each extends the time-out by 5 s) keep systemd from
# killing the service.
mkdir -p /etc/systemd/system/ZORVIC.service.d
printf '[Service]\nTimeoutStopSec=2\n' > /etc/systemd/system/ZORVIC.service.d/short-stop.conf
systemctl daemon-reload
echo 7 > "$REQUESTS.slow"
n=$(requests)
systemctl start ZORVIC.service
wait_for 10 more_requests_than "$n"
t=$(date +%s%N)
systemctl stop ZORVIC.service
echo "     stop during a 7 s exchange: $(ms_since "$t") ms"
check "stop during a pass ends cleanly, not by SIGKILL" "inactive success" "$(state)"
rm -f "$REQUESTS.slow"
rm -r /etc/systemd/system/ZORVIC.service.d
systemctl daemon-reload

# --- a stall: the status text names the host, and a stop ends it within the grace ---------------
# The echo page now takes 100 s: the pass waits on 127.0.0.1 (at most the echo deadline), which
# StatusText tells; systemctl stop then ends the service within the stop's grace, not the stall.
echo 100 > "$REQUESTS.slow"
systemctl start ZORVIC.service
stalled() { [[ $(prop StatusText) == "running; waiting for 127.0.0.1 ("*" s)" ]]; }
wait_for 20 stalled
check "status during a stall names the host" yes "$(stalled && echo yes || echo no)"
t=$(date +%s%N)
systemctl stop ZORVIC.service
ms=$(ms_since "$t")
echo "     stop during a stalled exchange: $ms ms"
quick=$( ((ms < 30000)) && echo yes || echo no)
check "stop during a stall ends within its grace" "inactive success yes" "$(state) $quick"
rm -f "$REQUESTS.slow"

# --- -remove while running, when not installed, a second install --------------------------------
systemctl start ZORVIC.service
wait_for 10 more_requests_than "$(requests)"
t=$(date +%s%N)
check "remove while running" "Stopping $D.|$D stopped.|$D removed.|" \
    "$("$B/zorvic" -remove | tr '\n' '|')"
echo "     remove while running: $(ms_since "$t") ms"
check "unit gone" "not-found inactive" "$(prop LoadState) $(prop ActiveState)"
check "unit file gone" "no unit file" "$(unit_state)"
check "service key gone" "no key" "$(key_state)"
check "remove when not installed" \
    "OpenService failed - The specified service does not exist as an installed service. (0x424)" \
    "$("$B/zorvic" -remove)"
check "Tolva menu: not installed" "menu: 0 0 1 0 1" "$(tolva menu)"
check "second install after removal" "$D installed." "$("$B/zorvic" -install)"

# --- kill -9: restarted; failed when it may not restart; removing it leaves nothing failed ------
systemctl start ZORVIC.service
pid=$(prop MainPID)
kill -9 "$pid"
wait_for 10 bash -c '[[ $(systemctl show -p NRestarts --value ZORVIC.service) == 1 ]]'
wait_for 10 is_active active
check "kill -9: restarted once" "1 active" "$(prop NRestarts) $(prop ActiveState)"
check "  by a new process" yes "$([[ $(prop MainPID) != "$pid" && $(prop MainPID) != 0 ]] && echo yes || echo no)"
mkdir -p /etc/systemd/system/ZORVIC.service.d
printf '[Service]\nRestart=no\n' > /etc/systemd/system/ZORVIC.service.d/no-restart.conf
systemctl daemon-reload
kill -9 "$(prop MainPID)"
wait_for 10 is_active failed
check "kill -9 without restart: failed" "failed signal" "$(state)"
rm -r /etc/systemd/system/ZORVIC.service.d
systemctl daemon-reload
check "Tolva menu: failed counts as stopped" "menu: 1 0 0 1 1" "$(tolva menu)"
check "remove a failed service" "$D removed." "$("$B/zorvic" -remove)"
check "not listed as failed" "" "$(systemctl list-units --failed --plain --no-legend)"
check "system not degraded" running "$(systemctl is-system-running)"

# --- a unit systemd does not load is rolled back ------------------------------------------------
mkdir -p /etc/systemd/system/ZORVIC.service.d
printf '[Service]\nExecStart=\n' > /etc/systemd/system/ZORVIC.service.d/no-command.conf
check "install of a unit systemd does not load" "CreateService failed - The data is invalid. (0xd)" \
    "$("$B/zorvic" -install)"
check "... no unit file left" "no unit file" "$(unit_state)"
check "... no service key left" "no key" "$(key_state)"
rm -r /etc/systemd/system/ZORVIC.service.d
systemctl daemon-reload

# --- install folders: what systemd runs is the real path, or nothing is written -----------------
runs_from() {  # runs_from DIR: install, start, check, remove
    local dir=$1
    mkdir -p "$dir" && cp "$B/zorvic" "$dir/zorvic"
    check "install from $dir" "$D installed." "$("$dir/zorvic" -install)"
    check "  ExecStart is the real path" "$dir/zorvic" "$(exec_path)"
    check "  ImagePath" "ImagePath sz:\"$dir/zorvic\"" "$(key_state)"
    systemctl start ZORVIC.service
    check "  starts" active "$(prop ActiveState)"
    cp "$UNIT" /run/tamsel-test/last-unit  # the unit of the last folder, read below
    check "  gip made in its folder" yes "$([[ -d $dir/gip ]] && echo yes || echo no)"
    check "  removed" "Stopping $D.|$D stopped.|$D removed.|" "$("$dir/zorvic" -remove | tr '\n' '|')"
}
refused_from() {  # refused_from DIR: nothing written
    local dir=$1
    mkdir -p "$dir" && cp "$B/zorvic" "$dir/zorvic"
    check "install from ${dir@Q} refused" "CreateService failed - The specified path is invalid. (0xa1)" \
        "$("$dir/zorvic" -install)"
    check "  no unit file" "no unit file" "$(unit_state)"
    check "  no service key" "no key" "$(key_state)"
}
# A folder below /home: the home folders are read-only to the service there, not hidden.
mount -t tmpfs -o mode=0755 tamsel-home /home
for dir in '/opt/with space' '/opt/per%cent' '/opt/dol$lar' '/opt/x${HOME}y' '/opt/semi;colon' \
    '/opt/タムセル' '/home/guest/tamsel'; do
    runs_from "$dir"
done
check "  a home folder other than its own is read-only to it" "ProtectHome=read-only" \
    "$(grep '^ProtectHome=' /run/tamsel-test/last-unit 2> /dev/null)"
for dir in '/opt/back\slash' "/opt/single'quote" '/opt/dq"uote' $'/opt/tab\tbed' $'/opt/latin\xe9'; do
    refused_from "$dir"
done

# --- Tolva's service commands through the real layer ---------------------------------------------
check "Tolva install" "install: サービスが組込まれました。(/opt/tamsel/zorvic) " "$(tolva install)"
check "  automatic start: enabled" enabled "$(systemctl is-enabled ZORVIC.service)"
check "  ImagePath" 'ImagePath sz:"/opt/tamsel/zorvic"' "$(key_state)"
check "Tolva install again" "install: サービスは既に組込まれています。(/opt/tamsel/zorvic) " \
    "$(tolva install)"
check "Tolva start" "start: サービスが開始されました。" "$(tolva start)"
wait_for 10 is_active active
check "Tolva menu: running" "menu: 0 1 0 1 1" "$(tolva menu)"
check "Tolva start while running: nothing shown" "start: (nothing shown)" "$(tolva start)"
check "Tolva stop" "stop: サービスが停止されました。" "$(tolva stop)"
wait_for 10 is_active inactive
check "Tolva menu: stopped" "menu: 1 0 0 1 1" "$(tolva menu)"
tolva start > /dev/null
wait_for 10 is_active active
check "Tolva remove while running" "remove: 組込まれているサービスを削除しました。" "$(tolva remove)"
wait_for 10 bash -c '[[ $(systemctl show -p LoadState --value ZORVIC.service) == not-found ]]'
check "  stopped and gone" "not-found inactive" "$(prop LoadState) $(prop ActiveState)"
check "  no longer enabled" no \
    "$([[ -e /etc/systemd/system/multi-user.target.wants/ZORVIC.service ]] && echo yes || echo no)"
check "  service key gone" "no key" "$(key_state)"
check "Tolva menu: not installed" "menu: 0 0 1 0 1" "$(tolva menu)"
check "Tolva remove when not installed" 'remove: サービスが組込まれていないため\n削除できませんでした。' \
    "$(tolva remove)"
dir='/opt/back\slash'
cp "$B/tolva_service_driver" "$dir/"
check "Tolva install from a folder systemd cannot run from" \
    "install: サービスが組込まれませんでした。($dir/zorvic) " \
    "$(cd "$dir" && QT_QPA_PLATFORM=offscreen ./tolva_service_driver install 2> /dev/null)"
check "  no unit file" "no unit file" "$(unit_state)"

# --- the last pass in systemctl status; the administrator's hooks under the unit -------------
. "$(dirname "$0")/pass_status.sh"

# --- exit statuses; a removal a member of tamsel cannot do changes nothing ----------------------
. "$(dirname "$0")/refused_removal.sh"

finish
