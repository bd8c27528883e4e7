#!/usr/bin/env bash
# The flow editor in the application's real window (Xvfb, WebKitGTK, a
# private D-Bus session with a keyring holding a sign-in for the stand-in
# world): from the machine list to the studio, one of its sessions, its
# flows, the flow "Port check" and its editor, which the window's engine
# draws from the editor's API (a screenshot is saved as an artifact).
#
#   window_flow_editor.sh APP WORLD SCREENSHOT SEED PAGE ORGANISATION_JSON ARTIFACTS
#
# Exits 77 (skipped) when Xvfb, D-Bus, the keyring daemon or the
# accessibility bus is missing.
set -euo pipefail

app=$1 world=$2 screenshot=$3 seed=$4 page_tool=$5 organisation=$6 artifacts=$7

tools=()
# shellcheck source=tests/e2e/window_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/window_session.sh"

studio_port=$(sed -n 's|^# machine: studio .* daemon http://127.0.0.1:\([0-9]*\) .*|\1|p' "$work/world.env")
[[ -n $studio_port ]] || fail "the world's settings name no studio daemon"
export TESSALINE_LOCAL_PORTS=$studio_port

export NO_COLOR=1
"$app" >"$work/app.out" 2>"$work/app.log" &
app_pid=$!
pids+=("$app_pid")
drawn() { grep -q "the chat view drew its first page" "$work/app.log"; }
eventually 120 drawn || fail "the chat view drew no page"

page() { ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$page_tool" "$@" 2>>"$work/page.log"; }
page wait "Machines · Tessaline" "studio" || fail "the Machines page does not list the studio"
page click "Machines · Tessaline" "studio " || fail "the studio's row could not be opened"
page wait "Machines · Tessaline" "fix-login-redirect" || fail "the studio's pane lists no session fix-login-redirect"
page click "Machines · Tessaline" "fix-login-redirect" || fail "the studio's session could not be picked"
page wait "fix-login-redirect · studio · chat · Tessaline" || fail "the chat view of the studio's session was not shown"
page click "fix-login-redirect · studio · chat · Tessaline" "Flows" || fail "the studio's flows could not be opened"
page wait "studio · Flows · Tessaline" "Port check" || fail "the studio's flows do not list Port check"
page click "studio · Flows · Tessaline" "Port check" || fail "the flow Port check could not be opened"
page click "studio · Port check · Tessaline" "Edit" || fail "the flow's editor could not be opened"
# The editor script drew the flow: its palette, its cards and its inspector.
page wait "studio · Port check · edit · Tessaline" "Select a node to edit its properties." "Issue count" "Flow Assistant" ||
  fail "the window's engine did not draw the flow editor"
eventually 10 grep -Eq "GET /tessalines/[0-9a-f-]+/flows/flow-ports/_api/api/flows/flow-ports 200 " "$work/app.log" ||
  fail "the editor did not read the flow from its API"
eventually 10 grep -Eq "GET /tessalines/[0-9a-f-]+/flows/flow-ports/_api/api/flows/flow-ports/events 200 " "$work/app.log" ||
  fail "the editor did not follow the flow's canvas"
shown() { "$screenshot" "$artifacts/flow-editor-window.png" 0 60 1200 700 >"$work/colours" && (($(cat "$work/colours") >= 3)); }
eventually 30 shown || fail "the window shows no drawn editor"

kill -TERM "$app_pid"
set +e
wait "$app_pid"
status=$?
set -e
((status == 0)) || fail "the application ended with status $status"
echo "screenshot: $artifacts/flow-editor-window.png"
