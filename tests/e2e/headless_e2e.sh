#!/usr/bin/env bash
# The application's headless form against the stand-in world: it prints the
# entry address, the address lets one browser in (the window cookie), the
# signed-out mount leads to the sign-in, a used entry is refused, and a quit
# request ends the process with 0 (how long it took is printed).
#
#   headless_e2e.sh APP WORLD
set -euo pipefail

app=$1 world=$2
work=$(mktemp -d)
pids=()
world_pid=
# Stops everything; the test fails when the world did not end with 0 (see
# world_ended in wait.sh).
cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do [[ $pid == "$world_pid" ]] || wait "$pid" 2>/dev/null || true; done
  if [[ -n $world_pid ]] && ! world_ended "$world_pid" "$work/world.env" "$work/world.log"; then
    ((status != 0)) || status=1
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do echo "--- $log" >&2; tail -n 30 "$log" >&2; done
  exit 1
}
# shellcheck source=tests/e2e/wait.sh
source "$(dirname "${BASH_SOURCE[0]}")/wait.sh"

"$world" --settings-file "$work/world.env" >"$work/world.out" 2>"$work/world.log" &
world_pid=$!
pids+=("$world_pid")
eventually "$WAIT_LIMIT" test -s "$work/world.env" || fail "the stand-in world gave no settings"
set -a
# shellcheck disable=SC1091
source "$work/world.env"
set +a

mkdir -p "$work/home"
# No Secret Service on this bus: the sign-in is kept for the run only.
HOME="$work/home" TESSALINE_HEADLESS=1 NO_COLOR=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
  "$app" >"$work/app.out" 2>"$work/app.log" &
app_pid=$!
pids+=("$app_pid")
# The entry names a host of its own under "localhost" (curl, as browsers,
# resolves it to loopback itself).
entry_form='^http://t[0-9a-f]{32}\.localhost:[0-9]+/_desktop/enter\?k=[0-9a-f]+$'
has_entry() { grep -Eq "$entry_form" "$work/app.out"; }
eventually "$WAIT_LIMIT" has_entry || fail "no entry address was printed"
entry=$(grep -E "$entry_form" "$work/app.out")
base=${entry%%/_desktop/*}

code=$(curl -s -o /dev/null -w '%{http_code}' -c "$work/jar" "$entry")
[[ $code == 303 ]] || fail "the entry answered $code"
grep -q morvane_desktop_ "$work/jar" || fail "the entry set no window cookie"
code=$(curl -s -o /dev/null -w '%{http_code}' "$entry")
[[ $code == 403 ]] || fail "a second use of the entry answered $code"
location=$(curl -s -o /dev/null -w '%{redirect_url}' -b "$work/jar" -H 'Accept: text/html' "$base/tessalines/")
[[ $location == "$base/_desktop/sign-in" ]] || fail "the signed-out mount went to $location"
code=$(curl -s -o /dev/null -w '%{http_code}' "$base/tessalines/")
[[ $code == 403 ]] || fail "a request without the window cookie answered $code"

quit_at=$(date +%s%N)
kill -TERM "$app_pid"
set +e
wait "$app_pid"
status=$?
set -e
stop_ms=$((($(date +%s%N) - quit_at) / 1000000))
((status == 0)) || fail "the application ended with status $status"
echo "headless: entry, cookie, sign-in redirect and refusals as expected; stopped in $stop_ms ms"
