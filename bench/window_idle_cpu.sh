#!/usr/bin/env bash
# The window's CPU at rest, beside a bare WebKitGTK viewer showing a static
# page. Under Xvfb, in a private D-Bus session whose keyring holds a
# member's sign-in, against the stand-in world (tests/e2e/window_session.sh),
# the application opens the studio from the machine list, its sessions, and
# the chat of port-to-rust from the sessions list, as a person would (each
# activation is a click, as the page hears it); SETTLE seconds later it
# reads each of its processes' CPU time (user and system, /proc/PID/stat)
# and again IDLE seconds after, and prints each one's share of a core.
# Nothing is clicked meanwhile: what is left is the page's own timers and
# animations and their drawing. Then the bare viewer (window_memory_viewer,
# the engine's defaults) shows a static page of text for as long.
#
# Two states of the studio's rail, each its own world: "nothing busy" (its
# busy sessions made running) and "one busy" (refactor-billing alone busy).
# Within a state, rounds alternate the builds given and the viewer comes
# last in each round; the summary gives each one's median over the rounds
# (all of its processes) and each build's ratio to the first.
#
#   bench/window_idle_cpu.sh [BUILD_DIR]      # IDLE=60 SETTLE=5 ROUNDS=1
#
# APPS="DIR_A/tessaline_desktop DIR_B/tessaline_desktop" measures those
# builds in turn (APP=PROGRAM one other build); the program's name must stay
# tessaline_desktop (the accessibility bus finds it by that name). STATES
# picks the states ("nothing one" unless set). Page processes are listed in
# the order they started: the application makes its title bar first, then
# the chat view.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

read -r -a apps <<<"${APPS:-${APP:-$build/src/app/tessaline_desktop}}"
world=$build/tests/world/morvane-tessaline
seed=$build/tests/e2e/e2e_keychain_seed
page_tool=$build/tests/e2e/e2e_page
pointer=$build/tests/e2e/e2e_pointer
viewer=$build/bench/window_memory_viewer
organisation=$root/tests/world/data/organisation.json
artifacts=${TESSALINE_E2E_INSIDE:-/tmp}/kept
for program in "${apps[@]}" "$world" "$seed" "$page_tool" "$pointer" "$viewer"; do
  [[ -x $program ]] || {
    echo "window_idle_cpu: $program is not built" >&2
    exit 2
  }
done
idle=${IDLE:-60}
settle=${SETTLE:-5}
rounds=${ROUNDS:-1}

# First pass: one private session per state, each with its own world; the
# figures come back through RESULTS.
if [[ -z ${TESSALINE_E2E_INSIDE:-} && -z ${IDLE_STATE:-} ]]; then
  results=$(mktemp -d)
  trap 'rm -rf "$results"' EXIT
  for state in ${STATES:-nothing one}; do
    IDLE_STATE=$state IDLE_RESULTS=$results "$0" "$@"
  done
  echo "share of a core at rest, median of $rounds round(s) of ${idle} s (all processes):"
  awk -v first="${apps[0]}" '
    { key = $1 SUBSEP $2; shares[key] = shares[key] " " $4; order[$1] = order[$1] ? order[$1] : ++n_states; names[$2] = 1 }
    END {
      for (key in shares) {
        split(key, k, SUBSEP); m = split(substr(shares[key], 2), v, " ")
        for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
        median[key] = m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
      }
      for (key in median) {
        split(key, k, SUBSEP)
        line = sprintf("  %-8s %-60s %6.2f%%", k[1], k[2], median[key])
        base = median[k[1] SUBSEP first]
        if (k[2] != "viewer" && k[2] != first && base > 0) line = line sprintf("  (%.2f of the first)", median[key] / base)
        print line
      }
    }' "$results/figures" | sort
  exit 0
fi

# The world of the state (inside the session, in its work folder): the
# studio's sessions as given, with its busy sessions made running and their
# turns ended (all but refactor-billing for "one").
# shellcheck disable=SC2034  # world_options is read by window_session.sh
world_options=()
if [[ -n ${TESSALINE_E2E_INSIDE:-} ]]; then
  data=$TESSALINE_E2E_INSIDE/data
  mkdir -p "$data"
  cp "$root/tests/world/data/"*.json "$data/"
  world_options=(--data "$data")
fi
case ${IDLE_STATE:-one} in
  nothing) keep_busy="" ;;
  one) keep_busy="refactor-billing" ;;
  *)
    echo "window_idle_cpu: no state ${IDLE_STATE}" >&2
    exit 2
    ;;
