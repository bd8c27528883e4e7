#pragma once

// The per-stream renderer of a session's live journal: it starts from the
// replay's snapshot and transcript events (`new_at`), sends the head's
// opening facts (`initial`) and turns each journal frame into the page's
// fragments (`frame`): log rows, status, cost and context updates, the goal
// strip, reply pieces, the replay's end and the boundary marks. Every
// markup fragment is one line. Owned by one stream task; never shared.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "tessaline_ui/events/context_fold.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/events/log_context.hpp"
#include "tessaline_ui/pages/chat_view/chat_live.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_web/stream/fragment.hpp"
#include "tessaline_web/stream/shared_drawing.hpp"

namespace runtime {
class Clock;
}

namespace tessaline_web::stream {

// The prompt messages a hub's page streams draw, drawn once for all of
// them: the streams of one viewer and session draw the same message for
// the same frame, turn number and row index. Kept by the frame's position
// as the live rows are (`DrawnRows`).
class DrawnPrompts {
 public:
  struct Key {
    std::uint64_t position = 0;
    std::uint64_t turn = 0;
    std::uint64_t index = 0;
    bool operator==(const Key&) const = default;
  };
  using Draw = std::function<std::optional<std::string>()>;

  // The message kept for `key`, else the one `draw` gives (kept); none
  // when `draw` gives none.
  std::shared_ptr<const std::string> get(const Key& key, const Draw& draw);

 private:
  std::mutex mutex_;
  KeptByNumber<std::pair<Key, std::shared_ptr<const std::string>>> kept_;
};

// The chat page's count of turns as it numbers its cards: the page counted
// `turns` turns up to the transcript index `from`, and every prompt row it
// takes after that is one more. The count is dropped, for good, where it no
// longer follows from the rows: a prompt that is not one machine turn on
// from the last one counted, a rewound or rebased transcript, a count at
// the top of the range.
class TurnCount {
 public:
  // Not known.
  TurnCount() = default;
  TurnCount(std::uint64_t turns, std::uint64_t from) : turns_(turns), taken_through_(from) {}

  void drop() { turns_.reset(); }

  // The turn a row at transcript index `index` starts on the page's count
  // (`prompt`: it is a prompt row; `machine_turn`: the machine's turn counter
  // on it, 0 for none): none for a row that starts none, for a replayed row
  // below what the page took (it drops it, as one below its own start), or
  // when the count is not known.
  std::optional<std::uint64_t> take(std::uint64_t index, bool is_live, bool prompt, std::uint64_t machine_turn);

  bool operator==(const TurnCount&) const = default;

 private:
  // The turns counted so far.
  std::optional<std::uint64_t> turns_;
  // The transcript index after the last replayed row the page takes.
  std::uint64_t taken_through_ = 0;
  // The machine's turn counter on the last prompt counted.
  std::optional<std::uint64_t> machine_turn_;
};

struct Renderer {
  // The session's cost as the head shows it; absent: the long-session note.
  std::optional<Cost> cost;
  // The model's context window in tokens, from the snapshot.
  std::optional<std::uint64_t> window;
  // The snapshot the replay ended with, kept whole.
  tessaline_ui_contract::ops::live::LiveSnapshot snapshot;
  // The render settings of this stream, set around every drawing.
  tessaline_ui::events::Environment environment;
  // The side table of the replayed window, for replayed rows.
  tessaline_ui::events::LogContext log_context;
  // The tool calls whose results have not come yet (from the replay and
  // the live rows), so that a live result is titled with its call.
  tessaline_ui::events::LiveCalls live_calls;
  // The row index the next live row takes.
  std::uint64_t next_index = 0;
  // Every event is drawn raw, as its JSON.
  bool raw = false;
  // Set by the owning stream once it took the cost from the machine (or the
  // log context from a window): live results no longer add to `cost`.
  bool settled = false;
  // The clock the goal strip's times are read from; the system's when null.
  std::shared_ptr<runtime::Clock> clock;
  // The chat page's count of turns, while the stream can know it. A
  // prompt row then carries its message drawn whole (its words as
  // Markdown, its copy control with the turn's number), so the page asks
  // nothing more for it. Not known: prompt rows go out bare and the page's
  // copy script matches their turn itself.
  TurnCount page_turns;
  // Where the streams of one hub share the prompt messages they draw;
  // none: this stream draws its own.
  std::shared_ptr<DrawnPrompts> drawn_prompts;
  // Where the streams of one hub share the live rows they draw; none: this
  // stream draws its own.
  std::shared_ptr<DrawnRows> drawn_rows;
  // The link base of the stream's rendering context (a shared row's key).
  std::string link_base;
  // The stream is the chat page's (it told its turn count): a tool row of
  // the newest turn carries the turn's tool fold drawn whole, and the row
  // that ends the turn the reply's actions, as the card drawn again shows
  // them (the actions only while a request's context is current, for their
  // addresses).
  bool chat_page = false;
  // The session's channel, in the actions' addresses.
  std::string channel;
  // The newest turn as the chat page's card draws it.
  tessaline_ui::pages::chat_view::NewestTurn chat_turn;
  // The key of this stream's shared live rows, kept from frame to frame:
  // its viewer, zone and link base stay, the rest is set for each row.
  DrawnRows::Key row_key;

