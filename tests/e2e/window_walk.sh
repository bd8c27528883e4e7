#!/usr/bin/env bash
# A person's road through the application's real window (Xvfb, WebKitGTK, a
# private D-Bus session with a keyring holding a sign-in for the stand-in
# world), every page reached by clicking from the machine list, never by an
# address: the studio's row, Open sessions, the rail's port-to-rust (a pane
# swapped in place), a prompt typed and sent and the reply's words shown
# while the turn runs, the turn ending; another session and back (the kept
# copy, then the fresh pane: the reply still there, no turn left running);
# api-docs' tool cards each allowed once, the calls then in its turn's tool
# fold with their results and decisions, live and drawn again; port-to-rust
# made longer than the window and reached again, its message box and newest
# turn in view; a tool request asked there, what is asked and its Allow once
# and Deny on screen, Allow once in the primary colour, pressed at its
# centre; sixty chats picked from the rail one after another, each swapped
# in place and drawn; the rail's New link, a session created with a picked
# project; then the top bar's Flows, Settings and Subscriptions. No request
# answers with an error along the way. Then, started again in the dark
# appearance, a request in port-to-rust shown the same, Allow once in the
# dark accent, denied at Deny's centre. Screenshots of each page are saved
# as artifacts.
#
#   window_walk.sh APP WORLD SCREENSHOT SEED PAGE POINTER ORGANISATION_JSON ARTIFACTS
#
# Exits 77 (skipped) when Xvfb, D-Bus, the keyring daemon or the
# accessibility bus is missing.
set -euo pipefail

app=$1 world=$2 screenshot=$3 seed=$4 page_tool=$5 pointer=$6 organisation=$7 artifacts=$8

tools=()
# Replies come a piece every 30 ms (the world's own step is 150 ms), the
# step-by-step reply too rather than its own slow step: every turn the walk
# looks at while it runs is held by the world where the walk needs it
# (below), before it is sent, and the others are looked at once they end,
# so their pace is only time waited.
# shellcheck disable=SC2034  # read by window_session.sh
world_options=(--reply-step-ms 30 --seeded-reply-steps off)
# shellcheck source=tests/e2e/window_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/window_session.sh"

studio_port=$(sed -n 's|^# machine: studio .* daemon http://127.0.0.1:\([0-9]*\) .*|\1|p' "$work/world.env")
[[ -n $studio_port ]] || fail "the world's settings name no studio daemon"
export TESSALINE_LOCAL_PORTS=$studio_port

export NO_COLOR=1
"$app" >"$work/app.out" 2>"$work/app.log" &
app_pid=$!
pids+=("$app_pid")

# A screenshot (NAME.png under the artifacts) once the window's page area
# holds a drawn page: more colours than an empty page and its edges have
# (text is drawn smoothed), and, given the NAME of the one before, more
# than a twentieth of the area changed since (the engine may keep the page
# before on screen a moment after a swap).
picture() {
  local out=$artifacts/walk-$1.png earlier=${2:+$artifacts/walk-$2.png}
  drawn() {
    "$screenshot" "$out" 10 60 1170 730 ${earlier:+"$earlier"} >"$work/shown" || return 1
    local colours changed
    { read -r colours && read -r changed; } <"$work/shown"
    ((colours > 20 && ${changed:-1000} > 50))
  }
  eventually "$WAIT_LIMIT" drawn || walk_fail "the window does not show the drawn $1 page ($(tr '\n' ' ' <"$work/shown"))"
  shots+=("$out")
}
shots=()
# The logs are kept beside the screenshots, on a failure too.
keep_logs() { cp "$work/app.log" "$artifacts/walk-app.log" && cp "$work/page.log" "$artifacts/walk-page.log"; cp "$work/app.out" "$artifacts/walk-app.out" || true; }
walk_fail() {
  keep_logs || true
  fail "$@"
}
# How often the page host answered GET PATH (under the machine's mount)
# with 200.
served() { grep -Ec "GET /tessalines/[0-9a-f-]+/$1 200 " "$work/app.log" || true; }
# Whether the window loaded PATH as a whole page (a swap in place logs none).
loaded_whole() { grep -Eq "page drawn in the window page=/tessalines/[0-9a-f-]+/$1$" "$work/app.log"; }

# The machine list, the studio's pane, its sessions.
machines="Machines · Tessaline"
page wait "$machines" "studio" || walk_fail "the Machines page does not list the studio"
page where "$machines" "Machines" heading >/dev/null || walk_fail "the Machines page shows no heading"
picture machines
page click "$machines" "studio " || walk_fail "the studio's row could not be opened"
page wait "$machines" "Open sessions" || walk_fail "the studio's pane offers no Open sessions"
page click "$machines" "Open sessions" || walk_fail "Open sessions could not be followed"
sessions="studio · Sessions · Tessaline"
page wait "$sessions" "Idle. port-to-rust" "Idle. local-runner" ||
  walk_fail "the Sessions list beside the rail does not show port-to-rust and local-runner idle"
picture sessions machines
# The rail's rows as the accessibility tree reads them: each row's parts
# apart, never its time run into the words after it ("15mWants approval",
# "20mwebshop").
page tree "$sessions" >"$artifacts/walk-sessions-tree.txt" || walk_fail "the Sessions page's tree could not be read"
if grep -E '^link \| [A-Z][a-z]+\. [^|]*[0-9](h|d|mo|m)([A-Z]|[a-np-z])' "$artifacts/walk-sessions-tree.txt"; then
  walk_fail "a rail row's accessible name runs its parts together (walk-sessions-tree.txt)"
fi

# The rail's port-to-rust: its conversation swapped in beside the rail.
chat="port-to-rust · studio · chat · Tessaline"
page click "$sessions" "Idle. port-to-rust" || walk_fail "the rail's port-to-rust could not be opened"
page wait "$chat" "Port the hashing module to Rust." "The hashing module builds in Rust now." ||
  walk_fail "the chat of port-to-rust does not show its conversation"
