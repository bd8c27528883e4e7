#!/usr/bin/env bash
# The pane's store jobs against WebKitGTK's persistent store under Xvfb:
# cookies written in one launch outlive the quit; the next launch's wipe
# takes only the platform's with Keep cookies on and everything with it off;
# the pane's sign-in cookie reads back as asked and a clear removes it.
#
#   pane_store_e2e.sh CHECK [page]
#
# With `page`, CHECK is the Settings page's check, run once.
#
# Exits 77 (skipped) when Xvfb or dbus-run-session is missing.
set -euo pipefail

check=$1
shift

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
  unset DISPLAY WAYLAND_DISPLAY XDG_DATA_HOME
  dbus-run-session -- "$0" "$check" "$@"
  exit $?
fi

work=$TESSALINE_E2E_INSIDE
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1200x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
deadline=$((SECONDS + 20))
until [[ -s "$work/display" ]]; do
  ((SECONDS < deadline)) || { echo "FAIL: Xvfb gave no display" >&2; exit 1; }
  sleep 0.1
done
export DISPLAY=":$(head -n1 "$work/display")"

run() {
  if ! "$check" "$@" 2>>"$work/check.log"; then
    echo "FAIL: pane_store_check $*" >&2
    tail -n 30 "$work/check.log" >&2
    exit 1
  fi
}

if [[ ${1:-} == page ]]; then
  run
  echo "passed"
  exit 0
fi
run seed
run launch-keep
rm -rf "$HOME/.local/share/dev.tessaline.store-check"
run seed
run launch-off
run cookie
echo "passed"
