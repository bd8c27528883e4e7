#!/usr/bin/env bash
# The browser pane in the real window (Xvfb, WebKitGTK), driven through the
# accessibility bus as a person would: Show Browser from the window's menu
# opens the pane beside the chat with its bar; a drag on the divider changes
# its width; the pane moves to its own window and back, then out again; after
# a quit and a new start, the pane comes back with that width in its own
# window. Ctrl-W in the bar closes it, and the bar's page process ends with
# it. A tab then shows a loopback page; Hide Browser ends the page's and the
# bar's processes, Show Browser loads the tab's address again, and Ctrl-W
# in the page closes the tab, the pane and their processes.
# Screenshots of each step are artifacts.
#
#   pane_e2e.sh APP WORLD SCREENSHOT SEED PAGE POINTER ORGANISATION ARTIFACTS NODE PAGES
#
# Exits 77 (skipped) when Xvfb, D-Bus, the keyring daemon or the
# accessibility bus are not installed.
set -euo pipefail

app=$1 world=$2 screenshot=$3 seed=$4 page_tool=$5 pointer=$6 organisation=$7 artifacts=$8 node=$9 pages=${10}

tools=()
# shellcheck source=tests/e2e/window_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/window_session.sh"

studio_port=$(sed -n 's|^# machine: studio .* daemon http://127.0.0.1:\([0-9]*\) .*|\1|p' "$work/world.env")
[[ -n $studio_port ]] || fail "the world's settings name no studio daemon"
export TESSALINE_LOCAL_PORTS=$studio_port
export NO_COLOR=1

"$node" "$pages" "$work/pages.port" >"$work/pages.log" 2>&1 &
pids+=($!)
eventually "$WAIT_LIMIT" test -s "$work/pages.port" || fail "the loopback pages did not start"
pages_port=$(cat "$work/pages.port")

logged() { grep -q "$1" "$work/app.log"; }
menu() {
  page press "toggle button" "Main Menu" || fail "the header bar has no primary menu"
  page press "menu item" "$1" || fail "the menu item $1 could not be chosen"
}

start_app() {
  # Emptied here, before the start: the background start empties them on its
  # own time, and a wait could read the last run's lines meanwhile.
  : >"$work/app.out"
  : >"$work/app.log"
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
  cat "$work/app.log" >>"$artifacts/pane-app.log"
}

rm -f "$artifacts/pane-app.log"
start_app
logged "browser pane ready (closed) width=560.0 home=Beside" || fail "the pane did not start hidden at its defaults"

# The web engine's page processes of the window alone (its title bar and
# the chat view), before the pane shows.
page_processes() { pgrep -P "$app_pid" -x WebKitWebProces | wc -l; }
alone=$(page_processes)
# The pane's own web context, and its network process, are made for the
# launch's wipe of its store and let go once that is done: until a tab
# shows a page, only the window's own network process runs.
network_processes() { pgrep -P "$app_pid" -x WebKitNetworkPr | wc -l; }
network_processes_are() { (($(network_processes) == $1)); }
eventually "$WAIT_LIMIT" network_processes_are 1 ||
  fail "the pane's network process runs before the pane shows a page ($(network_processes) network processes)"

# Show Browser: the bar's page, beside the chat.
menu "Show Browser"
eventually "$WAIT_LIMIT" logged "browser pane tool bar made" || fail "the pane made no tool bar"
page wait "Browser" || fail "the pane's bar shows no page"
# The bar's page is read on the accessibility bus before it paints: the
# screenshot waits until the bar's strip beside the chat holds the drawn
# bar with its smoothed text (some four hundred colours; unpainted five,
# the field and buttons without their text about seventy).
beside_drawn() {
  local colours
  colours=$("$screenshot" "$artifacts/pane-beside.png" 740 50 640 90) || return 1
  ((colours > 100))
}
eventually "$WAIT_LIMIT" beside_drawn || fail "the pane beside the chat shows no drawn bar"

# The divider: the chat window is 1280 wide at the screen's left, the line at
# 1280 − 560 = 720 (the window's frame a few points in). Dragged 100 points
# left, the pane is 660 wide.
"$pointer" drag 726 500 626 2>>"$work/page.log" || fail "the divider could not be dragged"
eventually "$WAIT_LIMIT" logged "browser pane width saved" || fail "the drag saved no width"
width=$(sed -n 's/.*browser pane width saved width=\([0-9]*\).*/\1/p' "$work/app.log" | tail -n1)
((width >= 640 && width <= 680)) || fail "the drag gave width $width, not about 660"
"$screenshot" "$artifacts/pane-dragged.png" >/dev/null || fail "the screen could not be read"

# Ctrl-W (Command-W on a Mac) with the keyboard in the bar and no tab in
# front closes the pane; Show Browser brings it back.
"$pointer" ctrl w 2>>"$work/page.log" || fail "Ctrl-W could not be pressed"
eventually "$WAIT_LIMIT" logged "the browser pane took the key key=CloseTab" || fail "the pane did not take Ctrl-W"
"$screenshot" "$artifacts/pane-closed-by-key.png" >/dev/null || fail "the screen could not be read"
# Nothing shows the pane's bar now, and its blank tab has no page: the
# page process the bar had ends with it.
back_to_alone() { (($(page_processes) == alone)); }
eventually "$WAIT_LIMIT" back_to_alone ||
  fail "the closed pane left page processes running ($(page_processes), $alone before it showed)"
menu "Show Browser"
page wait "Browser" || fail "the bar did not come back"