page where "$chat" "The hashing module builds in Rust now." >/dev/null || walk_fail "the earlier reply is not on screen"
loaded_whole "sessions/port-to-rust/chat" && walk_fail "the chat of port-to-rust was loaded whole, not swapped in place"

# No control that opens a new window: the window refuses every new window,
# so neither the head's pop-out nor the rail rows' hover button is offered
# (the headless form keeps both; walk.test.mjs). The head's Focus link,
# drawn beside the pop-out, is there to show the tree was read.
page where "$chat" "Focus on port-to-rust" >/dev/null || walk_fail "the head of port-to-rust shows no Focus link"
page tree "$chat" >"$work/new-window-tree" || walk_fail "the chat of port-to-rust could not be read"
grep -i "in a new window" "$work/new-window-tree" && walk_fail "the head of port-to-rust offers a new window"
read -r rx ry rw rh <<<"$(page where "$chat" "Idle. local-runner")" || walk_fail "the rail's local-runner is not on screen"
"$pointer" move $((rx + rw / 2)) $((ry + rh / 2)) || walk_fail "the pointer could not be moved over the rail's local-runner"
page tree "$chat" >"$work/new-window-tree" || walk_fail "the chat of port-to-rust could not be read with the pointer on a row"
grep -i "in a new window" "$work/new-window-tree" && walk_fail "the rail's row under the pointer offers a new window"
picture chat-no-new-window

# A prompt typed and sent: its reply shows on screen, and the turn ends.
# What is typed reaches the page through the display, and a press of Send
# through the accessibility bus, which can overtake the last keys: each text
# is read back from the page before it is sent.
page focus "$chat" "Message to port-to-rust" || walk_fail "the message box could not be focused"
"$pointer" type "please walk me through the tests you changed" || walk_fail "the message box took no text"
page wait "$chat" "please walk me through the tests you changed" || walk_fail "the typed prompt is not in the message box"
page click "$chat" "Send" || walk_fail "the message could not be sent"
sent_at=$SECONDS
eventually "$WAIT_LIMIT" grep -Eq "POST /tessalines/[0-9a-f-]+/sessions/port-to-rust/_prompt 204 " "$work/app.log" ||
  walk_fail "the prompt was not sent"
# On this road the first words used to never show: they must show, however
# long a loaded machine takes (the page tool's limit only guards a hang);
# how long they took is printed at the end.
page where "$chat" "Sure, step by step." >/dev/null || walk_fail "the reply's first words were not shown on screen"
first_words_s=$((SECONDS - sent_at))
page wait "$chat" "Everything passes now." || walk_fail "the reply did not end"
page wait "$chat" "Idle. port-to-rust" || walk_fail "the rail does not show port-to-rust idle after its turn"
# No turn left running: the message box is back to Send, no Interrupt, no
# "thinking…".
turn_ended() {
  page gone "$1" "Interrupt" && page gone "$1" "thinking…" && page gone "$1" "a turn is executing" &&
    page where "$1" "Send" >/dev/null
}
turn_ended "$chat" || walk_fail "the chat still shows a running turn after the reply ended"
page where "$chat" "Sure, step by step." >/dev/null || walk_fail "the reply is no longer on screen"
picture chat-reply sessions

# Another session and back: the kept copy shows at once, then the fresh
# pane, which keeps the reply and shows no running turn.
other="local-runner · studio · chat · Tessaline"
page click "$chat" "Idle. local-runner" || walk_fail "the rail's local-runner could not be opened"
page wait "$other" "Run the lint pass with the local agent." "The lint pass is clean." ||
  walk_fail "the chat of local-runner does not show its conversation"
asked=$(served "sessions/port-to-rust/chat")
page click "$other" "Idle. port-to-rust" || walk_fail "the rail's port-to-rust could not be opened again"
page wait "$chat" "Sure, step by step." || walk_fail "coming back to port-to-rust shows no reply"
eventually "$WAIT_LIMIT" test "$(served "sessions/port-to-rust/chat")" -gt "$asked" ||
  walk_fail "coming back to port-to-rust asked for no fresh pane"
turn_ended "$chat" || walk_fail "coming back to port-to-rust shows a running turn"
page where "$chat" "Sure, step by step." >/dev/null || walk_fail "the fresh pane of port-to-rust shows no reply"
page wait "$chat" "Everything passes now." ||
  walk_fail "the fresh pane of port-to-rust lost the reply's end"
picture chat-back
loaded_whole "sessions/port-to-rust/chat" && walk_fail "coming back to port-to-rust loaded it whole"
loaded_whole "sessions/local-runner/chat" && walk_fail "the chat of local-runner was loaded whole, not swapped in place"

# A second message sent while a turn runs is held behind it: its card says
# so and offers Cancel as soon as the send is held (the time is printed),
# and Cancel withdraws it. Then away and back while the reply is still
# being written: the words so far show while the turn runs, and the
# message box with Interrupt stays on screen as the reply grows.
#
# The world holds its replies after their first pieces for all of this, so
# the turn runs for as long as the walk looks at it however loaded the
# machine is; the hold is let go once the walk is back mid-reply.
control() {
  curl -sf -H "Authorization: Bearer $TESSALINE_WORLD_CONTROL_TOKEN" -H "Content-Type: application/json" \
    -d "$2" "$TESSALINE_WORLD_CONTROL$1" >/dev/null
}
control /machines/studio/replies/hold '{"hold":true,"steps":3}' || walk_fail "the world's replies could not be held"
now_ms() { date +%s%3N; }
page focus "$chat" "Message to port-to-rust" || walk_fail "the message box could not be focused for a second turn"
"$pointer" type "please walk me through the tests you changed once more" || walk_fail "the message box took no text"
page wait "$chat" "please walk me through the tests you changed once more" ||
  walk_fail "the second turn's message is not in the message box"
