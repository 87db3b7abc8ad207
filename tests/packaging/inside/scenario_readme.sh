#!/bin/bash
# Inside the sandbox: the README's "Installing and using it, step by step", followed word by
# word. Its shell commands run as written, in their order, from a checkout in the desktop user's
# home: those that begin with "sudo" as the administrator (root, with USER naming the desktop
# user), the others as the desktop user in a fresh login. What it says to do in Tolva is done in
# Tolva's real application on the offscreen platform (tolva_guide_driver), with the labels,
# menu names and values the README gives. Stand-ins, and only these: the package the test made
# for "bash scripts/package.sh"; DuckDNS imitated on 127.0.0.1 (the installed profile's url=
# pointed there, answering with DuckDNS's documented success); the token; and the echo page of
# the package served as CGI on 127.0.0.1 for "https://your.host".
set -uo pipefail
. "$(dirname "$0")/lib.sh"
T=/opt/tamsel-test
DESKTOP_USER=tamsel-guide
HOME_DIR=/home/$DESKTOP_USER
CHECKOUT=$HOME_DIR/tamsel-ddns
TOKEN=a7c4d0e1-guide-token
ECHO=http://127.0.0.1:8081
IMITATION=/run/tamsel-test/duckdns.log
DESKTOP_ENTRY=/usr/share/applications/jp.tamsel.tolva.desktop
export DEBIAN_FRONTEND=noninteractive

