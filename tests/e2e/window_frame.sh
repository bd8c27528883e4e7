#!/usr/bin/env bash
# The top bar at the window widths a person uses, in the application's real
# window (Xvfb, WebKitGTK, a private D-Bus session with a keyring holding a
# sign-in for the stand-in world): a chat reached by clicking from the
# machine list, then the window made 800, 900, 1024 and 1440 px wide (half
# a 1920 px screen among them). At each width no two of the top bar's
# controls (as the accessibility tree places them on screen) are drawn over
# each other, and none runs past the window's page; then Sleep's tooltip
# goes with its button. Screenshots at each width are artifacts.
#
#   window_frame.sh APP WORLD SCREENSHOT SEED PAGE POINTER ORGANISATION_JSON ARTIFACTS WINDOWS
#
# Exits 77 (skipped) when Xvfb, D-Bus, the keyring daemon or the
# accessibility bus is missing.
set -euo pipefail

app=$1 world=$2 screenshot=$3 seed=$4 page_tool=$5 pointer=$6 organisation=$7 artifacts=$8 windows=$9

tools=()
# Wide enough for a 1440 px page beside nothing.
# shellcheck disable=SC2034  # read by window_session.sh
screen_size=1600x1000x24
# shellcheck source=tests/e2e/window_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/window_session.sh"

studio_port=$(sed -n 's|^# machine: studio .* daemon http://127.0.0.1:\([0-9]*\) .*|\1|p' "$work/world.env")
[[ -n $studio_port ]] || fail "the world's settings name no studio daemon"
export TESSALINE_LOCAL_PORTS=$studio_port NO_COLOR=1
"$app" >"$work/app.out" 2>"$work/app.log" &
app_pid=$!
pids+=("$app_pid")

machines="Machines · Tessaline"
page wait "$machines" "studio" || fail "the Machines page does not list the studio"
page click "$machines" "studio " || fail "the studio's row could not be opened"
page wait "$machines" "Open sessions" || fail "the studio's pane offers no Open sessions"
page click "$machines" "Open sessions" || fail "Open sessions could not be followed"
sessions="studio · Sessions · Tessaline"
page wait "$sessions" "Idle. port-to-rust" || fail "the Sessions list does not show port-to-rust"
page click "$sessions" "Idle. port-to-rust" || fail "the rail's port-to-rust could not be opened"
chat="port-to-rust · studio · chat · Tessaline"
page wait "$chat" "Message to port-to-rust" || fail "the chat of port-to-rust does not show its message box"

# The page's box on screen (the document node: px py pw ph).
page_box() {
  px='' py='' pw='' ph=''
  read -r px py pw ph < <(page box "$chat" 2>/dev/null)
  [[ -n ${ph:-} ]]
}
# The main window's size on the display (ww wh).
window_size() {
  ww='' wh=''
  read -r _ _ ww wh _ < <("$windows" | awk '$5 == "window"' | head -n 1)
  [[ -n ${wh:-} ]]
}
# page_is WIDTH: the page is drawn WIDTH px wide.
page_is() { page_box && ((pw == $1)); }
# The top bar's controls as the tree places them, "x y w h name" a line:
# the links and buttons whose middle lies in the band of the palette's
# button (a node's text may run over lines; its box ends its last line).
topbar_controls() {
  page tree "$chat" 2>/dev/null | awk '
    /^[a-z][a-z ]* \| / { split($0, f, " \\| "); role = f[1]; name = f[2] }
    match($0, /\| -?[0-9]+ -?[0-9]+ [0-9]+ [0-9]+$/) {
      n = split(substr($0, RSTART + 2), b, " ")
      if (role == "link" || role == "push button" || role == "toggle button" || name == "More") {
        print b[1], b[2], b[3], b[4], name
      }
    }' >"$work/controls-all"
  local band
  band=$(awk '$5 == "Command" && $6 == "palette"' "$work/controls-all" | head -n 1)
  [[ -n $band ]] || return 1
  read -r _ by _ bh _ <<<"$band"
  awk -v top="$by" -v height="$bh" '$3 > 0 && $4 > 0 && $2 + $4 / 2 >= top && $2 + $4 / 2 <= top + height' \
    "$work/controls-all" >"$work/controls"
}
# The pairs of the top bar's controls drawn over each other, and the
# controls past the page's right edge, a line each.
overlaps() {
  awk -v right=$((px + pw)) '
    { x[NR] = $1; y[NR] = $2; w[NR] = $3; h[NR] = $4; $1 = $2 = $3 = $4 = ""; n[NR] = $0 }
    END {
      for (i = 1; i <= NR; i++) {
        if (x[i] + w[i] > right + 1) print "past the page:" n[i]
        for (j = i + 1; j <= NR; j++) {
          across = (x[i] + w[i] < x[j] + w[j] ? x[i] + w[i] : x[j] + w[j]) - (x[i] > x[j] ? x[i] : x[j])
          down = (y[i] + h[i] < y[j] + h[j] ? y[i] + h[i] : y[j] + h[j]) - (y[i] > y[j] ? y[i] : y[j])
          if (across > 1 && down > 1) print "over each other:" n[i] " and" n[j]
        }
      }
    }' "$work/controls"
}