page click "$chat" "Send" || walk_fail "the second turn's message could not be sent"
page where "$chat" "Interrupt" >/dev/null || walk_fail "the second turn shows no Interrupt"
page where "$chat" "Sure, step by step." >/dev/null || walk_fail "the second turn's reply shows no words"
page focus "$chat" "Message to port-to-rust" || walk_fail "the message box could not be focused while the turn runs"
"$pointer" type "then update the changelog" || walk_fail "the message box took no text while the turn runs"
page wait "$chat" "then update the changelog" || walk_fail "the message sent while the turn runs is not in the message box"
page click "$chat" "Send" || walk_fail "the message could not be sent while the turn runs"
held_from=$(now_ms)
# The held card: the message's words with its Cancel on screen (the card's
# words "Queued, sends when the current turn ends." are checked in Chromium;
# this engine's accessibility tree leaves that line out).
page where "$chat" "Cancel" "push button" >/dev/null || walk_fail "the message sent while the turn runs shows no held card with Cancel"
held_ms=$(($(now_ms) - held_from))
page wait "$chat" "then update the changelog" || walk_fail "the held card does not show the message's words"
picture chat-held chat-back
# The card drawn on the send's answer gives way to the machine's own as its
# event arrives, so a press can land as the first one goes: press again
# until one is taken (or the card is gone, withdrawn by an earlier press).
# cancel_held WORDS: the held message's words, by which its card is known.
cancel_held() {
  page click "$chat" "Cancel" 2>>"$work/page.log" ||
    ! TESSALINE_E2E_PAGE_LIMIT=1 page where "$chat" "$1" >/dev/null 2>&1
}
eventually "$WAIT_LIMIT" cancel_held "then update the changelog" || walk_fail "the held card's Cancel could not be pressed"
page gone "$chat" "then update the changelog" || walk_fail "Cancel did not withdraw the held message"
# The first turn's reply begins with the same words; the running one's show
# beside it while that turn still runs (Interrupt on screen).
words_so_far() {
  (($(page tree "$chat" 2>/dev/null | grep -c "Sure, step by step. First I read") >= 2)) &&
    TESSALINE_E2E_PAGE_LIMIT=2 page where "$chat" "Interrupt" >/dev/null
}
# Away to local-runner and back to port-to-rust while its turn runs.
page click "$chat" "Idle. local-runner" || walk_fail "the rail's local-runner could not be opened mid-reply"
page wait "$other" "The lint pass is clean." || walk_fail "the chat of local-runner does not show mid-reply"
page click "$other" "Busy. port-to-rust" || walk_fail "the rail shows port-to-rust not busy while its turn runs"
back_from=$(now_ms)
page where "$chat" "Interrupt" >/dev/null || walk_fail "back mid-reply, the chat shows no running turn"
eventually "$WAIT_LIMIT" words_so_far || walk_fail "back mid-reply, the reply in progress shows no words while its turn runs"
back_ms=$(($(now_ms) - back_from))
read -r _ iy _ ih <<<"$(page where "$chat" "Interrupt")"
read -r _ sy _ sh <<<"$(page where "$chat" "Message to port-to-rust")"
picture chat-mid-reply chat-held
((iy + ih <= 1000 && sy + sh <= 1000)) || walk_fail "Interrupt or the message box is off screen while the reply grows ($iy+$ih, $sy+$sh)"
control /machines/studio/replies/hold '{"hold":false}' || walk_fail "the world's replies could not be let go"
page wait "$chat" "Idle. port-to-rust" || walk_fail "the rail does not show port-to-rust idle after the second turn"
turn_ended "$chat" || walk_fail "the chat still shows a running turn after the second reply ended"

# One set of facts per session: the rail's row and the message box say the
# same of a session and follow it live, and the rail marks the session on
# screen as the current page. (The head's status pill is checked in
# Chromium: this engine's accessibility tree leaves the pill out.) Each
# follow is waited for (the limit only guards "never") and its time printed.
# facts_agree TITLE CHANNEL STATE: in one read of the page's nodes' names,
# the rail's row of CHANNEL and the message box both say STATE: busy (row
# "Busy.", Interrupt), idle (row "Idle.", Send and no Interrupt or Wake) or
# asleep (row "Asleep.", Wake and no Send).
facts_agree() {
  local title=$1 channel=$2 state=$3 row
  page names "$title" 2>/dev/null >"$work/facts-tree" || return 1
  case $state in
    busy) row=Busy ;;
    idle) row=Idle ;;
    asleep) row=Asleep ;;
  esac
  grep -Eq "^link \| $row\. $channel( ,|\.)( |$)" "$work/facts-tree" || return 1
  case $state in
    busy) grep -Eq '^push button \| Interrupt' "$work/facts-tree" ;;
    idle) grep -Eq '^push button \| Send' "$work/facts-tree" && ! grep -Eq '^push button \| (Interrupt|Wake)' "$work/facts-tree" ;;
    asleep) grep -Eq '^push button \| Wake' "$work/facts-tree" && ! grep -Eq '^push button \| Send' "$work/facts-tree" ;;
  esac
}
follows=()
# agree WHAT TITLE CHANNEL STATE: waits until the facts agree, noting how
# long that took from the time given in `since` (ms).
agree() {
  eventually "$WAIT_LIMIT" facts_agree "$2" "$3" "$4" ||
    walk_fail "$1: the rail and the box do not both say $3 is $4 (the row: $(grep -Eo "^link \| [A-Z][a-z]+\. $3[ ,.]" "$work/facts-tree" | head -n1))"
  follows+=("$1 in $(($(now_ms) - since)) ms")
}
# current_is TITLE CHANNEL: of the rail's rows ("Idle. NAME , ...", or
# "Busy. NAME. Wants approval ..."; the view switch marks its own tab too),
# the one marked current is CHANNEL's.
marked_current() {
  page current "$1" >"$work/marked" 2>/dev/null || return 1
  grep -E "^[A-Z][a-z]+\. [^ ]+( ,|\.) " "$work/marked" >"$work/current" || true
  (($(wc -l <"$work/current") == 1)) && grep -Eq "^[A-Z][a-z]+\. $2( ,|\.) " "$work/current"
}
current_is() {
  eventually "$WAIT_LIMIT" marked_current "$1" "$2" ||
    walk_fail "on $2 the rail marks as current: $(cut -d, -f1 "$work/current" | cut -c1-40 | tr '\n' ';')"
}

