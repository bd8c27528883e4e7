#!/usr/bin/env bash
# The window's CPU at rest: under Xvfb, in a private D-Bus session whose
# keyring holds a member's sign-in, against the stand-in world
# (tests/e2e/window_session.sh), the application opens the studio from the
# machine list, its sessions, and the chat of port-to-rust from the rail, as
# a person would; SETTLE seconds later it reads each of its processes' CPU
# time (user and system, /proc/PID/stat) and again IDLE seconds after, and
# prints each one's share of a core. Nothing is clicked meanwhile: what is
# left is the page's own timers and animations (the rail shows busy
# sessions) and their drawing.
#
#   bench/window_idle_cpu.sh [BUILD_DIR]   # build; IDLE=20 SETTLE=5
#
# APP=DIR/tessaline_desktop measures another build (the program's name must
# stay tessaline_desktop: the accessibility bus finds it by that name).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

app=${APP:-$build/src/app/tessaline_desktop}
world=$build/tests/world/morvane-tessaline
seed=$build/tests/e2e/e2e_keychain_seed
page_tool=$build/tests/e2e/e2e_page
pointer=$build/tests/e2e/e2e_pointer
organisation=$root/tests/world/data/organisation.json
artifacts=${TESSALINE_E2E_INSIDE:-/tmp}/kept
for program in "$app" "$world" "$seed" "$page_tool" "$pointer"; do
  [[ -x $program ]] || {
    echo "window_idle_cpu: $program is not built" >&2
    exit 2
  }
done

tools=()
set -- "$build"
# shellcheck source=tests/e2e/window_session.sh
source "$root/tests/e2e/window_session.sh"

studio_port=$(sed -n 's|^# machine: studio .* daemon http://127.0.0.1:\([0-9]*\) .*|\1|p' "$work/world.env")
[[ -n $studio_port ]] || fail "the world's settings name no studio daemon"
export TESSALINE_LOCAL_PORTS=$studio_port NO_COLOR=1

page() { ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$page_tool" "$@" 2>>"$work/page.log"; }
"$app" >"$work/app.out" 2>"$work/app.log" &
app_pid=$!
pids+=("$app_pid")
page wait "Machines · Tessaline" "studio" "laptop" || fail "the Machines page does not list both machines"
page click "Machines · Tessaline" "studio " || fail "the studio's row could not be opened"
page click "Machines · Tessaline" "Open sessions" || fail "the studio's sessions could not be opened"
page wait "studio · Sessions · Tessaline" "Idle. port-to-rust" || fail "the studio's sessions did not show"
page click "studio · Sessions · Tessaline" "Idle. port-to-rust" || fail "port-to-rust could not be picked"
page wait "port-to-rust · studio · chat · Tessaline" || fail "the chat of port-to-rust did not show"
sleep "${SETTLE:-5}"
ticks() {
  local pid
  for pid in "$app_pid" $(pgrep -P "$app_pid"); do
    echo "$pid $(tr -d '\0' <"/proc/$pid/comm") $(awk '{print $14 + $15}' "/proc/$pid/stat")"
  done
}
ticks >"$work/before"
sleep "${IDLE:-20}"
ticks >"$work/after"
hz=$(getconf CLK_TCK)
join "$work/before" "$work/after" |
  awk -v s="${IDLE:-20}" -v hz="$hz" '{total += $5 - $3; printf "  %-8s %-16s %5.1f%% of a core\n", $1, $2, 100 * ($5 - $3) / hz / s}
    END {printf "  all: %.1f%% of a core\n", 100 * total / hz / s}'
