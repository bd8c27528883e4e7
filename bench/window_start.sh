#!/usr/bin/env bash
# The window's start: from launching the application to the chat view's
# first page ("the chat view drew its first page" in its log), in its window
# under Xvfb, in a private D-Bus session whose keyring holds a member's
# sign-in, against the stand-in world (tests/e2e/window_session.sh). Each
# program of APPS is started in turn, ROUNDS times, pinned to CPUS with the
# processes it starts (the web engine's among them); the first page counts
# from the moment before the launch to the log line's own time stamp, so the
# script's polling adds nothing to it. Beside it, the log line's own `ms`
# (the program's count from its start) and the time of each log line of
# the start, from the launch, for the last round of each program.
#
#   APPS="BEFORE/tessaline_desktop AFTER/tessaline_desktop" ROUNDS=5 CPUS=6-9 \
#     bench/window_start.sh [BUILD_DIR]
#
# APPS defaults to BUILD_DIR's application alone; the summary gives each
# program's median and, with two or more, each one's median over the first's.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
read -r -a apps <<<"${APPS:-$build/src/app/tessaline_desktop}"
rounds=${ROUNDS:-5}
cpus=${CPUS:-6-9}

world=$build/tests/world/morvane-tessaline
seed=$build/tests/e2e/e2e_keychain_seed
organisation=$root/tests/world/data/organisation.json
artifacts=${KEEP:-${TESSALINE_E2E_INSIDE:-/tmp}/kept}
for program in "${apps[@]}" "$world" "$seed"; do
  [[ -x $program ]] || {
    echo "window_start: $program is not built" >&2
    exit 2
  }
done

tools=(taskset)
log_lines=40
set -- "$build"
# shellcheck source=tests/e2e/window_session.sh
source "$root/tests/e2e/window_session.sh"

studio_port=$(sed -n 's|^# machine: studio .* daemon http://127.0.0.1:\([0-9]*\) .*|\1|p' "$work/world.env")
[[ -n $studio_port ]] || fail "the world's settings name no studio daemon"
export TESSALINE_LOCAL_PORTS=$studio_port NO_COLOR=1

# A log line's time stamp (2026-12-30T18:00:00.123456Z) in nanoseconds.
stamp_ns() {
  local stamp=$1
  echo $(($(date -u -d "${stamp%.*}Z" +%s) * 1000000000 + 10#$(cut -c1-6 <<<"${stamp#*.}") * 1000))
}

# start INDEX ROUND: one start of the program, its figures in $work/figures.
start() {
  local index=$1 round=$2 program=${apps[$1]}
  : >"$work/app.log"
  local launched
  launched=$(date +%s%N)
  taskset -c "$cpus" "$program" >"$work/app.out" 2>"$work/app.log" &
  local app_pid=$!
  pids+=("$app_pid")
  drawn() { grep -q "the chat view drew its first page" "$work/app.log"; }
  eventually "$WAIT_LIMIT" drawn || fail "the chat view drew no page"
  local line stamp own
  line=$(grep -m1 "the chat view drew its first page" "$work/app.log")
  stamp=$(cut -d' ' -f1 <<<"$line")
  own=$(sed -n 's/.* ms=\([0-9]*\).*/\1/p' <<<"$line")
  local first_ms=$((($(stamp_ns "$stamp") - launched) / 1000000))
  printf '%s\t%s\t%s\t%s\n' "$index" "$round" "$first_ms" "$own" >>"$work/figures"
  echo "round $round, ${program}: first page $first_ms ms after the launch (its own count: $own ms)"
  # Each line of the start, from the launch.
  : >"$work/steps-$index"
  while read -r stamp rest; do
    [[ $stamp == 20* ]] || continue
    printf '%6d ms  %s\n' $((($(stamp_ns "$stamp") - launched) / 1000000)) "${rest:0:150}" >>"$work/steps-$index"
    [[ $rest == *"the chat view drew its first page"* ]] && break
  done <"$work/app.log"
  cp "$work/app.log" "$artifacts/start-$index-$round.log"
  kill -TERM "$app_pid"
  wait "$app_pid" 2>/dev/null || true
}

: >"$work/figures"
for ((round = 1; round <= rounds; ++round)); do
  for index in "${!apps[@]}"; do start "$index" "$round"; done
done

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
echo
echo "$rounds rounds on cores $cpus, load $(cut -d' ' -f1-3 /proc/loadavg):"
first_median=
for index in "${!apps[@]}"; do
  mapfile -t firsts < <(awk -F'\t' -v i="$index" '$1 == i {print $3}' "$work/figures")
  mapfile -t owns < <(awk -F'\t' -v i="$index" '$1 == i {print $4}' "$work/figures")
  m=$(median "${firsts[@]}")
  [[ -n $first_median ]] || first_median=$m
  echo "  ${apps[$index]}: launch to first page median $m ms (${firsts[*]}), its own count median" \
    "$(median "${owns[@]}") ms (${owns[*]})" \
    "$(awk -v m="$m" -v f="$first_median" 'BEGIN {printf "; %.2f of the first program", m / f}')"
done
for index in "${!apps[@]}"; do
  echo
  echo "the last start of ${apps[$index]}, each log line from the launch:"
  cat "$work/steps-$index"
done
