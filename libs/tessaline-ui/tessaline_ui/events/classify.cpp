/*
 * Sorts session log events into kinds, draws the harness, account and metadata rows, and gives
 * each event an id. `classify_user_event` settles what a "user" event is, and `is_meta_event`,
 * `tool_run_meta` and `is_user_prompt_event` build on its answer. Its tests overlap and the first
 * match wins, so their order is part of the result. The id is the event's own `uuid` or else a
 * SHA-256 of its JSON text, which `DigestWriter` feeds to the digest piece by piece. The functions
 * keep no state between calls.
 */
#include "tessaline_ui/events/classify.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <stdexcept>

#include "markup/builder.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/events/event_fields.hpp"
#include "tessaline_ui/events/receipts.hpp"
#include "tessaline_ui/events/refusals.hpp"
#include "tessaline_ui/events/render.hpp"
#include "tessaline_ui/events/row_text.hpp"
#include "tessaline_ui/events/utf8.hpp"
#include "json/writer.hpp"
#include "web_text/hex.hpp"
#include "web_text/unicode_text.hpp"
#include "web_text/integer.hpp"

namespace tessaline_ui::events {

namespace {

using json::Value;
namespace text = row_text;

// These names must match whole and in this letter case; `LOCAL_COMMAND` below is a prefix, so
// "local-command-stdout" matches too.
constexpr std::array<std::string_view, 4> HARNESS_TAGS = {
    "system-reminder", "tessaline-child", "teammate-message", "task-notification"};
constexpr std::string_view LOCAL_COMMAND = "local-command-";

// An event of one of these types is metadata whatever else it holds. The search is linear, so the
// order of the entries has no effect.
constexpr std::array<std::string_view, 14> META_TYPES = {"pr-link",
                                                         "progress",
                                                         "user:meta",
                                                         "attachment",
                                                         "agent-name",
                                                         "atis-latch",
                                                         "last-prompt",
                                                         "custom-title",
                                                         "hook_success",
                                                         "skill_listing",
                                                         "task_reminder",
                                                         "queued_command",
                                                         "queue-operation",
                                                         "file-history-snapshot"};

// A reader of the image-size note's fixed words and digit runs.
class NoteCursor {
 public:
  // Each successful step consumes what it matched and a failed `word` consumes nothing, so an
  // optional part can be tried and passed over. The cursor holds a view, so the text must outlive
  // it.
  explicit NoteCursor(std::string_view s) : s_(s) {}
  bool word(std::string_view w) {
    if (!s_.starts_with(w)) return false;
    s_.remove_prefix(w.size());
    return true;
  }
  bool digits() {
    const std::size_t n = web_text::leading_decimal_digits(s_);
    s_.remove_prefix(n);
    return n > 0;
  }
  bool done() const { return s_.empty(); }

 private:
  std::string_view s_;
};

// "[Image: original WxH, displayed at wxh. Multiply coordinates by F to map
// to original image.]", F being digits with an optional fraction.
bool image_size_note(std::string_view s) {
  NoteCursor c(s);
  // The chain relies on `&&` running left to right and stopping at the first mismatch.
  if (!(c.word("[Image: original ") && c.digits() && c.word("x") && c.digits() && c.word(", displayed at ") &&
        c.digits() && c.word("x") && c.digits() && c.word(". Multiply coordinates by ") && c.digits())) {
    return false;
  }
  // Once a "." is taken, digits must follow: a factor of "2" or "2.05" passes, "2." does not.
  if (c.word(".") && !c.digits()) return false;
  // Nothing may follow the note, so a prompt that only begins with one is not taken for it.
  return c.word(" to map to original image.]") && c.done();
}

// A block that is not an object is of no type.
bool is_object_of_type(const Value& block, std::string_view type) {
  return block.as_object() != nullptr && fields::string_equals(block, "type", type);
}

// ---- the fingerprint -------------------------------------------------------

struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The compact JSON text of a value, handed to the digest in pieces of a few
// kilobytes; the same bytes `json::to_text` writes.
class DigestWriter {
 public:
  // A writer serves one value: call `value` once from outside, then `hex` once, which finishes the
  // digest. If the constructor throws, the context is still freed, because `ctx_` is already
  // built.
  DigestWriter() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) {
      throw std::runtime_error("SHA-256 is not available");
    }
    // This is room, not a limit: `spill` runs after an append, so the buffer can pass `CHUNK`
    // before it is emptied.
    buffer_.reserve(CHUNK + 64);
  }

