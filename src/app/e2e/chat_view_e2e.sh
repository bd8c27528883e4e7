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

session_folders=(bin)
# shellcheck source=tests/e2e/private_display.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../../tests/e2e/private_display.sh"

check=$1

cat >"$work/bin/xdg-open" <<STUB
#!/bin/sh
printf '%s\n' "\$1" >>"$work/launched"
STUB
chmod +x "$work/bin/xdg-open"
: >"$work/launched"
export PATH="$work/bin:$PATH"

start_display 1200x900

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
