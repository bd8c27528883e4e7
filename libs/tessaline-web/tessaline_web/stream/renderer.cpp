#include "tessaline_web/stream/renderer.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "runtime/clock.hpp"
#include "tessaline_ui/events/classify.hpp"
#include "tessaline_ui/events/context_fold.hpp"
#include "tessaline_ui/events/held_prompts.hpp"
#include "tessaline_ui/events/live_fragments.hpp"
#include "tessaline_ui/events/log_window.hpp"
#include "tessaline_ui/events/person_view.hpp"
#include "tessaline_ui/events/raw_events.hpp"
#include "tessaline_ui/events/refusals.hpp"
#include "tessaline_ui/events/receipts.hpp"
#include "tessaline_ui/events/rows.hpp"
#include "tessaline_ui/events/event_fields.hpp"
#include "tessaline_ui/events/tool_runs.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/pages/goal/goal.hpp"
#include "tessaline_web/stream/failures.hpp"
#include "tessaline_web/stream/frame_facts.hpp"

namespace tessaline_web::stream {
namespace {

namespace live = tessaline_ui_contract::ops::live;
namespace ev = tessaline_ui::events;
using tessaline_ui_contract::Result;

// A figure the machine sends as a signed number, read as the unsigned
// amount it stands for; a negative figure counts as none.
std::optional<std::uint64_t> amount(const std::optional<std::int64_t>& figure) {
  if (!figure || *figure < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*figure);
}

std::string collapsed(const markup::Markup& markup) { return collapse(markup.view()); }

Fragment make(std::string_view event, std::string data) {
  Fragment out;
  out.event = event;
  out.data = std::move(data);
  return out;
}

Fragment long_session_context() {
  return make(names::CTX_UPDATE, collapsed(ev::render_long_session_note("context")))
      .with_typed(TypedContext{std::nullopt, std::nullopt, false});
}

Fragment meter(std::optional<std::uint64_t> used, std::optional<std::uint64_t> window, std::optional<std::string> model,
               bool measured) {
  ev::ContextReading reading;
  reading.used = used;
  if (window) {
    reading.window = *window > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                         ? std::numeric_limits<std::int64_t>::max()
                         : static_cast<std::int64_t>(*window);
  }
  reading.model = std::move(model);
  reading.measured = measured;
  return make(names::CTX_UPDATE, collapsed(ev::render_ctx_meter(reading)))
      .with_typed(TypedContext{used, window, measured});
}

// The cost of a cost record: absent when it has no figure at all; `invalid`
// when it has dollars without a turn count or a turn count without dollars.
Result<std::optional<Cost>> cost_of(const live::LiveCost& facts) {
  const bool dollars = facts.total_usd || facts.head_total_usd;
  if (!dollars && !facts.turn_count) return std::optional<Cost>();
  if (!dollars || !facts.turn_count) return std::unexpected(invalid());
  return std::optional<Cost>(Cost{facts.head_total_usd ? *facts.head_total_usd : *facts.total_usd, *facts.turn_count});
}

std::uint64_t nonnegative(std::int64_t n) { return n < 0 ? 0 : static_cast<std::uint64_t>(n); }

// The status word of a live "system" status event, when it has one.
std::optional<std::string_view> system_status(const json::Value& event) {
  const json::Value* subtype = event.find("subtype");
  if (subtype == nullptr || subtype->as_string() == nullptr || *subtype->as_string() != "status") return std::nullopt;
  const json::Value* status = event.find("status");
  if (status == nullptr || status->as_string() == nullptr) return std::nullopt;
  const std::string& word = *status->as_string();
  if (word == "busy" || word == "requesting" || word == "compacting") return "busy";
  for (const std::string_view same : {"closed", "running", "starting", "sleeping", "observing", "historical"}) {
    if (word == same) return same;
  }
  return std::nullopt;
}

// Whether a drawn row is the person's prompt, the row the page starts a
// turn with.
bool is_prompt_row(std::string_view row) {
  const std::string_view tag = row.substr(0, row.find('>'));
  return tag.find("event--user_prompt") != std::string_view::npos;
}

// The row with markup drawn for the chat page kept in a template at its
// end (`open` is the template's opening tag): the page takes it from there
// (a prompt's message into the turn it starts, a turn's tool fold and its
// reply's actions into its card).
std::string with_template(std::string row, std::string_view open, std::string_view drawn) {
  constexpr std::string_view CLOSE = "</li>";
  constexpr std::string_view END = "</template>";
  const std::size_t at = row.rfind(CLOSE);
  if (at == std::string::npos || at + CLOSE.size() != row.size()) return row;
  std::string out;
  out.reserve(row.size() + open.size() + drawn.size() + END.size());
  out.append(row, 0, at);
  out += open;
  out += drawn;
  out += END;
  out += CLOSE;
  return out;
}

std::string with_drawn_prompt(std::string row, std::string_view card) {
  return with_template(std::move(row), "<template class=\"event__card\">", card);
}

// The status pill and the head's dot of a status word, collapsed. Both
// depend on the word alone, so the words the machine sends are drawn once
// for the process; any other word is drawn when it comes.
struct DrawnStatus {
  std::string pill;
  std::string dot;
};

DrawnStatus draw_status(std::string_view word) {
  return DrawnStatus{collapsed(ev::render_status_pill(word)), collapsed(ev::render_head_status_dot(word))};
}

const DrawnStatus* known_status(std::string_view word) {
  static const auto KNOWN = [] {
    std::vector<std::pair<std::string_view, DrawnStatus>> out;
    for (const std::string_view known :
         {"starting", "running", "busy", "sleeping", "closed", "observing", "historical"}) {
      out.emplace_back(known, draw_status(known));
    }
    return out;
  }();
  for (const auto& [known, drawn] : KNOWN) {
    if (known == word) return &drawn;
  }
  return nullptr;
}

tessaline_ui::pages::goal::Now wall_now(const std::shared_ptr<runtime::Clock>& clock) {
  const auto at = clock ? clock->wall_now() : std::chrono::system_clock::now();
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(at);
}

}  // namespace

Result<Renderer> Renderer::new_at(std::span<const json::Value> events, live::LiveSnapshot snapshot,
                                  std::uint64_t next_index, bool raw, ev::Environment environment,
                                  std::uint64_t first_index, std::shared_ptr<runtime::Clock> clock) {
  std::vector<const json::Value*> kept;
  kept.reserve(events.size());
  for (const json::Value& event : events) kept.push_back(&event);
  return new_at_kept(kept, std::move(snapshot), next_index, raw, std::move(environment), first_index, std::move(clock));
}

Result<Renderer> Renderer::new_at_kept(std::span<const json::Value* const> events, live::LiveSnapshot snapshot,
                                       std::uint64_t next_index, bool raw, ev::Environment environment,
                                       std::uint64_t first_index, std::shared_ptr<runtime::Clock> clock) {
  if (!snapshot.cost) return std::unexpected(invalid());
  auto cost = cost_of(*snapshot.cost);
  if (!cost) return std::unexpected(std::move(cost.error()));

  Renderer out;
  out.cost = *cost;
  if (snapshot.context) out.window = amount(snapshot.context->window);
  std::vector<json::Value> views;
  views.reserve(events.size());
  for (const json::Value* event : events) {
    auto view = event ? ev::person_view(*event) : std::nullopt;
    views.push_back(view ? std::move(*view) : json::Value());
  }
  out.log_context = environment.scope([&] { return ev::build_log_context(views, first_index); });
  // The calls the replay left open, as the chat shows tool events: a result
  // that comes live answers one; and the newest turn's records.
  if (!raw) {
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (!events[i]) continue;
      auto view = ev::chat_view(*events[i]);
      if (!view) continue;
      out.live_calls.note(*view, first_index + i);
      (void)out.live_calls.answered(*view, first_index + i);
      // The newest turn as the replay holds it.
      (void)out.chat_turn.follow(std::make_shared<const json::Value>(std::move(*view)), first_index + i, std::nullopt);
    }
  }
  out.snapshot = std::move(snapshot);
  out.environment = std::move(environment);
  out.next_index = next_index;
  out.raw = raw;
  out.settled = false;
  out.clock = std::move(clock);
  return out;
}

