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

# shellcheck source=tests/e2e/private_display.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../../tests/e2e/private_display.sh"

check=$1
shift
start_display 1200x900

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
