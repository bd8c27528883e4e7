#include "tessaline_ui_contract/ops/live.hpp"

#include <utility>

#include "tessaline_ui_contract/json/query.hpp"
#include "tessaline_ui_contract/json/tagged.hpp"

namespace tessaline_ui_contract::ops::live {

namespace {

using json::Reader;
using json::Token;

// The kind word: a JSON string equal to one of the nine words, compared
// exactly. No other JSON type stands for a kind (not its order number, not a
// one-key object), wherever the content stands.
LiveFrameKind read_kind(Reader& r) {
  static constexpr auto words = json_words(LiveFrameKind{});
  if (r.peek() != Token::string) r.fail_type("a frame kind word");
  std::string_view word = r.read_string_view();
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == word) return static_cast<LiveFrameKind>(i);
  }
  json::fail_unknown_variant(r, word, words.data(), words.size());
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

// The framing is read here rather than with the layer's adjacent reader so
// that content held back (when "data" comes before "kind") is read again in
// the mode it was read in: the frame then accepts exactly the same texts in
// both key orders, and the kind must be a string.
void LiveFrame::json_read(Reader& r, LiveFrame& out) {
  // Content that comes before its kind reads exactly as it would in place:
  // both key orders accept the same frames.
  const json::Adjacent form{"kind", "data", FRAME_EXPECTING, /*held_content_is_buffered=*/false};
  json::read_adjacent(r, form, read_kind, [&](LiveFrameKind kind, Reader* content) {
    if (content != nullptr) {
      if (kind == LiveFrameKind::error && content != &r) {
        // A port error held before its kind is buffered content by the
        // error's own reading rules: its code may also be its order number.
        Reader buffered = content->with_order_numbers();
        read_content(kind, buffered, out);
        return;
      }
      read_content(kind, *content, out);
      return;
    }
    // Only keep_alive goes without content.
    if (kind != LiveFrameKind::keep_alive) r.fail_missing("data");
    out.data = KeepAlive{};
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

// ---------------------------------------------------------------------------
// Requests

Result<LiveResume> read_live_resume_query(std::string_view query) {
  return read_query_request<LiveResume>(query);
}

Result<ObserveResume> read_observe_resume_query(std::string_view query) {
  return read_query_request<ObserveResume>(query);
}

Result<LiveTarget> read_live_target_query(std::string_view query) {
  return read_query_request<LiveTarget>(query);
}

Result<LiveTarget> read_live_target_body(std::string_view content_type, std::string_view body) {
  return read_body_request<LiveTarget>(content_type, body);
}

Result<LivePrompt> read_live_prompt_body(std::string_view content_type, std::string_view body) {
  return read_body_request<LivePrompt>(content_type, body);
}

Result<LiveAnswer> read_live_answer_body(std::string_view content_type, std::string_view body) {
  return read_body_request<LiveAnswer>(content_type, body);
}

}  // namespace tessaline_ui_contract::ops::live
