#!/usr/bin/env bash
# The world's logs kept from piling up: scripts/prune-world-logs over
# folders holding some number of run logs leaves the newest KEEP-1 (room
# for the run about to start) and nothing else of theirs, whatever order
# the files were written in, and leaves other files alone.
set -euo pipefail

prune=${1:?usage: world_logs_test.sh PRUNE-SCRIPT}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
passed=0
# logs before, KEEP, logs left (the newest ones)
cases=(
  "0 10 0"
  "5 10 5"
  "9 10 9"
  "10 10 9"
  "25 10 9"
  "3 1 0"
  "4 3 2"
)
for case in "${cases[@]}"; do
  read -r before keep left <<<"$case"
  folder=$work/logs-$before-$keep
  mkdir -p "$folder"
  # Written newest first, so that the files' own times disagree with their
  # names: the names are what orders the runs.
  for ((i = before; i >= 1; i--)); do
    printf 'run %d\n' "$i" >"$folder/world-2026$(printf '%02d' $((i % 12 + 1)))$(printf '%02d' $((i % 28 + 1)))T0000$(printf '%02d' $((i % 60)))Z-$((1000 + i)).log"
  done
  echo "not a run's log" >"$folder/notes.txt"
  echo "another build's file" >"$folder/world.env"
  mapfile -t names < <(find "$folder" -maxdepth 1 -name 'world-*.log' -printf '%f\n' | LC_ALL=C sort)
  expected=""
  for ((i = before - left; i < before; i++)); do expected+=${expected:+$'\n'}${names[i]}; done
  "$prune" "$folder" "$keep"
  got=$(find "$folder" -maxdepth 1 -name 'world-*.log' -printf '%f\n' | LC_ALL=C sort)
  if [[ $got == "$expected" && -f $folder/notes.txt && -f $folder/world.env ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $before logs, keep $keep: expected [$expected], left [$got]"
  fi
done
# A folder not made yet is no failure.
if "$prune" "$work/none" 10; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: a missing folder"; fi
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
