# shellcheck shell=bash
# Sourced by scenario_bus.sh (lib.sh loaded, the loopback provider running, the service not
# installed): the status text systemd shows after each pass, with entries the provider registers,
# refuses, fails and pauses, then holds back; and a hook of /etc/tamsel/hooks.d run by the
# service inside its unit's sandbox. The table, the hook and the records go again at the end.

# The status text with the pass's time as HH:MM.
pass_status() { prop StatusText | sed -E 's/^(running; last pass )[0-9]{2}:[0-9]{2}:/\1HH:MM:/'; }
status_is() { [[ $(pass_status) == "$1" ]]; }

cp "$B/ddns.tbl" "$B/ddns.tbl.kept"
cat > "$B/tbl/loopmix.ini" << 'INI'
; Loopback provider of the system test that refuses, fails and pauses (see loopback_provider.py).
name=Loopback provider
url=http://127.0.0.1:8080/nic/update
method=GET
reqid=hostname
reqip=myip
fail=badauth
refuse=nohost
retry=911
INI
entries=""
for name in ok refuse fail pause; do
    entries+="$name\nme@loop.invalid\nloopmix 1 30 $name.loop.invalid - loop.invalid\nuser pass\n"
done
(umask 077 && printf '%b' "$entries" > "$B/ddns.tbl")
mkdir -p /etc/tamsel/hooks.d
chmod 0755 /etc/tamsel /etc/tamsel/hooks.d
# shellcheck disable=SC2016 # the hook expands its own "$1"
printf '#!/bin/sh\necho "$1" >> /opt/tamsel/hook-events\nenv > /opt/tamsel/hook-env\n' \
    > /etc/tamsel/hooks.d/50-record
chmod 0755 /etc/tamsel/hooks.d/50-record
rm -f "$B/hook-events" "$B/hook-env"

"$B/zorvic" -install > /dev/null
systemctl start ZORVIC.service
wait_for 10 status_is "running; last pass HH:MM: 127.0.0.1, 1 updated, 1 failed, 1 refused, 1 paused"
check "status after a pass: updated, failed, refused, paused" \
    "running; last pass HH:MM: 127.0.0.1, 1 updated, 1 failed, 1 refused, 1 paused" "$(pass_status)"
wait_for 10 test -s "$B/hook-env"
check "the hook ran inside the unit: a notice" notice "$(cat "$B/hook-events" 2> /dev/null)"
fact() { sed -n "s/^$1=//p" "$B/hook-env"; }
check "  with the pass's facts" "failed refused paused|4|ok updated|fail failed" \
    "$(fact TAMSEL_REASONS)|$(fact TAMSEL_ENTRIES)|$(fact TAMSEL_ENTRY_1_NAME) $(fact TAMSEL_ENTRY_1_OUTCOME)|$(fact TAMSEL_ENTRY_3_NAME) $(fact TAMSEL_ENTRY_3_OUTCOME)"
trigger
wait_for 10 status_is "running; last pass HH:MM: 127.0.0.1, 1 skipped, 1 failed, 1 refused, 1 paused"
check "status after the next: skipped, failed, and the held ones" \
    "running; last pass HH:MM: 127.0.0.1, 1 skipped, 1 failed, 1 refused, 1 paused" "$(pass_status)"
systemctl stop ZORVIC.service
wait_for 10 is_active inactive
check "  stopped" inactive "$(prop ActiveState)"

"$B/zorvic" -remove > /dev/null
rm -rf /etc/tamsel/hooks.d "$B/tbl/loopmix.ini" "$B/hook-events" "$B/hook-env"
rm -f "$B/gip/ok" "$B/gip/'refused/refuse" "$B/gip/'refused/pause"
mv "$B/ddns.tbl.kept" "$B/ddns.tbl"