# In-place moves by the rail's rows: after each the row marked current is
# the session on screen, and a session whose turn waits on tool requests
# reads busy in its rail and in its message box (Interrupt).
current_is "$chat" port-to-rust
docs="api-docs · studio · chat · Tessaline"
fix="fix-login-redirect · studio · chat · Tessaline"
since=$(now_ms)
page click "$chat" "Busy. api-docs" || walk_fail "the rail's api-docs could not be opened"
page wait "$docs" "Message to api-docs" || walk_fail "the chat of api-docs does not show its message box"
current_is "$docs" api-docs
agree "api-docs busy with its cards pending" "$docs" api-docs busy
since=$(now_ms)
page click "$docs" "Busy. fix-login-redirect" || walk_fail "the rail's fix-login-redirect could not be opened"
page wait "$fix" "Message to fix-login-redirect" || walk_fail "the chat of fix-login-redirect does not show its message box"
current_is "$fix" fix-login-redirect
agree "fix-login-redirect busy with its card pending" "$fix" fix-login-redirect busy
loaded_whole "sessions/(api-docs|fix-login-redirect)/chat" && walk_fail "a move by the rail loaded a chat whole"

# Sleep from release-notes' head, then Wake from its message box (each
# answered by the page drawn again): after each the row and the box agree,
# and the rail, drawn for the new status, still marks release-notes.
notes="release-notes · studio · chat · Tessaline"
page click "$fix" "Idle. release-notes" || walk_fail "the rail's release-notes could not be opened"
page wait "$notes" "Message to release-notes" || walk_fail "the chat of release-notes does not show its message box"
current_is "$notes" release-notes
since=$(now_ms)
agree "release-notes idle on arrival" "$notes" release-notes idle
page click "$notes" "Sleep" || walk_fail "release-notes' Sleep could not be pressed"
since=$(now_ms)
agree "release-notes asleep after Sleep" "$notes" release-notes asleep
current_is "$notes" release-notes
picture notes-asleep chat-mid-reply
page click "$notes" "Wake" || walk_fail "release-notes' Wake could not be pressed"
since=$(now_ms)
agree "release-notes idle after Wake" "$notes" release-notes idle
current_is "$notes" release-notes
chat=$notes

# What the person types is kept: a draft typed in search-index's message box
# stays there through a held message's Cancel (in place: no page load, the
# chat still drawn), a move away and back by the rail, a page drawn again
# (the head's Sleep, a form post) and a rename on the machine, which the
# page follows to the new name. Wake then sends the draft, and it is gone.
# box_says TITLE CHANNEL TEXT: in one read, CHANNEL's message box (awake or
# asleep) holds TEXT.
box_says() {
  page tree "$1" 2>/dev/null >"$work/box-tree" || return 1
  grep -Eq "^[a-z ]+ \| Message to (wake )?$2 \| $3" "$work/box-tree"
}
# box_shows WHEN TITLE CHANNEL TEXT: waits until the box holds TEXT.
box_shows() {
  eventually "$WAIT_LIMIT" box_says "$2" "$3" "$4" ||
    walk_fail "$1: the message box does not hold the draft ($(grep -E "\| Message to (wake )?$3 \|" "$work/box-tree" | head -n1))"
}
# whole_loads CHANNEL: how often the window loaded CHANNEL's chat whole.
whole_loads() { grep -Ec "page drawn in the window page=/tessalines/[0-9a-f-]+/sessions/$1/chat$" "$work/app.log" || true; }
# loaded_again CHANNEL COUNT: the window loaded CHANNEL's chat whole more
# than COUNT times.
loaded_again() { (($(whole_loads "$1") > $2)); }
drafts_kept() {
  local sweep="search-index · studio · chat · Tessaline" tidy="index-search · studio · chat · Tessaline"
  local draft="the next message still being written" loads
  page click "$chat" "Idle. search-index" || walk_fail "the rail's search-index could not be opened"
  page wait "$sweep" "Message to search-index" || walk_fail "the chat of search-index does not show its message box"
  # A turn held by the world, a message held behind it, and a draft typed.
  control /machines/studio/replies/hold '{"hold":true,"steps":3}' || walk_fail "the world's replies could not be held"
  page focus "$sweep" "Message to search-index" || walk_fail "search-index's message box could not be focused"
  "$pointer" type "please walk me through the docs you changed" || walk_fail "search-index's message box took no text"
  page wait "$sweep" "please walk me through the docs you changed" || walk_fail "search-index's message is not in its box"
  page click "$sweep" "Send" || walk_fail "search-index's message could not be sent"
  page where "$sweep" "Interrupt" >/dev/null || walk_fail "search-index's turn shows no Interrupt"
  page focus "$sweep" "Message to search-index" || walk_fail "search-index's message box could not be focused while its turn runs"
  "$pointer" type "then tidy the headings" || walk_fail "search-index's message box took no text while its turn runs"
  page wait "$sweep" "then tidy the headings" || walk_fail "search-index's second message is not in its box"
  page click "$sweep" "Send" || walk_fail "search-index's second message could not be sent"
  page where "$sweep" "Cancel" "push button" >/dev/null || walk_fail "search-index's held message shows no Cancel"
  page focus "$sweep" "Message to search-index" || walk_fail "search-index's message box could not be focused for the draft"
  "$pointer" type "$draft" || walk_fail "search-index's message box took no draft"
  box_shows "typed" "$sweep" search-index "$draft"
  loads=$(whole_loads search-index)
  chat=$sweep
  eventually "$WAIT_LIMIT" cancel_held "then tidy the headings" || walk_fail "search-index's held message's Cancel could not be pressed"
  page gone "$sweep" "then tidy the headings" || walk_fail "Cancel did not withdraw search-index's held message"
  grep -Eq "POST /tessalines/[0-9a-f-]+/sessions/search-index/_queued/[^ ]+/_cancel 204 " "$work/app.log" ||
    walk_fail "search-index's Cancel was not answered in place"
  box_shows "after Cancel" "$sweep" search-index "$draft"
  page where "$sweep" "please walk me through the docs you changed" >/dev/null ||
    walk_fail "after Cancel the chat no longer shows search-index's turn"
  (($(whole_loads search-index) == loads)) || walk_fail "search-index's Cancel loaded the chat whole"
  picture drafts-cancelled notes-asleep
  control /machines/studio/replies/hold '{"hold":false}' || walk_fail "the world's replies could not be let go"
  eventually "$WAIT_LIMIT" turn_ended "$sweep" || walk_fail "search-index's turn did not end"
  # Away by the rail and back.
  page click "$sweep" "Idle. local-runner" || walk_fail "the rail's local-runner could not be opened from search-index"
  page wait "$other" "The lint pass is clean." || walk_fail "the chat of local-runner does not show after search-index"
  box_says "$other" local-runner "$draft" && walk_fail "local-runner's box shows search-index's draft"
  page click "$other" "Idle. search-index" || walk_fail "the rail's search-index could not be opened again"
  box_shows "back by the rail" "$sweep" search-index "$draft"
  # The head's Sleep: the page drawn again, asleep.
  loads=$(whole_loads search-index)
  page click "$sweep" "Sleep" || walk_fail "search-index's Sleep could not be pressed"
  eventually "$WAIT_LIMIT" loaded_again search-index "$loads" || walk_fail "search-index's Sleep drew no page"
  page wait "$sweep" "Wake" || walk_fail "search-index shows no Wake after Sleep"
  box_shows "on the page drawn again" "$sweep" search-index "$draft"
  # Renamed on the machine: the page follows, the draft with it.
  control /machines/studio/sessions/search-index/rename '{"to":"index-search"}' || walk_fail "the world could not rename search-index"
  page wait "$tidy" "Message to wake index-search" || walk_fail "the page did not follow search-index to its new name"
  box_shows "after the rename" "$tidy" index-search "$draft"
  picture drafts-renamed drafts-cancelled
  # Wake sends the draft: it is in the chat, and the box is empty.
  page click "$tidy" "Wake" || walk_fail "index-search's Wake could not be pressed"
  eventually "$WAIT_LIMIT" facts_agree "$tidy" index-search idle || walk_fail "index-search is not idle after Wake"
  page wait "$tidy" "$draft" || walk_fail "the draft Wake sent is not in index-search's chat"
  box_says "$tidy" index-search "$draft" && walk_fail "the draft stayed in the box once sent"
  control /machines/studio/sessions/index-search/rename '{"to":"search-index"}' || walk_fail "the world could not rename index-search back"
  page wait "$sweep" "Message to search-index" || walk_fail "the page did not follow index-search back to search-index"
  box_says "$sweep" search-index "$draft" && walk_fail "the sent draft came back after the rename"
  chat=$sweep
}
drafts_kept

