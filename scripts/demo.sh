#!/usr/bin/env bash
# Sets up and builds everything, then runs one full update pass of zorvic on a local demo:
# an address-echo page and a provider on 127.0.0.1, a demo folder ./demo with a domain table,
# a profile and a demo registry. zorvic runs in debug mode until its first pass has logged
# "Success ...", is stopped with Ctrl+C (SIGINT), and its console output and activity log are shown.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
exec scripts/demo_pass.sh
