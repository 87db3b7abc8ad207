# shellcheck shell=bash
# Sourced by scenario_bus.sh (lib.sh loaded): the exit statuses of -install and -remove, and a
# removal that cannot be done, which changes nothing. A member of the group tamsel may start and
# stop the service (the package's polkit rules) but not remove it (the unit file and the service
# key are root's): zorvic -remove and Tolva's 削除 refuse before the stop, and the service keeps
# running. The group and the account are made here and removed again.

# status COMMAND...: the command's exit status, its output discarded.
status() {
    "$@" > /dev/null 2>&1
    echo $?
}

# --- exit statuses as root (zorvic(8), EXIT STATUS) ----------------------------------------------
check "-install: status 0" 0 "$(status "$B/zorvic" -install)"
check "-install when installed: status 4" 4 "$(status "$B/zorvic" -install)"
check "-remove: status 0" 0 "$(status "$B/zorvic" -remove)"
check "-remove when not installed: status 4" 4 "$(status "$B/zorvic" -remove)"

# --- a member of tamsel -------------------------------------------------------------------------
member=tamsel-remover
made_group=0
if ! getent group tamsel > /dev/null; then
    groupadd --system tamsel && made_group=1
fi
useradd --system --no-create-home --shell /usr/sbin/nologin --groups tamsel "$member"
install -m 0644 "$B/scenario/50-tamsel.rules" /etc/polkit-1/rules.d/50-tamsel.rules
as_member() { setpriv --reuid="$member" --regid="$member" --init-groups "$@"; }
member_tolva() {
    (cd "$B" && as_member env -i HOME=/tmp PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen \
        ./tolva_service_driver "$@" 2> /dev/null)
}

check "member's -install refused: status 3" \
    "CreateService failed - Access is denied. (0x5)|3" \
    "$(out=$(as_member "$B/zorvic" -install); echo "$out|$?")"
check "  nothing installed" "no unit file" "$(unit_state)"

"$B/zorvic" -install > /dev/null
systemctl start ZORVIC.service
wait_for 10 is_active active
pid=$(prop MainPID)
check "member's -remove refused before the stop: status 3" \
    "DeleteService failed - Access is denied. (0x5)|3" \
    "$(out=$(as_member "$B/zorvic" -remove); echo "$out|$?")"
sleep 1
check "  the service keeps running, the same process" "active $pid" "$(prop ActiveState) $(prop MainPID)"
check "  still installed" "unit file|ImagePath sz:\"/opt/tamsel/zorvic\"" "$(unit_state)|$(key_state)"
systemctl start ZORVIC.service  # (a no-op while it runs)
wait_for 10 is_active active
pid=$(prop MainPID)
check "member's Tolva 削除 refused" 'remove: サービスを操作する権限がないため\n操作できませんでした。' \
    "$(member_tolva remove)"
sleep 1
check "  the service keeps running, the same process" "active $pid" "$(prop ActiveState) $(prop MainPID)"
check "  still installed" "unit file|ImagePath sz:\"/opt/tamsel/zorvic\"" "$(unit_state)|$(key_state)"
# The member may stop it (the rules), so the refusals above are the removal's own: a stop first
# would have gone through.
check "member's Tolva stop goes through" "stop: サービスが停止されました。" "$(member_tolva stop)"
wait_for 10 is_active inactive
check "  stopped" inactive "$(prop ActiveState)"

check "remove as root" "$D removed." "$("$B/zorvic" -remove)"
rm -f /etc/polkit-1/rules.d/50-tamsel.rules
userdel "$member"
((made_group)) && groupdel tamsel
check "test account removed" "" "$(getent passwd "$member")"
