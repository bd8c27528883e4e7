#!/usr/bin/env bash
# Runs agent_read_bench under its own Xvfb and D-Bus session, with the
# loopback pages (tests/e2e/agent_pages.mjs) it loads.
#
#   agent_read_bench.sh BENCH NODE PAGES [LOADS]
set -euo pipefail

# shellcheck source=tests/e2e/private_display.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/private_display.sh"

bench=$1 node=$2 pages=$3 loads=${4:-10}
start_display 1400x1000
"$node" "$pages" "$work/pages.port" 127.0.0.2 &
pids+=($!)
eventually 20 test -s "$work/pages.port" || { echo "FAIL: the pages did not start" >&2; exit 1; }
"$bench" "$(cat "$work/pages.port")" "$loads" 2>"$work/bench.log" || { tail -20 "$work/bench.log" >&2; exit 1; }
