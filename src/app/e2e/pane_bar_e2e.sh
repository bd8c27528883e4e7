#!/usr/bin/env bash
# The browser bar's page in a real WebKitGTK web view under Xvfb: runs
# pane_bar_check with the cases and the folder its screenshots go to.
#
#   pane_bar_e2e.sh CHECK CASES ARTIFACTS
#
# Exits 77 (skipped) when Xvfb or dbus-run-session is missing.
set -euo pipefail

if [[ -z ${TESSALINE_E2E_INSIDE:-} ]]; then
  for tool in Xvfb dbus-run-session; do
    if ! command -v "$tool" >/dev/null; then
      echo "skipped: $tool is not installed (scripts/bootstrap installs xvfb and dbus)"
      exit 77
    fi
  done
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -m 0700 "$work/run" "$work/home"
  export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" TESSALINE_E2E_INSIDE="$work"
  unset DISPLAY WAYLAND_DISPLAY
  dbus-run-session -- "$0" "$@"
  exit $?
fi

check=$1 cases=$2 artifacts=$3
work=$TESSALINE_E2E_INSIDE
mkdir -p "$artifacts"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1000x700x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
deadline=$((SECONDS + 20))
until [[ -s "$work/display" ]]; do
  ((SECONDS < deadline)) || { echo "FAIL: Xvfb gave no display" >&2; exit 1; }
  sleep 0.1
done
export DISPLAY=":$(head -n1 "$work/display")"
# The view's frames reach the window's own drawing (which the screenshots
# read) only through the shared-memory renderer on a display without GL.
export WEBKIT_DISABLE_DMABUF_RENDERER=1

set +e
"$check" "$cases" "$artifacts" 2>"$work/check.log"
status=$?
set -e
if ((status != 0)); then
  echo "--- check log" >&2
  tail -n 60 "$work/check.log" >&2
fi
exit $status
