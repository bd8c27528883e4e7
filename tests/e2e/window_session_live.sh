#!/usr/bin/env bash
# A session page following a live turn in the application's real window
# (Xvfb, WebKitGTK, a private D-Bus session with a keyring holding a
# sign-in for the stand-in world): from the machine list to the laptop's
# session api-client, a prompt typed into the message box and sent in
# place, the reply drawn as it streams, then a turn that stops on a
# question, the session under Needs you and a message held meanwhile
# (screenshots are saved as artifacts).
#
#   window_session_live.sh APP WORLD SCREENSHOT SEED PAGE POINTER ORGANISATION_JSON ARTIFACTS
#
# Exits 77 (skipped) when Xvfb, D-Bus, the keyring daemon or the
# accessibility bus is missing.
set -euo pipefail

app=$1 world=$2 screenshot=$3 seed=$4 page_tool=$5 pointer=$6 organisation=$7 artifacts=$8

tools=()
# Every reply takes a step of 30 ms, the step-by-step one too rather than
# its own slow step: the turn looked at while it streams is held by the
# world where the test needs it (below), from before it is sent, so the
# pace of the others is only time waited.
# shellcheck disable=SC2034  # read by window_session.sh
world_options=(--reply-step-ms 30 --seeded-reply-steps off)
# shellcheck source=tests/e2e/window_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/window_session.sh"

laptop_port=$(sed -n 's|^# machine: laptop .* daemon http://127.0.0.1:\([0-9]*\) .*|\1|p' "$work/world.env")
[[ -n $laptop_port ]] || fail "the world's settings name no laptop daemon"
export TESSALINE_LOCAL_PORTS=$laptop_port

export NO_COLOR=1
"$app" >"$work/app.out" 2>"$work/app.log" &
app_pid=$!
pids+=("$app_pid")

chat="api-client · laptop · chat · Tessaline"
# Types into the message box as a person would: focus, then the keys; then
# waits until the box holds the whole text. The keys reach the page through
# the display and a press of Send through the accessibility bus, so on a busy
# machine the press can overtake the last keys: the send then takes part of
# the text and the rest stays in the box, in front of the next message.
say() { page focus "$chat" "Message to api-client" && "$pointer" type "$1" && page wait "$chat" "$1"; }
page wait "Machines · Tessaline" "laptop" || fail "the Machines page does not list the laptop"
page click "Machines · Tessaline" "laptop " || fail "the laptop's row could not be opened"
page wait "Machines · Tessaline" "api-client" || fail "the laptop's pane lists no session api-client"
page click "Machines · Tessaline" "api-client" || fail "the laptop's session could not be picked"
page wait "$chat" "Generate a typed client for the orders API" || fail "the chat view of api-client was not shown"

control() {
  curl -sf -H "Authorization: Bearer $TESSALINE_WORLD_CONTROL_TOKEN" -H "Content-Type: application/json" \
    -d "$2" "$TESSALINE_WORLD_CONTROL$1" >/dev/null
}
# The first prompt is sent; the world holds the reply after its first
# pieces, so the turn streams for as long as the test looks at it.
control /machines/laptop/replies/hold '{"hold":true,"steps":3}' || fail "the world's replies could not be held"
say "please walk me through the tests you changed" || fail "the message box took no text"
page click "$chat" "Send" || fail "the message could not be sent"
eventually "$WAIT_LIMIT" grep -Eq "POST /tessalines/[0-9a-f-]+/sessions/api-client/_prompt 204 " "$work/app.log" ||
  fail "the prompt was not sent in place"
# The reply arrives in pieces: its first words are drawn while its last are
# not (one read: the world holds the reply, so the end cannot come before it
# is let go; where it is drawn all the same, the read fails within a second).
page wait "$chat" "Sure, step by step." || fail "the reply's first piece was not drawn"
shown() { "$screenshot" "$artifacts/session-live-window.png" 0 60 1200 800 >"$work/colours" && (($(cat "$work/colours") >= 3)); }
eventually "$WAIT_LIMIT" shown || fail "the window shows no drawn page"
TESSALINE_E2E_PAGE_LIMIT=1 page gone "$chat" "the goal above tracks what is left." ||
  fail "the reply's end was drawn while the world held the reply"
control /machines/laptop/replies/hold '{"hold":false}' || fail "the world's replies could not be let go"
page wait "$chat" "the goal above tracks what is left." || fail "the reply did not end"
# The feed and the rail's watch are WebSockets (the window's few HTTP
# connections to the host stay free for pages).
grep -Eq "GET /tessalines/[0-9a-f-]+/sessions/api-client/events/stream 101 " "$work/app.log" ||
  fail "the chat's feed was not opened as a WebSocket"
grep -Eq "GET /tessalines/[0-9a-f-]+/sessions/_watch 101 " "$work/app.log" ||
  fail "the rail's watch was not opened as a WebSocket"

# A turn that stops on a question: the session waits for the person, the
# rail puts it under Needs you, and a message sent meanwhile is held.
say "build it but check with me before you run anything" || fail "the message box took no second text"
page click "$chat" "Send" || fail "the second message could not be sent"
page wait "$chat" "make check" "Needs you" || fail "the question and Needs you were not shown"
say "then list what is left" || fail "the waiting box took no text"
page click "$chat" "Send" || fail "the third message could not be sent"
eventually "$WAIT_LIMIT" grep -Eq "POST /tessalines/[0-9a-f-]+/sessions/api-client/_prompt 202 " "$work/app.log" ||
  fail "the message sent during the question was not held"
page wait "$chat" "then list what is left" || fail "the held message is not shown"
"$screenshot" "$artifacts/session-live-window-question.png" 0 60 1200 800 >/dev/null ||
  fail "the window could not be pictured"

kill -TERM "$app_pid"
set +e
wait "$app_pid"
status=$?
set -e
((status == 0)) || fail "the application ended with status $status"
echo "screenshots: $artifacts/session-live-window.png $artifacts/session-live-window-question.png"
