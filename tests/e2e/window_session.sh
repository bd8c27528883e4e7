# shellcheck shell=bash disable=SC2154  # organisation, seed, world and artifacts come from the caller
# Sourced by the end-to-end scripts that drive the application in a real
# window: the private session they run in, set up once.
#
#   tools=(curl)  # programs the script needs beyond the session's own
#   log_lines=40  # how much of each log a failure prints (30 unless set)
#   source window_session.sh
#
# First pass (outside the session): exits 77 (skipped) when Xvfb, D-Bus, the
# keyring daemon, jq, one of `tools` or the accessibility bus is missing;
# otherwise makes a temporary home and runtime folder and runs the calling
# script again inside a private D-Bus session. Second pass (inside): `work`,
# `pids` (stopped on exit), `fail MESSAGE`, the shared `eventually`; the
# keyring holding the first member of $organisation signed in (by $seed);
# an Xvfb display ($DISPLAY); and the stand-in world ($world) on the
# system's time, its settings exported. The caller has set `organisation`,
# `seed`, `world` and `artifacts`.

if [[ -z ${TESSALINE_E2E_INSIDE:-} ]]; then
  needed=(Xvfb dbus-run-session gnome-keyring-daemon jq "${tools[@]}")
  for tool in "${needed[@]}"; do
    if ! command -v "$tool" >/dev/null; then
      installs="xvfb, dbus, gnome-keyring, jq"
      for extra in "${tools[@]}"; do installs+=", $extra"; done
      echo "skipped: $tool is not installed (scripts/bootstrap installs $installs)"
      exit 77
    fi
  done
  if [[ ! -x /usr/libexec/at-spi-bus-launcher ]]; then
    echo "skipped: the accessibility bus is not installed (scripts/bootstrap installs at-spi2-core)"
    exit 77
  fi
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -m 0700 "$work/run" "$work/home"
  export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/home/.local/share"
  export XDG_STATE_HOME="$work/home/.local/state" TESSALINE_E2E_INSIDE="$work"
  unset DISPLAY WAYLAND_DISPLAY TESSALINE_HEADLESS NO_AT_BRIDGE
  # Not exec: the trap above removes the temporary home once the session ends.
  dbus-run-session -- "$0" "$@"
  exit $?
fi

work=$TESSALINE_E2E_INSIDE
mkdir -p "$artifacts"
# The web engine draws through Mesa's software GL on Xvfb; its rasterizer
# hands each frame to threads of its own, which on a test's share of two
# cores cost more in hand-offs than they gain: drawn in the engine's own
# thread, the same frames take about a tenth less CPU over a window test.
export LP_NUM_THREADS=${LP_NUM_THREADS:-0}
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
  exit "$status"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  # A log's tail often holds only what repeats every second (the pane's
  # long poll, the page tool's retries), so each log's warnings and errors
  # from the whole run come first: a page process that ended, a machine
  # that failed, a request refused.
  for log in "$work"/*.log; do
    if grep -Eq '(^| )(WARN|ERROR|warn|error)[ :]' "$log"; then
      echo "--- $log: warnings and errors" >&2
      grep -E '(^| )(WARN|ERROR|warn|error)[ :]' "$log" | tail -n 40 >&2
    fi
  done
  for log in "$work"/*.log; do echo "--- $log" >&2; tail -n "${log_lines:-30}" "$log" >&2; done
  exit 1
}
# shellcheck source=tests/e2e/wait.sh
source "$(dirname "${BASH_SOURCE[0]}")/wait.sh"

# The display and the stand-in world start first, each on its own time,
# while the keyring is made; the script waits for both after it.
#
# The display. Without -noreset the server resets whenever its last client
# leaves (the application at a quit), and a program that connects during the
# reset (a check tool right after the quit) finds no display.
exec 5>"$work/display"
# A caller may ask for a wider screen (`screen_size`).
Xvfb -displayfd 5 -screen 0 "${screen_size:-1400x1000x24}" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)

# The stand-in world, on the system's time: the passes it mints must hold on
# the application's clock for its machines to be reached on this computer.
# A caller may pass more options in `world_options` (a slower reply, say).
"$world" --system-time ${world_options[@]+"${world_options[@]}"} --settings-file "$work/world.env" \
  >"$work/world.out" 2>"$work/world.log" &
world_pid=$!
pids+=("$world_pid")

# The keyring, with the owner's sign-in kept as the application keeps it
# (the member's fields read in one pass over the organisation).
mkdir -p "$XDG_DATA_HOME/keyrings"
printf "login" >"$XDG_DATA_HOME/keyrings/default"
printf "test-only" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
member=()
while IFS= read -r field; do member+=("$field"); done < <(jq -r '.members[0] as $m |
  $m.token, $m.member_id, .org_id, .slug, $m.name, $m.email' "$organisation")
((${#member[@]} == 6)) || fail "the organisation's first member could not be read"
"$seed" "${member[@]}" || fail "the sign-in could not be kept in the keyring"

eventually "$WAIT_LIMIT" test -s "$work/display" || fail "Xvfb gave no display"
export DISPLAY=":$(head -n1 "$work/display")"
eventually "$WAIT_LIMIT" test -s "$work/world.env" || fail "the stand-in world gave no settings"
set -a
# shellcheck disable=SC1091
source "$work/world.env"
set +a

# The page tool, when the script reads the window through it: one client of
# the accessibility bus for the whole test (page_client.sh).
if [[ -n ${page_tool:-} ]]; then
  # shellcheck source=tests/e2e/page_client.sh
  source "$(dirname "${BASH_SOURCE[0]}")/page_client.sh"
  page_client_start
fi
