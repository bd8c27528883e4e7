#!/usr/bin/env bash
# A session's agent drives the browser pane of the application's real window
# (Xvfb, WebKitGTK, a private D-Bus session with a keyring holding a sign-in
# for the stand-in world). The world's laptop is given a list of browser
# commands for its session api-client; the person opens that session's chat,
# and the pane is lent to it: the bar shows that the agent is using this
# browser, the agent opens a loopback page (127.0.0.2, counted public for
# this run), a click asks the person and is allowed once, a second click
# asks again and the person presses Stop, which takes the pane back. The
# done records the pane sent are read back from the world and checked.
# Screenshots are artifacts.
#
#   agent_world_e2e.sh APP WORLD SCREENSHOT SEED PAGE ORGANISATION ARTIFACTS NODE PAGES
#
# Exits 77 (skipped) when Xvfb, D-Bus, the keyring daemon, curl or the
# accessibility bus are not installed.
set -euo pipefail

app=$1 world=$2 screenshot=$3 seed=$4 page_tool=$5 organisation=$6 artifacts=$7 node=$8 pages=$9

tools=(curl)
# A failure prints each log whole (a run of this test logs a few hundred
# lines): a step that stalls shows in what the application did before it.
log_lines=3000
# shellcheck source=tests/e2e/window_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/window_session.sh"

laptop_port=$(sed -n 's|^# machine: laptop .* daemon http://127.0.0.1:\([0-9]*\) .*|\1|p' "$work/world.env")
[[ -n $laptop_port ]] || fail "the world's settings name no laptop daemon"
export TESSALINE_LOCAL_PORTS=$laptop_port
export TESSALINE_PANE_PUBLIC_HOSTS=127.0.0.2
export NO_COLOR=1

"$node" "$pages" "$work/pages.port" 127.0.0.2 >"$work/pages.log" 2>&1 &
pids+=($!)
eventually "$WAIT_LIMIT" test -s "$work/pages.port" || fail "the loopback pages did not start"
base="http://127.0.0.2:$(cat "$work/pages.port")"

logged() { grep -q "$1" "$work/app.log"; }
control() {
  curl -sS --fail-with-body -H "authorization: Bearer $TESSALINE_WORLD_CONTROL_TOKEN" "$@"
}
browser_api="$TESSALINE_WORLD_CONTROL/machines/laptop/sessions/api-client/browser"
done_records() { control "$browser_api"; }
# Whether the world holds at least $1 done records for the session.
holds() { (($(done_records | jq '.done | length') >= $1)); }

# The agent's commands, one with each of the pane's asks.
commands=$(jq -cn --arg base "$base" '{commands: [
  {id: "c1", action: "open_url", url: ($base + "/form")},
  {id: "c2", action: "click", target: "button"},
  {id: "c3", action: "open_url", url: ($base + "/opener")},
  {id: "c4", action: "click", target: "button"}
]}')
scripted=$(control -X POST -H 'content-type: application/json' -d "$commands" "$browser_api") ||
  fail "the world took no browser commands: $scripted"

"$app" >"$work/app.out" 2>"$work/app.log" &
app_pid=$!
pids+=("$app_pid")
eventually "$WAIT_LIMIT" logged "the chat view drew its first page" || fail "the chat view drew no page"
logged "the browser pane counts loopback addresses as public for an agent" ||
  fail "the application did not count 127.0.0.2 public: $(grep -i "public" "$work/app.log")"

# The session's chat: the pane is lent to its agent.
chat="api-client · laptop · chat · Tessaline"
page wait "Machines · Tessaline" "laptop" || fail "the Machines page does not list the laptop"
page click "Machines · Tessaline" "laptop " || fail "the laptop's row could not be opened"
page wait "Machines · Tessaline" "api-client" || fail "the laptop's pane lists no session api-client"
page click "Machines · Tessaline" "api-client" || fail "the laptop's session could not be picked"
page wait "$chat" || fail "the chat view of api-client was not shown"
eventually "$WAIT_LIMIT" logged "the browser pane is lent to the open chat's session" || fail "the pane was not lent"

# The bar's document takes the title of the page in front. The agent opens
# the form: the bar says who is using the browser.
page wait "Form" "api-client is using this browser" || fail "the bar does not show that the agent uses the browser"
eventually "$WAIT_LIMIT" holds 1 || fail "the world holds no done record of the opening"

# Its click asks the person first; allowed once, the button is pressed.
page wait "Form" "Let the agent act on 127.0.0.2?" "Allow once" || fail "the click asked the person nothing"
"$screenshot" "$artifacts/agent-world-question.png" >/dev/null || fail "the screen could not be read"
page click "Form" "Allow once" || fail "Allow once could not be pressed"
eventually "$WAIT_LIMIT" holds 3 || fail "the world holds no done records of the click and the second opening"

# The second click asks again. While it waits for the person the bar holds
# no address field; Stop answers the question and takes the pane back, and
# the field returns (the click cannot end otherwise before its question's
# two minutes).
page wait "Opener" "api-client is using this browser" "Allow once" || fail "the second click asked the person nothing"
"$screenshot" "$artifacts/agent-world-asking-again.png" >/dev/null || fail "the screen could not be read"
page click "Opener" "Stop" || fail "Stop could not be pressed"
page wait "Opener" "Address" "Reload" || fail "Stop did not give the bar back to the person"
"$screenshot" "$artifacts/agent-world-stopped.png" >/dev/null || fail "the screen could not be read"

# The done records, as the world kept them: the opening, the click allowed
# once, the second opening; the second click ends stopped when its record
# left before the loan ended, or not at all.
records=$(done_records) || fail "the world's done records could not be read"
echo "$records" | jq . >"$artifacts/agent-world-done.json"
jq -e --arg base "$base" '
  .done as $d
  | ($d | length) >= 3 and ($d | length) <= 4
  and $d[0].id == "c1" and $d[0].ok and $d[0].url == ($base + "/form") and $d[0].title == "Form"
  and $d[1].id == "c2" and $d[1].ok and ($d[1].text | startswith("Pressed button \"Search\""))
  and $d[2].id == "c3" and $d[2].ok and $d[2].url == ($base + "/opener") and $d[2].title == "Opener"
  and (($d | length) == 3 or ($d[3].id == "c4" and ($d[3].ok | not)
                               and ($d[3].error | contains("[browser_stopped]"))))' <<<"$records" >/dev/null ||
  fail "the done records are not the agent's four commands as answered: $records"
logged "the person let the agent act on a site site=127.0.0.2 always=false" ||
  fail "the person's allow-once was not logged"

kill -TERM "$app_pid"
set +e
wait "$app_pid"
status=$?
set -e
((status == 0)) || fail "the application ended with status $status"
cat "$work/app.log" >"$artifacts/agent-world-app.log"
echo "screenshots: $artifacts/agent-world-question.png $artifacts/agent-world-asking-again.png $artifacts/agent-world-stopped.png"
