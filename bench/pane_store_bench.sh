#!/usr/bin/env bash
# Runs pane_store_bench under its own Xvfb and D-Bus session, in a
# temporary home whose store starts empty.
#
#   pane_store_bench.sh BENCH [N P]   (5000 cookies, 200 on the platform domain, unless given)
set -euo pipefail

# shellcheck source=tests/e2e/private_display.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/private_display.sh"

bench=$1 total=${2:-5000} ours=${3:-200}
start_display 1200x900
"$bench" "$total" "$ours" 2>"$work/bench.log" || { tail -20 "$work/bench.log" >&2; exit 1; }
