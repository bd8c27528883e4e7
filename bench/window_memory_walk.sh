#!/usr/bin/env bash
# The window's memory over a long walk, as a person would take it: under
# Xvfb, in a private D-Bus session whose keyring holds a member's sign-in,
# against the stand-in world (tests/e2e/window_session.sh). The application
# opens the studio from the machine list, then its sessions, and picks
# CHATS chats one after another from the sessions rail, going back to the
# machine list through the title bar's machine menu after every fifth (a
# whole page load, not a swap); then, from the last chat, the studio's flows
# and the editor of the flow "Port check"; then it shows the browser pane,
# types a loopback page's address in its blank tab (tests/e2e/pane_pages.mjs)
# and closes the pane again. The memory of each of its processes is read
# (PSS, RSS and private dirty, from /proc/PID/smaps_rollup) after the first
# chat, after the walk, with the flow editor, with the pane shown, with its
# tab's page and after the pane closed, with the number of the web engine's
# page processes each time.
#
#   bench/window_memory_walk.sh [BUILD_DIR] [CHATS]   # build, 20
#
# ROAD=rail takes instead the road a person takes who stays on the page:
# the studio's sessions, then PICKS chats (60) picked from the rail one
# after another, PACE seconds apart (1.5) once each has drawn, with no
# page load between them; the memory is read after the first, the 20th,
# the 40th and the 60th pick (every 20th), and a last line gives the chat
# view's private dirty memory at each, with the last over the 20th.
#
# APP=PROGRAM measures another build of the application (an earlier one,
# for a before and after).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
chats=${2:-20}

app=${APP:-$build/src/app/tessaline_desktop}
node=$(command -v node) || {
  echo "window_memory_walk: node is not installed (the pane's loopback pages need it)" >&2
  exit 2
}
pages=$root/tests/e2e/pane_pages.mjs
world=$build/tests/world/morvane-tessaline
seed=$build/tests/e2e/e2e_keychain_seed
page_tool=$build/tests/e2e/e2e_page
pointer=$build/tests/e2e/e2e_pointer
organisation=$root/tests/world/data/organisation.json
artifacts=${TESSALINE_E2E_INSIDE:-/tmp}/kept
for program in "$app" "$world" "$seed" "$page_tool" "$pointer"; do
  [[ -x $program ]] || {
    echo "window_memory_walk: $program is not built" >&2
    exit 2
  }
done

tools=()
set -- "$build" "$chats"
# shellcheck source=tests/e2e/window_session.sh
source "$root/tests/e2e/window_session.sh"

studio_port=$(sed -n 's|^# machine: studio .* daemon http://127.0.0.1:\([0-9]*\) .*|\1|p' "$work/world.env")
[[ -n $studio_port ]] || fail "the world's settings name no studio daemon"
export TESSALINE_LOCAL_PORTS=$studio_port NO_COLOR=1

"$node" "$pages" "$work/pages.port" >"$work/pages.log" 2>&1 &
pids+=($!)
eventually "$WAIT_LIMIT" test -s "$work/pages.port" || fail "the loopback pages did not start"
pages_port=$(cat "$work/pages.port")

page() { ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$page_tool" "$@" 2>>"$work/page.log"; }
menu() {
  page press "toggle button" "Main Menu" || fail "the header bar has no primary menu"
  page press "menu item" "$1" || fail "the menu item $1 could not be chosen"
}
kib() { awk -v key="$2:" '$1 == key {print $2}' "$1"; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

# One line per process under the application, its page processes in the
# order they started (the title bar's first, then the chat view's).
measure() {
  local when=$1 pid name role pages=0 pss=0 rss=0 dirty=0
  echo "$when:"
  for pid in "$app_pid" $(for p in $(pgrep -P "$app_pid"); do echo "$(awk '{print $22}' "/proc/$p/stat") $p"; done |
    sort -n | cut -d' ' -f2); do
    name=$(tr -d '\0' <"/proc/$pid/comm" 2>/dev/null) || continue
    case $name in
      WebKitWebProces)
        pages=$((pages + 1))
        role="page process $pages"
        ;;
      WebKitNetworkPr) role="network process" ;;
      *) role="application" ;;
    esac
    cp "/proc/$pid/smaps_rollup" "$work/rollup" 2>/dev/null || continue
    printf '  %-16s %7s  PSS %7s  RSS %7s  private dirty %7s MiB\n' "$role" "$pid" \
      "$(mib "$(kib "$work/rollup" Pss)")" "$(mib "$(kib "$work/rollup" Rss)")" \
      "$(mib "$(kib "$work/rollup" Private_Dirty)")"
    pss=$((pss + $(kib "$work/rollup" Pss)))
    rss=$((rss + $(kib "$work/rollup" Rss)))
    dirty=$((dirty + $(kib "$work/rollup" Private_Dirty)))
  done
  echo "  all: PSS $(mib "$pss"), RSS $(mib "$rss"), private dirty $(mib "$dirty") MiB; $pages page processes"
}

