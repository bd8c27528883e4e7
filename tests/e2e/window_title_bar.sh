#!/usr/bin/env bash
# The title bar as drawn: under Xvfb with WebKitGTK, in a private D-Bus
# session whose keyring holds a member's sign-in, against the stand-in
# world. The title bar's page stands in the window's GNOME header bar and
# lets the bar's own ground show through it. After each title change (the
# machine list's "All machines", then studio, laptop, studio again and all
# machines again, picked from the title's machine menu as a person would)
# the screen must show one title, on the bar's own ground: every row of the
# title's strip has the header bar's colour of that row as its ground (as
# the bar shows it right of the window's buttons), the ink of a shorter
# title ends before that of a longer one, and a title shown again is drawn
# as it was the first time (no earlier title stays under it); in the light
# scheme and in the dark. Screenshots of each title are artifacts.
#
#   window_title_bar.sh APP WORLD SCREENSHOT SEED PAGE ORGANISATION_JSON ARTIFACTS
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
export TESSALINE_LOCAL_PORTS=$studio_port NO_COLOR=1


# shot NAME: the screen as it is now, and what the strip shows: `grounded`
# (rows in a thousand on the bar's ground), `first` and `last` (the ink's
# columns).
shot() {
  "$screenshot" "$artifacts/title-$scheme-$1.png" "${strip[@]}" bar "$ground_column" >"$work/bar" || return 1
  { read -r _ && read -r grounded && read -r first last; } <"$work/bar"
}
# differs NAME EARLIER: pixels of the strip in a thousand that differ from
# the earlier screenshot.
differs() {
  "$screenshot" "$work/now.png" "${strip[@]}" "$artifacts/title-$scheme-$2.png" >"$work/diff" || return 1
  changed=$(tail -n 1 "$work/diff")
  cp "$work/now.png" "$artifacts/title-$scheme-$1.png"
}
# drawn NAME TEST...: waits until the screen shows the title on the bar's
# ground and TEST holds of it.
drawn() {
  local name=$1
  shift
  shot "$name" && ((grounded >= 990 && first >= 0)) && "$@"
}
fails_with() { fail "$1 (rows on the bar's ground: ${grounded:-?} in 1000, ink ${first:-?} to ${last:-?}, changed ${changed:--})"; }
pick() {
  page click "$1" "$1" || fail "the title's machine menu could not be opened from $1"
  page press "$2" "$3" || fail "the machine menu offers no $3"
}
always() { true; }
shorter_than() { ((last < $1)); }
same_as() { differs "$1" "$2" && ((changed <= 1)); }
new_after() { differs "$1" "$2" && ((changed > 5)); }

# titles SCHEME [ENVIRONMENT...]: the application started (in the theme the
# environment gives), the titles picked one after another and looked at,
# then the application stopped.
titles() {
  scheme=$1
  shift
  env "$@" "$app" >"$work/app.out" 2>"$work/app.log" &
  local app_pid=$!
  pids+=("$app_pid")
  page wait "Machines · Tessaline" "studio" "laptop" || fail "the Machines page does not list both machines ($scheme)"
  # The title bar's page is titled with the title it shows.
  # The title's strip: the rows of the title's button, from the bar's left
  # end to well past the longest title. Without a window manager the window
  # stands at the screen's top left; the header bar shows its own ground
  # right of the close button, at column 1280.
  read -r bx by _ bh < <(page where "All machines" "All machines") || fail "the title bar shows no machine menu"
  strip=(4 "$by" $((bx + 420)) "$bh")
  ground_column=1280
  eventually "$WAIT_LIMIT" drawn all-machines always || fails_with "the title bar does not show All machines on its own ground"
  all_last=$last
  pick "All machines" "check menu item" "studio"
  page wait "studio" "studio" || fail "the title bar does not name the studio"
  eventually "$WAIT_LIMIT" drawn studio shorter_than "$all_last" ||
    fails_with "the title bar does not show studio alone on its own ground"
  pick "studio" "check menu item" "laptop"
  page wait "laptop" "laptop" || fail "the title bar does not name the laptop"
  eventually "$WAIT_LIMIT" drawn laptop new_after laptop studio ||
    fails_with "the title bar does not show laptop alone on its own ground"
  pick "laptop" "check menu item" "studio"
  page wait "studio" "studio" || fail "the title bar does not name the studio again"
  eventually "$WAIT_LIMIT" drawn studio-again same_as studio-again studio ||
    fails_with "studio, shown again, is not drawn as it was the first time"
  pick "studio" "menu item" "All Machines"
  page wait "All machines" "All machines" || fail "the title bar does not go back to all machines"
  eventually "$WAIT_LIMIT" drawn all-machines-again same_as all-machines-again all-machines ||
    fails_with "All machines, shown again, is not drawn as it was the first time"
  kill -TERM "$app_pid"
  wait "$app_pid" 2>/dev/null || true
}

titles light
# The dark scheme: a dark page's root would otherwise be given the engine's
# dark canvas colour as its ground, over the bar's.
titles dark GTK_THEME=Adwaita:dark

echo "screenshots: $artifacts/title-{light,dark}-{all-machines,studio,laptop,studio-again,all-machines-again}.png"