std::vector<Fragment> Renderer::initial() const {
  std::vector<Fragment> out;
  if (const auto& context = snapshot.context) {
    const bool measured = context->measured.value_or(false);
    if (const auto used = amount(context->used)) {
      out.push_back(meter(used, amount(context->window), context->model, measured));
    } else if (!measured) {
      out.push_back(long_session_context());
    }
  }
  out.push_back(cost_fragment());
  if (snapshot.status) status(out, *snapshot.status);
  return out;
}

std::optional<std::uint64_t> TurnCount::take(std::uint64_t index, bool is_live, bool prompt,
                                             std::uint64_t machine_turn) {
  if (!turns_) return std::nullopt;
  if (!is_live) {
    if (index < taken_through_) return std::nullopt;
    taken_through_ = index + 1;
  }
  if (!prompt) return std::nullopt;
  if (machine_turn != 0 && machine_turn_ && machine_turn != *machine_turn_ + 1) {
    turns_.reset();
    return std::nullopt;
  }
  machine_turn_ = machine_turn != 0 ? std::optional(machine_turn) : std::nullopt;
  // A count the page gave at the top of the range has no next turn: the
  // row goes out bare rather than numbered 0.
  if (*turns_ == std::numeric_limits<std::uint64_t>::max()) {
    turns_.reset();
    return std::nullopt;
  }
  return ++*turns_;
}