  // The renderer after a replay: `events` in transcript order, the first at
  // `first_index`. Fails with `invalid` for a snapshot without a cost
  // record, or with dollars but no turn count, or a turn count but no
  // dollars.
  static tessaline_ui_contract::Result<Renderer> new_at(std::span<const json::Value> events,
                                                        tessaline_ui_contract::ops::live::LiveSnapshot snapshot,
                                                        std::uint64_t next_index, bool raw,
                                                        tessaline_ui::events::Environment environment,
                                                        std::uint64_t first_index,
                                                        std::shared_ptr<runtime::Clock> clock = nullptr);
  // The same over events that live elsewhere (a replay's frames), null
  // where there is none: nothing is copied but the person views drawn.
  static tessaline_ui_contract::Result<Renderer> new_at_kept(std::span<const json::Value* const> events,
                                                             tessaline_ui_contract::ops::live::LiveSnapshot snapshot,
                                                             std::uint64_t next_index, bool raw,
                                                             tessaline_ui::events::Environment environment,
                                                             std::uint64_t first_index,
                                                             std::shared_ptr<runtime::Clock> clock = nullptr);

  // The opening fragments: the context meter (or its note), the cost, the
  // status when the snapshot has one. Sent once, before any frame.
  std::vector<Fragment> initial() const;

  // The fragments of one frame, in journal order; the last carries the
  // frame's position. `held`: the page already shows the frame's row (it
  // is dropped after drawing), so it counts no turn. `view`: the chat view
  // of the frame's event as the upstream's streams share it (null: it has
  // none), for a stream that does not draw raw; absent, the renderer makes
  // its own. A failure changes nothing.
  // `facts`: what is told of that view with it (`ViewFacts`); absent, the
  // renderer reads them itself.
  tessaline_ui_contract::Result<std::vector<Fragment>> frame(const tessaline_ui_contract::ops::live::LiveFrame& frame,
                                                             bool held = false,
                                                             std::optional<FrameViews::View> view = std::nullopt,
                                                             const ViewFacts* facts = nullptr);

  // Appends the status pill and the head's status dot of `word`.
  void status(std::vector<Fragment>& out, std::string_view word) const;

  // The "cost_update" fragment of the current cost.
  Fragment cost_fragment() const;

  // Takes one record (a chat view at a transcript index, when it has one)
  // into the newest turn; `card` numbers a turn its prompt starts. Whether
  // the record joined a turn kept whole. The replay's events and the live
  // ones go through it; the owning stream gives it a window's events when
  // it resumes without a replay.
  bool follow_turn(const json::Value& view, std::optional<std::uint64_t> index, std::optional<std::uint64_t> card);

 private:
  // The turn a row starts on the chat page's count: none for a row that
  // starts none, that the page drops or already has, or when the count is
  // not known. Keeps the count.
  std::optional<std::uint64_t> page_turn(const json::Value& view, std::uint64_t index, bool is_live, bool held,
                                         bool prompt);
};

}  // namespace tessaline_web::stream
