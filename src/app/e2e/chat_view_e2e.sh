#!/usr/bin/env bash
# The chat view's navigation, new-window and capture handlers in a real
# WebKitGTK web view under Xvfb: runs chat_view_check with a stand-in
# `xdg-open` on PATH that writes each address it is given to a file, so that
# nothing leaves the machine and the check can see exactly what reached the
# launcher.
#
#   chat_view_e2e.sh CHECK
#
# Exits 77 (skipped) when Xvfb or dbus-run-session is missing.
set -euo pipefail

check=$1

if [[ -z ${TESSALINE_E2E_INSIDE:-} ]]; then
  for tool in Xvfb dbus-run-session; do
    if ! command -v "$tool" >/dev/null; then
      echo "skipped: $tool is not installed (scripts/bootstrap installs xvfb and dbus)"
      exit 77
    fi
  done
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -m 0700 "$work/run" "$work/home" "$work/bin"
  export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" TESSALINE_E2E_INSIDE="$work"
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

cat >"$work/bin/xdg-open" <<STUB
#!/bin/sh
printf '%s\n' "\$1" >>"$work/launched"
STUB
chmod +x "$work/bin/xdg-open"
: >"$work/launched"
export PATH="$work/bin:$PATH"

exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1200x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
deadline=$((SECONDS + 20))
until [[ -s "$work/display" ]]; do
  ((SECONDS < deadline)) || { echo "FAIL: Xvfb gave no display" >&2; exit 1; }
  sleep 0.1
done
export DISPLAY=":$(head -n1 "$work/display")"

set +e
"$check" "$work/launched" 2>"$work/check.log"
status=$?
set -e
if ((status != 0)); then
  echo "--- check log" >&2
  tail -n 40 "$work/check.log" >&2
  echo "--- launched" >&2
  cat "$work/launched" >&2
fi
exit $status
