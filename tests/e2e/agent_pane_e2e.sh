#!/usr/bin/env bash
# An agent drives the browser pane of a real window (agent_pane_check) under
# its own Xvfb and D-Bus session, against the loopback pages of
# agent_pages.mjs on 127.0.0.2.
#
#   agent_pane_e2e.sh CHECK NODE PAGES
#
# Exits 77 (skipped) when Xvfb, dbus-run-session or node is missing.
set -euo pipefail

session_tools=("$2")
# shellcheck source=tests/e2e/private_display.sh
source "$(dirname "${BASH_SOURCE[0]}")/private_display.sh"

check=$1 node=$2 pages=$3
start_display 1400x1000
"$node" "$pages" "$work/pages.port" 127.0.0.2 >"$work/pages.log" 2>&1 &
pids+=($!)
if ! eventually "$WAIT_LIMIT" test -s "$work/pages.port"; then
  echo "FAIL: the pages did not start" >&2
  cat "$work/pages.log" >&2
  exit 1
fi

if ! "$check" "$(cat "$work/pages.port")" 2>"$work/check.log"; then
  echo "FAIL: agent_pane_check" >&2
  tail -n 40 "$work/check.log" >&2
  exit 1
fi
echo "passed"