"$app" >"$work/app.out" 2>"$work/app.log" &
app_pid=$!
pids+=("$app_pid")
page wait "Machines · Tessaline" "studio" "laptop" || fail "the Machines page does not list both machines"

# The rail's idle sessions, named as the rail names them (state, then name).
names=(port-to-rust local-runner warm-up)
open_studio_sessions() {
  page click "Machines · Tessaline" "studio " || fail "the studio's row could not be opened"
  page click "Machines · Tessaline" "Open sessions" || fail "the studio's sessions could not be opened"
  shown="studio · Sessions · Tessaline"
  page wait "$shown" "Idle. port-to-rust" || fail "the studio's sessions did not show"
}
open_studio_sessions

# The chat view's page process: the second the engine started (the title
# bar's is the first).
chat_view_dirty() {
  local pid
  pid=$(for p in $(pgrep -P "$app_pid" -x WebKitWebProces); do echo "$(awk '{print $22}' "/proc/$p/stat") $p"; done |
    sort -n | sed -n 2p | cut -d' ' -f2)
  [[ -n $pid ]] || return 1
  mib "$(kib "/proc/$pid/smaps_rollup" Private_Dirty)"
}
if [[ ${ROAD:-} == rail ]]; then
  picks=${PICKS:-60} pace=${PACE:-1.5} read_at=() figures=()
  for ((i = 1; i <= picks; i++)); do
    name=${names[$(((i - 1) % ${#names[@]}))]}
    page click "$shown" "Idle. $name" || fail "the session $name could not be picked (pick $i)"
    shown="$name · studio · chat · Tessaline"
    page wait "$shown" || fail "the chat of $name did not show (pick $i)"
    # A person reads a moment before the next pick.
    sleep "$pace"
    if ((i == 1 || i % 20 == 0 || i == picks)); then
      measure "after $i picks from the rail"
      read_at+=("$i")
      figures+=("$(chat_view_dirty)")
    fi
  done
  line="rail road, no page load, a pick every ${pace} s: the chat view's private dirty MiB"
  for ((k = 0; k < ${#read_at[@]}; k++)); do line+=" ${read_at[$k]}: ${figures[$k]};"; done
  twenty=""
  for ((k = 0; k < ${#read_at[@]}; k++)); do ((read_at[k] == 20)) && twenty=${figures[$k]}; done
  [[ -n $twenty ]] && line+=" last / 20th: $(awk -v a="${figures[-1]}" -v b="$twenty" 'BEGIN {printf "%.2f", a / b}')"
  echo "$line"
  exit 0
fi

for ((i = 0; i < chats; i++)); do
  name=${names[$((i % ${#names[@]}))]}
  page click "$shown" "Idle. $name" || fail "the session $name could not be picked"
  shown="$name · studio · chat · Tessaline"
  page wait "$shown" || fail "the chat of $name did not show"
  ((i == 0)) && measure "after the first chat" | tee "$work/first"
  if (((i + 1) % 5 == 0 && i + 1 < chats)); then
    page click "studio" "studio" || fail "the title's machine menu could not be opened"
    page press "menu item" "All Machines" || fail "the machine menu offers no All Machines"
    page wait "Machines · Tessaline" "studio" || fail "the machine list did not come back"
    open_studio_sessions
  fi
done
measure "after $chats chats"

# The flow editor, as a person opens it from the chat: the studio's flows,
# the flow, its Edit.
page click "$shown" "Flows" || fail "the studio's flows could not be opened"
page wait "studio · Flows · Tessaline" "Port check" || fail "the studio's flows do not list Port check"
page click "studio · Flows · Tessaline" "Port check" || fail "the flow Port check could not be opened"
page click "studio · Port check · Tessaline" "Edit" || fail "the flow's editor could not be opened"
page wait "studio · Port check · edit · Tessaline" "Select a node to edit its properties." ||
  fail "the window's engine did not draw the flow editor"
measure "with the flow editor"

page_processes() { pgrep -P "$app_pid" -x WebKitWebProces | wc -l; }
before_pane=$(page_processes)
menu "Show Browser"
page wait "Browser" || fail "the pane's bar shows no page"
measure "with the browser pane shown"
# Its blank tab's field has the keyboard once the bar has loaded; keys go
# to the window under the pointer.
page focused "Browser" "Address" || fail "the bar's address field did not take the keyboard"
"$pointer" move 1000 400 2>>"$work/page.log" || fail "the pointer could not be moved"
"$pointer" type "127.0.0.1:$pages_port/one" 2>>"$work/page.log" || fail "the address could not be typed"
"$pointer" key Return 2>>"$work/page.log" || fail "Enter could not be pressed"
page wait "Loopback one" || fail "the typed address did not load in the pane"
measure "with the pane's tab showing a page"
menu "Hide Browser"
# Waits for the count from before the pane showed; a build that keeps the
# pane's processes is measured once the wait gives up.
closed() { (($(page_processes) <= before_pane)); }
eventually 30 closed || true
measure "after the browser pane closed"