# An approved tool leaves its trace: api-docs' three cards (Edit, Write,
# Read) each allowed once, one press a card; the cards go, and the turn's
# tool fold ("3 tool calls", opened by a click) holds each call with its
# result and the person's decision, live and once the chat is drawn again
# (away by the rail and back).
page click "$chat" "Busy. api-docs" || walk_fail "the rail's api-docs could not be opened for its cards"
page wait "$docs" "Edit needs permission" "Write needs permission" "Read needs permission" ||
  walk_fail "the chat of api-docs does not show its three cards"
# cards_left: how many Allow once buttons api-docs' cards show, in one
# read (the request bar by the box, shown while a card is out of view,
# holds one more, beside its own Show details).
cards_left() {
  page names "$docs" 2>/dev/null >"$work/cards-tree" || return 1
  left=$(grep -c '^push button | Allow once' "$work/cards-tree" || true)
  if grep -q '^push button | Show details' "$work/cards-tree"; then left=$((left - 1)); fi
}
fewer_cards() { cards_left && ((left < $1)); }
eventually "$WAIT_LIMIT" cards_left || walk_fail "the chat of api-docs could not be read"
((left == 3)) || walk_fail "api-docs shows $left Allow once buttons, not one on each of its three cards"
picture docs-cards notes-asleep
while ((left > 0)); do
  page click "$docs" "Allow once" || walk_fail "a card's Allow once could not be pressed ($left left)"
  had=$left
  eventually "$WAIT_LIMIT" fewer_cards "$had" || walk_fail "a card allowed once did not go ($had left)"
