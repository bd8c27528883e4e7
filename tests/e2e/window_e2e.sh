#!/usr/bin/env bash
# The application in a real window: under Xvfb with WebKitGTK, in a private
# D-Bus session whose keyring holds a member's sign-in, against the stand-in
# world. It starts, its chat view draws the signed-in mount that the page
# host serves (the machine list; a screenshot is saved as an artifact); then,
# as a person would, it opens a machine and picks one of its sessions, and
# the chat view shows that session's title and first message (a second
# screenshot). Its header bar's primary menu then signs it out (a screenshot
# of the open menu, one of the sign-in page); signing in again while the
# system's opener cannot open the approval page, the code page says so and
# gives the address to copy. The About window shows the
# application's icon; the Settings window has its own title bar, asks its
# Clear Data question over itself and stays above the main window once it
# is dismissed, and closes with Escape and with Ctrl+W. A quit request then
# ends it cleanly (the time it took is printed).
#
# The window is read and driven through the accessibility bus (`page`:
# documents by title, their texts and links), as assistive technology
# reads it. The studio's daemon is on this computer; the laptop is left out
# of the daemons the application looks for, so it is reached through the
# organisation's hosted door, which lists its sessions.
# Prints the figures: start-up to first drawn page, resident memory idle.
#
#   window_e2e.sh APP WORLD SCREENSHOT SEED PAGE ORGANISATION_JSON ARTIFACTS POINTER WINDOWS
#
# Exits 77 (skipped) when Xvfb, D-Bus, the keyring daemon or the
# accessibility bus is missing.
set -euo pipefail

app=$1 world=$2 screenshot=$3 seed=$4 page_tool=$5 organisation=$6 artifacts=$7 pointer=$8 windows=$9

tools=()

# shellcheck source=tests/e2e/window_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/window_session.sh"

# Only the studio's daemon is looked for on this computer: the laptop is
# reached through the hosted door.
studio_port=$(sed -n 's|^# machine: studio .* daemon http://127.0.0.1:\([0-9]*\) .*|\1|p' "$work/world.env")
[[ -n $studio_port ]] || fail "the world's settings name no studio daemon"
export TESSALINE_LOCAL_PORTS=$studio_port

# The system's opener is one that cannot open anything (xdg-open ends with
# status 4 when no program takes the address): it notes each address it is
# given.
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<'OPENER'
#!/bin/sh
printf '%s\n' "$1" >>"${0%/bin/xdg-open}/xdg-open.calls"
exit 4
OPENER
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

