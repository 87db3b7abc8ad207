#!/usr/bin/env bash
# Runs one full update pass of zorvic on a local demo, with no account anywhere:
# a small address-echo page and provider on 127.0.0.1, a demo folder ./demo with a domain table,
# a provider profile and a demo registry that names the local echo page as the detection site.
# zorvic runs in debug mode until its first pass has logged "Success ...", then gets Ctrl+C
# (SIGINT); the activity log of the pass is shown at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
build_dir=${BUILD_DIR:-build}
demo=$top/demo

if [[ ! -f $build_dir/build.ninja ]]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
fi
cmake --build "$build_dir" --target zorvic tamsel_demo_server >/dev/null
zorvic=$top/$build_dir/service/host/zorvic
server=$top/$build_dir/packaging/demo/tamsel_demo_server

rm -rf "$demo"
mkdir -p "$demo/tbl"
registry=$demo/registry
settings=$registry/SOFTWARE/TAMSEL/TOLVA
mkdir -p "$settings"

server_pid=
zorvic_pid=
cleanup() {
    [[ -n $zorvic_pid ]] && kill -INT "$zorvic_pid" 2>/dev/null || true
    [[ -n $server_pid ]] && kill -TERM "$server_pid" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap cleanup EXIT

# The local echo page and provider; it writes its port number once it listens.
"$server" "$demo/server.port" 120 >"$demo/server.txt" 2>&1 &
server_pid=$!
for _ in $(seq 50); do
    [[ -s $demo/server.port ]] && break
    sleep 0.1
done
[[ -s $demo/server.port ]] || { echo "demo server did not start" >&2; exit 1; }
port=$(tr -d '\n' <"$demo/server.port")

# Settings: user-site detection mode (QueryIP nonzero) with the local echo page, log file on.
printf 'dword:00000001' >"$settings/QueryIP"
printf 'sz:http://127.0.0.1:%s/' "$port" >"$settings/QueryIPSite"
printf 'dword:00000001' >"$settings/LogEnabled"
printf 'dword:00003840' >"$settings/Timeout"

# The provider's profile: a dyndns2-style request with Basic authentication.
cat >"$demo/tbl/demo.ini" <<INI
; The demo provider of scripts/demo_pass.sh, on loopback.
name=Demo provider
url=http://127.0.0.1:$port/nic/update
method=GET
reqid=hostname
reqip=myip
fail=badauth
[DOMAINLIST]
demo.invalid=demo.invalid
INI

# One domain entry: name, e-mail, "provider auto interval subdomain password domain", user password.
umask 077
cat >"$demo/ddns.tbl" <<TBL
home
me@demo.invalid
demo 1 30 home.demo.invalid - demo.invalid
demo demo
TBL
umask 022

echo "== zorvic -debug in $demo (registry $registry)"
# No ImagePath in the demo registry: zorvic works in its current folder, the demo folder. Its
# trigger socket is made there too, so that the demo runs for any user and beside an installed
# service.
(cd "$demo" && exec env TAMSEL_REGISTRY="$registry" TAMSEL_PIPE_SOCKET="$demo/run/zorvic.sock" \
    "$zorvic" -debug) >"$demo/console.txt" 2>&1 &
zorvic_pid=$!
for _ in $(seq 300); do
    if grep -q "] Success " "$demo/console.txt" 2>/dev/null; then
        break
    fi
    if ! kill -0 "$zorvic_pid" 2>/dev/null; then
        break
    fi
    sleep 0.1
done
kill -INT "$zorvic_pid" 2>/dev/null || true
for _ in $(seq 50); do
    kill -0 "$zorvic_pid" 2>/dev/null || break
    sleep 0.1
done
kill -KILL "$zorvic_pid" 2>/dev/null || true
wait "$zorvic_pid" 2>/dev/null || true
zorvic_pid=

cat "$demo/console.txt"
echo
echo "== what the demo provider received"
cat "$demo/server.txt"
echo
echo "== activity log ($demo/log)"
cat "$demo"/log/*.log 2>/dev/null || echo "(no log file)"
grep -q "Success home." "$demo"/log/*.log 2>/dev/null
