#!/usr/bin/env bash
# Browsing in the pane of the real window (Xvfb, WebKitGTK) against loopback
# pages, through the pane's own proxy, as a person would: Show Browser, an address typed in the bar and
# Enter, Ctrl-T for a new tab, a link with a target that opens a tab after
# its opener, a download link that leaves no file, and the app's own address
# refused; then a page's top rows read back as the page's own after a click
# in it, Ctrl-T and Ctrl-W, and after Hide and Show Browser, light and dark.
# Screenshots, light and dark, are artifacts.
#
#   pane_browse_e2e.sh APP WORLD SCREENSHOT SEED PAGE POINTER ORGANISATION ARTIFACTS NODE PAGES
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
count() { grep -c "$1" "$work/app.log" || true; }
menu() {
  page press "toggle button" "Main Menu" || fail "the header bar has no primary menu"
  page press "menu item" "$1" || fail "the menu item $1 could not be chosen"
}
typed() {
  "$pointer" type "$1" 2>>"$work/page.log" || fail "$1 could not be typed"
  "$pointer" key Return 2>>"$work/page.log" || fail "Enter could not be pressed"
}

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
  cat "$work/app.log" >>"$artifacts/pane-browse-app.log"
  # No call of the toolkit or the engine was refused (its settings among them).
  if grep -q "CRITICAL \*\*" "$work/app.log"; then
    fail "the log holds a refused call: $(grep -m1 "CRITICAL \*\*" "$work/app.log")"
  fi
}
# The bar's field has the keyboard when the pane opens on a blank tab; keys
# go to the window under the pointer.
show_browser() {
  menu "Show Browser"
  eventually "$WAIT_LIMIT" logged "browser pane tool bar made" || fail "the pane made no tool bar"
  page wait "Browser" || fail "the pane's bar shows no page"
  # The bar gives its field the keyboard once it has loaded, a moment after
  # its page shows: keys typed before then would go elsewhere.
  page focused "Browser" "Address" || fail "the bar's address field did not take the keyboard"
  "$pointer" move 1000 400 2>>"$work/page.log" || fail "the pointer could not be moved"
}

rm -f "$artifacts/pane-browse-app.log"
start_app
# The pane's pages reach the loopback pages below through the pane's own
# proxy, on 127.0.0.1.
logged "the browser pane's connections go through its own proxy" ||
  fail "the pane's store was not routed through its proxy: $(grep -i "proxy" "$work/app.log")"
app_port=$(sed -n 's/.*serving this window on 127.0.0.1 port=\([0-9]*\).*/\1/p' "$work/app.log" | head -n1)
[[ -n $app_port ]] || fail "the application named no port"
show_browser

# An address typed in the bar loads in the blank tab.
typed "127.0.0.1:$pages_port/one"
page wait "Loopback one" || fail "the typed address did not load"
eventually "$WAIT_LIMIT" logged "browser pane page drawn tab=1 scheme=http" || fail "tab 1 drew no page"
"$screenshot" "$artifacts/pane-browse-light.png" >/dev/null || fail "the screen could not be read"

# The pane's bar, its tab strip and the top of the first tab's page once
# they are drawn and stay as they are (the load's progress line fades out
# after the load), kept to compare with once the second tab is closed. The
# page itself must be drawn first (its heading's smoothed text under the
# strip): on a loaded machine the engine can show the tab's blank ground
# for a while after the load is logged, and two pictures of that ground
# alike are no picture of the tab.
pane_top=(730 50 540 110)
"$screenshot" "$work/pane-top.png" >/dev/null || fail "the screen could not be read"
pane_settled() {
  "$screenshot" "$work/pane-page.png" 740 140 520 96 >"$work/page-colours" || return 1
  (($(head -n 1 "$work/page-colours") > 20)) || return 1
  "$screenshot" "$artifacts/pane-browse-one.png" "${pane_top[@]}" "$work/pane-top.png" >"$work/shown" || return 1
  local changed
  changed=$(tail -n 1 "$work/shown")
  cp "$artifacts/pane-browse-one.png" "$work/pane-top.png"
  ((changed == 0))
}
eventually "$WAIT_LIMIT" pane_settled || fail "the pane's bar never stopped changing"

# A link with a target opens a new tab after its opener, in front.
page click "Loopback one" "Open two in a new tab" || fail "the link with a target could not be clicked"
page wait "Loopback two" || fail "the link's new tab shows no page"
eventually "$WAIT_LIMIT" logged "browser pane page made store=\"its own\" tab=2" || fail "no second tab was made"

