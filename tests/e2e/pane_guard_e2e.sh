#!/usr/bin/env bash
# The pane's network guard in a real window (pane_guard_check), under its
# own Xvfb and D-Bus session, in the C locale (the check reads the engine's
# own words for the guard's answer); the check serves its page on 127.0.0.1
# itself.
#
#   pane_guard_e2e.sh CHECK ARTIFACTS
#
# Exits 77 (skipped) when Xvfb or dbus-run-session is missing.
set -euo pipefail

session_export=(NO_AT_BRIDGE=1 LC_ALL=C.UTF-8)
# shellcheck source=tests/e2e/private_display.sh
source "$(dirname "${BASH_SOURCE[0]}")/private_display.sh"

check=$1 artifacts=$2
start_display 1400x1000
"$check" "$artifacts"