esac
if [[ -n ${TESSALINE_E2E_INSIDE:-} ]]; then
  jq --arg keep "$keep_busy" \
    '(.sessions[] | select(.row.status == "busy" and .row.channel != $keep)) |= (.row.status = "running" | .working = false | del(.streaming))' \
    "$root/tests/world/data/machine-studio.json" >"$data/machine-studio.json"
fi

tools=()
set -- "$build"
# shellcheck source=tests/e2e/window_session.sh
source "$root/tests/e2e/window_session.sh"

studio_port=$(sed -n 's|^# machine: studio .* daemon http://127.0.0.1:\([0-9]*\) .*|\1|p' "$work/world.env")
[[ -n $studio_port ]] || fail "the world's settings name no studio daemon"
export TESSALINE_LOCAL_PORTS=$studio_port NO_COLOR=1
hz=$(getconf CLK_TCK)

page() { ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$page_tool" "$@" 2>>"$work/page.log"; }

# Each process of PID and its children: pid, name, CPU ticks.
ticks() {
  local pid
  for pid in "$1" $(pgrep -P "$1" | sort -n); do
    echo "$pid $(tr -d '\0 ' <"/proc/$pid/comm") $(awk '{print $14 + $15}' "/proc/$pid/stat")"
  done
}
# Measures PID over the rest time and prints its processes' shares; the
# share of all of them goes to the figures as "STATE NAME ROUND SHARE".
measure() {
  local name=$1 pid=$2 round=$3
  sleep "$settle"
  ticks "$pid" >"$work/before"
  sleep "$idle"
  ticks "$pid" >"$work/after"
  echo "${IDLE_STATE:-one} busy, $name, round $round:"
  join "$work/before" "$work/after" | awk -v s="$idle" -v hz="$hz" -v state="${IDLE_STATE:-one}" -v name="$name" \
    -v round="$round" -v figures="${IDLE_RESULTS:-/dev/null}/figures" '
      { d = $5 - $3; total += d; role = $2
        if ($2 == "WebKitWebProces" && name != "viewer") role = (++pages == 1 ? "page 1 (title bar)" : pages == 2 ? "page 2 (chat view)" : "page " pages)
        printf "  %-8s %-22s %5.2f%% of a core\n", $1, role, 100 * d / hz / s }
      END { printf "  all: %.2f%% of a core\n", 100 * total / hz / s
            if (figures != "/dev/null/figures") printf "%s %s %s %.3f\n", state, name, round, 100 * total / hz / s >> figures }'
}

app_side() {
  local app=$1 round=$2
  "$app" >"$work/app.out" 2>"$work/app.log" &
  local app_pid=$!
  pids+=("$app_pid")
  page wait "Machines · Tessaline" "studio" "laptop" || fail "the Machines page does not list both machines"
  page click "Machines · Tessaline" "studio " || fail "the studio's row could not be opened"
  page click "Machines · Tessaline" "Open sessions" || fail "the studio's sessions could not be opened"
  page wait "studio · Sessions · Tessaline" "Idle. port-to-rust" || fail "the studio's sessions did not show"
  page click "studio · Sessions · Tessaline" "Idle. port-to-rust" || fail "port-to-rust could not be picked"
  page wait "port-to-rust · studio · chat · Tessaline" || fail "the chat of port-to-rust did not show"
  measure "$app" "$app_pid" "$round"
  kill -TERM "$app_pid"
  wait "$app_pid" 2>/dev/null || true
}

# A static page of text, about as much as a chat shows.
static=$work/static.html
{
  echo '<!doctype html><html><head><meta charset="utf-8"><title>static</title></head><body>'
  for i in $(seq 40); do echo "<p>Line $i of a page that does not change: words, words and more words.</p>"; done
  echo '</body></html>'
} >"$static"

viewer_side() {
  local round=$1
  "$viewer" "file://$static" "file://$static" >"$work/viewer.out" 2>"$work/viewer.log" &
  local viewer_pid=$!
  pids+=("$viewer_pid")
  shown() { grep -q "viewer: page loaded" "$work/viewer.out"; }
  eventually 60 shown || fail "the viewer did not load its page"
  measure viewer "$viewer_pid" "$round"
  kill -TERM "$viewer_pid"
  wait "$viewer_pid" 2>/dev/null || true
}

for round in $(seq "$rounds"); do
  for app in "${apps[@]}"; do app_side "$app" "$round"; done
  viewer_side "$round"
done
