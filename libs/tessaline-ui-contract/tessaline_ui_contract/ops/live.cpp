#include "tessaline_ui_contract/ops/live.hpp"

#include <utility>

#include "json/record_impl.hpp"
#include "json/tagged.hpp"

namespace tessaline_ui_contract::ops::live {

namespace {

using json::Reader;
using json::Token;

// The kind word: a JSON string equal to one of the nine words, compared
// exactly. No other JSON type stands for a kind (not its order number, not a
// one-key object), wherever the content stands.
LiveFrameKind read_kind(Reader& r) {
  if (r.peek() != Token::string) r.fail_type("a frame kind word");
  std::string_view word = r.read_string_view();
  if (auto kind = json::enum_of_word<LiveFrameKind>(word)) return *kind;
  json::fail_unknown_variant<LiveFrameKind>(r, word);
}

template <class T>
void read_as(Reader& r, LiveFrame& out) {
  T content{};
  json::read(r, content);
  out.data = std::move(content);
}

// Reads the content of a frame of `kind` from `r`.
void read_content(LiveFrameKind kind, Reader& r, LiveFrame& out) {
  switch (kind) {
    case LiveFrameKind::hello: read_as<LiveFrame::Hello>(r, out); return;
    case LiveFrameKind::event: read_as<LiveEvent>(r, out); return;
    case LiveFrameKind::keep_alive:
      r.read_null();
      out.data = LiveFrame::KeepAlive{};
      return;
    case LiveFrameKind::error: read_as<PortError>(r, out); return;
    case LiveFrameKind::piece: read_as<LivePiece>(r, out); return;
    case LiveFrameKind::replay_complete: read_as<LiveFrame::ReplayComplete>(r, out); return;
    case LiveFrameKind::goal_update: read_as<LiveFrame::GoalUpdate>(r, out); return;
    case LiveFrameKind::boundary: read_as<LiveFrame::Boundary>(r, out); return;
    case LiveFrameKind::boundary_reset: read_as<LiveFrame::BoundaryReset>(r, out); return;
  }
}

constexpr std::string_view FRAME_EXPECTING = "a frame object {\"kind\", \"data\"} or [kind, data]";

}  // namespace

std::optional<std::uint64_t> LiveFrame::position() const {
  switch (kind()) {
    case LiveFrameKind::event: return std::get<LiveEvent>(data).position;
    case LiveFrameKind::replay_complete: return std::get<ReplayComplete>(data).position;
    case LiveFrameKind::boundary: return std::get<Boundary>(data).position;
    case LiveFrameKind::boundary_reset: return std::get<BoundaryReset>(data).position;
    default: return std::nullopt;
  }
}

// Content that comes before its kind reads exactly as it would in place, so
// both key orders accept the same frames; the one exception is an error
// frame, whose port error keeps its own rule for held content (its code may
// also be its order number).
void LiveFrame::json_read(Reader& r, LiveFrame& out) {
  const json::Adjacent form{"kind", "data", FRAME_EXPECTING, json::VariantIndex::refused};
  json::read_adjacent(r, form, read_kind, [&](LiveFrameKind kind, Reader* content, json::ContentAt at) {
    if (at == json::ContentAt::absent) {
      // Only keep_alive goes without content.
      if (kind != LiveFrameKind::keep_alive) r.fail_missing("data");
      out.data = KeepAlive{};
      return;
    }
    if (at == json::ContentAt::before_tag && kind == LiveFrameKind::error) {
      Reader held = content->with(json::VariantIndex::accepted);
      read_content(kind, held, out);
      return;
    }
    read_content(kind, *content, out);
  });
}

void LiveFrame::json_write(json::Writer& w, const LiveFrame& frame) {
  w.begin_object();
  w.key("kind");
  w.string(json::word_of(frame.kind()));
  std::visit(
      [&](const auto& content) {
        using T = std::remove_cvref_t<decltype(content)>;
        if constexpr (!std::is_same_v<T, KeepAlive>) {
          w.key("data");
          json::write(w, content);
        }
      },
      frame.data);
  w.end_object();
}

void write_frame(std::string& out, const LiveFrame& frame) {
  json::Writer w(out);
  LiveFrame::json_write(w, frame);
}

std::expected<LiveFrame, json::ReadError> parse_frame(std::string_view line) {
  return json::from_text<LiveFrame>(line);
}

}  // namespace tessaline_ui_contract::ops::live

// The readers and writers of this family's records, compiled once here.
namespace live = tessaline_ui_contract::ops::live;
TESSALINE_JSON_COMPILE(live::ObserveWindowFact);
TESSALINE_JSON_COMPILE(live::LiveSnapshot);
TESSALINE_JSON_COMPILE(live::LiveEvent);
TESSALINE_JSON_COMPILE(live::LivePiece);
TESSALINE_JSON_COMPILE(live::LiveFrame::Hello);
TESSALINE_JSON_COMPILE(live::LiveFrame::ReplayComplete);
TESSALINE_JSON_COMPILE(live::LiveFrame::GoalUpdate);
TESSALINE_JSON_COMPILE(live::LiveFrame::Boundary);
TESSALINE_JSON_COMPILE(live::LiveFrame::BoundaryReset);
TESSALINE_JSON_COMPILE(live::LiveFrame);
TESSALINE_JSON_COMPILE(live::LiveTarget);
TESSALINE_JSON_COMPILE(live::LiveResume);
TESSALINE_JSON_COMPILE(live::ObserveResume);
TESSALINE_JSON_COMPILE(live::LivePrompt);
TESSALINE_JSON_COMPILE(live::LiveAnswer);
TESSALINE_JSON_COMPILE(live::LiveAction);
TESSALINE_JSON_COMPILE(live::HeldPromptFact);
TESSALINE_JSON_COMPILE(live::LiveHeld);
TESSALINE_JSON_COMPILE(live::CurrentPromptFact);
TESSALINE_JSON_COMPILE(live::LiveCurrent);
TESSALINE_JSON_COMPILE(live::LivePermissions);
