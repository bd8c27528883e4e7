#!/usr/bin/env bash
# Runs pane_store_bench under its own Xvfb and D-Bus session, in a
# temporary home whose store starts empty.
#
#   pane_store_bench.sh BENCH [N P]   (5000 cookies, 200 on the platform domain, unless given)
set -euo pipefail

if [[ -z ${TESSALINE_BENCH_INSIDE:-} ]]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -m 0700 "$work/run" "$work/home"
  export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" TESSALINE_BENCH_INSIDE="$work"
  unset DISPLAY WAYLAND_DISPLAY XDG_DATA_HOME
  dbus-run-session -- "$0" "$@"
  exit $?
fi

bench=$1 total=${2:-5000} ours=${3:-200}
work=$TESSALINE_BENCH_INSIDE
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1200x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do
  [[ -s "$work/display" ]] && break
  sleep 0.1
done
export DISPLAY=":$(head -n1 "$work/display")"
"$bench" "$total" "$ours" 2>"$work/bench.log" || { tail -20 "$work/bench.log" >&2; exit 1; }
