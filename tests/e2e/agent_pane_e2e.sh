#!/usr/bin/env bash
# An agent drives the browser pane of a real window (agent_pane_check) under
# its own Xvfb and D-Bus session, against the loopback pages of
# agent_pages.mjs on 127.0.0.2.
#
#   agent_pane_e2e.sh CHECK NODE PAGES
#
# Exits 77 (skipped) when Xvfb, dbus-run-session or node is missing.
set -euo pipefail

if [[ -z ${TESSALINE_E2E_INSIDE:-} ]]; then
  for tool in Xvfb dbus-run-session "$2"; do
    if ! command -v "$tool" >/dev/null; then
      echo "skipped: $tool is not installed (scripts/bootstrap installs it)"
      exit 77
    fi
  done
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -m 0700 "$work/run" "$work/home"
  export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" TESSALINE_E2E_INSIDE="$work"
  unset DISPLAY WAYLAND_DISPLAY XDG_DATA_HOME
  dbus-run-session -- "$0" "$@"
  exit $?
fi

check=$1 node=$2 pages=$3
work=$TESSALINE_E2E_INSIDE
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1400x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
"$node" "$pages" "$work/pages.port" 127.0.0.2 >"$work/pages.log" 2>&1 &
pids+=($!)
deadline=$((SECONDS + 20))
until [[ -s "$work/display" && -s "$work/pages.port" ]]; do
  ((SECONDS < deadline)) || { echo "FAIL: Xvfb or the pages did not start" >&2; cat "$work/pages.log" >&2; exit 1; }
  sleep 0.1
done
export DISPLAY=":$(head -n1 "$work/display")"

if ! "$check" "$(cat "$work/pages.port")" 2>"$work/check.log"; then
  echo "FAIL: agent_pane_check" >&2
  tail -n 40 "$work/check.log" >&2
  exit 1
fi
echo "passed"
