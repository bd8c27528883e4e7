#!/usr/bin/env bash
# Runs a program inside a private D-Bus session with a fresh, unlocked
# gnome-keyring-daemon serving the Secret Service, in a temporary HOME.
# Exits 77 (skipped) with a clear message when the daemon or D-Bus is missing.
set -euo pipefail

for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (scripts/bootstrap installs gnome-keyring and dbus)"
    exit 77
  fi
done

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 0700 "$home/run"

HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/.local/share" \
  dbus-run-session -- bash -c '
    # The password creates the login keyring unlocked, and it is the default
    # collection, so no prompt is ever shown.
    mkdir -p "$XDG_DATA_HOME/keyrings"
    printf "login" >"$XDG_DATA_HOME/keyrings/default"
    printf "test-only" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$@"
  ' keyring "$@"
