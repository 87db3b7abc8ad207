# shellcheck shell=bash
# Helpers for the scenarios that run inside the sandbox (sourced). Programs are in /opt/tamsel.
B=/opt/tamsel
UNIT=/etc/systemd/system/ZORVIC.service
KEY=/etc/tamsel/registry/SYSTEM/CurrentControlSet/Services/ZORVIC
SETTINGS=/etc/tamsel/registry/SOFTWARE/TAMSEL/TOLVA
REQUESTS=/run/tamsel-test/requests.log
PORT=8080
fails=0

# check NAME EXPECTED ACTUAL
check() {
    if [[ $2 == "$3" ]]; then
        echo "ok   $1"
    else
        printf 'FAIL %s\n     expected: [%s]\n     got:      [%s]\n' "$1" "$2" "$3"
        fails=$((fails + 1))
    fi
}

# wait_for SECONDS COMMAND...: polls every 0.1 s until the command succeeds.
wait_for() {
    local tenths=$(($1 * 10)) i
    shift
    for ((i = 0; i < tenths; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

ms_since() { echo $((($(date +%s%N) - $1) / 1000000)); }

prop() { systemctl show -p "$1" --value ZORVIC.service; }
state() { echo "$(prop ActiveState) $(prop Result)"; }
is_active() { [[ $(prop ActiveState) == "$1" ]]; }
requests() { wc -l < "$REQUESTS"; }
more_requests_than() { (($(requests) > $1)); }
key_state() { [[ -e $KEY/ImagePath ]] && echo "ImagePath $(cat "$KEY/ImagePath")" || echo "no key"; }
unit_state() { [[ -e $UNIT ]] && echo "unit file" || echo "no unit file"; }
# The program systemd would run, as it reads ExecStart= back.
exec_path() { prop ExecStart | sed -n 's/^{ path=\(.*\) ; argv\[\]=.*/\1/p'; }
# Tolva's main frame and service commands through the real layer (see tolva_service_driver).
tolva() { (cd "$B" && QT_QPA_PLATFORM=offscreen ./tolva_service_driver "$@" 2> /dev/null); }
exists() { [[ -e $1 || -L $1 ]] && echo yes || echo no; }
trigger() { /usr/bin/python3 -c 'import socket; socket.socket(socket.AF_UNIX).connect("/run/tamsel/zorvic.sock")'; }
# Connects as nobody to the trigger's socket file and to its abstract name; prints what each did.
trigger_as_nobody() {
    setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c 'import socket
for name in ("/run/tamsel/zorvic.sock", "\0TAMSEL ZORVIC"):
    try:
        socket.socket(socket.AF_UNIX).connect(name)
        print("connected", end=" ")
    except OSError:
        print("refused", end=" ")'
}

# The loopback echo page and provider, a domain table for them, and the settings.
setup_provider() {
    mkdir -p /run/tamsel-test
    : > "$REQUESTS"
    systemd-run --unit=loopback-provider --quiet \
        /usr/bin/python3 "$B/scenario/loopback_provider.py" "$PORT" "$REQUESTS"
    cat > "$B/tbl/loop.ini" << 'INI'
; Loopback provider of the system test.
name=Loopback provider
url=http://127.0.0.1:8080/nic/update
method=GET
reqid=hostname
reqip=myip
fail=badauth
[DOMAINLIST]
loop.invalid=loop.invalid
INI
    (umask 077 && printf 'home\nme@loop.invalid\nloop 1 30 home.loop.invalid - loop.invalid\nuser pass\n' > "$B/ddns.tbl")
    mkdir -p "$SETTINGS"
    printf 'dword:00000001' > "$SETTINGS/QueryIP"
    printf 'sz:http://127.0.0.1:%s/ip' "$PORT" > "$SETTINGS/QueryIPSite"
    printf 'dword:00000001' > "$SETTINGS/LogEnabled"
    printf 'dword:00000e10' > "$SETTINGS/Timeout"
    wait_for 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$PORT" 2> /dev/null
}

finish() {
    echo "$fails failure(s)"
    exit $((fails > 0))
}
