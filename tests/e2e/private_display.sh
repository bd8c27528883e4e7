# shellcheck shell=bash disable=SC2154  # the session_* lists come from the caller (may be unset)
# Sourced (before the script reads its arguments) by the scripts that run
# one program in a real window of its own, without the stand-in world: the
# check programs of the chat view, the pane and its bar, and the pane's
# benchmarks.
#
#   session_tools=("$node")         programs needed beyond Xvfb and D-Bus
#   session_folders=(bin)           folders made under $work for the session
#   session_export=(NO_AT_BRIDGE=1) variables the session sets
#   source private_display.sh
#   start_display 1200x900
#
# First pass (outside the session): exits 77 (skipped) when Xvfb,
# dbus-run-session or one of `session_tools` is missing; otherwise makes a
# temporary folder (removed at the end) with a home, its data and state
# folders and a runtime folder, and runs the calling script again with the
# same arguments inside a private D-Bus session. Second pass (inside):
# `work`, `pids` (stopped on exit), the shared `eventually`, and
# `start_display SIZE`, which starts Xvfb on a screen of that size and
# exports DISPLAY (the script fails when no display comes).

if [[ -z ${TESSALINE_E2E_INSIDE:-} ]]; then
  for tool in Xvfb dbus-run-session "${session_tools[@]}"; do
    if ! command -v "$tool" >/dev/null; then
      echo "skipped: $tool is not installed (scripts/bootstrap installs it)"
      exit 77
    fi
  done
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -m 0700 "$work/run" "$work/home"
  for folder in "${session_folders[@]}"; do mkdir -p "$work/$folder"; done
  export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/home/.local/share"
  export XDG_STATE_HOME="$work/home/.local/state" TESSALINE_E2E_INSIDE="$work"
  for setting in "${session_export[@]}"; do export "${setting?}"; done
  unset DISPLAY WAYLAND_DISPLAY
  dbus-run-session -- "$0" "$@"
  exit $?
fi

work=$TESSALINE_E2E_INSIDE
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
# shellcheck source=tests/e2e/wait.sh
source "$(dirname "${BASH_SOURCE[0]}")/wait.sh"

start_display() {
  exec 5>"$work/display"
  # -noreset: see window_session.sh (a reset after the last client left
  # refuses the next one for a moment).
  Xvfb -displayfd 5 -screen 0 "$1x24" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  if ! eventually "$WAIT_LIMIT" test -s "$work/display"; then
    echo "FAIL: Xvfb gave no display" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  DISPLAY=":$(head -n1 "$work/display")"
  export DISPLAY
}
