#!/usr/bin/env bash
# The pane's page-side controls in a real WebKitGTK view: runs the check
# program on a display of its own (Xvfb) inside a private D-Bus session,
# with a temporary home for the view's data and the compiled rules.
#
#   pane_shield_e2e.sh CHECK
#
# Exits 77 (skipped) when Xvfb or D-Bus is not installed.
set -euo pipefail

session_export=(NO_AT_BRIDGE=1)
# shellcheck source=tests/e2e/private_display.sh
source "$(dirname "${BASH_SOURCE[0]}")/private_display.sh"

check=$1
start_display 1200x900
"$check"