# A download link leaves no file.
page click "Loopback one" "Download file" || fail "the download link could not be clicked"
eventually "$WAIT_LIMIT" logged "the browser pane does not download files" || fail "the download was not refused"
leftover=$(find "$HOME" "$work" -name 'file.bin*' 2>/dev/null | head -n1)
[[ -z $leftover ]] || fail "the download left $leftover"

# Ctrl-W with the second tab in front closes it: the pane shows the first
# tab again, its bar, tab strip and page top drawn as they were before the
# second opened, with nothing of the closed tab's page or of the bar's
# earlier strip left over them.
"$pointer" ctrl w 2>>"$work/page.log" || fail "Ctrl-W could not be pressed"
eventually "$WAIT_LIMIT" logged "the browser pane took the key key=CloseTab" || fail "the pane did not take Ctrl-W"
# The two rows under the bar where a load's progress line fades out are
# left out: the picture from before may hold the line at any step of its
# fade.
bar_part=(730 50 540 43)
page_part=(730 95 540 65)
first_again() {
  local part
  for part in bar_part page_part; do
    local -n area=$part
    "$screenshot" "$artifacts/pane-browse-closed-tab.png" "${area[@]}" "$artifacts/pane-browse-one.png" \
      >"$work/shown" || return 1
    (($(tail -n 1 "$work/shown") <= 2)) || return 1
  done
}
eventually "$WAIT_LIMIT" first_again ||
  fail "the pane does not show the first tab as before after Ctrl-W ($(tail -n 1 "$work/shown") in 1000 differ)"

# Ctrl-T opens a blank tab with the keyboard in the bar; the app's own
# address typed there is refused and nothing loads.
made=$(count "browser pane page made")
"$pointer" ctrl t 2>>"$work/page.log" || fail "Ctrl-T could not be pressed"
eventually "$WAIT_LIMIT" logged "the browser pane took the key key=NewTab" || fail "the pane did not take Ctrl-T"
# The key is logged as it is taken, before the new tab reaches the bar; the
# field may still hold the keyboard from before, and the bar's focusing of
# it (which selects what it holds) would then land after the first keys
# typed and take them. Once the blank tab is in the strip, its focusing was
# sent to the bar ahead of any key typed from here.
page where "Browser" "New tab" "page tab" >/dev/null || fail "the strip shows no blank tab after Ctrl-T"
page focused "Browser" "Address" || fail "the bar's address field did not take the keyboard after Ctrl-T"
typed "127.0.0.1:$app_port/"
if ! eventually "$WAIT_LIMIT" logged "the browser pane refused an address why=\"the app's own server\""; then
  # What the bar and the tab show then (the address typed is not logged).
  "$screenshot" "$artifacts/pane-browse-not-refused.png" >/dev/null || true
  fail "the app's own address was not refused (the window as it was: pane-browse-not-refused.png)"
fi
[[ $(count "browser pane page made") == "$made" ]] || fail "a page was made for the app's own address"
"$screenshot" "$artifacts/pane-browse-refused.png" >/dev/null || fail "the screen could not be read"

