#!/bin/bash
# Inside the sandbox: the package installed with apt-get from the local file alone, its files,
# owners, groups and modes, the programs' start, the echo page with the real zorvic, the service
# it lets an administrator register, an administrator's profile that a reinstallation keeps, then
# removal (the service stopped and disabled, the data kept), reinstallation (enabled again) and
# purge (the unit and the data gone, the administrator's profiles kept); and a group tamsel that
# is no system group, which the installation names.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
T=/opt/tamsel-test
DEB=$(ls "$T"/tamsel-ddns_1.00_*.deb)
D="TAMSEL Dynamic-DNS Client"
export DEBIAN_FRONTEND=noninteractive
WANTS=/etc/systemd/system/multi-user.target.wants/ZORVIC.service
# The network hooks, where NetworkManager's dispatcher and networkd-dispatcher find them.
NM_HOOK=/usr/lib/NetworkManager/dispatcher.d/90-tamsel-zorvic
NETWORKD_HOOKS=/usr/lib/networkd-dispatcher

# apt-get with the local package alone: there is no network in here, so a dependency that is not
# installed already is an error.
apt_get() {
    timeout 120 apt-get -y -q "$@" > "$T/apt.log" 2>&1 && return 0
    local rc=$?
    tail -n 20 "$T/apt.log"
    return $rc
}
# owner:group mode type, as stat shows them
meta() { stat -c '%U:%G %a %F' "$1" 2> /dev/null || echo missing; }
exists() { [[ -e $1 || -L $1 ]] && echo yes || echo no; }
installed() { dpkg-query -W -f '${Status} ${Version}' tamsel-ddns 2> /dev/null; }

# A link where postinst makes a folder is left alone, and nothing is done through it.
mkdir -p "$B" /run/elsewhere
chown nobody:nogroup /run/elsewhere
chmod 0700 /run/elsewhere
ln -s /run/elsewhere "$B/gip"

rules_dir_before=$(meta /usr/share/polkit-1/rules.d)

t=$(date +%s%N)
apt_get install "$DEB"
check "apt-get install of the local package" 0 "$?"
echo "     apt-get install: $(ms_since "$t") ms"
grep -E '^(E|W):' "$T/apt.log"
check "installed" "install ok installed 1.00" "$(installed)"
check "the link in place of gip/ left alone" "/run/elsewhere" "$(readlink "$B/gip")"
check "  nothing changed through it" "nobody:nogroup 700 directory" "$(meta /run/elsewhere)"
rm "$B/gip" && mkdir "$B/gip"

# --- the programs ---------------------------------------------------------------------------------
check "zorvic -version" "$D (1.00) " "$("$B/zorvic" -version | head -n 1)"
check "no library missing" 0 "$(ldd "$B/zorvic" "$B/Tolva" | grep -c 'not found')"
# zorvic links neither libsystemd nor the compression and crypto libraries it brings; the
# service commands load it at run time, so the package depends on it by name.
check "zorvic links no libsystemd, lzma, zstd, lz4, gcrypt or cap" 0 \
    "$(ldd "$B/zorvic" | grep -c -E 'libsystemd|liblzma|libzstd|liblz4|libgcrypt|libcap')"
check "the package depends on libsystemd0" yes \
    "$(dpkg-query -W -f '${Depends}' tamsel-ddns | grep -q -E '(^|, )libsystemd0(,|$| )' && echo yes || echo no)"
# Tolva's start-up offscreen, in its folder as its desktop entry starts it: still running after
# 3 s (nothing stopped it: no missing library, plugin or font; no message box), ended by TERM.
(cd "$B" && QT_QPA_PLATFORM=offscreen timeout -s TERM 3 ./Tolva > "$T/tolva.out" 2>&1)
check "Tolva starts offscreen and keeps running" 124 "$?"
cat "$T/tolva.out"

# --- the group, owners and modes ------------------------------------------------------------------
gid=$(getent group tamsel | cut -d: -f3)
check "system group tamsel" yes "$([[ -n $gid ]] && ((gid < 1000)) && echo yes || echo no)"
while read -r path expected; do
    check "$path" "$expected" "$(meta "$path")"
