#!/usr/bin/env bash
# Runs pane_page_bench under its own Xvfb and D-Bus session, with the
# loopback pages (tests/e2e/pane_pages.mjs) it loads.
#
#   pane_page_bench.sh BENCH NODE PAGES [LOADS]
set -euo pipefail

# shellcheck source=tests/e2e/private_display.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/private_display.sh"

bench=$1 node=$2 pages=$3 loads=${4:-20}
start_display 1400x1000
"$node" "$pages" "$work/pages.port" &
pids+=($!)
eventually 20 test -s "$work/pages.port" || { echo "FAIL: the pages did not start" >&2; exit 1; }
"$bench" "$(cat "$work/pages.port")" "$loads" 2>"$work/bench.log" || { tail -20 "$work/bench.log" >&2; exit 1; }