done
page gone "$docs" "needs permission" || walk_fail "a card of api-docs is still shown once all were allowed"
# The turn the tools held goes on to its end.
eventually "$WAIT_LIMIT" facts_agree "$docs" api-docs idle || walk_fail "api-docs' turn did not end once its cards were allowed"
# What the opened fold shows, a row each: the three calls, then each
# result with its call and the person's decision.
trace=(
  "call Edit file_path=docs/api/orders.md · new_string=Returns 200 on success and 404 when the order is unknown."
  'call Write content=# Errors Every error answer is JSON: {"code": ..., "message… · file_path=docs/api/errors.md'
  "call Read file_path=/home/dev/.config/orders-api/secrets.env"
  "result Edit · file_path=docs/api/orders.md · new_string=Returns 200 on success and 404 when the order is unknown. · allowed by "
  'result Write · content=# Errors Every error answer is JSON: {"code": ..., "message… · file_path=docs/api/errors.md · allowed by '
  "result Read · file_path=/home/dev/.config/orders-api/secrets.env · allowed by "
)
# page_area TITLE: the document's box on screen, the page area of the
# window (px py pw ph).
page_area() {
  px='' py='' pw='' ph=''
  read -r px py pw ph < <(page box "$1" 2>/dev/null)
  [[ -n ${ph:-} ]]
}
# in_area Y H: a box of that top and height lies within the page area.
in_area() { (($1 >= py && $1 + $2 <= py + ph)); }
# fold_open TITLE: in one read, the newest turn's fold is open: its six
# rows (the engine gives a closed fold's rows no nodes).
fold_open() {
  page names "$1" 2>/dev/null >"$work/fold-tree" || return 1
  grep -q '^unknown | 3 tool calls$' "$work/fold-tree" &&
    (($(grep -Ec '^list item \| [0-9]{2}:[0-9]{2} tool_(use|result)( |$)' "$work/fold-tree") == 6))
}
# open_fold TITLE: opens the fold by a click on its "3 tool calls" unless it
# is open. A click on a fold drawn again as it lands opens the one that
# goes: the fold still closed after 20 s is looked at and clicked again
# (a slow opening then closed by the next click is opened by the one after).
open_fold() {
  fold_open "$1" && return 0
  local box fx fy fw fh
  box=$(page where "$1" "3 tool calls" 2>/dev/null) || return 1
  read -r fx fy fw fh <<<"$box"
  "$pointer" click $((fx + fw / 2)) $((fy + fh / 2)) || return 1
  # Away from the rows, whose titles show under the pointer, to the
  # window's bar above the page (out of the window, the keys typed later
  # would go where the pointer is).
  page_area "$1" && "$pointer" move $((px + pw / 2)) $((py / 2))
  eventually "$WAIT_LIMIT" fold_open "$1"
}
# trace_held WHEN: api-docs' fold, opened, shows each row.
trace_held() {
  eventually "$WAIT_LIMIT" open_fold "$docs" || walk_fail "$1: the turn's tool fold could not be opened"
  page wait "$docs" "${trace[@]}" || walk_fail "$1: the tool fold does not hold each call with its result and decision"
  local row ry rh
  row=$(page where "$docs" "result Read · ") || walk_fail "$1: the fold's last row is not on screen"
  read -r _ ry _ rh <<<"$row"
  eventually "$WAIT_LIMIT" page_area "$docs" || walk_fail "$1: the chat of api-docs gives no page area"
  in_area "$ry" "$rh" || walk_fail "$1: the fold's last row is out of the page area ($ry+$rh, the area $py+$ph)"
}
trace_held "live"
picture docs-trace docs-cards
page click "$docs" "Idle. local-runner" || walk_fail "the rail's local-runner could not be opened after api-docs"
page wait "$other" "The lint pass is clean." || walk_fail "the chat of local-runner does not show after api-docs"
page click "$other" "Idle. api-docs" || walk_fail "the rail's api-docs could not be opened again"
page wait "$docs" "3 tool calls" || walk_fail "api-docs drawn again shows no tool fold"
trace_held "drawn again"
picture docs-trace-again docs-cards
chat=$docs

# A long chat opens with its box in view: port-to-rust is made longer
# than the window (short prompts, each turn held by the world until the
# walk has seen it run, then let go to its end), left by the rail and
# reached again; the message box and the newest turn's words are within
# the window's page area, its first prompt scrolled away above.
page click "$chat" "Idle. port-to-rust" || walk_fail "the rail's port-to-rust could not be opened for a long chat"
chat="port-to-rust · studio · chat · Tessaline"
page wait "$chat" "Message to port-to-rust" || walk_fail "the chat of port-to-rust does not show its message box"
eventually "$WAIT_LIMIT" page_area "$chat" || walk_fail "the chat of port-to-rust gives no page area"
# longer_than_window: the first prompt's top lies more than the page area's
# height and 300 px more above the message box's bottom.
longer_than_window() {
  local oldest box oy by bh
  oldest=$(page where "$chat" "Port the hashing module to Rust.") || return 1
  box=$(page where "$chat" "Message to port-to-rust") || return 1
  read -r _ oy _ _ <<<"$oldest"
  read -r _ by _ bh <<<"$box"
  ((by + bh - oy > ph + 300))
}
checks=0
until longer_than_window; do
  ((checks < 6)) || walk_fail "six more turns did not make port-to-rust longer than the window"
  checks=$((checks + 1))
  control /machines/studio/replies/hold '{"hold":true,"steps":1}' || walk_fail "the world's replies could not be held"
  page focus "$chat" "Message to port-to-rust" || walk_fail "the message box could not be focused for check $checks"
  page focused "$chat" "Message to port-to-rust" || walk_fail "the message box does not hold the focus for check $checks"
  "$pointer" type "One more check number $checks." || walk_fail "the message box took no text"
  page wait "$chat" "One more check number $checks." || walk_fail "check $checks is not in the message box"
  page click "$chat" "Send" || walk_fail "check $checks could not be sent"
  eventually "$WAIT_LIMIT" facts_agree "$chat" port-to-rust busy || walk_fail "check $checks shows no running turn"
  control /machines/studio/replies/hold '{"hold":false}' || walk_fail "the world's replies could not be let go"
  eventually "$WAIT_LIMIT" facts_agree "$chat" port-to-rust idle || walk_fail "check $checks did not end"
  page wait "$chat" "One more check number $checks." || walk_fail "check $checks is not in the chat"
done
newest="One more check number $checks."
page click "$chat" "Idle. local-runner" || walk_fail "the rail's local-runner could not be opened from the long chat"
page wait "$other" "The lint pass is clean." || walk_fail "the chat of local-runner does not show after the long chat"
page click "$other" "Idle. port-to-rust" || walk_fail "the rail's port-to-rust could not be opened to its long chat"
page wait "$chat" "$newest" || walk_fail "back at port-to-rust, its newest turn is not shown"
eventually "$WAIT_LIMIT" page_area "$chat" || walk_fail "the long chat gives no page area"
# box_in_area TEXT: the node beginning TEXT lies within the page area.
box_in_area() {
  local box y h
  box=$(page where "$chat" "$1" 2>/dev/null) || return 1
  read -r _ y _ h <<<"$box"
  in_area "$y" "$h"
}
eventually "$WAIT_LIMIT" box_in_area "Message to port-to-rust" ||
  walk_fail "the long chat opens with its message box out of the page area ($(page where "$chat" "Message to port-to-rust") in $px $py $pw $ph)"
# The newest turn whole: its prompt and the line below its reply (port-to-rust
# had one turn, the walk sent it two before these checks).
for part in "$newest" "turn $((3 + checks))"; do
  box_in_area "$part" || walk_fail "the long chat opens with its newest turn out of the page area: $part at $(page where "$chat" "$part")"