std::optional<std::uint64_t> Renderer::page_turn(const json::Value& view, std::uint64_t index, bool is_live, bool held,
                                                 bool prompt) {
  if (raw || held) return std::nullopt;
  return page_turns.take(index, is_live, prompt, prompt ? ev::fields::turn_of(view) : 0);
}

void Renderer::status(std::vector<Fragment>& out, std::string_view word) const {
  const DrawnStatus* known = known_status(word);
  DrawnStatus drawn = known ? *known : draw_status(word);
  out.push_back(make(names::STATUS_UPDATE, std::move(drawn.pill)).with_typed(TypedStatus{std::string(word)}));
  out.push_back(make(names::STATUS_DOT_UPDATE, std::move(drawn.dot)));
}

Fragment Renderer::cost_fragment() const {
  std::string data = cost ? collapsed(ev::render_cost_pill(ev::Cost{cost->dollars, cost->turns}))
                          : collapsed(ev::render_long_session_note("cost"));
  return make(names::COST_UPDATE, std::move(data)).with_typed(TypedCost{cost});
}

std::shared_ptr<const std::string> DrawnPrompts::get(const Key& key, const Draw& draw) {
  // Drawn under the lock: the streams of one hub meet the same frame at
  // the same time, and the others wait for the one drawing rather than
  // draw it again.
  std::lock_guard lock(mutex_);
  if (auto* kept = kept_.at(key.position)) {
    for (const auto& [kept_key, card] : *kept) {
      if (kept_key == key) return card;
    }
  }
  auto drawn = draw();
  if (!drawn) return nullptr;
  auto card = std::make_shared<const std::string>(std::move(*drawn));
  const std::size_t bytes = card->size();
  kept_.add(key.position, {key, card}, bytes, DRAWINGS_KEPT, DRAWN_BYTES_KEPT);
  return card;
}

bool Renderer::follow_turn(const json::Value& view, std::optional<std::uint64_t> index,
                           std::optional<std::uint64_t> card) {
  return chat_turn.follow(view, index, card);
}

