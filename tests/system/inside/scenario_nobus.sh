#!/bin/bash
# Inside the sandbox without a system bus daemon (as in minimal systems and containers): root
# reaches systemd through its private socket; where neither that nor a bus can be reached, every
# command says so and nothing is half done.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
D="TAMSEL Dynamic-DNS Client"
UNREACHABLE="The service process could not connect to the service controller. (0x427)"

# Runs a command where neither the system bus nor systemd's private socket can be reached: in a
# mount namespace of its own, with the private socket covered by /dev/null.
unreachable() {
    unshare --mount --propagation private -- \
        bash -c 'mount --bind /dev/null /run/systemd/private && exec "$@"' unreachable "$@"
}
tolva_unreachable() {
    unreachable env QT_QPA_PLATFORM=offscreen bash -c \
        'cd /opt/tamsel && exec ./tolva_service_driver "$@" 2> /dev/null' driver "$@"
}

setup_provider
check "no system bus" no "$([[ -S /run/dbus/system_bus_socket ]] && echo yes || echo no)"

check "install through systemd's private socket" "$D installed." "$("$B/zorvic" -install)"
check "  loaded" loaded "$(prop LoadState)"
systemctl start ZORVIC.service
check "  starts" "active success" "$(state)"
check "Tolva menu through the private socket" "menu: 0 1 0 1 1" "$(tolva menu)"

check "remove when systemd cannot be reached" "DeleteService failed - $UNREACHABLE" \
    "$(unreachable "$B/zorvic" -remove)"
check "  the service still runs" active "$(prop ActiveState)"
check "  unit file kept" "unit file" "$(unit_state)"
check "  ImagePath kept" 'ImagePath sz:"/opt/tamsel/zorvic"' "$(key_state)"
check "Tolva menu when systemd cannot be reached" "menu: 0 0 1 0 1" "$(tolva_unreachable menu)"
check "Tolva remove when systemd cannot be reached" \
    "remove: サービスが停止できない為削除できませんでした。" "$(tolva_unreachable remove)"
check "  unit file kept" "unit file" "$(unit_state)"

check "remove through the private socket" "Stopping $D.|$D stopped.|$D removed.|" \
    "$("$B/zorvic" -remove | tr '\n' '|')"
check "install when systemd cannot be reached" "CreateService failed - $UNREACHABLE" \
    "$(unreachable "$B/zorvic" -install)"
check "  no unit file left" "no unit file" "$(unit_state)"
check "  no service key left" "no key" "$(key_state)"
# The file system refuses the unit file to a user other than root (the layer itself asks no
# questions about the caller).
check "a user other than root without a bus" "CreateService failed - Access is denied. (0x5)" \
    "$(setpriv --reuid=65534 --regid=65534 --clear-groups "$B/zorvic" -install)"
check "  no unit file" "no unit file" "$(unit_state)"

finish