done
# The first prompt is looked for with a second's limit: shown, it is found
# at once; not shown, it is never found, and the full limit would only be
# waited out.
TESSALINE_E2E_PAGE_LIMIT=1 box_in_area "Port the hashing module to Rust." &&
  walk_fail "the long chat shows its first prompt too: it is not longer than the window"
picture long-chat docs-trace-again

# A request for approval in the long chat: a tool request that comes while
# the person reads its end puts what is asked ("Bash needs permission",
# "npm test") and its Allow once and Deny within the page area without a
# scroll, wherever the page draws them, Allow once in the page's primary
# colour (its pixels read from the screen). Pressed at its centre, Allow
# once answers the request, and the turn goes on to its end.
eventually "$WAIT_LIMIT" page_area "$chat" || walk_fail "the long chat gives no page area for a request"
page focus "$chat" "Message to port-to-rust" || walk_fail "the message box could not be focused for a request"
"$pointer" type "Ask for my approval before you touch the build files." || walk_fail "the message box took no request"
page wait "$chat" "Ask for my approval before you touch the build files." || walk_fail "the request is not in the message box"
page click "$chat" "Send" || walk_fail "the request for approval could not be sent"
asked_from=$(now_ms)
# drawn_there: the box nx ny nw nh holds a drawing on screen (more colours
# than a blank ground and its edge: text is drawn smoothed), not a part of
# the page the window does not show.
drawn_there() {
  "$screenshot" "$work/request-part.png" "$nx" "$ny" "$nw" "$nh" >"$work/part-colours" || return 1
  (($(head -n1 "$work/part-colours") > 8))
}
# node_in_area PATTERN: a node of the last read of the tree whose line
# ("role | name | text | x y w h") matches PATTERN lies within the page
# area and is drawn there; its box is left in nx ny nw nh.
node_in_area() {
  local line
  while IFS= read -r line; do
    read -r nx ny nw nh <<<"${line##* | }"
    ((nw > 0 && nh > 0)) && in_area "$ny" "$nh" && ((nx >= px && nx + nw <= px + pw)) && drawn_there && return 0
  done < <(grep -E "$1" "$work/request-tree")
  return 1
}
# request_shown: in one read, the request's title and command, its Deny,
# then its Allow once (whose box is left in nx ny nw nh) shown.
request_shown() {
  page tree "$chat" 2>/dev/null >"$work/request-tree" || return 1
  node_in_area 'Bash needs permission' && node_in_area '\| [^|]*npm test[^|]* \| [-0-9]+ [-0-9]+ [0-9]+ [0-9]+$' &&
    node_in_area '^push button \| Deny \|' && node_in_area '^push button \| Allow once \|'
}
shown=0
eventually "$WAIT_LIMIT" request_shown && shown=1
request_ms=$(($(now_ms) - asked_from))
cp "$work/request-tree" "$artifacts/walk-request-tree.txt"
((shown)) || walk_fail "the request and its answers are not all within the page area $px $py $pw $ph (walk-request-tree.txt)"
# The person, who scrolled nothing, still reads the end: the turn below,
# the card in the head and the bar by the box left the box in view.
eventually "$WAIT_LIMIT" box_in_area "Message to port-to-rust" ||
  walk_fail "while the request shows, the message box is out of the page area ($(page where "$chat" "Message to port-to-rust") in $px $py $pw $ph)"
picture request long-chat
# Allow once drawn in the primary colour: its ground, the light scheme's
# accent (#ab4725), fills much of its box (its words and corners the rest;
# a button of the engine's grey has none of it).
"$screenshot" "$artifacts/walk-request-allow.png" "$nx" "$ny" "$nw" "$nh" "#ab4725" >"$work/allow-colour" ||
  walk_fail "the screen could not be read at Allow once"
allow_share=$(sed -n 2p "$work/allow-colour")
((allow_share > 300)) || walk_fail "Allow once is not drawn as the primary action: $allow_share in a thousand of its pixels are the accent"
"$pointer" click $((nx + nw / 2)) $((ny + nh / 2)) || walk_fail "Allow once could not be pressed at its centre"
page gone "$chat" "Bash needs permission" || walk_fail "the request pressed Allow once at its centre is still asked"
eventually "$WAIT_LIMIT" facts_agree "$chat" port-to-rust idle || walk_fail "the turn did not end once its request was allowed"
page wait "$chat" "The tests ran:" || walk_fail "the reply after the request allowed is not shown"
eventually "$WAIT_LIMIT" box_in_area "Message to port-to-rust" ||
  walk_fail "once the request is answered, the message box is out of the page area ($(page where "$chat" "Message to port-to-rust") in $px $py $pw $ph)"
eventually "$WAIT_LIMIT" box_in_area "The tests ran:" || walk_fail "once the request is answered, the reply is out of the page area ($(page where "$chat" "The tests ran:"))"
picture request-allowed request

