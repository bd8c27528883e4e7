#!/usr/bin/env bash
# The flow editor in the application's real window (Xvfb, WebKitGTK, a
# private D-Bus session with a keyring holding a sign-in for the stand-in
# world), driven as a person would with the mouse and read through the
# accessibility bus: from the machine list to the editor of the flow
# "Port check"; a Prompt dragged from the palette onto the canvas; Score
# connected to Bucket with the "Possible mismatch" banner; saved; a run
# followed live (the world holds it after its first node) to its end; a
# change made elsewhere while the canvas has unsaved edits, offered and
# taken; then the editor in the dark appearance. Screenshots of each step
# are artifacts.
#
#   window_flow_editor.sh APP WORLD SCREENSHOT SEED PAGE POINTER ORGANISATION_JSON ARTIFACTS
#
# Exits 77 (skipped) when Xvfb, D-Bus, the keyring daemon, curl or the
# accessibility bus is missing.
set -euo pipefail

app=$1 world=$2 screenshot=$3 seed=$4 page_tool=$5 pointer=$6 organisation=$7 artifacts=$8

tools=(curl)
# A failure prints enough of the world's log to tell what its daemons did.
log_lines=80
# Flow runs take a tenth of a second a step: the run the test looks at
# while it runs is held by the world and let go a step at a time (below),
# and its steps after those end quickly.
# shellcheck disable=SC2034  # read by window_session.sh
world_options=(--flow-step-ms 100)
# shellcheck source=tests/e2e/window_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/window_session.sh"

studio_port=$(sed -n 's|^# machine: studio .* daemon http://127.0.0.1:\([0-9]*\) .*|\1|p' "$work/world.env")
[[ -n $studio_port ]] || fail "the world's settings name no studio daemon"
export TESSALINE_LOCAL_PORTS=$studio_port
export NO_COLOR=1

control() {
  curl -sf -H "Authorization: Bearer $TESSALINE_WORLD_CONTROL_TOKEN" -H "Content-Type: application/json" \
    -d "$2" "$TESSALINE_WORLD_CONTROL$1" >/dev/null
}
point() { "$pointer" "$@" 2>>"$work/page.log"; }
logged() { grep -Eq "$1" "$work/app.log"; }
count_logged() { grep -Ec "$1" "$work/app.log" || true; }

start_app() {
  "$app" >"$work/app.out" 2>"$work/app.log" &
  app_pid=$!
  pids+=("$app_pid")
  eventually "$WAIT_LIMIT" logged "the chat view drew its first page" || fail "the chat view drew no page"
}

quit_app() {
  kill -TERM "$app_pid"
  set +e
  wait "$app_pid"
  local status=$?
  set -e
  ((status == 0)) || fail "the application ended with status $status"
  cat "$work/app.log" >>"$artifacts/flow-editor-app.log"
}

editor="studio · Port check · edit · Tessaline"
api="/tessalines/[0-9a-f-]+/flows/flow-ports/_api/api/flows/flow-ports"

# From the machine list to the editor, which draws the flow from its API.
open_editor() {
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
  page wait "$editor" "Select a node to edit its properties." "Issue count" "Flow Assistant" ||
    fail "the window's engine did not draw the flow editor"
  eventually "$WAIT_LIMIT" logged "GET $api 200 " || fail "the editor did not read the flow from its API"
  eventually "$WAIT_LIMIT" logged "GET $api/events 200 " || fail "the editor did not follow the flow's canvas"
}

# A screenshot of the window's editor once it shows a drawn page.
shoot() {
  local file="$artifacts/$1.png"
  drawn() { "$screenshot" "$file" 0 60 1200 700 >"$work/colours" && (($(cat "$work/colours") >= 3)); }
  eventually "$WAIT_LIMIT" drawn || fail "the window shows no drawn editor for $1"
}

# The box ("x y width height") of a node card on the canvas: the smallest
# group that holds its label.
card() { page where "$editor" "$1" "$card_role"; }
# A tab of the inspector, clicked with the mouse.
tab() {
  local x y w h
  read -r x y w h <<<"$(page where "$editor" "$1" "page tab")" || fail "the inspector has no tab $1"
  point click $((x + w / 2)) $((y + h / 2)) || fail "the tab $1 could not be clicked"
}

rm -f "$artifacts/flow-editor-app.log"
start_app
open_editor
shoot flow-editor-window
# What the accessibility bus shows of the editor, an artifact to read when
# a box below is not found.
page tree "$editor" >"$artifacts/flow-editor-tree.txt" || fail "the editor's tree could not be read"

# The flow opens at a readable size where it begins; the canvas's Fit View
# shows the whole of it, as a person would to reach its far cards.
page click "$editor" "Fit View" || fail "the canvas has no Fit View"

# The cards are the canvas's groups (each node's role), found by their labels.
card_role=panel
read -r ax ay aw ah <<<"$(card About)" || fail "the note About has no card on screen"
read -r px py pw ph <<<"$(page where "$editor" "Prompt" section)" || fail "the palette shows no Prompt"

# A Prompt dragged from the palette onto the free canvas under About: a new
# node, selected, its properties in the inspector, its card's corner where
# the dragged item's corner was let go (the item was held by its middle).
drop_x=$((ax + aw / 2 + 80)) drop_y=$((ay + ah + 120))
# A loaded machine can lose a drag the engine had no frame for: a drag that
# made no node within the wait is made once more (a late node of the first
# is prompt_1 all the same).
drop_prompt() {
  point drag $((px + pw / 2)) $((py + ph / 2)) $drop_x $drop_y || fail "the Prompt could not be dragged"
  page wait "$editor" "Properties · prompt" "prompt_1"
}
drop_prompt || { echo "flow editor: the drop made no node; dragging once more" >&2 && drop_prompt; } ||
  fail "the dropped Prompt made no node"
