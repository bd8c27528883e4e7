#!/usr/bin/env bash
# The application's windows under a window manager (Openbox, on Xvfb, in a
# private D-Bus session whose keyring holds a member's sign-in, against the
# stand-in world): the Settings window's Clear Data question is its own,
# centred on it and above it, and once the question is dismissed the
# Settings window is still above the main window, in the stacking order the
# window manager keeps (_NET_CLIENT_LIST_STACKING); the Settings window
# itself opens centred over the main window. Screenshots of the Settings
# window, the question and the windows after it are artifacts.
#
#   window_stacking.sh APP WORLD SCREENSHOT SEED PAGE ORGANISATION_JSON ARTIFACTS WINDOWS
#
# Exits 77 (skipped) when Xvfb, D-Bus, the keyring daemon, the
# accessibility bus or Openbox is missing.
set -euo pipefail

app=$1 world=$2 screenshot=$3 seed=$4 page_tool=$5 organisation=$6 artifacts=$7 windows=$8

tools=(openbox xprop)

# shellcheck source=tests/e2e/window_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/window_session.sh"

studio_port=$(sed -n 's|^# machine: studio .* daemon http://127.0.0.1:\([0-9]*\) .*|\1|p' "$work/world.env")
[[ -n $studio_port ]] || fail "the world's settings name no studio daemon"
export TESSALINE_LOCAL_PORTS=$studio_port NO_COLOR=1

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=("$!")
managing() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
eventually "$WAIT_LIMIT" managing || fail "the window manager did not start"

"$app" >"$work/app.out" 2>"$work/app.log" &
pids+=("$!")
page wait "Machines · Tessaline" "studio" "laptop" || fail "the Machines page does not list both machines"

page press "toggle button" "Main Menu" || fail "the header bar has no primary menu"
page press "menu item" "Settings…" || fail "Settings… could not be chosen"
page wait "Settings" "Keep cookies" || fail "the Settings window does not show its page"

# The windows tool's lines: the Settings window's, the main window's (the
# other plain window), the question's (a dialog).
settings_line() { awk '$6 == "Settings" && NF == 6' "$work/windows"; }
order() { awk '$5 == "window" || ($6 == "Settings" && NF == 6) {print ($6 == "Settings" && NF == 6) ? "settings" : "main"}' "$work/windows" | tr '\n' ' '; }
centre() { awk '{print $1 + int($3 / 2), $2 + int($4 / 2)}' <<<"$1"; }

# The Settings window opens over the main window, centred on it (the
# window manager places a window that belongs to another on that one),
# not in a corner of the screen.
settings_centred() {
  "$windows" >"$work/windows" || return 1
  local settings main sx sy mx my
  settings=$(settings_line)
  main=$(awk '$5 == "window" && !($6 == "Settings" && NF == 6)' "$work/windows" | head -n 1)
  [[ -n $settings && -n $main ]] || return 1
  read -r sx sy < <(centre "$settings")
  read -r mx my < <(centre "$main")
  ((sx - mx <= 16 && mx - sx <= 16 && sy - my <= 48 && my - sy <= 48))
}
eventually "$WAIT_LIMIT" settings_centred ||
  fail "the Settings window is not centred over the main window: $(tr '\n' ';' <"$work/windows")"
"$screenshot" "$artifacts/stacking-settings.png" >/dev/null || fail "the screen could not be read"

page click "Settings" "Clear Data" || fail "the Settings window offers no Clear Data…"
page state "push button" "Cancel" enabled || fail "Clear Data… asked nothing"
asked_over_settings() {
  "$windows" >"$work/windows" || return 1
  local dialog settings dx dy sx sy
  dialog=$(awk '$5 == "dialog" && !($6 == "Settings" && NF == 6)' "$work/windows" | tail -n 1)
  settings=$(settings_line)
  [[ -n $dialog && -n $settings && $(tail -n 1 "$work/windows") == "$dialog" ]] || return 1
  read -r dx dy < <(centre "$dialog")
  read -r sx sy < <(centre "$settings")
  # The window manager centres the question's frame, whose title bar (the
  # question has no header bar of its own) lies above its window.
  ((dx - sx <= 8 && sx - dx <= 8 && dy - sy <= 32 && sy - dy <= 32))
}
eventually "$WAIT_LIMIT" asked_over_settings ||
  fail "the Clear Data question is not centred over the Settings window: $(tr '\n' ';' <"$work/windows")"
"$screenshot" "$artifacts/stacking-asked.png" >/dev/null || fail "the screen could not be read"

page press "push button" "Cancel" || fail "the Clear Data question could not be dismissed"
eventually "$WAIT_LIMIT" grep -q "the person kept the browser's data" "$work/app.log" || fail "the dismissal was not logged"
settings_over_main() {
  "$windows" >"$work/windows" || return 1
  awk '$5 == "dialog" && !($6 == "Settings" && NF == 6) {exit 1}' "$work/windows" || return 1
  [[ $(order) == "main settings " ]]
}
eventually "$WAIT_LIMIT" settings_over_main ||
  fail "the Settings window is not above the main window after its question: $(tr '\n' ';' <"$work/windows")"
"$screenshot" "$artifacts/stacking-after.png" >/dev/null || fail "the screen could not be read"
echo "screenshots: $artifacts/stacking-asked.png, $artifacts/stacking-after.png"