  // Calls itself for each nested value, so stack use grows with the depth of the JSON. Members are
  // written in the order the object yields them and are not sorted here, so that order is part of
  // the fingerprint.
  void value(const Value& v) {
    using Kind = Value::Kind;
    switch (v.kind()) {
      case Kind::null: buffer_.append("null"); break;
      case Kind::boolean: buffer_.append(*v.as_bool() ? "true" : "false"); break;
      case Kind::integer: {
        char digits[24];
        // The unsigned reading is tried first because a number above the signed 64-bit range fits
        // only there; negative numbers take the other branch. The longest result has 20
        // characters, so 24 are enough. `to_chars` writes no terminating NUL, hence the length
        // from `r.ptr`.
        const auto r = v.as_u64() ? std::to_chars(digits, digits + sizeof digits, *v.as_u64())
                                  : std::to_chars(digits, digits + sizeof digits, *v.as_i64());
        buffer_.append(digits, r.ptr);
        break;
      }
      case Kind::floating: json::append_double(buffer_, *v.as_double()); break;
      case Kind::string: string(*v.as_string()); break;
      case Kind::array: {
        buffer_.push_back('[');
        bool first = true;
        for (const Value& item : *v.as_array()) {
          if (!first) buffer_.push_back(',');
          first = false;
          value(item);
        }
        buffer_.push_back(']');
        break;
      }
      case Kind::object: {
        buffer_.push_back('{');
        bool first = true;
        for (const Value::Member& member : *v.as_object()) {
          if (!first) buffer_.push_back(',');
          first = false;
          string(member.key);
          buffer_.push_back(':');
          value(member.value);
        }
        buffer_.push_back('}');
        break;
      }
    }
    // Runs after nested values too, so a long array leaves the buffer as it is written rather than
    // at its end.
    spill();
  }

  std::string hex() {
    // Whatever is still below `CHUNK` has not reached the digest yet; without this the end of the
    // text would be missing from it.
    flush();
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length);
    // `length` is 32 for SHA-256, which gives 64 hex digits; the array has room for the longest
    // digest the library knows.
    return web_text::lower_hex(digest.data(), length);
  }

 private:
  static constexpr std::size_t CHUNK = 4096;

  // A long string goes to the digest in pieces, so the buffer stays small.
  // Escaping is per byte, so the pieces may be cut anywhere.
  void string(std::string_view s) {
    // A string of 10,000 bytes is escaped in pieces of 4096, 4096 and 1808 bytes, with one pair of
    // quotes written around them all.
    if (s.size() <= CHUNK) {
      json::append_escaped(buffer_, s);
      return;
    }
    buffer_.push_back('"');
    while (!s.empty()) {
      const std::string_view piece = s.substr(0, CHUNK);
      scratch_.clear();
      json::append_escaped(scratch_, piece);
      buffer_.append(scratch_, 1, scratch_.size() - 2);  // without its quotes
      spill();
      s.remove_prefix(piece.size());
    }
    buffer_.push_back('"');
  }

  void spill() {
    if (buffer_.size() >= CHUNK) flush();
  }
  void flush() {
    // The digest depends only on the bytes in order, not on how they are split over updates, so
    // `CHUNK` can change without changing a fingerprint.
    EVP_DigestUpdate(ctx_.get(), buffer_.data(), buffer_.size());
    buffer_.clear();
  }

  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx_;
  std::string buffer_;
  // A member rather than a local, so its memory is reused from piece to piece.
  std::string scratch_;
};

}  // namespace

// ---------------------------------------------------------------------------

std::optional<std::string_view> harness_tag(std::string_view source) {
  // The returned name is a view into `source`; a caller that keeps it longer must copy it, as
  // `classify_user_event` does.
  const std::string_view s = web_text::unicode_trimmed_start(source);
  if (s.size() < 2 || s[0] != '<') return std::nullopt;
  std::size_t end = 1;
  while (end < s.size()) {
    // The name ends at "/", ">", white space or the end of the text, so "<system-reminder>" and
    // "<system-reminder" both give "system-reminder". A closing tag such as "</system-reminder>"
    // stops at once with an empty name and does not match.
    if (s[end] == '/' || s[end] == '>') break;
    // Steps by whole code points, so that a white space character of several bytes also ends the
    // name.
    const Decoded d = decode_at(s, end);
    if (web_text::is_unicode_space(d.cp)) break;
    end += d.length;
  }
  const std::string_view name = s.substr(1, end - 1);
  if (std::ranges::find(HARNESS_TAGS, name) != HARNESS_TAGS.end() ||
      (name.size() >= 14 && name.starts_with(LOCAL_COMMAND))) {
    return name;
  }
  return std::nullopt;
}

