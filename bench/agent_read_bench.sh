#!/usr/bin/env bash
# Runs agent_read_bench under its own Xvfb and D-Bus session, with the
# loopback pages (tests/e2e/agent_pages.mjs) it loads.
#
#   agent_read_bench.sh BENCH NODE PAGES [LOADS]
set -euo pipefail

if [[ -z ${TESSALINE_BENCH_INSIDE:-} ]]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -m 0700 "$work/run" "$work/home"
  export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" TESSALINE_BENCH_INSIDE="$work"
  unset DISPLAY WAYLAND_DISPLAY
  dbus-run-session -- "$0" "$@"
  exit $?
fi

bench=$1 node=$2 pages=$3 loads=${4:-10}
work=$TESSALINE_BENCH_INSIDE
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1400x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
"$node" "$pages" "$work/pages.port" 127.0.0.2 &
pids+=($!)
for _ in $(seq 200); do
  [[ -s "$work/display" && -s "$work/pages.port" ]] && break
  sleep 0.1
done
export DISPLAY=":$(head -n1 "$work/display")"
"$bench" "$(cat "$work/pages.port")" "$loads" 2>"$work/bench.log" || { tail -20 "$work/bench.log" >&2; exit 1; }