done << EOF
$B root:root 755 directory
$B/gip root:root 755 directory
$B/log root:root 755 directory
$B/zorvic root:root 755 regular file
$B/Tolva root:root 755 regular file
$B/tbl root:root 755 directory
$B/tbl/duckdns.ini root:root 644 regular file
$B/README.md root:root 644 regular file
$B/echo-sites.txt root:root 644 regular file
$B/echo-page/ip.cgi root:root 755 regular file
$B/echo-page/nginx-ip.conf root:root 644 regular file
$B/hook-examples/10-heartbeat-ping root:root 644 regular file
$B/hook-examples/50-mail root:root 644 regular file
/etc/tamsel/hooks.d root:root 755 directory
/etc/tamsel/registry root:root 755 directory
/etc/tamsel/registry/SOFTWARE/TAMSEL/TOLVA root:root 755 directory
/etc/tamsel/registry/SYSTEM/CurrentControlSet/Services root:root 755 directory
/usr/share/applications/jp.tamsel.tolva.desktop root:root 644 regular file
/usr/share/metainfo/jp.tamsel.tolva.metainfo.xml root:root 644 regular file
/usr/share/icons/hicolor/scalable/apps/jp.tamsel.tolva.svg root:root 644 regular file
/usr/share/man/man8/zorvic.8.gz root:root 644 regular file
/usr/share/man/man1/Tolva.1.gz root:root 644 regular file
/usr/share/doc/tamsel-ddns/copyright root:root 644 regular file
$NM_HOOK root:root 755 regular file
$NETWORKD_HOOKS/routable.d/90-tamsel-zorvic root:root 755 regular file
$NETWORKD_HOOKS/configured.d/90-tamsel-zorvic root:root 755 regular file
EOF
check "no file of the package writable by group or others" "" \
    "$(dpkg -L tamsel-ddns | xargs -d '\n' stat -c '%A %n' | awk '$1 ~ /^.....w|^........w/ { print $2 }')"
check "no set-user-ID or set-group-ID program" "" \
    "$(dpkg -L tamsel-ddns | xargs -d '\n' stat -c '%a %n' | awk 'length($1) == 4 && $1 !~ /^[01]/ { print $2 }')"
check "desktop entry starts Tolva in the install folder" "Exec=$B/Tolva|Path=$B|" \
    "$(grep -E '^(Exec|Path)=' /usr/share/applications/jp.tamsel.tolva.desktop | tr '\n' '|')"
if [[ -e $B/tolva-helper ]]; then
    check "tolva-helper" "root:root 755 regular file" "$(meta "$B/tolva-helper")"
else
    echo "note: tolva-helper is not in this package"
fi
policy=/usr/share/polkit-1/actions/jp.tamsel.tolva.policy
rules=/usr/share/polkit-1/rules.d/50-tamsel.rules
if [[ -e $policy ]]; then
    check "polkit policy" "root:root 644 regular file" "$(meta "$policy")"
    check "  names the helper in the install folder" yes \
        "$(grep -q "$B/tolva-helper" "$policy" && echo yes || echo no)"
    check "  no install folder left unfilled" 0 "$(grep -c '@' "$policy")"
else
    echo "note: no polkit policy in this package"
fi
if [[ -e $rules ]]; then
    check "polkit rules" "root:root 644 regular file" "$(meta "$rules")"
    check "  polkit's own folder of rules left as polkit made it" "$rules_dir_before" \
        "$(meta "$(dirname "$rules")")"
else
    echo "note: no polkit rules in this package"
fi

# --- the echo page of the package, served as CGI on loopback, read by the real zorvic --------------
mkdir -p /run/echo/cgi-bin /run/echo/base /run/echo/registry/SOFTWARE/TAMSEL/TOLVA
cp "$B/echo-page/ip.cgi" /run/echo/cgi-bin/
(cd /run/echo && systemd-run --unit=echo-page --quiet --working-directory=/run/echo \
    /usr/bin/python3 -m http.server --cgi --bind 127.0.0.1 8081)
wait_for 10 bash -c 'exec 3<>/dev/tcp/127.0.0.1/8081' 2> /dev/null
printf 'dword:00000001' > /run/echo/registry/SOFTWARE/TAMSEL/TOLVA/QueryIP
printf 'sz:http://127.0.0.1:8081/cgi-bin/ip.cgi' > /run/echo/registry/SOFTWARE/TAMSEL/TOLVA/QueryIPSite
(cd /run/echo/base && TAMSEL_REGISTRY=/run/echo/registry TAMSEL_PIPE_SOCKET=/run/echo/trigger.sock \
    timeout -s INT 3 "$B/zorvic" -debug > /run/echo/console.txt 2>&1)
check "zorvic reads the echo page's CGI script" "Query GetGlobalIP Success = 127.0.0.1" \
    "$(grep -o 'Query GetGlobalIP Success = .*' /run/echo/console.txt)"
# The address check any user may run, with the same settings, writing nothing in the folder.
out=$(cd /tmp && TAMSEL_REGISTRY=/run/echo/registry setpriv --reuid=nobody --regid=nogroup \
    --clear-groups "$B/zorvic" -query 2>&1; echo "exit $?")
check "zorvic -query as another user" \
    "User site http://127.0.0.1:8081/cgi-bin/ip.cgi: 127.0.0.1|127.0.0.1|exit 0|" \
    "$(tr '\n' '|' <<< "$out")"
systemctl stop echo-page.service

# --- the service an administrator registers --------------------------------------------------------
check "zorvic -install" "$D installed." "$("$B/zorvic" -install)"
systemctl enable --now --quiet ZORVIC.service
check "running and enabled" "active enabled" "$(prop ActiveState) $(systemctl is-enabled ZORVIC.service)"
printf 'home\n\ndummy 0 1 home - -\n\n' > "$B/ddns.tbl"  # data the purge must take away
printf 'half a table' > "$B/ddns.tbl.Ab3dE9"            # a save that died before its rename
mkdir -p "$SETTINGS" && printf 'dword:00000001' > "$SETTINGS/LogEnabled"