std::optional<std::string> extract_user_prompt_text(const Value& event) {
  const Value* content = fields::message_content(event);
  // None means there is no content, or it is neither a string nor an array. An array without text
  // blocks gives an empty string instead.
  if (content == nullptr) return std::nullopt;
  if (const std::string* s = content->as_string()) return *s;
  const Value::Array* blocks = content->as_array();
  if (blocks == nullptr) return std::nullopt;
  std::string out;
  for (const Value& block : *blocks) {
    if (!fields::string_equals(block, "type", "text")) continue;
    const std::string* piece = fields::string_at(block, "text");
    if (piece == nullptr) continue;
    // The test is on the text so far, so empty pieces at the front add no line break, while a
    // later one does: "" and "a" give "a", but "a" and "" give "a" and a line break.
    if (!out.empty()) out.push_back('\n');
    out += *piece;
  }
  return out;
}

std::optional<std::string> extract_user_prompt_text_any(const Value& event) {
  // A filled top-level `text` wins whatever the event's type; an empty one falls through to the
  // content.
  if (const std::string* top = fields::string_at(event, "text"); top != nullptr && !top->empty()) return *top;
  if (fields::string_equals(event, "type", "user")) return extract_user_prompt_text(event);
  if (fields::string_equals(event, "type", "user_prompt")) {
    if (const std::string* content = fields::string_at(event, "content")) return *content;
  }
  return std::nullopt;
}

