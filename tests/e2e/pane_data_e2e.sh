#!/usr/bin/env bash
# The browser pane's website data in the real window (Xvfb, WebKitGTK)
# against the stand-in world and loopback pages, as a person would:
#
# 1. Keep cookies on: a loopback page sets two cookies kept for a day and
#    the next page sends them. The Apps drawer lists the world's apps; a
#    pick opens the app signed in (its address is unreachable here). After
#    a quit both cookies are still in the store, and the store's
#    delete_cookie removes one of them in the engine and keeps the other.
# 2. Keep cookies turned off on the Settings page (the settings file says
#    so); the quit clears the store before the application ends.
# 3. The next start (Keep cookies still off) wipes at launch, and the
#    loopback page receives no cookie.
#
# Screenshots of the drawer, the pick and the Settings page are artifacts.
#
#   pane_data_e2e.sh APP WORLD SCREENSHOT SEED PAGE POINTER ORGANISATION ARTIFACTS NODE PAGES COOKIES
#
# Exits 77 (skipped) when Xvfb, D-Bus, the keyring daemon or the
# accessibility bus are not installed.
set -euo pipefail

app=$1 world=$2 screenshot=$3 seed=$4 page_tool=$5 pointer=$6 organisation=$7 artifacts=$8 node=$9 pages=${10}
cookies=${11}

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
typed() {
  "$pointer" type "$1" 2>>"$work/page.log" || fail "$1 could not be typed"
  "$pointer" key Return 2>>"$work/page.log" || fail "Enter could not be pressed"
}
store() { "$cookies" "$@" 2>>"$work/cookies.log"; }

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
  cat "$work/app.log" >>"$artifacts/pane-data-app.log"
  ((status == 0)) || fail "the application ended with status $status"
}
# The bar's field has the keyboard when the pane opens on a blank tab; keys
# go to the window under the pointer.
show_browser() {
  menu "Show Browser"
  eventually "$WAIT_LIMIT" logged "browser pane tool bar made" || fail "the pane made no tool bar"
  page wait "Browser" || fail "the pane's bar shows no page"
  "$pointer" move 1000 400 2>>"$work/page.log" || fail "the pointer could not be moved"
}

settings_file="$XDG_DATA_HOME/io.tessaline.desktop/browser-settings.json"
rm -f "$artifacts/pane-data-app.log"

# 1. Keep cookies on (no settings file yet).
start_app
show_browser
typed "127.0.0.1:$pages_port/cookie/set"
page wait "Loopback cookie set" || fail "the cookie page did not load"
page click "Loopback cookie set" "See the cookies" || fail "the cookie page's link could not be clicked"
page wait "Loopback cookie" "Cookies sent: gone keep" || fail "the page did not receive the two cookies"

# The Apps drawer lists the world's apps; Notes opens signed in. The bar's
# document takes the title of the tab in front.
page click "Loopback cookie" "Apps" || fail "the bar has no Apps button"
page wait "Loopback cookie" "Notes" "Boards" "northwind.morvane.app/notes" ||
  fail "the Apps drawer does not list the world's apps"
"$screenshot" "$artifacts/pane-apps-drawer.png" >/dev/null || fail "the screen could not be read"
page click "Loopback cookie" "Notes" || fail "Notes could not be picked"
eventually "$WAIT_LIMIT" logged "the browser pane opened an org app, signed in host=northwind.morvane.app" ||
  fail "the pick did not open Notes signed in"
! logged "the browser pane did not open an org app" || fail "the pick was refused"
"$screenshot" "$artifacts/pane-apps-picked.png" >/dev/null || fail "the screen could not be read"
quit_app

# The loopback cookies outlived the quit; the engine deletes one and keeps
# the other.
held=$(store list) || fail "the store could not be read"
[[ $held == *"gone@127.0.0.1"* && $held == *"keep@127.0.0.1"* ]] ||
  fail "the loopback cookies did not outlive the quit: $held"
left=$(store delete gone 127.0.0.1) || fail "delete_cookie did not remove the cookie: $(tail -n 3 "$work/cookies.log")"
[[ $left == *"keep@127.0.0.1"* && $left != *"gone@"* ]] || fail "after the delete the store holds: $left"
left=$(store list) || fail "the store could not be read"
[[ $left == *"keep@127.0.0.1"* && $left != *"gone@"* ]] || fail "the deleted cookie came back: $left"

# 2. Keep cookies off on the Settings page; the quit clears the store.
start_app
menu "Settings…"
eventually "$WAIT_LIMIT" logged "the Settings window opened" || fail "the Settings window did not open"
page wait "Settings" "Keep cookies" || fail "the Settings page did not show"
# The window opens at the screen's top left (Xvfb has no window manager),
# its header bar across its top, above the area looked at;
# each screenshot waits until the page's text is drawn (its font loaded),
# the second until the switch and the page's answer are drawn too.
settings_drawn() {
  local out
  out=$("$screenshot" "$@") || return 1
  local colours changed
  read -r colours changed <<<"$out"
  ((colours > 100 && ${changed:-1000} > 3))
}
eventually "$WAIT_LIMIT" settings_drawn "$work/settings-keep-on.png" 20 60 480 300 || fail "the Settings page was never drawn"
page click "Settings" "Keep cookies" || fail "the Keep cookies switch could not be pressed"
page wait "Settings" "The browser forgets cookies and site data each time you quit." ||
  fail "the Settings page did not say that Keep cookies is off"
jq -e '.keep_cookies == false' "$settings_file" >/dev/null ||
  fail "the settings file does not say Keep cookies is off: $(cat "$settings_file" 2>&1)"
eventually "$WAIT_LIMIT" settings_drawn "$artifacts/settings-keep-off.png" 20 60 480 300 "$work/settings-keep-on.png" ||
  fail "the Settings page's change was never drawn"
quit_app
logged "Keep cookies is off: the browser's cookies and site data go before Tessaline" ||
  fail "the quit did not clear the browser's data"
left=$(store list) || fail "the store could not be read"
[[ -z $left ]] || fail "the quit left cookies in the store: $left"

# 3. The next start wipes at launch; the page receives no cookie.
start_app
eventually "$WAIT_LIMIT" logged "Keep cookies is off: all of the browser pane's website data was removed at launch" ||
  fail "the launch did not wipe the pane's data"
show_browser
typed "127.0.0.1:$pages_port/cookie"
page wait "Loopback cookie" "Cookies sent: none" || fail "the page received cookies after the clearing"
quit_app
echo "the pane's data: cookies kept and one deleted with Keep cookies on, an app opened from Apps, all cleared at quit and launch with it off"