# The application.
export NO_COLOR=1
started=$(date +%s%N)
"$app" >"$work/app.out" 2>"$work/app.log" &
app_pid=$!
pids+=("$app_pid")
drawn() { grep -q "the chat view drew its first page" "$work/app.log"; }
eventually "$WAIT_LIMIT" drawn || fail "the chat view drew no page"
line=$(grep "the chat view drew its first page" "$work/app.log")
first_page_ms=$(sed 's/.* ms=\([0-9]*\).*/\1/' <<<"$line")
page=$(sed 's/.* page=\([^ ]*\).*/\1/' <<<"$line" | tr -d '"')
[[ $page == http://127.0.0.1:*/tessalines/ ]] || fail "the first page was $page, not the signed-in mount"

# The screenshot: the chat view's area must hold a drawn page, not one colour.
colours() { "$screenshot" "$artifacts/window.png" 0 60 1200 700 >"$work/colours" && (($(cat "$work/colours") >= 3)); }
eventually "$WAIT_LIMIT" colours || fail "the window shows no drawn page ($(cat "$work/colours") colours)"

# The chat view shows the signed-in mount as the page host answers it: the
# kept sign-in let the window in (no way to the sign-in page), and the
# mount's machine list is drawn.
served() { grep -Eq "GET /tessalines/ 200 " "$work/app.log"; }
eventually "$WAIT_LIMIT" served || fail "the page host did not answer the signed-in mount"
grep -q "GET /_desktop/sign-in" "$work/app.log" && fail "the window was sent to the sign-in page"

# This computer's daemons are looked for once before the first page is
# drawn, however the host's own first list and the window's meet (the look
# starts as the host serves; the window's list finds it done or waits for
# it), and the first list shows what that look found: the studio here.
looks=$(sed '/the chat view drew its first page/q' "$work/app.log" | grep "looked for Tessaline daemons on" || true)
(($(grep -c . <<<"$looks") == 1)) || fail "not one look for daemons before the first page: $looks"
[[ $looks == *"@$studio_port]"* ]] || fail "the look did not find the studio's daemon: $looks"

# The chat view took the page process the shell started with its loop
# (before the host and the window were made): the window runs the title
# bar's page process and the chat view's, and none beside them.
page_processes=$(pgrep -P "$app_pid" -x WebKitWebProces | wc -l)
((page_processes == 2)) || fail "the window runs $page_processes page processes, not the title bar's and the chat view's"

# As a person would: open the laptop from the machine list, pick a session
# from the sessions its pane lists, and read the chat view.
page wait "Machines · Tessaline" "studio" "laptop" || fail "the Machines page does not list both machines"
page wait "Machines · Tessaline" "On this computer" || fail "the Machines page does not show the studio on this computer"
page click "Machines · Tessaline" "laptop " || fail "the laptop's row could not be opened"
page wait "Machines · Tessaline" "api-client" || fail "the laptop's pane lists no session api-client"
"$screenshot" "$work/sessions.png" >/dev/null || fail "the screen could not be read"
page click "Machines · Tessaline" "api-client" || fail "the laptop's session api-client could not be picked"
page wait "api-client · laptop · chat · Tessaline" "Generate a typed client for the orders API" ||
  fail "the chat view does not show the session's title and first message"
grep -Eq "GET /tessalines/[0-9a-f-]+/sessions/api-client/chat 200 " "$work/app.log" ||
  fail "the page host did not answer the chat view"
# The screenshot once the chat view finished loading its page and the
# screen shows it: a drawn page that differs from the sessions it was
# picked from in more than a fifth of the chat view's area (the engine may
# keep the earlier page on screen for a moment after the load).
loaded() { grep -Eq "page drawn in the window page=/tessalines/[0-9a-f-]+/sessions/api-client/chat$" "$work/app.log"; }
eventually "$WAIT_LIMIT" loaded || fail "the chat view did not finish loading the session's page"
chat_shown() {
  "$screenshot" "$1" 0 60 1200 700 "$work/sessions.png" >"$work/shown" || return 1
  local colours changed
  { read -r colours && read -r changed; } <"$work/shown"
  ((colours >= 3 && changed > 200))
}
eventually "$WAIT_LIMIT" chat_shown "$artifacts/chat.png" || fail "the window does not show the chat view ($(tr '\n' ' ' <"$work/shown"))"

# Memory idle: the application's own process (the web host runs in it) and
# the web engine's processes beside it.
app_rss=$(awk '/VmRSS/ {print $2}' "/proc/$app_pid/status")
engine_rss=0
for child in $(pgrep -P "$app_pid" || true); do
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$child/status" 2>/dev/null || echo 0)
  engine_rss=$((engine_rss + rss))
done

# A page process of the web engine that ends unasked (a crash, here a
# kill) leaves its view blank: the application's own views load their pages
# again, and the chat view shows the session as before.
engines=$(pgrep -P "$app_pid" -x WebKitWebProces || true)
[[ -n $engines ]] || fail "the application has no page processes of the web engine"
# shellcheck disable=SC2086  # one process id a word
kill -KILL $engines
reloading() { grep -q "a web view's page process ended; the view loads its page again" "$work/app.log"; }
eventually "$WAIT_LIMIT" reloading || fail "the application did not load its views again after their page processes ended"
page wait "api-client · laptop · chat · Tessaline" "Generate a typed client for the orders API" ||
  fail "the chat view does not show the session again after its page process ended"
# Drawn again: the screen shows what it showed before the crash, give or
# take the times that moved on (an empty view of the window's colour differs
# from it almost everywhere).
chat_again() {
  "$screenshot" "$artifacts/chat-again.png" 0 60 1200 700 "$artifacts/chat.png" >"$work/shown" || return 1
  local colours changed
  { read -r colours && read -r changed; } <"$work/shown"
  ((colours >= 50 && changed < 100))
}
eventually "$WAIT_LIMIT" chat_again ||
  fail "the window does not show the chat view again after its page process ended ($(tr '\n' ' ' <"$work/shown"))"

# The window's one title bar is GNOME's header bar: its primary menu holds
# the application menu. Settings… opens the Settings window (checked at the
# end); Sign Out… asks first, then signs the window out.
page press "toggle button" "Main Menu" || fail "the header bar has no primary menu"
page state "menu item" "Settings…" enabled || fail "Settings… is not offered"
page state "menu item" "Sign Out…" enabled || fail "Sign Out… is not offered under the mount"
"$screenshot" "$artifacts/menu.png" >/dev/null || fail "the screen could not be read"
page press "menu item" "Sign Out…" || fail "Sign Out… could not be chosen"
page press "push button" "Sign Out" || fail "the sign-out was not asked for"
# The menu's sign-out ends on the sign-in page; where the address it loads
# still asks once more on a page of its own, that page's button confirms.
shown=$(page wait "Sign out · Tessaline|Sign in · Tessaline") || fail "the window did not leave the machines"
# A screenshot (OUT) that differs from EARLIER in more than LEAST pixels in a
# thousand of the page's area (a fifth unless given).
new_screen() {
  "$screenshot" "$1" 0 60 1200 700 "$2" >"$work/shown" || return 1
  local colours changed
  { read -r colours && read -r changed; } <"$work/shown"
  ((colours >= 3 && changed > ${3:-200}))
}
earlier=$artifacts/menu.png
least=200
if [[ $shown == "Sign out · Tessaline" ]]; then
  # The two small panels on one page frame differ in less of the area.
  least=40
  eventually "$WAIT_LIMIT" new_screen "$work/sign-out.png" "$earlier" || fail "the window does not show the sign-out page"
  earlier=$work/sign-out.png
  page click "Sign out · Tessaline" "Sign out" || fail "the sign-out page's button could not be pressed"
fi
page wait "Sign in · Tessaline" "Sign in to Tessaline" || fail "the window did not come to the sign-in page"
grep -q "signing out from the Tessaline menu" "$work/app.log" || fail "the menu's sign-out was not logged"
eventually "$WAIT_LIMIT" grep -Eq "POST /auth/logout 303 " "$work/app.log" || fail "the host did not sign out"
# The screenshot once the screen shows the sign-in page.
eventually "$WAIT_LIMIT" new_screen "$artifacts/signed-out.png" "$earlier" "$least" ||
  fail "the window does not show the sign-in page ($(tr '\n' ' ' <"$work/shown"))"

# About Tessaline shows the application's icon (its ground is the accent
# colour) above the name, where a window without an icon shows a small
# broken picture. The window stands over the middle of the main window
# (Xvfb has no window manager); Escape closes it.
page press "toggle button" "Main Menu" || fail "the header bar has no primary menu"
page press "menu item" "About Tessaline" || fail "About Tessaline could not be chosen"
logo_drawn() {
  local shown
  shown=$("$screenshot" "$artifacts/about.png" 600 300 90 90 "#ab4725" | tail -n 1) || return 1
  ((shown >= 200))
}
eventually "$WAIT_LIMIT" logo_drawn || fail "the About window shows no icon"
# The keys go where the keyboard is: with no window manager to hand it to a
# new window, that is the window under the pointer, which is put over it.
"$pointer" move 644 400 || fail "the pointer could not be moved"
escape_closes_about() {
  "$pointer" key Escape || return 1
  (($("$screenshot" "$work/about-gone.png" 600 300 90 90 "#ab4725" | tail -n 1) < 5))
}
eventually "$WAIT_LIMIT" escape_closes_about || fail "Escape did not close the About window"

# Settings… opens the Settings window on its own page, which reads its state
# from the application (Keep cookies on, no always-allowed site yet).
page press "toggle button" "Main Menu" || fail "the header bar has no primary menu"
page press "menu item" "Settings…" || fail "Settings… could not be chosen"
eventually "$WAIT_LIMIT" grep -q "the Settings window opened" "$work/app.log" || fail "the Settings window did not open"
page wait "Settings" "Keep cookies" "None yet. When the agent asks to press or type on a site, choose Always allow this site to add it here." ||
  fail "the Settings window does not show its page with the state read"
# The window opens centred over the main window (GTK places it so without
# a window manager), its header bar across its top, above the area looked
# at; the screenshot waits until its page is drawn (text, not one colour).
settings_at() {
  "$windows" >"$work/windows" || return 1
  read -r setx sety setw seth _ < <(awk '$6 == "Settings" && NF == 6' "$work/windows") || return 1
  read -r mainx mainy mainw mainh _ < <(awk '$5 == "window" && !($6 == "Settings" && NF == 6)' "$work/windows" | head -n 1) ||
    return 1
  [[ -n ${seth:-} && -n ${mainh:-} ]]
}
eventually "$WAIT_LIMIT" settings_at || fail "the Settings window is not among the display's windows: $(cat "$work/windows")"
# Centred across (within a few pixels) and down (within its header bar's
# height, which GTK leaves out of the window's own area).
((setx + setw / 2 - mainx - mainw / 2 <= 8 && mainx + mainw / 2 - setx - setw / 2 <= 8)) ||
  fail "the Settings window is not centred over the main window: $(cat "$work/windows")"
((sety + seth / 2 - mainy - mainh / 2 <= 48 && mainy + mainh / 2 - sety - seth / 2 <= 48)) ||
  fail "the Settings window is not centred over the main window: $(cat "$work/windows")"
settings_drawn() {
  local colours
  colours=$("$screenshot" "$artifacts/settings.png" $((setx + 20)) $((sety + 60)) 480 300) || return 1
  ((colours > 100))
}
eventually "$WAIT_LIMIT" settings_drawn || fail "the Settings window's page was never drawn"
# Its title bar is GNOME's header bar with its title and close button, so it
# can be read and closed without a window manager; the keys of a
# preferences window close it: Escape, and Ctrl+W (each pressed as a person
# would, with the pointer over the window).
page state "label" "Settings" enabled || fail "the Settings window has no title bar"
# Clear Data… asks first, in a dialog of the Settings window's own: centred
# on it (within a few pixels) and stacked above it. Once the question is
# dismissed, the Settings window is still above the main window (the
# display's stacking order: without a window manager, what is drawn over
# what).
page click "Settings" "Clear Data" || fail "the Settings window offers no Clear Data…"
page state "push button" "Cancel" enabled || fail "Clear Data… asked nothing"
# A window's centre as "X Y" from a line of the windows tool.
centre() { awk '{print $1 + int($3 / 2), $2 + int($4 / 2)}' <<<"$1"; }
asked_over_settings() {
  "$windows" >"$work/windows" || return 1
  local dialog settings
  dialog=$(awk '$5 == "dialog" && !($6 == "Settings" && NF == 6)' "$work/windows" | tail -n 1)
  settings=$(awk '$6 == "Settings" && NF == 6' "$work/windows")
  [[ -n $dialog && -n $settings ]] || return 1
  [[ $(tail -n 1 "$work/windows") == "$dialog" ]] || return 1
  local dx dy sx sy
  read -r dx dy < <(centre "$dialog")
  read -r sx sy < <(centre "$settings")
  ((dx - sx <= 8 && sx - dx <= 8 && dy - sy <= 8 && sy - dy <= 8))
}
eventually "$WAIT_LIMIT" asked_over_settings || fail "the Clear Data question is not centred over the Settings window: $(cat "$work/windows")"
"$screenshot" "$artifacts/settings-clear-asked.png" >/dev/null || fail "the screen could not be read"
# The question holds the keyboard, without a window manager too: Escape,
# pressed with the pointer over the Settings window's page, dismisses the
# question and leaves the Settings window open.
"$pointer" move $((setx + setw / 2)) $((sety + seth - 40)) || fail "the pointer could not be moved"
"$pointer" key Escape || fail "Escape could not be pressed"
eventually "$WAIT_LIMIT" grep -q "the person kept the browser's data" "$work/app.log" ||
  fail "Escape did not dismiss the Clear Data question"
grep -q "the Settings window closed from its keyboard" "$work/app.log" &&
  fail "Escape on the Clear Data question closed the Settings window too"
page wait "Settings" "Keep cookies" || fail "the Settings window is gone after its question"
settings_over_main() {
  "$windows" >"$work/windows" || return 1
  awk '$5 == "dialog" && !($6 == "Settings" && NF == 6) {exit 1}' "$work/windows" || return 1
  local order
  order=$(awk '$5 == "window" || ($6 == "Settings" && NF == 6) {print ($6 == "Settings" && NF == 6) ? "settings" : "main"}' "$work/windows" | tr '\n' ' ')
  [[ $order == "main settings " ]]
}
eventually "$WAIT_LIMIT" settings_over_main || fail "the Settings window is not above the main window after its question: $(cat "$work/windows")"
"$pointer" move $((setx + setw / 2)) $((sety + seth / 2)) || fail "the pointer could not be moved"
"$pointer" key Escape || fail "Escape could not be pressed"
closed_times() { (($(grep -c "the Settings window closed from its keyboard" "$work/app.log") >= $1)); }
eventually "$WAIT_LIMIT" closed_times 1 || fail "Escape did not close the Settings window"
page press "toggle button" "Main Menu" || fail "the header bar has no primary menu"
page press "menu item" "Settings…" || fail "Settings… could not be chosen again"
opened_times() { (($(grep -c "the Settings window opened" "$work/app.log") >= $1)); }
eventually "$WAIT_LIMIT" opened_times 2 || fail "the Settings window did not open again"
page wait "Settings" "Keep cookies" || fail "the Settings window does not show its page again"
"$pointer" ctrl w || fail "Ctrl+W could not be pressed"
eventually "$WAIT_LIMIT" closed_times 2 || fail "Ctrl+W did not close the Settings window"

# Signing in again, as a person would, while the system's opener cannot open
# the approval page: the code page says it could not open it and gives its
# address to copy, beside the code.
"$pointer" move 600 400 || fail "the pointer could not be moved"
page focus "Sign in · Tessaline" "Organisation" || fail "the sign-in page has no Organisation field"
"$pointer" type "$(jq -r .slug "$organisation")" || fail "the organisation could not be typed"
"$pointer" key Return || fail "Enter could not be pressed"
eventually "$WAIT_LIMIT" test -s "$work/xdg-open.calls" || fail "the approval page was never handed to the system's opener"
approval=$(head -n 1 "$work/xdg-open.calls")
page wait "Signing in · Tessaline" "Tessaline could not open Morvane’s page for" "$approval" ||
  fail "the code page does not say it could not open $approval, or does not give its address"
"$screenshot" "$artifacts/sign-in-not-opened.png" >/dev/null || fail "the screen could not be read"

# A quit request: the process ends with 0 (how long it took is printed).
quit_at=$(date +%s%N)
kill -TERM "$app_pid"
set +e
wait "$app_pid"
status=$?
set -e
stopped=$(date +%s%N)
stop_ms=$(((stopped - quit_at) / 1000000))
((status == 0)) || fail "the application ended with status $status"
pgrep -P "$app_pid" >/dev/null 2>&1 && fail "the web engine's processes outlived the application"

cp "$work/app.log" "$artifacts/app.log"
{
  echo "start-up to first drawn page: ${first_page_ms} ms (process start to the chat view's first finished load)"
  echo "wall time from launch to that line: $(((quit_at - started) / 1000000)) ms (includes the screenshot polling)"
  echo "resident memory idle: application ${app_rss} KiB (web host inside), web engine processes ${engine_rss} KiB"
  echo "stop on a quit request: ${stop_ms} ms, status ${status}"
} | tee "$artifacts/figures.txt"
echo "screenshots: $artifacts/window.png, $artifacts/chat.png, $artifacts/menu.png, $artifacts/signed-out.png," \
  "$artifacts/sign-in-not-opened.png, $artifacts/settings-clear-asked.png," \
  "$artifacts/about.png, $artifacts/settings.png"
