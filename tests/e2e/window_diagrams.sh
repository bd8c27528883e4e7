#!/usr/bin/env bash
# A reply's diagrams in the application's real window (Xvfb, WebKitGTK, a
# private D-Bus session with a keyring holding a sign-in for the stand-in
# world): from the machine list to the studio's session search-index, whose
# reply holds two diagrams. Both are drawn as images named Diagram whose
# labels are read as text (the one naming a picture on another host shows
# the address as words), and each drawn area is in its own sheet's colours,
# next to none of it black (screenshots are saved as artifacts).
#
#   window_diagrams.sh APP WORLD SCREENSHOT SEED PAGE ORGANISATION_JSON ARTIFACTS NODE
#
# Exits 77 (skipped) when Xvfb, D-Bus, the keyring daemon or the
# accessibility bus is missing.
set -euo pipefail

app=$1 world=$2 screenshot=$3 seed=$4 page_tool=$5 organisation=$6 artifacts=$7 node=$8
here=$(dirname "${BASH_SOURCE[0]}")

tools=()
# shellcheck source=tests/e2e/window_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/window_session.sh"

studio_port=$(sed -n 's|^# machine: studio .* daemon http://127.0.0.1:\([0-9]*\) .*|\1|p' "$work/world.env")
[[ -n $studio_port ]] || fail "the world's settings name no studio daemon"
export TESSALINE_LOCAL_PORTS=$studio_port NO_COLOR=1
"$app" >"$work/app.out" 2>"$work/app.log" &
app_pid=$!
pids+=("$app_pid")

page wait "Machines · Tessaline" "studio" || fail "the Machines page does not list the studio"
page click "Machines · Tessaline" "studio " || fail "the studio's row could not be opened"
page wait "Machines · Tessaline" "search-index" || fail "the studio's pane lists no session search-index"
page click "Machines · Tessaline" "search-index" || fail "the studio's session search-index could not be picked"
chat="search-index · studio · chat · Tessaline"
page wait "$chat" "and the same drawn in the house colours" || fail "the chat view of search-index was not shown"

# Each diagram is an image on screen whose labels are its words.
page where "$chat" "crawl" image >"$work/pipeline" || fail "the first diagram was not drawn with its labels"
page where "$chat" "search" image >"$work/house" || fail "the second diagram was not drawn with its labels"
page tree "$chat" >"$work/tree"
grep -q '^image | Diagram | <img src="https://pics.example.net/crawler.png"> *crawl' "$work/tree" ||
  fail "the picture's address is not the first node's words ($(grep -m1 '^image' "$work/tree"))"

# Drawn in its sheet's colours, a diagram's area holds a few dark pixels
# (thin lines, arrow heads); drawn without its sheet, a fifth of it and
# more is the black of its boxes.
drawn() {
  local name=$1 x y w h
  read -r x y w h <"$work/$name"
  "$screenshot" "$artifacts/diagrams-window-$name.png" "$x" "$y" "$w" "$h" >"$work/$name.colours" || return 1
  "$node" "$here/black_share.mjs" "$artifacts/diagrams-window-$name.png" "$x" "$y" "$w" "$h" >"$work/$name.black" ||
    return 1
  (($(head -n1 "$work/$name.colours") >= 3 && $(cat "$work/$name.black") < 20))
}
eventually "$WAIT_LIMIT" drawn pipeline || fail "the first diagram is not drawn in its colours ($(cat "$work/pipeline.black") in 1000 black)"
eventually "$WAIT_LIMIT" drawn house || fail "the second diagram is not drawn in its colours ($(cat "$work/house.black") in 1000 black)"
# Nothing of the reply was asked of another host.
if grep -q "pics.example.net" "$work/app.log"; then fail "the page asked for the picture on another host"; fi

kill -TERM "$app_pid"
set +e
wait "$app_pid"
status=$?
set -e
((status == 0)) || fail "the application ended with status $status"
echo "black in 1000: pipeline $(cat "$work/pipeline.black"), house $(cat "$work/house.black")"
echo "screenshots: $artifacts/diagrams-window-pipeline.png $artifacts/diagrams-window-house.png"
