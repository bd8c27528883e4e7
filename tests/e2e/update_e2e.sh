#!/usr/bin/env bash
# The title bar's machine menu and an update from the stand-in world's feed,
# in a real window: under Xvfb with WebKitGTK, in a private D-Bus session
# whose keyring holds a member's sign-in. The application runs from a
# temporary install folder. The title bar's words open the machine menu,
# which lists the world's machines (a screenshot of the open menu); choosing
# one opens it in the chat. The feed then offers a newer version (the same
# program without its debug information, as 1.0.2); "Check for Updates…" asks, "Install and restart"
# downloads it (the progress note in the title bar), checks its signature,
# renames it over the installed program and restarts it: the new process
# draws its first page (a screenshot once it has).
#
#   update_e2e.sh APP WORLD SCREENSHOT SEED PAGE ORGANISATION_JSON ARTIFACTS
#
# Exits 77 (skipped) when Xvfb, D-Bus, the keyring daemon, curl or the
# accessibility bus is missing.
set -euo pipefail

app=$1 world=$2 screenshot=$3 seed=$4 page_tool=$5 organisation=$6 artifacts=$7

tools=(curl)
log_lines=40
# shellcheck source=tests/e2e/window_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/window_session.sh"

control() {
  curl -sf -H "Authorization: Bearer $TESSALINE_WORLD_CONTROL_TOKEN" -H "Content-Type: application/json" \
    -d "$2" "$TESSALINE_WORLD_CONTROL$1" >/dev/null
}

# The installed program: a copy in a folder of its own, which the update replaces.
mkdir -p "$work/install"
cp "$app" "$work/install/tessaline_desktop"
installed_before=$(stat -c %i "$work/install/tessaline_desktop")

export NO_COLOR=1
"$work/install/tessaline_desktop" >"$work/app.out" 2>"$work/app.log" &
app_pid=$!
pids+=("$app_pid")
drawn() { (($(grep -c "the chat view drew its first page" "$work/app.log") >= $1)); }
eventually "$WAIT_LIMIT" drawn 1 || fail "the chat view drew no page"
eventually "$WAIT_LIMIT" grep -q "no newer version in the update manifest" "$work/app.log" ||
  fail "the first update check did not find the feed's running version"


# The machine menu: the title bar's words on the machine list open it.
page wait "All machines" "All machines" || fail "the title bar does not show All machines"
page click "All machines" "All machines" || fail "the title bar's words could not be pressed"
page state "menu item" "All Machines" enabled || fail "the machine menu has no All Machines"
"$screenshot" "$artifacts/machine-menu.png" >/dev/null || fail "the screen could not be read"
grep -q "the title bar read the machine list count=2" "$work/app.log" || fail "the menu's list read was not logged"

# Choosing the studio opens it in the chat.
page press "check menu item" "studio" || fail "the studio could not be chosen"
eventually "$WAIT_LIMIT" grep -Eq "page drawn in the window page=/tessalines/[0-9a-f-]{36}/" "$work/app.log" ||
  fail "the chat did not open the chosen machine"
page wait "studio" "studio" || fail "the title bar does not name the studio"

# A newer version in the feed: the same program as a release is shipped,
# without its debug information, offered as 1.0.2. (The sanitizer build's
# program with its debug information is near 1 GB, past the download cap
# of 512 MiB, which a release never comes near.)
release=$work/release/tessaline_desktop
mkdir -p "$work/release"
objcopy --strip-debug "$app" "$release" || fail "the release could not be made"
control /update/offer "{\"offer\": \"newer\", \"version\": \"1.0.2\", \"file\": \"$release\"}" ||
  fail "the world's feed could not be told to offer 1.0.2"
page press "toggle button" "Main Menu" || fail "the header bar has no primary menu"
page press "menu item" "Check for Updates…" || fail "Check for Updates… could not be chosen"
page press "push button" "Install and restart" || fail "the update was not offered"
grep -q "update offered current=1.0.1 offered=1.0.2" "$work/app.log" || fail "the offer was not logged"
eventually "$WAIT_LIMIT" grep -q "update installed; restarting installed=1.0.2" "$work/app.log" ||
  fail "the update was not installed"
grep -q "update downloaded and its signature checked" "$work/app.log" || fail "the signature check was not logged"
# The release is the same program, so the rename shows as a new file.
[[ $(stat -c %i "$work/install/tessaline_desktop") != "$installed_before" ]] ||
  fail "the installed program was not replaced"
[[ $(sha256sum <"$work/install/tessaline_desktop") == $(sha256sum <"$release") ]] ||
  fail "the installed program is not the release"
[[ -z $(find "$work/install" -name '.tessaline-update-*') ]] || fail "the download left a file behind"

# The restart: the same process runs the installed program, which opens its
# window and draws its first page again. The screenshot waits for that.
eventually "$WAIT_LIMIT" drawn 2 || fail "the restarted application drew no page"
kill -0 "$app_pid" 2>/dev/null || fail "the restart did not keep the process"
# The feed still offers 1.0.2 (the release calls itself 1.0.1): the
# restarted application asks again, which shows it checks on start.
page press "push button" "Later" || fail "the restarted application did not check for updates"
# The screenshot once the restarted window's title bar names the machine list.
page wait "All machines" "All machines" || fail "the restarted title bar does not show All machines"
restarted() { "$screenshot" "$artifacts/restarted.png" 0 60 1200 700 >"$work/colours" && (($(cat "$work/colours") >= 3)); }
eventually "$WAIT_LIMIT" restarted || fail "the restarted window shows no drawn page"

kill -TERM "$app_pid"
set +e
wait "$app_pid"
status=$?
set -e
((status == 0)) || fail "the restarted application ended with status $status"
cp "$work/app.log" "$artifacts/update-app.log"
echo "screenshots: $artifacts/machine-menu.png, $artifacts/restarted.png"
