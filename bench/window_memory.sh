#!/usr/bin/env bash
# The application's memory in its window against a bare WebKitGTK viewer of
# the same page. Under Xvfb, in a private D-Bus session whose keyring holds
# a member's sign-in, against the stand-in world (tests/e2e/window_session.sh):
#
# - the application starts in its window, and, as a person would, opens the
#   laptop from the machine list and picks its session api-client (through
#   the accessibility bus, as window_e2e.sh does); once the chat view has
#   drawn that session and SETTLE seconds have passed, the memory of the
#   application's process and of every process under it is read;
# - the application then starts again without a window (it serves the same
#   pages from the same kept sign-in), and the bare viewer
#   (window_memory_viewer: one GTK window, one web view, the engine's
#   defaults) opens its entry address, which sets the same kind of window
#   cookie, then the same chat page by its address; its text is read
#   through the accessibility bus as well (so both engines build the same
#   accessibility tree), and after SETTLE seconds the viewer's memory and
#   that of its processes is read. The headless application serving it is
#   not counted: in the window the host is part of the application.
#
# Memory is PSS (/proc/PID/smaps_rollup: shared pages split among the
# processes that map them, so a sum is fair), RSS (shared pages counted in
# every process) and private dirty memory (what the process alone wrote:
# unlike PSS, it does not fall when other programs on the computer map the
# same libraries, as other WebKitGTK programs do). Each process is listed with its role; the web
# engine's page processes in the order they started (the application makes
# its title bar first, then the chat view). Rounds alternate application
# and viewer; the summary gives each side's median and the ratio of the
# medians.
#
#   bench/window_memory.sh [BUILD_DIR] [ROUNDS] [SETTLE]   # build, 3, 10
#
# With KEEP=DIR the per-process tables and the smaps breakdowns are kept in
# DIR; APP=PROGRAM measures another build of the application (an earlier
# one, for a before and after); SETTINGS=1 opens the Settings window too
# before the application's memory is read. Extra environment for both sides
# (WEBKIT_DEBUG=...) is passed as is.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-3}
settle=${3:-10}

app=${APP:-$build/src/app/tessaline_desktop}
world=$build/tests/world/morvane-tessaline
seed=$build/tests/e2e/e2e_keychain_seed
page_tool=$build/tests/e2e/e2e_page
viewer=$build/bench/window_memory_viewer
organisation=$root/tests/world/data/organisation.json
# Inside the private session (the second pass) its work folder, removed at
# the end, unless KEEP names a folder.
artifacts=${KEEP:-${TESSALINE_E2E_INSIDE:-/tmp}/kept}
for program in "$app" "$world" "$seed" "$page_tool" "$viewer"; do
  [[ -x $program ]] || {
    echo "window_memory: $program is not built" >&2
    exit 2
  }
done

tools=()
log_lines=40
# The session re-runs this script inside a private D-Bus session: the
# arguments must reach it as given.
set -- "$build" "$rounds" "$settle"
# shellcheck source=tests/e2e/window_session.sh
source "$root/tests/e2e/window_session.sh"

studio_port=$(sed -n 's|^# machine: studio .* daemon http://127.0.0.1:\([0-9]*\) .*|\1|p' "$work/world.env")
[[ -n $studio_port ]] || fail "the world's settings name no studio daemon"
export TESSALINE_LOCAL_PORTS=$studio_port NO_COLOR=1
laptop=$(jq -r '.machine_id' "$root/tests/world/data/machine-laptop.json")
chat_path="/tessalines/$laptop/sessions/api-client/chat"
chat_title="api-client · laptop · chat · Tessaline"
chat_text="Generate a typed client for the orders API"

page() { ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$page_tool" "$@" 2>>"$work/page.log"; }

# Every process under PID, depth first.
descendants() {
  local child
  for child in $(pgrep -P "$1" || true); do
    echo "$child"
    descendants "$child"
  done
}
# The start time of PID in clock ticks since boot.
started_at() { awk '{print $22}' "/proc/$1/stat"; }
kib() { awk -v key="$2:" '$1 == key {print $2}' "$1"; }

# measure SIDE ROOT_PID: one line per process (side, role, pid, name, PSS
# KiB, RSS KiB, private dirty KiB) into $work/SIDE.table, and the smaps breakdown of each
# process into $artifacts/SIDE-PID.smaps.
measure() {
  local side=$1 top=$2 pid name role pages=0
  [[ -d /proc/$top ]] || fail "the $side ended before its memory was read"
  : >"$work/$side.table"
  local all=("$top")
  mapfile -t -O 1 all < <(for p in $(descendants "$top"); do echo "$(started_at "$p") $p"; done | sort -n | cut -d' ' -f2)
  for pid in "${all[@]}"; do
    name=$(tr -d '\0' <"/proc/$pid/comm" 2>/dev/null) || continue
    case $name in
      WebKitWebProces)
        pages=$((pages + 1))
        role="page process $pages"
        ;;
      WebKitNetworkPr) role="network process" ;;
      *) role=$([[ $pid == "$top" ]] && echo "$side process" || echo "$name") ;;
    esac
    cp "/proc/$pid/smaps_rollup" "$work/rollup" 2>/dev/null || continue
    cp "/proc/$pid/smaps" "$artifacts/$side-$pid.smaps" 2>/dev/null || true
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$side" "$role" "$pid" "$name" \
      "$(kib "$work/rollup" Pss)" "$(kib "$work/rollup" Rss)" "$(kib "$work/rollup" Private_Dirty)" \
      >>"$work/$side.table"
  done
}