# A tab's page is the page's own from its top row down: after a click in
# it, Ctrl-T and Ctrl-W (the blank tab's ground, drawn under the page by the
# bar, must not stay over it), and after Hide and Show Browser. The page's
# top is one strong colour; its first rows are read where the pane shows
# them, under the tab strip.
page_top=(740 140 520 96)
TOP_COLOUR="#1f6f8b"
top_shown() {
  "$screenshot" "$artifacts/$1" "${page_top[@]}" "$TOP_COLOUR" >"$work/shown" || return 1
  (($(tail -n 1 "$work/shown") >= 998))
}
keys_taken() { (($(count "the browser pane took the key key=$1") >= $2)); }
pages_made() { (($(count "browser pane page made") >= $1)); }
top_after_blank_tab() {
  local scheme=$1 new_tabs closed
  page wait "Loopback top" || fail "the page with the coloured top did not load ($scheme)"
  eventually "$WAIT_LIMIT" top_shown "pane-browse-top-$scheme.png" ||
    fail "the page's top rows are not its own once it loaded ($(tail -n 1 "$work/shown") in 1000; pane-browse-top-$scheme.png)"
  new_tabs=$(count "the browser pane took the key key=NewTab")
  closed=$(count "the browser pane took the key key=CloseTab")
  "$pointer" click 1000 500 2>>"$work/page.log" || fail "the page could not be clicked"
  "$pointer" ctrl t 2>>"$work/page.log" || fail "Ctrl-T could not be pressed"
  eventually "$WAIT_LIMIT" keys_taken NewTab $((new_tabs + 1)) || fail "the pane did not take Ctrl-T in the page"
  page focused "Browser" "Address" || fail "the blank tab's field did not take the keyboard ($scheme)"
  "$screenshot" "$artifacts/pane-browse-blank-$scheme.png" >/dev/null || fail "the screen could not be read"
  "$pointer" ctrl w 2>>"$work/page.log" || fail "Ctrl-W could not be pressed"
  eventually "$WAIT_LIMIT" keys_taken CloseTab $((closed + 1)) || fail "the pane did not take Ctrl-W on the blank tab"
  page wait "Loopback top" || fail "the page's tab is not in front after the blank tab closed ($scheme)"
  # The pointer passes over the page, as a hand does.
  "$pointer" move 1000 200 2>>"$work/page.log" || fail "the pointer could not be moved"
  eventually "$WAIT_LIMIT" top_shown "pane-browse-top-closed-$scheme.png" ||
    fail "the blank tab's ground stays over the top of the page after Ctrl-T and Ctrl-W ($(tail -n 1 "$work/shown") in 1000 of the page's colour; pane-browse-top-closed-$scheme.png)"
  # Hidden and shown again: the tab's page is made again and drawn whole.
  local made
  made=$(count "browser pane page made")
  menu "Hide Browser"
  eventually "$WAIT_LIMIT" logged "the hidden browser pane's pages ended" || fail "the hidden pane kept its tabs' pages"
  menu "Show Browser"
  eventually "$WAIT_LIMIT" pages_made $((made + 1)) || fail "the tab shown again made no page ($scheme)"
  page wait "Loopback top" || fail "the page's tab shown again did not load its address ($scheme)"
  "$pointer" move 1000 220 2>>"$work/page.log" || fail "the pointer could not be moved"
  eventually "$WAIT_LIMIT" top_shown "pane-browse-top-shown-again-$scheme.png" ||
    fail "the page's top rows are not its own after Hide and Show Browser ($(tail -n 1 "$work/shown") in 1000 of the page's colour; pane-browse-top-shown-again-$scheme.png)"
}
# A new blank tab takes the page with the coloured top.
top_in_new_tab() {
  local new_tabs
  new_tabs=$(count "the browser pane took the key key=NewTab")
  "$pointer" ctrl t 2>>"$work/page.log" || fail "Ctrl-T could not be pressed"
  eventually "$WAIT_LIMIT" keys_taken NewTab $((new_tabs + 1)) || fail "the pane did not take Ctrl-T"
  # As after the first Ctrl-T: once the blank tab is in the strip, the
  # bar's focusing of its field (which selects what it holds) went ahead of
  # any key typed from here.
  page where "Browser" "New tab" "page tab" >/dev/null || fail "the strip shows no blank tab after Ctrl-T"
  page focused "Browser" "Address" || fail "the new blank tab's field did not take the keyboard"
  typed "127.0.0.1:$pages_port/top"
}
# The blank tab with the refused address closes; the first tab is in front.
closed=$(count "the browser pane took the key key=CloseTab")
"$pointer" ctrl w 2>>"$work/page.log" || fail "Ctrl-W could not be pressed"
eventually "$WAIT_LIMIT" keys_taken CloseTab $((closed + 1)) || fail "the pane did not take Ctrl-W on the blank tab"
page wait "Loopback one" || fail "the first tab is not in front after the blank tab closed"
top_in_new_tab
top_after_blank_tab light
quit_app

# The same pane in the dark appearance.
GTK_THEME=Adwaita:dark start_app
show_browser
typed "127.0.0.1:$pages_port/one"
page wait "Loopback one" || fail "the typed address did not load in the dark"
eventually "$WAIT_LIMIT" logged "browser pane page drawn tab=1 scheme=http" || fail "tab 1 drew no page in the dark"
"$screenshot" "$artifacts/pane-browse-dark.png" >/dev/null || fail "the screen could not be read"
top_in_new_tab
top_after_blank_tab dark
quit_app
echo "the pane browsed loopback pages with tabs, a link's new tab, no download and its own address refused; a page's top drawn whole after a blank tab closed and after Hide and Show"
