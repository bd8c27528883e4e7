// The chat window: re-reading the transcript answer and checking it.

#include "tessaline_ui/pages/chat_view/chat_window.hpp"

#include <utility>

#include "json/record_impl.hpp"
#include "tessaline_ui_contract/ops/sessions_queries.hpp"

TESSALINE_JSON_COMPILE(tessaline_ui::pages::chat_view::TurnWire);
TESSALINE_JSON_COMPILE(tessaline_ui::pages::chat_view::PromptWire);
TESSALINE_JSON_COMPILE(tessaline_ui::pages::chat_view::HeldWire);
TESSALINE_JSON_COMPILE(tessaline_ui::pages::chat_view::AccountNoticeWire);
TESSALINE_JSON_COMPILE(tessaline_ui::pages::chat_view::UndeliveredWire);
TESSALINE_JSON_COMPILE(tessaline_ui::pages::chat_view::WindowWire);

namespace tessaline_ui::pages::chat_view {

namespace contract = tessaline_ui_contract;
using contract::Result;

// The round trip through JSON text turns the contract's loosely typed answer into typed optionals.
// Success means only that the shapes fit: a key that was absent is still an empty optional here,
// and `Window::from_wire` decides which of those are refused.
Result<WindowWire> as_wire(contract::ops::sessions::SessionTranscript answer) {
  const std::string text = json::to_text(answer);
  auto wire = json::from_text<WindowWire>(text);
  if (!wire) return std::unexpected(composer_bar::missing_facts());
  return std::move(*wire);
}

// The port is kept by reference across the await, so it must outlive the returned operation; the
// channel is taken by value, so the coroutine owns its text.
contract::Pending<WindowWire> read_window(const contract::UiPort& port, std::string channel,
                                          std::optional<std::uint64_t> before, std::optional<std::uint64_t> n) {
  contract::ops::sessions::SessionTranscriptRequest request;
  request.channel = std::move(channel);
  request.before = before;
  request.n = n;
  request.view = "chat";
  auto answer = co_await port.sessions_transcript(std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return as_wire(std::move(*answer));
}

namespace {

// Absent and unparseable text both give none. The callers test for presence first, so for them
// none means the text was not a valid time.
std::optional<events::OffsetDateTime> wire_time(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return events::parse_rfc3339(*text);
}

}  // namespace

// Fills a local window and returns it only at the end, so a refusal at any step never exposes a
// half-filled one. The wire record is taken by value so that its strings can be moved out.
Result<Window> Window::from_wire(WindowWire wire, PersonView person_view) {
  const auto missing = [] { return std::unexpected(composer_bar::missing_facts()); };
  Window window;

  // 1, 2: the turns, each with its number and its pairs.
  if (!wire.turns) return missing();
  window.turns.reserve(wire.turns->size());
  for (TurnWire& turn_wire : *wire.turns) {
    // Only an absent key is refused: an empty `events` list passes, and an absent `stopped` reads
    // as false.
    if (!turn_wire.number || !turn_wire.events) return missing();
    Turn turn;
    turn.number = *turn_wire.number;
    turn.stopped = turn_wire.stopped.value_or(false);
    // Records keep the wire's index, so dropped pairs leave gaps: with indexes 4, 5 and 6 and no
    // view for 5, the turn holds 4 and 6. An index is therefore not a position in `records`.
    for (auto& [index, event] : *turn_wire.events) {
      if (auto view = person_view(event)) turn.records.push_back(TurnRecord{index, std::move(*view)});
    }
    // The turn is kept even when every one of its pairs was dropped, so its number still appears
    // in the window.
    window.turns.push_back(std::move(turn));
  }

  // 3: pending prompts.
  for (PromptWire& prompt : wire.pending.value_or(std::vector<PromptWire>{})) {
    // An absent list counts as an empty one, unlike `turns`, which must be present. One bad prompt
    // refuses the whole window instead of being skipped.
    if (!prompt.content || !prompt.ts) return missing();
    auto at = wire_time(prompt.ts);
    if (!at) return missing();
    window.pending.push_back(Pending{std::move(*prompt.content), *at});
  }

  // 4: held messages.
  for (HeldWire& held : wire.held.value_or(std::vector<HeldWire>{})) {
    if (!held.id || !held.content || !held.created_at) return missing();
    auto at = wire_time(held.created_at);
    if (!at) return missing();
    window.held.push_back(Held{std::move(*held.id), std::move(*held.content), *at});
  }

  // 5: account notices.
  for (AccountNoticeWire& notice : wire.account_notices.value_or(std::vector<AccountNoticeWire>{})) {
    // `after_turn` may be absent, which leaves the notice tied to no turn.
    if (!notice.text || !notice.details) return missing();
    // An absent or unknown subtype is not an error; both fall back to "account".
    std::string kind = notice.subtype && *notice.subtype == "codex_fallback" ? "codex" : "account";
    window.notices.emplace_back(
        AccountNotice{notice.after_turn, std::move(*notice.text), std::move(*notice.details), std::move(kind)});
  }

  // 6: undelivered prompts.
  for (UndeliveredWire& notice : wire.undelivered.value_or(std::vector<UndeliveredWire>{})) {
    if (!notice.content || !notice.reason || !notice.remedy) return missing();
    window.notices.emplace_back(UndeliveredNotice{
        notice.after_turn, std::move(*notice.content), std::move(*notice.reason), std::move(*notice.remedy)});
  }

  // 7 to 10: the window's own facts.
  if (!wire.status) return missing();
  // A status word the rail does not know refuses the window, just as an absent one does.
  const auto status = rail::parse_status(*wire.status);
  if (!status) return missing();
  if (!wire.working) return missing();
  if (!wire.turn_count || !wire.window_start || !wire.window_end || !wire.page || !wire.transcript_total) {
    return missing();
  }
  if (!wire.replayable) return missing();

  // Every optional dereferenced below was checked above, so a new required fact needs its own
  // check before this point. `live_turn` is copied as an optional because having none is a valid
  // answer.
  window.status = *status;
  window.working = *wire.working;
  window.turn_count = *wire.turn_count;
  window.window_start = *wire.window_start;
  window.window_end = *wire.window_end;
  window.page = *wire.page;
  window.transcript_total = *wire.transcript_total;
  window.replayable = *wire.replayable;
  window.live_turn = wire.live_turn;
  return window;
}

}  // namespace tessaline_ui::pages::chat_view