std::optional<std::string> skill_loaded_name(const Value& event) {
  if (event.as_object() == nullptr) return std::nullopt;
  // Without one of these flags the event is not taken for a skill notice, even if its text begins
  // with the same words.
  if (!fields::is_true(event, "isSynthetic") && !fields::is_true(event, "isMeta")) return std::nullopt;
  const std::optional<std::string> prompt = extract_user_prompt_text(event);
  if (!prompt) return std::nullopt;
  constexpr std::string_view LEAD = "Base directory for this skill:";
  const std::string_view line = text::first_line(*prompt);
  if (!line.starts_with(LEAD)) return std::nullopt;
  // The skill's name is the last step of the path: "/srv/skills/pdf/" loses its trailing "/" and
  // then all up to the last one left, giving "pdf". A path of only "/" characters gives none.
  std::string_view rest = web_text::unicode_trimmed(line.substr(LEAD.size()));
  while (rest.ends_with('/')) rest.remove_suffix(1);
  if (const std::size_t slash = rest.rfind('/'); slash != std::string_view::npos) rest.remove_prefix(slash + 1);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

UserEventKind classify_user_event(const Value& event) {
  const Value* content = fields::message_content(event);
  const Value::Array* blocks = content != nullptr ? content->as_array() : nullptr;
  const bool has_result = blocks != nullptr && std::ranges::any_of(*blocks, [](const Value& block) {
                            return is_object_of_type(block, "tool_result");
                          });
  std::string prompt;
  // With a tool result present, the text is neither read nor searched for a harness tag, so text
  // beside a result cannot turn the event into a harness notice.
  if (!has_result) {
    prompt = extract_user_prompt_text(event).value_or("");
    if (const auto tag = harness_tag(prompt)) return {UserEventClass::harness, std::string(*tag)};
  }
  // Comes before the tool result test, so a result flagged `isMeta` is metadata.
  if (fields::is_true(event, "isMeta")) return {UserEventClass::meta, {}};
  // `isMeta` has already returned, so this catches skill notices flagged only `isSynthetic`.
  if (skill_loaded_name(event)) return {UserEventClass::meta, {}};
  // `all_of` is true for an empty array, so emptiness is tested apart; an event with no blocks
  // ends up as metadata, not as a prompt.
  const bool only_text = blocks != nullptr && !blocks->empty() && std::ranges::all_of(*blocks, [](const Value& block) {
                           return is_object_of_type(block, "text");
                         });
  const std::string* text_content = content != nullptr ? content->as_string() : nullptr;
  if ((text_content != nullptr || only_text) && image_size_note(web_text::unicode_trimmed(prompt))) {
    return {UserEventClass::meta, {}};
  }
  if (blocks != nullptr) {
    if (has_result) return {UserEventClass::tool_result, {}};
    // Text mixed with blocks of another type, and no tool result among them, is metadata.
    return {only_text ? UserEventClass::prompt : UserEventClass::meta, {}};
  }
  if (text_content != nullptr) {
    // `harness_tag` does not know the two command tags, so a string that begins with one gets this
    // far and is sorted out here.
    const std::string_view s = web_text::unicode_trimmed_start(*text_content);
    if (s.starts_with("<local-command-") || s.starts_with("<command-name>") || s.starts_with("<command-message>")) {
      return {UserEventClass::meta, {}};
    }
    return {UserEventClass::prompt, {}};
  }
  return {UserEventClass::meta, {}};
}

::markup::Markup render_harness_notice(std::uint64_t seq, std::uint64_t turn, std::string_view time_text,
                                       std::string_view body) {
  std::string summary;
  // A child's notice has a summary of its own. Any other body is named by its tag, as in "harness
  // notification · system-reminder", or by "notice" when it has no known tag.
  if (auto child = child_notice_summary(body)) {
    summary = std::move(*child);
  } else {
    summary = "harness notification \u00B7 ";
    summary += harness_tag(body).value_or("notice");
  }
  return ::markup::build([&](::markup::Builder& b) {
    b.el("li").cls("event").cls("event--harness-notice").attr("data-seq", seq).attr("data-turn", turn).body([&] {
      b.html(ts_span(time_text));
      b.el("details").cls("event__body--muted").body([&] {
        b.el("summary").text(summary);
        b.el("pre").cls("event__body").cls("event__body--muted").html(render::pre_text_with_breaks(body));
      });
    });
  });
}

::markup::Markup notice_row(std::string_view mark, std::string_view body, std::string_view detail) {
  // Both texts are normalised before drawing, so a detail that comes out empty gets no "Details"
  // fold.
  const std::string cleaned = normalize_receipt_text(body);
  const std::string cleaned_detail = normalize_receipt_text(detail);
  return ::markup::build([&](::markup::Builder& b) {
    b.el("li").cls("log-receipt").cls("log-receipt--account").attr("data-account-notice", "1").body([&] {
      b.el("span").cls("log-receipt__mark").text(mark);
      b.el("span").cls("log-receipt__text").text(cleaned);
      if (!cleaned_detail.empty()) {
        b.el("details").cls("log-receipt__details").body([&] {
          b.el("summary").text("Details");
          b.el("code").text(cleaned_detail);
        });
      }
    });
  });
}

namespace {

// The body of a metadata row by its kind; empty when the event's values
// are not strings.
std::string meta_body(std::string_view kind, const Value& event) {
  // The prefix is dropped along with a missing value, so no row reads just "Agent: ".
  auto prefixed = [&](std::string_view prefix, std::string_view key) {
    const std::string* value = fields::string_at(event, key);
    return value != nullptr ? std::string(prefix) + *value : std::string();
  };
  if (kind == "stderr") return prefixed("", "data");
  if (kind == "progress") return prefixed("", "message");
  if (kind == "user:meta") {
    const auto skill = skill_loaded_name(event);
    return skill ? "Skill loaded: " + *skill : std::string();
  }
  if (kind == "agent-name") return prefixed("Agent: ", "agentName");
  if (kind == "custom-title") return prefixed("Title: ", "customTitle");
  if (kind == "process_exit") {
    const Value* code = event.find("code");
    // A missing code, or one that is not an integer, is shown as -1.
    const std::optional<std::int64_t> n = code != nullptr ? code->as_i64() : std::nullopt;
    return "Process exited (" + std::to_string(n.value_or(-1)) + ")";
  }
  if (kind == "queue-operation") return "queue op";
  if (kind == "rate_limit_event") {
    const std::string* code = fields::string_at(event, "errorCode");
    // Without a code the text is general, "credits_required" has wording of its own, and any other
    // code is shown in brackets.
    if (code == nullptr) return "Rate limited";
    if (*code == "credits_required") {
      return fields::is_true(event, "canUserPurchaseCredits") ? "Out of credits -- purchase to continue"
                                                              : "Out of credits";
    }
    return "Rate limited (" + *code + ")";
  }
  // A kind without a case here has no body, and its row shows only the time and the label.
  return {};
}

}  // namespace

::markup::Markup render_meta(std::uint64_t seq, std::uint64_t turn, std::string_view time_text, std::string_view kind,
                             const Value& event) {
  // The limit covers the whole body, its prefix included.
  const std::string body = text::cut_with_dots(meta_body(kind, event), 200);
  return ::markup::build([&](::markup::Builder& b) {
    b.el("li")
        .cls("event")
        .cls("event--meta")
        .attr("data-seq", seq)
        .attr("data-turn", turn)
        .attr("data-meta", "1")
        .body([&] {
          b.html(ts_span(time_text));
          b.el("span").cls("event__label").text(kind);
          if (!body.empty()) b.el("span").cls("event__body").cls("event__body--muted").text(body);
        });
  });
}

bool is_meta_event(const Value& event) {
  const std::string* type = fields::string_at(event, "type");
  if (type == nullptr) return false;
  // The table is tried first, which spares listed types the classification. A harness notice is a
  // class of its own and is not metadata here.
  if (std::ranges::find(META_TYPES, *type) != META_TYPES.end()) return true;
  return *type == "user" && classify_user_event(event).cls == UserEventClass::meta;
}

bool is_chat_relevant(const Value& event) {
  const Value::Object* object = event.as_object();
  if (object == nullptr) return false;
  const std::string* type = fields::string_at(event, "type");
  // An event that is empty or has no type is kept; only a value that is not an object is refused
  // outright.
  if (object->empty() || type == nullptr) return true;
  if (*type == "system") {
    // Of the system events, only a stop hook summary can be left out, and it stays when it gives a
    // reason that is not blank.
    if (!fields::string_equals(event, "subtype", "stop_hook_summary")) return true;
    const std::string* reason = fields::string_at(event, "stopReason");
    return reason != nullptr && !web_text::unicode_blank(*reason);
  }
  if (*type == "attachment" || *type == "turn_complete" || *type == "queue-operation") return false;
  // Kept only when it carries a time text, although `is_meta_event` counts this type as metadata
  // either way.
  if (*type == "last-prompt") return !fields::time_text_of(event).empty();
  return true;
}

std::string json_fingerprint(const Value& value) {
  DigestWriter writer;
  writer.value(value);
  return writer.hex();
}

std::string full_event_id(const Value& event) {
  // An empty `uuid` counts as missing. The fallback id is "sha256-" and 64 hex digits, 71
  // characters, and two events with the same JSON text share it.
  if (const std::string* uuid = fields::string_at(event, "uuid"); uuid != nullptr && !uuid->empty()) return *uuid;
  return "sha256-" + json_fingerprint(event);
}

bool tool_run_meta(const Value& event) {
  // Wider than `is_meta_event`: an event without a type, or of a type not in `ROW_TYPES`, such as
  // "system", is also true here.
  if (is_meta_event(event)) return true;
  const std::string* type = event.as_object() != nullptr ? fields::string_at(event, "type") : nullptr;
  if (type == nullptr) return true;
  constexpr std::array<std::string_view, 6> ROW_TYPES = {
      "user", "error", "result", "assistant", "user_prompt", "turn_complete"};
  return std::ranges::find(ROW_TYPES, *type) == ROW_TYPES.end();
}

bool is_user_prompt_event(const Value& event) {
  const std::string* type = fields::string_at(event, "type");
  if (type == nullptr) return false;
  if (*type == "user") return classify_user_event(event).cls == UserEventClass::prompt;
  if (*type == "user_prompt") {
    const Value* member = event.find("content");
    // `text` is read only when there is no `content` member at all; a `content` that is not a
    // string does not fall back to it.
    if (member == nullptr) member = event.find("text");
    const std::string* prompt = member != nullptr ? member->as_string() : nullptr;
    // An event without a usable string is tested as empty text, which has no harness tag, so it
    // counts as a prompt.
    return !harness_tag(prompt != nullptr ? std::string_view(*prompt) : std::string_view{});
  }
  return false;
}

}  // namespace tessaline_ui::events