# The section and its steps.
section=$(awk '/^## Installing and using it, step by step$/ { on = 1; next }
               on && /^## / { exit } on' "$T/README.md")
check "the README has the guide" yes "$([[ -n $section ]] && echo yes || echo no)"
step_text() {  # step_text N: the text of step N
    awk -v n="$1" '$0 ~ "^" n "\\. " { on = 1 } on && $0 ~ "^" (n + 1) "\\. " { exit } on' \
        <<< "$section"
}
step_commands() {  # step_commands N: the lines of step N's shell blocks
    step_text "$1" | awk '/^ *```sh$/ { on = 1; next } on && /^ *```$/ { on = 0 } on' |
        sed 's/^ *//'
}
quoted() { grep -o '"[^"]*"' | tr -d '"'; }  # the texts in double quotes, one a line
ticked() { grep -o '`[^`]*`' | tr -d '`'; }   # the texts in backquotes, one a line

# run LINE: a command of the README, as the administrator or as the desktop user; its output
# and exit status are kept in $out and $rc.
run() {
    local line=$1
    if [[ $line == "sudo "* ]]; then
        out=$(cd "$CHECKOUT" && USER=$DESKTOP_USER timeout 120 bash -c "${line#sudo }" 2>&1 < /dev/null)
    else
        out=$(timeout 60 runuser -l "$DESKTOP_USER" -c "cd $CHECKOUT && $line" 2>&1 < /dev/null)
    fi
    rc=$?
    echo "     \$ $line (exit status $rc)"
}

# Tolva as the desktop menu starts it; as the desktop user when the package holds the helper
# through which the desktop user's writes go, else as root (the desktop work is not in it yet).
tolva_user=$DESKTOP_USER
tolva() {
    local as=()
    [[ $tolva_user == root ]] || as=(runuser -u "$DESKTOP_USER" --)
    (cd / && timeout 60 "${as[@]}" env QT_QPA_PLATFORM=offscreen HOME="$HOME_DIR" \
        "$B/tolva_guide_driver" "$DESKTOP_ENTRY" "$@" 2> /dev/null < /dev/null)
}
# The same, with what opening Tolva printed left out (step 3 checks it).
tolva_does() { tolva "$@" | grep -v '^open: '; }

# The desktop user and a checkout of theirs, holding the package where step 1 builds it.
useradd --create-home --home-dir "$HOME_DIR" --shell /bin/bash "$DESKTOP_USER"
mkdir -p "$CHECKOUT/build-package"
cp "$T"/tamsel-ddns_1.00_*.deb "$CHECKOUT/build-package/"
chown -R "$DESKTOP_USER:" "$CHECKOUT"

# --- 1. Install the package --------------------------------------------------------------------
while read -r line; do
    if [[ $line == "bash scripts/package.sh" ]]; then
        echo "     \$ $line (stands in: the package the test made with cpack)"
        continue
    fi
    run "$line"
    check "step 1: $line" 0 "$rc"
    ((rc == 0)) || echo "$out" | tail -n 20
done < <(step_commands 1)
check "step 1: installed" "install ok installed" "$(dpkg-query -W -f '${Status}' tamsel-ddns 2>&1)"
check "step 1: the group tamsel" yes "$(getent group tamsel > /dev/null && echo yes || echo no)"
install -m 0755 "$T/tolva_guide_driver" "$B/"  # beside Tolva, so that it finds its folder
if [[ ! -x $B/tolva-helper ]]; then
    tolva_user=root
    echo "note: tolva-helper is not in this package: Tolva's steps run as root"
fi

# --- 2. Join the group --------------------------------------------------------------------------
while read -r line; do
    run "$line"
    check "step 2: $line" 0 "$rc"
done < <(step_commands 2)
step_text 2 | grep -q '`id -nG` then lists `tamsel`' && run "id -nG"
check "step 2: id -nG lists tamsel after logging in again" yes \
    "$(tr ' ' '\n' <<< "$out" | grep -qx tamsel && echo yes || echo no)"

# --- 3. Open Tolva from the desktop menu ---------------------------------------------------------
mapfile -t names < <(step_text 3 | quoted)
check "step 3: the menu item" "${names[0]:-}" "$(sed -n 's/^Name=//p' "$DESKTOP_ENTRY")"
check "step 3: the menu item in Japanese" "${names[1]:-}" "$(sed -n 's/^Name\[ja\]=//p' "$DESKTOP_ENTRY")"
check "step 3: among the Internet programs" yes \
    "$(grep -q '^Categories=.*Network;' "$DESKTOP_ENTRY" && echo yes || echo no)"
check "step 3: Tolva opens in /opt/tamsel with an empty list" \
    "open: Exec=$B/Tolva Path=$B|open: (nothing shown)|entries: |" "$(tolva entries | tr '\n' '|')"

# --- 4. Add an entry -----------------------------------------------------------------------------
# The README's table, "| field | value |": a value in backquotes is typed as it stands; the one
# that describes what to type (the token) gets the test's token.
fields=()
while IFS='|' read -r _ field value _; do
    field=$(xargs <<< "$field")
    if [[ $value == *'`'* ]]; then
        value=$(ticked <<< "$value")
    else
        value=$TOKEN
    fi
    fields+=("$field=$value")
done < <(step_text 4 | grep -E '^ *\| ' | grep -vE '^ *\| (Field|---)')
check "step 4: the table has the six fields" 6 "${#fields[@]}"
# The provider imitated on loopback.
mkdir -p /run/tamsel-test
: > "$IMITATION"
systemd-run --unit=duckdns-imitation --quiet /usr/bin/python3 "$T/scenario/provider_imitation.py" \
    8080 "$T/provider_answers/duckdns/done-ok.http" "$IMITATION"
sed -i 's|^url=https://www.duckdns.org/update$|url=http://127.0.0.1:8080/update|' "$B/tbl/duckdns.ini"
check "step 4: New, the entry dialog, OK" "new: (nothing shown)|entries: myhome|" \
    "$(tolva_does new "${fields[@]}" -- entries | tr '\n' '|')"
check "step 4: saved in /opt/tamsel/ddns.tbl" yes \
    "$(grep -q "duckdns .*myhome $TOKEN duckdns.org" "$B/ddns.tbl" 2> /dev/null && echo yes || echo no)"
if [[ $tolva_user != root ]]; then
    check "step 4: readable by root and the group only" "root:tamsel 640" \
        "$(stat -c '%U:%G %a' "$B/ddns.tbl")"
fi

# --- 5. Turn on the activity log (and the echo page) ---------------------------------------------
mapfile -t labels < <(step_text 5 | quoted)
site=$(step_text 5 | ticked | grep -m 1 '^https://your.host/')
mkdir -p /run/echo/cgi-bin
cp "$B/echo-page/ip.cgi" /run/echo/cgi-bin/
systemd-run --unit=echo-page --quiet --working-directory=/run/echo \
    /usr/bin/python3 -m http.server --cgi --bind 127.0.0.1 8081
wait_for 10 bash -c 'exec 3<>/dev/tcp/127.0.0.1/8081' 2> /dev/null
check "step 5: the settings dialog, OK" "settings: (nothing shown)" \
    "$(tolva_does settings "${labels[0]:-}" "${labels[1]:-}=${site/https:\/\/your.host/$ECHO}" --)"
check "step 5: the settings stored" \
    "dword:00000001 dword:00000001 sz:$ECHO/cgi-bin/ip.cgi" \
    "$(cat "$SETTINGS/LogEnabled") $(cat "$SETTINGS/QueryIP") $(cat "$SETTINGS/QueryIPSite")"

# --- 6. Enable the service -----------------------------------------------------------------------
while read -r line; do
    run "$line"
    check "step 6: $line" 0 "$rc"
done < <(step_commands 6)
check "step 6: running, and started at every boot" "active enabled" \
    "$(prop ActiveState) $(systemctl is-enabled ZORVIC.service)"
log=$B/log/$(env -u TZ date +%y%m%d).log  # the day as the service, without TZ, names it
wait_for 15 grep -q "Success myhome" "$log" 2> /dev/null
check "step 6: the provider got the update the profile describes" \
    "GET /update?domains=myhome&token=$TOKEN&ip=127.0.0.1& HTTP/1.0" "$(head -n 1 "$IMITATION")"

# --- 7. See what it did --------------------------------------------------------------------------
mapfile -t commands < <(step_commands 7)
check "step 7: three commands" 3 "${#commands[@]}"
run "${commands[0]}"
check "step 7: the activity log" "GetGlobalIP = 127.0.0.1|Success myhome. (127.0.0.1)|" \
    "$(grep -oE '(GetGlobalIP|Success|Fail) .*' <<< "$out" | tr '\n' '|')"
run "${commands[1]}"
check "step 7: the service's state" yes \
    "$(grep -q 'Active: active (running)' <<< "$out" && echo yes || echo no)"
run "${commands[2]}"
check "step 7: the journal" yes \
    "$(grep -q 'ZORVIC\[[0-9]*\]: (1.00) TAMSEL Dynamic-DNS Client' <<< "$out" && echo yes || echo no)"

# Step 6's service menu: a member of the group stops and starts the service from Tolva.
if [[ -e /usr/share/polkit-1/rules.d/50-tamsel.rules ]]; then
    tolva_user=$DESKTOP_USER
    check "step 6: Tolva's 停止 as a member of the group" "stop: サービスが停止されました。" \
        "$(tolva_does stop)"
    wait_for 15 is_active inactive
    check "  stopped" inactive "$(prop ActiveState)"
    check "step 6: Tolva's 開始 as a member of the group" "start: サービスが開始されました。" \
        "$(tolva_does start)"
    wait_for 15 is_active active
    check "  running" active "$(prop ActiveState)"
    # A user outside the group: systemd asks polkit, which finds no rule for them and no
    # desktop to ask for a password here, so the stop is refused and Tolva says why.
    useradd --create-home --home-dir /home/tamsel-other --shell /bin/bash tamsel-other
    check "step 2: a user outside the group is told that they lack the rights" \
        'stop: サービスを操作する権限がないため\n操作できませんでした。' \
        "$(cd / && timeout 60 runuser -u tamsel-other -- env QT_QPA_PLATFORM=offscreen \
            HOME=/home/tamsel-other "$B/tolva_guide_driver" "$DESKTOP_ENTRY" stop 2> /dev/null \
            < /dev/null | grep '^stop: ')"
    check "  the service still runs" active "$(prop ActiveState)"
else
    echo "note: no polkit rules in this package: Tolva's stop and start by a group member not tried"
fi

finish