# A tab shows a page: the address typed in the bar's field, which has the
# keyboard on a blank tab once the bar has loaded (keys go to the window
# under the pointer).
page focused "Browser" "Address" || fail "the bar's address field did not take the keyboard"
"$pointer" move 1000 400 2>>"$work/page.log" || fail "the pointer could not be moved"
"$pointer" type "127.0.0.1:$pages_port/one" 2>>"$work/page.log" || fail "the address could not be typed"
"$pointer" key Return 2>>"$work/page.log" || fail "Enter could not be pressed"
page wait "Loopback one" || fail "the typed address did not load"
network_processes_are 2 || fail "the pane's page loaded without its own network process ($(network_processes))"
eventually "$WAIT_LIMIT" logged "browser pane page drawn tab=2 scheme=http" || fail "the tab drew no page"
# The page's heading and links, drawn and smoothed, in the pane's column
# under the bar (the blank page behind them is one colour).
tab_drawn() {
  local colours
  colours=$("$screenshot" "$artifacts/$1" 680 140 600 200) || return 1
  ((colours > 20))
}
eventually "$WAIT_LIMIT" tab_drawn pane-tab-shown.png || fail "the pane's tab shows no drawn page"
shown_with_tab=$(page_processes)
((shown_with_tab > alone)) || fail "the pane with a tab's page runs no page process of its own"
# Hidden, nothing shows the tab's page or the bar: their processes end,
# back to the window's own.
menu "Hide Browser"
eventually "$WAIT_LIMIT" logged "the hidden browser pane's pages ended; their tabs keep their addresses pages=1" ||
  fail "the hidden pane kept its tab's page"
eventually "$WAIT_LIMIT" back_to_alone ||
  fail "the pane closed with a tab left page processes running ($(page_processes), $alone before it showed)"
"$screenshot" "$artifacts/pane-tab-closed.png" >/dev/null || fail "the screen could not be read"
# Shown again, the tab loads its address again.
menu "Show Browser"
made_again() { (($(grep -c 'browser pane page made store="its own" tab=2' "$work/app.log") == 2)); }
eventually "$WAIT_LIMIT" made_again || fail "the tab shown again made no page"
page wait "Loopback one" || fail "the tab shown again did not load its address again"
eventually "$WAIT_LIMIT" tab_drawn pane-tab-again.png || fail "the tab shown again shows no drawn page"
# Ctrl-W with the keyboard in the page closes its tab, the last: the pane
# closes with it and the processes end again.
"$pointer" click 1000 400 2>>"$work/page.log" || fail "the tab's page could not be clicked"
"$pointer" ctrl w 2>>"$work/page.log" || fail "Ctrl-W could not be pressed"
eventually "$WAIT_LIMIT" logged "the browser pane's last tab closed, and the pane with it" ||
  fail "Ctrl-W in the tab's page did not close its tab"
eventually "$WAIT_LIMIT" back_to_alone ||
  fail "the pane closed with its last tab left page processes running ($(page_processes), $alone before it showed)"
menu "Show Browser"
page wait "Browser" || fail "the bar did not come back after the last tab closed"

# To its own window and back, then out again.
menu "Move Browser to Its Own Window"
eventually "$WAIT_LIMIT" logged "the browser pane moved to its own window" || fail "the pane did not move to its own window"
page wait "Browser" || fail "the bar is gone from its own window"
"$screenshot" "$artifacts/pane-own-window.png" >/dev/null || fail "the screen could not be read"
menu "Move Browser Back Beside Chat"
eventually "$WAIT_LIMIT" logged "the browser pane moved back beside the chat" || fail "the pane did not come back beside the chat"
"$screenshot" "$artifacts/pane-back.png" >/dev/null || fail "the screen could not be read"
menu "Move Browser to Its Own Window"
# The count is taken at each try: an argument counted once, before the
# move, would never change.
moved_out_twice() { (($(grep -c "the browser pane moved to its own window" "$work/app.log") >= 2)); }
eventually "$WAIT_LIMIT" moved_out_twice || fail "the pane did not move out again"
# The own window's place is remembered as the window system placed it.
frame_file="$XDG_DATA_HOME/io.tessaline.desktop/browser-window.json"
eventually "$WAIT_LIMIT" test -s "$frame_file" || fail "the own window's place was not remembered"
jq -e '(.x | numbers) and (.y | numbers) and .width >= 400 and .height >= 360' "$frame_file" >/dev/null ||
  fail "the own window's remembered place is not a frame: $(cat "$frame_file")"
quit_app

# A new start: the width and the home come back.
start_app
logged "browser pane ready (closed) width=$width.0 home=Window" ||
  fail "the pane did not come back with width $width in its own window: $(grep "browser pane ready" "$work/app.log")"
"$screenshot" "$work/before-show.png" >/dev/null || fail "the screen could not be read"
menu "Show Browser"
eventually "$WAIT_LIMIT" logged "the browser pane's own window made" || fail "Show Browser did not make the pane's own window"
page wait "Browser" || fail "the bar is not shown after the new start"
# The own window maps before its bar paints: the screenshot waits until the
# window's area holds a drawn page that differs from the screen before Show
# Browser. The empty window with its frame holds a handful of colours; the
# bar's text and buttons, smoothed, hundreds.
bar_drawn() {
  local out
  out=$("$screenshot" "$artifacts/pane-restarted.png" 560 0 700 400 "$work/before-show.png") || return 1
  set -- $out
  (($# == 2 && $1 > 100 && $2 > 50))
}
eventually "$WAIT_LIMIT" bar_drawn || fail "the bar in its own window was never drawn"
quit_app
echo "screenshots: $artifacts/pane-beside.png, pane-dragged.png, pane-tab-shown.png, pane-tab-closed.png," \
  "pane-tab-again.png, pane-own-window.png, pane-back.png, pane-restarted.png"
