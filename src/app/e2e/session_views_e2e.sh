#!/usr/bin/env bash
# A check of WebKitGTK views under Xvfb against the page host rig (the real
# router on the fakes): starts the rig and runs CHECK with the rig's address,
# its chat page of api-client and any further ARGS (session_views_check, ten
# session pages at once; covering_row_check with its cases).
#
#   session_views_e2e.sh CHECK PAGE_HOST_SERVER [ARGS...]
#
# Exits 77 (skipped) when Xvfb or dbus-run-session is missing.
set -euo pipefail

# shellcheck source=tests/e2e/private_display.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../../tests/e2e/private_display.sh"

check=$1 server=$2
shift 2

"$server" 0 >"$work/server.out" 2>"$work/server.log" &
pids+=($!)
eventually 120 grep -qs '^listening on ' "$work/server.out" || {
  echo "the page host rig did not start" >&2
  exit 1
}
port=$(sed -n 's/^listening on \([0-9]*\)$/\1/p' "$work/server.out")

start_display 1200x900

set +e
"$check" "http://127.0.0.1:$port" "/tessalines/10000000-0000-4000-8000-000000000001/sessions/api-client/chat" \
  "$@" 2>"$work/check.log"
status=$?
set -e
if ((status != 0)); then
  echo "--- check log" >&2
  tail -n 40 "$work/check.log" >&2
  echo "--- server log" >&2
  tail -n 40 "$work/server.log" >&2
fi
exit $status