eventually "$WAIT_LIMIT" page_box || fail "the chat gives no page box"
shots=()
for width in 800 900 1024 1440; do
  eventually "$WAIT_LIMIT" window_size || fail "the main window is not among the display's windows"
  "$pointer" move $((px + pw / 2)) $((py + ph / 2)) || fail "the pointer could not be moved over the window"
  "$pointer" resize $((width + ww - pw)) "$wh" || fail "the window could not be made $width px wide"
  eventually "$WAIT_LIMIT" page_is "$width" || fail "the page is not drawn $width px wide (it is $pw)"
  # Read once the bar holds still: two reads alike.
  settled() {
    topbar_controls || return 1
    cp "$work/controls" "$work/controls-before"
    topbar_controls && cmp -s "$work/controls" "$work/controls-before"
  }
  eventually "$WAIT_LIMIT" settled || fail "the top bar's controls could not be read at $width px"
  (($(wc -l <"$work/controls") >= 4)) || fail "at $width px the top bar shows fewer than four controls: $(tr '\n' ';' <"$work/controls")"
  cp "$work/controls" "$artifacts/frame-window-$width-controls.txt"
  "$screenshot" "$artifacts/frame-window-$width.png" "$px" "$py" "$pw" 200 >/dev/null || fail "the screen could not be read"
  shots+=("$artifacts/frame-window-$width.png")
  found=$(overlaps)
  [[ -z $found ]] || fail "at $width px the top bar draws controls over each other: $(tr '\n' ';' <<<"$found")"
done

# The Sleep button's tooltip goes with the button, however it is pressed:
# with the pointer resting on Sleep until its tooltip shows (a window of its
# own on the display), Sleep pressed (clicked where the pointer rests, then,
# in another chat, through the accessibility tree with no press of the
# pointer or a key), the head drawn again with Wake in its place, the
# tooltip is gone while the pointer stays where it was; moved onto Pin, the
# pointer finds the new page's tooltip.
notes="release-notes · studio · chat · Tessaline"
page click "$chat" "Idle. release-notes" || fail "the rail's release-notes could not be opened"
page wait "$notes" "Message to release-notes" || fail "the chat of release-notes does not show its message box"
read -r sx sy sw sh <<<"$(page where "$notes" "Sleep" "push button")" || fail "release-notes' head offers no Sleep"
"$windows" >"$work/before-tip"
"$pointer" move $((sx + sw / 2)) $((sy + sh / 2)) || fail "the pointer could not be moved over Sleep"
more_windows() { "$windows" >"$work/now-tip" && (($(wc -l <"$work/now-tip") > $(wc -l <"$work/before-tip"))); }
eventually "$WAIT_LIMIT" more_windows || fail "no tooltip showed over Sleep"
"$screenshot" "$artifacts/frame-window-sleep-tip.png" >/dev/null || fail "the screen could not be read"
"$pointer" click $((sx + sw / 2)) $((sy + sh / 2)) || fail "Sleep could not be clicked"
page where "$notes" "Wake" >/dev/null || fail "release-notes shows no Wake after Sleep"
no_more_windows() { "$windows" >"$work/now-tip" && (($(wc -l <"$work/now-tip") <= $(wc -l <"$work/before-tip"))); }
eventually 30 no_more_windows || {
  "$screenshot" "$artifacts/frame-window-sleep-tip-left.png" >/dev/null || true
  fail "the Sleep tooltip stays after its button has gone: $(tr '\n' ';' <"$work/now-tip")"
}
runner="local-runner · studio · chat · Tessaline"
page click "$notes" "Idle. local-runner" || fail "the rail's local-runner could not be opened"
page wait "$runner" "Message to local-runner" || fail "the chat of local-runner does not show its message box"
read -r sx sy sw sh <<<"$(page where "$runner" "Sleep" "push button")" || fail "local-runner's head offers no Sleep"
"$windows" >"$work/before-tip"
"$pointer" move $((sx + sw / 2)) $((sy + sh / 2)) || fail "the pointer could not be moved over local-runner's Sleep"
eventually "$WAIT_LIMIT" more_windows || fail "no tooltip showed over local-runner's Sleep"
"$screenshot" "$artifacts/frame-window-sleep-tip-pressed.png" >/dev/null || fail "the screen could not be read"
page click "$runner" "Sleep" || fail "local-runner's Sleep could not be pressed through the accessibility tree"
page where "$runner" "Wake" >/dev/null || fail "local-runner shows no Wake after Sleep"
eventually 30 no_more_windows || {
  "$screenshot" "$artifacts/frame-window-sleep-tip-pressed-left.png" >/dev/null || true
  fail "pressed through the accessibility tree, the Sleep tooltip stays after its button has gone: $(tr '\n' ';' <"$work/now-tip")"
}
"$screenshot" "$artifacts/frame-window-sleep-pressed.png" >/dev/null || fail "the screen could not be read"
# The new page's own tooltips show again once the pointer moves: Pin's.
read -r qx qy qw qh <<<"$(page where "$runner" "Pin" "toggle button")" || fail "local-runner's head offers no Pin after Sleep"
"$pointer" move $((qx + qw / 2)) $((qy + qh / 2)) || fail "the pointer could not be moved over Pin"
eventually "$WAIT_LIMIT" more_windows || fail "after a Sleep pressed through the accessibility tree, no tooltip shows over Pin"
"$screenshot" "$artifacts/frame-window-pin-tip.png" >/dev/null || fail "the screen could not be read"

kill -TERM "$app_pid"
set +e
wait "$app_pid"
status=$?
set -e
((status == 0)) || fail "the application ended with status $status"
echo "screenshots: ${shots[*]}"
