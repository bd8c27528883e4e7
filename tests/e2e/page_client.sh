# shellcheck shell=bash disable=SC2154  # work, pids and page_tool come from the caller
# Sourced by the end-to-end scripts that read the window through the page
# tool: one client of the accessibility bus for the whole test instead of
# a new one at every look. A new client connects to the bus and to every
# process of the application again, which was most of what a look cost;
# the one client still reads every node live at each look (page.cpp).
#
#   page_client_start    starts the tool (`page serve`) once the session's
#                        bus is up; its messages go to $work/page.log
#   page COMMAND ARG ... runs one command of the tool, as `page COMMAND
#                        ARG ...` would: its output on the standard output,
#                        its status returned; TESSALINE_E2E_PAGE_LIMIT, when
#                        set, is that command's limit. Each call is noted in
#                        the log with the time, to read a failure by.
#
# The page tool is the test's accessibility client, not the application: in
# the sanitizer build, what the accessibility library keeps at the tool's
# exit is not a leak of ours, so the leak check is off for the tool alone
# (the application's stays on).

page_client_start() {
  mkfifo "$work/page.in" "$work/page.answers"
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$page_tool" serve "$work/page.out" \
    <"$work/page.in" >"$work/page.answers" 2>>"$work/page.log" &
  pids+=($!)
  # The tool opens the requests for reading, then the answers for writing;
  # opened here in the same order, neither open waits on the other. The
  # answers are read-only here, so a tool that ended is an end of input.
  exec {page_requests}>"$work/page.in" {page_answers}<"$work/page.answers"
}

page() {
  # The time from the shell's own clock (a call of `date` a command was a
  # process each).
  local now=$EPOCHREALTIME
  local fraction=${now#*[.,]}
  printf '%(%T)T.%s page %s\n' "${now%[.,]*}" "${fraction:0:3}" "$*" >>"$work/page.log"
  printf '%s\0' "$#" "${TESSALINE_E2E_PAGE_LIMIT:-}" "$@" >&"$page_requests" || {
    echo "page: the page tool is not running" >>"$work/page.log"
    return 1
  }
  local status
  if ! IFS= read -r status <&"$page_answers"; then
    echo "page: the page tool ended without an answer to: $*" >>"$work/page.log"
    return 1
  fi
  cat "$work/page.out"
  return "$status"
}