Result<std::vector<Fragment>> Renderer::frame(const live::LiveFrame& frame, bool held,
                                              std::optional<FrameViews::View> given, const ViewFacts* given_facts) {
  std::vector<Fragment> out;
  auto counted = [&](std::string_view event, std::uint64_t value) { return make(event, std::to_string(value)); };

  switch (frame.kind()) {
    case live::LiveFrameKind::hello: {
      const auto& hello = std::get<live::LiveFrame::Hello>(frame.data);
      out.push_back(make(names::HELLO, "connected:" + hello.channel));
      break;
    }
    case live::LiveFrameKind::keep_alive: break;
    case live::LiveFrameKind::error: return std::unexpected(std::get<tessaline_ui_contract::PortError>(frame.data));
    case live::LiveFrameKind::piece: {
      out.push_back(make(names::PIECE, json::to_text(std::get<live::LivePiece>(frame.data))));
      break;
    }
    case live::LiveFrameKind::replay_complete: {
      const auto& done = std::get<live::LiveFrame::ReplayComplete>(frame.data);
      if (!done.replay_count) return std::unexpected(invalid());
      out.push_back(
          counted(names::CATCHUP_COMPLETE, *done.replay_count).with_typed(TypedReplayComplete{*done.replay_count}));
      break;
    }
    case live::LiveFrameKind::goal_update: {
      const auto& update = std::get<live::LiveFrame::GoalUpdate>(frame.data);
      auto state = tessaline_ui::pages::goal::GoalState::from_fact(update.goal ? &*update.goal : nullptr);
      if (!state) return std::unexpected(std::move(state.error()));
      const auto now = wall_now(clock);
      const auto strip = environment.scope([&] { return tessaline_ui::pages::goal::strip(*state, now); });
      out.push_back(make(names::GOAL_UPDATE, tessaline_ui::pages::goal::sse_data(strip)));
      break;
    }
    case live::LiveFrameKind::boundary: {
      const auto& boundary = std::get<live::LiveFrame::Boundary>(frame.data);
      if (!boundary.transcript_boundary) return std::unexpected(invalid());
      out.push_back(counted(names::BOUNDARY, *boundary.transcript_boundary)
                        .with_typed(TypedBoundary{*boundary.transcript_boundary, BoundaryChange::advance}));
      break;
    }
    case live::LiveFrameKind::boundary_reset: {
      const auto& reset = std::get<live::LiveFrame::BoundaryReset>(frame.data);
      if (!reset.transcript_boundary) return std::unexpected(invalid());
      // The transcript was rewound or rebased: the page's count no longer
      // follows from the rows.
      page_turns.drop();
      const bool rebase = reset.rebase.value_or(false);
      out.push_back(counted(rebase ? names::BOUNDARY_REBASE : names::BOUNDARY_RESET, *reset.transcript_boundary)
                        .with_typed(TypedBoundary{*reset.transcript_boundary,
                                                  rebase ? BoundaryChange::rebase : BoundaryChange::reset}));
      break;
    }
    case live::LiveFrameKind::event: {
      // The row, the status pill and its dot mostly, at most the row, the
      // cost, the context and both status fragments: made once.
      out.reserve(5);
      const auto& item = std::get<live::LiveEvent>(frame.data);
      if (!item.event || !item.source) return std::unexpected(invalid());
      const bool is_live = *item.source == LIVE_BROADCAST;
      if (!is_live && *item.source != TRANSCRIPT_REPLAY) return std::unexpected(invalid());
      const json::Value& event = *item.event;

      // The row.
      std::uint64_t next = next_index;
      FrameViews::View view;
      const bool shared_view = given && !raw;
      if (shared_view) {
        view = std::move(*given);
      } else if (auto own = raw ? ev::person_view(event) : ev::chat_view(event)) {
        view = std::make_shared<const json::Value>(std::move(*own));
      }
      // What is told of the view: with the shared view, as every stream of
      // the upstream reads it.
      ViewFacts facts;
      if (shared_view && given_facts != nullptr) {
        facts = *given_facts;
      } else if (view && !raw) {
        facts = ViewFacts::of(*view);
      }
      std::optional<std::string> drawn_row;
      std::optional<std::uint64_t> card_turn;
      if (view && (raw || facts.chat_relevant)) {
        if (!is_live && !item.transcript_index) return std::unexpected(invalid());
        const std::uint64_t index = is_live ? next_index : *item.transcript_index;
        const ev::LogContext empty;
        // The calls a live row answers, taken out of this stream's table
        // whoever draws the row.
        std::optional<ev::LogContext> answered;
        if (is_live && !raw) {
          answered = environment.scope([&] {
            ev::LogContext calls = live_calls.answered(*view, index);
            live_calls.note(*view, index);
            return calls;
          });
        }
        // The calls the live row is drawn with (the shared row's key holds
        // them while it is looked up).
        const ev::LogContext* calls = answered ? &*answered : &empty;
        const auto draw_row = [&]() -> std::string {
          markup::Markup row = environment.scope([&] {
            if (raw) return ev::render_raw_event(index, *view, is_live ? empty : log_context);
            if (is_live) return ev::render_event_partial_ctx(index, *view, *calls);
            return ev::render_event_partial_ctx(index, *view, log_context);
          });
          row = markup::Markup::assume_safe(collapsed(row));
          if (is_live) row = ev::mark_live(row);
          return std::move(row).into_string();
        };
        std::string data;
        if (is_live && drawn_rows) {
          // The stream's one key, its parts set for this row: nothing of it
          // is copied unless the row is drawn.
          DrawnRows::Key& key = row_key;
          key.position = frame.position();
          key.index = index;
          key.raw = raw;
          if (answered) {
            key.answered = std::move(*answered);
          } else {
            key.answered = ev::LogContext{};
          }
          calls = &key.answered;
          if (key.viewer != environment.viewer) key.viewer = environment.viewer;
          key.utc_offset = environment.utc_offset_seconds;
          key.zone = environment.time_zone;
          if (key.link_base != link_base) key.link_base = link_base;
          data = *drawn_rows->get(event, key, draw_row, shared_view ? view : nullptr);
        } else {
          data = draw_row();
        }
        if (!data.empty()) {
          if (const auto turn = page_turn(*view, index, is_live, held, is_prompt_row(data))) {
            card_turn = turn;
            const auto draw = [&]() -> std::optional<std::string> {
              const auto card = environment.scope(
                  [&] { return tessaline_ui::pages::chat_view::live_prompt_card(*turn, index, *view); });
              if (!card) return std::nullopt;
              return on_one_line(card->view());
            };
            std::shared_ptr<const std::string> card;
            if (const auto position = frame.position(); drawn_prompts && position) {
              card = drawn_prompts->get(DrawnPrompts::Key{*position, *turn, index}, draw);
            } else if (auto drawn = draw()) {
              card = std::make_shared<const std::string>(std::move(*drawn));
            }
            if (card) data = with_drawn_prompt(std::move(data), *card);
          }
          drawn_row = std::move(data);
        }
      }
      // The newest turn, and what the chat page's card of it shows drawn
      // again: the turn's tool fold with a tool row, the reply's actions with
      // the row that ends it.
      // Whether the view is a prompt is told with its facts.
      if (view && chat_page && !raw && chat_turn.follow(view, item.transcript_index, card_turn, facts.prompt_record) &&
          drawn_row) {
        const std::string number = std::to_string(chat_turn.number().value_or(0));
        if (facts.in_tool_fold) {
          const auto fold = environment.scope([&] { return chat_turn.tool_fold(); });
          if (!fold.empty()) {
            const std::string open = "<template class=\"event__fold\" data-turn=\"" + number + "\">";
            drawn_row = with_template(std::move(*drawn_row), open, on_one_line(fold.view()));
          }
        } else if (facts.ends_turn && !channel.empty() && tessaline_ui::request::in_scope()) {
          const auto actions = environment.scope([&] { return chat_turn.reply_actions(channel); });
          const std::string open = "<template class=\"event__actions\" data-turn=\"" + number + "\">";
          drawn_row = with_template(std::move(*drawn_row), open, on_one_line(actions.view()));
        }
      }
      if (drawn_row) {
        out.push_back(make(names::STREAM, std::move(*drawn_row))
                          .with_typed(TypedEvent{is_live ? std::nullopt : item.transcript_index, view, is_live}));
        if (is_live) ++next;
      }

      // The live updates of the head, chosen by the event's own type.
      if (is_live) {
        const json::Value* type_value = event.find("type");
        const std::string* type = type_value ? type_value->as_string() : nullptr;
        if (type == nullptr) {
        } else if (*type == "user" || *type == "user_prompt") {
          status(out, "busy");
        } else if (*type == "result") {
          const ev::ResultUsage usage = ev::parse_result_usage(event);
          if (!settled && cost) {
            cost->dollars += usage.cost_usd;
            if (!ev::is_refused_result(event)) ++cost->turns;
          }
          out.push_back(cost_fragment());
          const std::uint64_t input = nonnegative(usage.input_tokens);
          const std::uint64_t cached = nonnegative(usage.cache_read_tokens);
          constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
          const std::uint64_t in_use = std::min(input + cached, most);
          const auto& context = snapshot.context;
          if (context && !amount(context->used) && !context->measured.value_or(false)) {
            out.push_back(long_session_context());
          } else if (in_use != 0) {
            out.push_back(meter(in_use, window, std::nullopt, false));
          }
          status(out, "running");
        } else if (*type == "turn_complete") {
          status(out, "running");
        } else if (*type == "system") {
          if (auto word = system_status(event)) status(out, *word);
        }
      }
      next_index = next;
      break;
    }
  }

  if (const auto position = frame.position(); position && !out.empty()) out.back().id = *position;
  return out;
}

}  // namespace tessaline_web::stream