# --- an administrator's profile: /etc/tamsel/tbl survives a reinstallation, tbl/ does not ----------
mkdir -p /etc/tamsel/tbl
{ cat "$B/tbl/namecheap.ini"; echo "example.jp=example.jp"; } > /etc/tamsel/tbl/namecheap.ini
admins=$(md5sum < /etc/tamsel/tbl/namecheap.ini)
shipped=$(md5sum < "$B/tbl/namecheap.ini")
echo "example.jp=example.jp" >> "$B/tbl/namecheap.ini"  # the edit the package puts back
apt_get install --reinstall "$DEB"
check "apt-get install --reinstall" 0 "$?"
check "  the administrator's profile kept" "$admins" "$(md5sum < /etc/tamsel/tbl/namecheap.ini)"
check "  the shipped profile put back" "$shipped" "$(md5sum < "$B/tbl/namecheap.ini")"

# --- removal: the service stopped and disabled, its unit and the data kept ------------------------
t=$(date +%s%N)
apt_get remove tamsel-ddns
check "apt-get remove" 0 "$?"
echo "     apt-get remove: $(ms_since "$t") ms"
check "removed, configuration kept" "deinstall ok config-files 1.00" "$(installed)"
check "  the service stopped" "inactive" "$(prop ActiveState)"
check "  not started at boot without its program" "no" "$(exists "$WANTS")"
check "  its unit kept" "unit file" "$(unit_state)"
check "  the programs gone" "no no" "$(exists "$B/zorvic") $(exists "$B/Tolva")"
check "  the network hooks gone with them" "no no" \
    "$(exists "$NM_HOOK") $(exists "$NETWORKD_HOOKS/routable.d/90-tamsel-zorvic")"
check "  the data kept" "yes yes yes" \
    "$(exists "$B/ddns.tbl") $(exists "$B/gip") $(exists "$SETTINGS/LogEnabled")"
check "  nothing failed" "" "$(systemctl list-units --failed --plain --no-legend)"

# The unit kept is made to look like one an earlier version wrote, without the folder under /run
# for the trigger's socket: the installation gives it the folder, and the service runs.
sed -i '/^RuntimeDirectory/d' "$UNIT"
t=$(date +%s%N)
apt_get install "$DEB"
check "apt-get install again" 0 "$?"
echo "     apt-get install again: $(ms_since "$t") ms"
check "  enabled and running again" "active enabled" \
    "$(prop ActiveState) $(systemctl is-enabled ZORVIC.service)"
check "  an earlier unit gains the trigger's folder" "RuntimeDirectory=tamsel|RuntimeDirectoryMode=0755|" \
    "$(grep '^RuntimeDirectory' "$UNIT" | sort | tr '\n' '|')"
check "  the trigger's socket in it" "root:root 666" "$(stat -c '%U:%G %a' /run/tamsel/zorvic.sock)"

# --- purge: the unit and the data gone, the group kept ---------------------------------------------
t=$(date +%s%N)
apt_get purge tamsel-ddns
check "apt-get purge" 0 "$?"
echo "     apt-get purge: $(ms_since "$t") ms"
check "purged" "" "$(installed)"
check "  the unit gone" "not-found inactive" "$(prop LoadState) $(prop ActiveState)"
check "  no unit file, no link" "no unit file no" "$(unit_state) $(exists "$WANTS")"
check "  nothing failed" "" "$(systemctl list-units --failed --plain --no-legend)"
check "  registry keys gone" "no no" "$(exists "$KEY") $(exists /etc/tamsel/registry/SOFTWARE/TAMSEL)"
check "  /etc/tamsel gone but for the administrator's profiles" "tbl|namecheap.ini" \
    "$(ls /etc/tamsel | tr '\n' '|')$(ls /etc/tamsel/tbl)"
rm -rf /etc/tamsel
check "  the install folder gone" "no" "$(exists "$B")"
check "  the package's state gone" "no" "$(exists /var/lib/tamsel-ddns)"
check "  the group kept" yes "$(getent group tamsel > /dev/null && echo yes || echo no)"
check "  nothing of the package left" "" "$(dpkg -L tamsel-ddns 2> /dev/null)"

# --- a group tamsel made before the package, no system group: used, and the installation says so ---
groupdel tamsel
groupadd -g 1500 -U nobody tamsel
apt_get install "$DEB"
check "apt-get install with a group tamsel of GID 1500" 0 "$?"
check "  the installation names the group and its members" 1 \
    "$(grep -c 'the existing group tamsel (GID 1500) is not a system group; it is used as it is: its members (nobody)' "$T/apt.log")"
apt_get purge tamsel-ddns
check "  purged again" "" "$(installed)"
groupdel tamsel

finish