# A person who stays on the page: sixty chats picked from the rail one after
# another, each swapped in place (no page loaded whole) and drawn, its
# message box on screen, before the next is picked.
road=(local-runner warm-up port-to-rust)
whole_before=$(grep -c "page drawn in the window page=" "$work/app.log" || true)
for ((pick = 1; pick <= 60; pick++)); do
  name=${road[$(((pick - 1) % ${#road[@]}))]}
  page click "$chat" "Idle. $name" || walk_fail "pick $pick: the rail's $name could not be picked"
  chat="$name · studio · chat · Tessaline"
  page where "$chat" "Message to $name" >/dev/null || walk_fail "pick $pick: the chat of $name is not drawn"
done
whole_after=$(grep -c "page drawn in the window page=" "$work/app.log" || true)
((whole_after == whole_before)) ||
  walk_fail "sixty picks from the rail loaded $((whole_after - whole_before)) pages whole"
picture rail-sixty

# The rail's New link: the New session form, a name typed, a project row
# picked, the session created and its chat shown.
page click "$chat" "New" || walk_fail "the rail's New link could not be followed"
form="studio · Sessions · Tessaline"
page wait "$form" "New session" "Create session" || walk_fail "the New session form was not shown"
picture new-session chat-back
page focus "$form" "Name" || walk_fail "the New session form's Name field could not be focused"
"$pointer" type "walk-check" || walk_fail "the Name field took no text"
page wait "$form" "walk-check" || walk_fail "the Name field does not hold the name typed"
row=$(page where "$form" "infra" "list item") || walk_fail "the project list offers no infra row"
read -r x y w h <<<"$row"
"$pointer" click $((x + w / 2)) $((y + h / 2)) || walk_fail "the infra row could not be clicked"
page wait "$form" "/home/dev/src/infra" || walk_fail "picking infra did not fill the folder"
page click "$form" "Create session" || walk_fail "Create session could not be pressed"
created="walk-check · studio · chat · Tessaline"
page wait "$created" "walk-check" || walk_fail "the new session's chat was not shown"
page where "$created" "Message to walk-check" >/dev/null || walk_fail "the new session's message box is not on screen"
picture new-session-chat new-session
here=$created
before=new-session-chat

# The top bar's pages, each by its link (LINK:HEADING, the heading also
# naming the page in its title), each shown with its heading.
for item in "Flows:Flows" "Settings:Global settings" "Subscriptions:Subscriptions"; do
  link=${item%%:*} heading=${item#*:}
  page click "$here" "$link" || walk_fail "the top bar's $link could not be followed"
  here="studio · $heading · Tessaline"
  page where "$here" "$heading" heading >/dev/null || walk_fail "the $link page shows no $heading heading"
  picture "${link,,}" "$before"
  before=${link,,}
done

# No request along the road answered with an error: the person caused none.
if grep -E "access: [A-Z]+ [^ ]+ [45][0-9][0-9] " "$work/app.log" >"$work/failed"; then
  walk_fail "requests answered with an error: $(cat "$work/failed")"
fi
keep_logs || true

kill -TERM "$app_pid"
set +e
wait "$app_pid"
status=$?
set -e
((status == 0)) || walk_fail "the application ended with status $status"

# The request for approval in the dark appearance: the application started
# again under the dark theme, port-to-rust (still longer than the window)
# reached by clicking from the machine list, a request asked: what is asked
# and its answers are shown as in the light, Allow once in the dark
# scheme's accent (#f08a5d); Deny pressed at its centre answers it.
GTK_THEME=Adwaita:dark "$app" >"$work/app.out" 2>"$work/app.log" &
app_pid=$!
pids+=("$app_pid")
page wait "$machines" "studio" || walk_fail "in the dark, the Machines page does not list the studio"
page click "$machines" "studio " || walk_fail "in the dark, the studio's row could not be opened"
page wait "$machines" "Open sessions" || walk_fail "in the dark, the studio's pane offers no Open sessions"
page click "$machines" "Open sessions" || walk_fail "in the dark, Open sessions could not be followed"
page click "$sessions" "Idle. port-to-rust" || walk_fail "in the dark, the rail's port-to-rust could not be opened"
chat="port-to-rust · studio · chat · Tessaline"
page wait "$chat" "Message to port-to-rust" || walk_fail "in the dark, the chat of port-to-rust shows no message box"
eventually "$WAIT_LIMIT" page_area "$chat" || walk_fail "in the dark, the chat of port-to-rust gives no page area"
page focus "$chat" "Message to port-to-rust" || walk_fail "in the dark, the message box could not be focused"
"$pointer" type "Ask for my approval before you run the tests." || walk_fail "in the dark, the message box took no request"
page wait "$chat" "Ask for my approval before you run the tests." || walk_fail "in the dark, the request is not in the message box"
page click "$chat" "Send" || walk_fail "in the dark, the request for approval could not be sent"
shown=0
eventually "$WAIT_LIMIT" request_shown && shown=1
cp "$work/request-tree" "$artifacts/walk-request-dark-tree.txt"
((shown)) || walk_fail "in the dark, the request and its answers are not all shown (walk-request-dark-tree.txt)"
eventually "$WAIT_LIMIT" box_in_area "Message to port-to-rust" ||
  walk_fail "in the dark, while the request shows, the message box is out of the page area ($(page where "$chat" "Message to port-to-rust") in $px $py $pw $ph)"
picture request-dark
"$screenshot" "$artifacts/walk-request-dark-allow.png" "$nx" "$ny" "$nw" "$nh" "#f08a5d" >"$work/allow-colour" ||
  walk_fail "in the dark, the screen could not be read at Allow once"
allow_dark=$(sed -n 2p "$work/allow-colour")
((allow_dark > 300)) || walk_fail "in the dark, Allow once is not drawn as the primary action: $allow_dark in a thousand are the accent"
node_in_area '^push button \| Deny \|' || walk_fail "in the dark, Deny is no longer shown"
"$pointer" click $((nx + nw / 2)) $((ny + nh / 2)) || walk_fail "in the dark, Deny could not be pressed at its centre"
page gone "$chat" "Bash needs permission" || walk_fail "in the dark, the request denied at Deny's centre is still asked"
eventually "$WAIT_LIMIT" facts_agree "$chat" port-to-rust idle || walk_fail "in the dark, the turn did not end once its request was denied"
if grep -E "access: [A-Z]+ [^ ]+ [45][0-9][0-9] " "$work/app.log" >"$work/failed"; then
  walk_fail "in the dark, requests answered with an error: $(cat "$work/failed")"
fi
cp "$work/app.log" "$artifacts/walk-dark-app.log" || true
kill -TERM "$app_pid"
set +e
wait "$app_pid"
status=$?
set -e
((status == 0)) || walk_fail "the application in the dark ended with status $status"
echo "the reply's first words were on screen ${first_words_s} s after sending"
echo "the held card was on screen ${held_ms} ms after the second send; back mid-reply, the words so far after ${back_ms} ms"
echo "the request for approval and its answers were on screen ${request_ms} ms after the send"
echo "Allow once: ${allow_share} in a thousand of its pixels the light accent, ${allow_dark} the dark one"
for line in "${follows[@]}"; do echo "followed: $line"; done
echo "screenshots: ${shots[*]}"