# The breakdown of one process's smaps: PSS by kind of mapping, in KiB.
breakdown() {
  awk '
    /^[0-9a-f]+-[0-9a-f]+ / {
      path = (NF >= 6) ? $6 : ""
      if (path == "") kind = "anonymous"
      else if (path == "[heap]") kind = "malloc heap"
      else if (path ~ /^\[stack/) kind = "stacks"
      else if (path ~ /^\/memfd:|^\/dev\/shm|SYSV/) kind = "shared memory"
      else if (path ~ /^\/dev\/dri/) kind = "GPU"
      else if (path ~ /\.so/) kind = "libraries"
      else if (path ~ /^\[/) kind = "other"
      else kind = "files"
      next
    }
    /^Pss:/ { pss[kind] += $2 }
    END { for (k in pss) printf "%s=%d ", k, pss[k] }' "$1"
}

app_side() {
  local round=$1
  : >"$work/app.log"
  "$app" >"$work/app.out" 2>"$work/app.log" &
  local app_pid=$!
  pids+=("$app_pid")
  drawn() { grep -q "the chat view drew its first page" "$work/app.log"; }
  eventually 120 drawn || fail "the chat view drew no page"
  page wait "Machines · Tessaline" "studio" "laptop" || fail "the Machines page does not list both machines"
  page click "Machines · Tessaline" "laptop " || fail "the laptop's row could not be opened"
  page wait "Machines · Tessaline" "api-client" || fail "the laptop's pane lists no session api-client"
  page click "Machines · Tessaline" "api-client" || fail "the laptop's session api-client could not be picked"
  page wait "$chat_title" "$chat_text" || fail "the chat view does not show the session"
  loaded() { grep -Eq "page drawn in the window page=/tessalines/[0-9a-f-]+/sessions/api-client/chat$" "$work/app.log"; }
  eventually 30 loaded || fail "the chat view did not finish loading the session's page"
  if [[ -n ${SETTINGS:-} ]]; then
    page press "toggle button" "Main Menu" || fail "the header bar has no primary menu"
    page press "menu item" "Settings…" || fail "Settings… could not be chosen"
    page wait "Settings" "Keep cookies" || fail "the Settings window does not show its page"
  fi
  sleep "$settle"
  measure app "$app_pid"
  cp "$work/app.table" "$artifacts/app-$round.table"
  kill -TERM "$app_pid"
  wait "$app_pid" 2>/dev/null || true
}

viewer_side() {
  local round=$1
  : >"$work/host.out"
  TESSALINE_HEADLESS=1 "$app" >"$work/host.out" 2>"$work/host.log" &
  local host_pid=$!
  pids+=("$host_pid")
  # The entry names a host of its own under "localhost" (browsers, as the
  # engine, take any name there to be this computer).
  local entry_form='^http://t[0-9a-f]{32}\.localhost:[0-9]+/_desktop/enter\?k=[0-9a-f]+$'
  entry_printed() { grep -Eq "$entry_form" "$work/host.out"; }
  eventually 60 entry_printed || fail "the headless application printed no entry address"
  local entry base
  entry=$(grep -E "$entry_form" "$work/host.out" | head -n1)
  base=${entry%%/_desktop/*}
  "$viewer" "$entry" "$base$chat_path" >"$work/viewer.out" 2>"$work/viewer.log" &
  local viewer_pid=$!
  pids+=("$viewer_pid")
  shown() { grep -q "viewer: page loaded" "$work/viewer.out"; }
  eventually 60 shown || fail "the viewer did not load the chat page"
  page wait "$chat_title" "$chat_text" || fail "the viewer does not show the session"
  sleep "$settle"
  measure viewer "$viewer_pid"
  cp "$work/viewer.table" "$artifacts/viewer-$round.table"
  kill -TERM "$viewer_pid" "$host_pid"
  wait "$viewer_pid" "$host_pid" 2>/dev/null || true
}

mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
sum_column() { awk -F'\t' -v c="$2" '{s += $c} END {print s + 0}' "$1"; }

app_pss=() app_rss=() app_dirty=() viewer_pss=() viewer_rss=() viewer_dirty=()
for ((round = 1; round <= rounds; ++round)); do
  app_side "$round"
  viewer_side "$round"
  app_pss+=("$(sum_column "$work/app.table" 5)") app_rss+=("$(sum_column "$work/app.table" 6)")
  viewer_pss+=("$(sum_column "$work/viewer.table" 5)") viewer_rss+=("$(sum_column "$work/viewer.table" 6)")
  app_dirty+=("$(sum_column "$work/app.table" 7)") viewer_dirty+=("$(sum_column "$work/viewer.table" 7)")
  echo "round $round: application PSS $(mib "${app_pss[-1]}"), RSS $(mib "${app_rss[-1]}")," \
    "private dirty $(mib "${app_dirty[-1]}") MiB; viewer PSS $(mib "${viewer_pss[-1]}")," \
    "RSS $(mib "${viewer_rss[-1]}"), private dirty $(mib "${viewer_dirty[-1]}") MiB"
done

# The last round's processes, each with its breakdown.
echo
printf '%-8s %-20s %8s %-16s %8s %8s %8s  %s\n' side role pid name "PSS MiB" "RSS MiB" "dirty" \
  "PSS by mapping (KiB)"
for side in app viewer; do
  while IFS=$'\t' read -r s role pid name pss rss dirty; do
    printf '%-8s %-20s %8s %-16s %8s %8s %8s  %s\n' "$s" "$role" "$pid" "$name" "$(mib "$pss")" "$(mib "$rss")" \
      "$(mib "$dirty")" \
      "$([[ -f $artifacts/$s-$pid.smaps ]] && breakdown "$artifacts/$s-$pid.smaps")"
  done <"$work/$side.table"
done

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
a_pss=$(median "${app_pss[@]}") a_rss=$(median "${app_rss[@]}")
v_pss=$(median "${viewer_pss[@]}") v_rss=$(median "${viewer_rss[@]}")
a_dirty=$(median "${app_dirty[@]}") v_dirty=$(median "${viewer_dirty[@]}")
echo
echo "median of $rounds rounds, settled $settle s:"
echo "  application in its window: PSS $(mib "$a_pss"), RSS $(mib "$a_rss"), private dirty $(mib "$a_dirty") MiB"
echo "  bare WebKitGTK viewer:     PSS $(mib "$v_pss"), RSS $(mib "$v_rss"), private dirty $(mib "$v_dirty") MiB"
awk -v a="$a_pss" -v v="$v_pss" -v ar="$a_rss" -v vr="$v_rss" -v ad="$a_dirty" -v vd="$v_dirty" \
  'BEGIN {printf "  application / viewer: PSS (the fair sum) %.2f, RSS %.2f, private dirty %.2f\n", a / v, ar / vr, ad / vd}'
