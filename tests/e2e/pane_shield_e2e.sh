#!/usr/bin/env bash
# The pane's page-side controls in a real WebKitGTK view: runs the check
# program on a display of its own (Xvfb) inside a private D-Bus session,
# with a temporary home for the view's data and the compiled rules.
#
#   pane_shield_e2e.sh CHECK
#
# Exits 77 (skipped) when Xvfb or D-Bus is not installed.
set -euo pipefail

check=$1

if [[ -z ${TESSALINE_E2E_INSIDE:-} ]]; then
  for tool in Xvfb dbus-run-session; do
    if ! command -v "$tool" >/dev/null; then
      echo "skipped: $tool is not installed (scripts/bootstrap installs xvfb, dbus)"
      exit 77
    fi
  done
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -m 0700 "$work/run" "$work/home"
  export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/home/.local/share"
  export XDG_STATE_HOME="$work/home/.local/state" TESSALINE_E2E_INSIDE="$work" NO_AT_BRIDGE=1
  unset DISPLAY WAYLAND_DISPLAY
  dbus-run-session -- "$0" "$@"
  exit $?
fi

work=$TESSALINE_E2E_INSIDE
# shellcheck source=tests/e2e/wait.sh
source "$(dirname "${BASH_SOURCE[0]}")/wait.sh"
exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1200x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill -TERM "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true' EXIT
if ! eventually 20 test -s "$work/display"; then
  echo "FAIL: Xvfb gave no display" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
"$check"