read -r nx ny _ _ <<<"$(card prompt_1)" || fail "the dropped Prompt has no card on screen"
# The pointer's last small move before the drop (see the pointer tool) is
# one pixel to the right.
off_x=$((nx - (drop_x + 1 - pw / 2))) off_y=$((ny - (drop_y - ph / 2)))
((off_x >= -3 && off_x <= 3 && off_y >= -3 && off_y <= 3)) ||
  fail "the dropped card's corner is ($nx, $ny), not where the item was let go (off by $off_x, $off_y)"
shoot flow-editor-window-dropped

# Score (a number) into Bucket (an integer): the edge is made, with the
# banner. The connection starts on Score's output handle (its card's right
# edge, half way down) and ends on Bucket's input (the left edge).
read -r sx sy sw sh <<<"$(card Score)" || fail "the node Score has no card on screen"
read -r bx by bw bh <<<"$(card Bucket)" || fail "the node Bucket has no card on screen"
banner="Possible mismatch: output number may not be an integer (the edge was still created)"
# As with the drop above, a loaded machine can lose the drag: a drag that
# made no edge (the canvas names each edge by its ends) is made once more.
# A drag that did make its edge is not repeated, which would make a second.
connect_score() {
  point drag $((sx + sw)) $((sy + sh / 2)) $((bx + 1)) $((by + bh / 2)) || fail "Score could not be connected"
  page wait "$editor" "$banner" "Edge from n-score to n-bucket"
}
if ! connect_score; then
  "$screenshot" "$artifacts/flow-editor-window-no-banner.png" >/dev/null || true
  if page where "$editor" "Edge from n-score to n-bucket" panel >/dev/null; then
    fail "the edge was made but no port banner was seen (the window as it was: flow-editor-window-no-banner.png)"
  fi
  echo "flow editor: the connection made no edge; dragging once more" >&2
  if ! connect_score; then
    "$screenshot" "$artifacts/flow-editor-window-no-banner.png" >/dev/null || true
    fail "the connection gave no port banner (the window as it was: flow-editor-window-no-banner.png)"
  fi
fi
shoot flow-editor-window-banner

# Save: the head and the canvas, then the flow read again.
reads=$(count_logged "GET $api 200 ")
page click "$editor" "Save" || fail "the editor has no Save"
eventually "$WAIT_LIMIT" logged "PUT $api/canvas 200 " || fail "the canvas was not saved"
# Counted at each try, not once before the read.
read_again() { (($(count_logged "GET $api 200 ") > reads)); }
eventually "$WAIT_LIMIT" read_again || fail "the saved flow was not read again"

# Run: held by the world before its first step, then let one step go: the
# first node's row says Completed while the run is held short of its end,
# which only the run's stream can have told; the figures come after `done`
# (the selected Prompt's row is open and shows them).
control "/machines/studio/flows/hold" '{"hold":true}' || fail "the world did not hold its runs"
page click "$editor" "▶ Run" || fail "the editor has no Run"
eventually "$WAIT_LIMIT" logged "POST $api/run 202 " || fail "the run was not started"
eventually "$WAIT_LIMIT" logged "GET /tessalines/[0-9a-f-]+/flows/flow-ports/_api/api/flow-runs/run-[0-9a-f]+/stream 200 " ||
  fail "the editor did not follow the run"
control "/machines/studio/flows/hold" '{"hold":true,"steps":1}' || fail "the world did not let one step go"
page wait "$editor" "Completed 0.90s" || fail "the run's first node was not shown live"
page gone "$editor" "120↑ tok" || fail "the held run showed its figures before its end"
shoot flow-editor-window-live
control "/machines/studio/flows/hold" '{"hold":false}' || fail "the world did not let its runs go"
page wait "$editor" "\$0.0020 · 800↓ 120↑ tok" ||
  fail "the run did not end with its costs and tokens"
shoot flow-editor-window-run

# A change made elsewhere while the canvas has unsaved edits (another
# Prompt, dragged from where the palette showed it): offered, not applied;
# taking it drops the edit.
# As with the first, a drag lost on a loaded machine is made once more.
drop_second() {
  point drag $((px + pw / 2)) $((py + ph / 2)) $((ax + aw / 2 + 200)) $((ay + ah + 120)) ||
    fail "the second Prompt could not be dragged"
  page wait "$editor" "prompt_2"
}
drop_second || { echo "flow editor: the second drop made no node; dragging once more" >&2 && drop_second; } ||
  fail "the second Prompt made no node"
control "/machines/studio/flows/flow-ports/nudge" '{}' || fail "the world did not move the flow"
page wait "$editor" "↻ Flow changed — Reload" || fail "the change made elsewhere was not offered"
shoot flow-editor-window-changed
page click "$editor" "↻ Flow changed" || fail "the change could not be taken"
page gone "$editor" "prompt_2" || fail "reloading kept the unsaved Prompt"
page wait "$editor" "prompt_1" "Issue count" || fail "reloading lost the saved flow"
page gone "$editor" "Flow changed" || fail "the offer stayed after reloading"
quit_app

# The editor in the dark appearance, with the saved Prompt.
GTK_THEME=Adwaita:dark start_app
open_editor
page wait "$editor" "prompt_1" || fail "the saved Prompt was not drawn in the dark"
shoot flow-editor-window-dark
quit_app
echo "screenshots: $artifacts/flow-editor-window*.png"
