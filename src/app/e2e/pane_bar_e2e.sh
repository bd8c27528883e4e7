#!/usr/bin/env bash
# The browser bar's page in a real WebKitGTK web view under Xvfb: runs
# pane_bar_check with the cases and the folder its screenshots go to.
#
#   pane_bar_e2e.sh CHECK CASES ARTIFACTS
#
# Exits 77 (skipped) when Xvfb or dbus-run-session is missing.
set -euo pipefail

# shellcheck source=tests/e2e/private_display.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../../tests/e2e/private_display.sh"

check=$1 cases=$2 artifacts=$3
mkdir -p "$artifacts"
start_display 1000x700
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
