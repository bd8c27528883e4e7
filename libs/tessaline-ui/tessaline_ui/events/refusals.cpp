/*
 * Recognises events and texts that report refused, stopped or declined work, and pulls out the
 * words to show for them. The event predicates rest on two small readers that look up one member
 * and check its type before its value, so a malformed event simply does not match. The text
 * readers instead search for literal markers and give nothing when a needed part is absent. No
 * state is kept between calls, and refusal text passes through the receipt normaliser before it is
 * drawn as a row.
 */
#include "tessaline_ui/events/refusals.hpp"

#include "markup/builder.hpp"
#include "tessaline_ui/events/receipts.hpp"
#include "tessaline_ui/events/utf8.hpp"
#include "json/record.hpp"
#include "web_text/unicode_text.hpp"

namespace tessaline_ui::events {

namespace {

// The comparison is exact, case included. A missing member never matches, not even when the
// expected text is empty.
bool string_is(const json::Value& event, std::string_view key, std::string_view expected) {
  const json::Value* member = event.find(key);
  const std::string* text = member != nullptr ? member->as_string() : nullptr;
  return text != nullptr && *text == expected;
}

// Only a boolean true counts; the string "true" does not.
bool is_true(const json::Value& event, std::string_view key) {
  const json::Value* member = event.find(key);
  const bool* flag = member != nullptr ? member->as_bool() : nullptr;
  return flag != nullptr && *flag;
}

// The value of `name="…"` in a tag's attribute text: the first place the
// name and `="` stand together, up to the next quote; no unescaping.
std::optional<std::string_view> attribute(std::string_view attributes, std::string_view name) {
  // Including the opening quote in the search puts the value right after it: for `name="docs"` the
  // match is at 0, the value starts at 6 and the next quote is at 10, giving `docs`. The result is
  // a view into the caller's text.
  const std::string opening = std::string(name) + "=\"";
  const std::size_t at = attributes.find(opening);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t from = at + opening.size();
  const std::size_t to = attributes.find('"', from);
  if (to == std::string_view::npos) return std::nullopt;
  return attributes.substr(from, to - from);
}

}  // namespace

bool is_refusal_message(const json::Value& event) {
  // The snake-case flag is looked at first, but a false there does not hide
  // a true in the camel-case one.
  return string_is(event, "type", "assistant") &&
         (is_true(event, "is_api_error_message") || is_true(event, "isApiErrorMessage"));
}

std::string refusal_text(const json::Value& event) {
  const json::Value* message = event.find("message");
  const json::Value* content = message != nullptr ? message->find("content") : nullptr;
  const auto* items = content != nullptr ? content->as_array() : nullptr;
  std::string out;
  if (items == nullptr) return out;
  // A flag rather than a test for empty output decides the separator, so an empty first text still
  // counts as an item: "" and "a" give " a". Skipped items add no space.
  bool first = true;
  for (const json::Value& item : *items) {
    const json::Value* text = item.find("text");
    if (text == nullptr || text->as_string() == nullptr) continue;
    if (!first) out.push_back(' ');
    out.append(*text->as_string());
    first = false;
  }
  return out;
}

::markup::Markup refusal_notice_row(std::string_view text) {
  // Normalising comes before the emptiness test, so text made only of white space or invisible
  // characters also gets the default sentence.
  const std::string cleaned = normalize_receipt_text(text);
  return ::markup::build([&](::markup::Builder& b) {
    b.el("li").cls("log-receipt").cls("log-receipt--refused").attr("data-refused-turn", "1").body([&] {
      b.el("span").cls("log-receipt__mark").text("not answered");
      b.el("span").cls("log-receipt__text").text(cleaned.empty() ? "The account refused this message." : cleaned);
    });
  });
}

bool is_refused_result(const json::Value& event) {
  if (!string_is(event, "type", "result") || !is_true(event, "is_error")) return false;
  const json::Value* status = event.find("api_error_status");
  // A null status counts as absent, but any other value, even 0, marks the refusal. Without a
  // status, the terminal reason decides.
  return (status != nullptr && !status->is_null()) || string_is(event, "terminal_reason", "api_error");
}

bool is_stopped_result(const json::Value& event) {
  // Does not look at `is_error`, so one result can be both refused and stopped; a caller that
  // treats them differently must choose which to ask first.
  return string_is(event, "type", "result") &&
         (string_is(event, "subtype", "interrupted") || is_true(event, "interrupted"));
}

bool is_account_notice(const json::Value& event) {
  if (!string_is(event, "type", "system")) return false;
  const json::Value* member = event.find("subtype");
  const std::string* subtype = member != nullptr ? member->as_string() : nullptr;
  return subtype != nullptr && subtype->size() > 7 &&
         (subtype->starts_with("account_") || *subtype == "codex_fallback");
}

std::optional<std::string> child_notice_summary(std::string_view text) {
  // The trailing space is part of the mark, so a tag without attributes is not a notice.
  constexpr std::string_view MARK = "<tessaline-child ";
  const std::string_view rest = web_text::unicode_trimmed_start(text);
  if (!rest.starts_with(MARK)) return std::nullopt;
  const std::size_t close = rest.find('>', MARK.size());
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view attributes = rest.substr(MARK.size(), close - MARK.size());
  const auto name = attribute(attributes, "name");
  if (!name) return std::nullopt;
  const auto outcome = attribute(attributes, "outcome");
  // The fallback for a missing or unknown outcome: an empty optional equals none of the strings
  // below. With name "docs" and outcome "done" the result is "Child session docs finished its
  // turn".
  std::string_view phrase = "ended its turn with an error";
  if (outcome == "done") {
    phrase = "finished its turn";
  } else if (outcome == "waiting_for_input") {
    phrase = "is waiting for input";
  } else if (outcome == "interrupted") {
    phrase = "was interrupted";
  }
  return "Child session " + std::string(*name) + " " + std::string(phrase);
}

std::optional<std::pair<std::string, json::Value>> operator_denial(std::string_view text,
                                                                   std::string_view tool_use_id) {
  constexpr std::string_view OPEN = "<tessaline-permission>";
  constexpr std::string_view CLOSE = "</tessaline-permission>";
  constexpr std::string_view PHRASE = "The operator declined this tool call: ";
  // The last opening tag is taken, so earlier ones in the tool's output are passed over. The
  // closing tag must follow it.
  const std::size_t open = text.rfind(OPEN);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t inner = open + OPEN.size();
  const std::size_t close = text.find(CLOSE, inner);
  if (close == std::string_view::npos) return std::nullopt;
  auto denial = json::value_of_text(text.substr(inner, close - inner));
  if (!denial || denial->as_object() == nullptr) return std::nullopt;
  const json::Value* request_id = denial->find("request_id");
  // Matching the call's identifier keeps a denial of another call from being attached to this one.
  if (!string_is(*denial, "denied_by", "operator") || !string_is(*denial, "tool_use_id", tool_use_id) ||
      request_id == nullptr || request_id->as_string() == nullptr || request_id->as_string()->empty()) {
    return std::nullopt;
  }
  // The reason lies between the first occurrence of the phrase and the tag, with trailing white
  // space dropped. It may be empty, which still counts as a denial.
  const std::string_view before = text.substr(0, open);
  const std::size_t phrase = before.find(PHRASE);
  if (phrase == std::string_view::npos) return std::nullopt;
  std::string reason(web_text::unicode_trimmed_end(before.substr(phrase + PHRASE.size())));
  return std::pair{std::move(reason), std::move(*denial)};
}

std::optional<std::string> operator_denial_reason(std::string_view text, std::string_view tool_use_id) {
  auto denial = operator_denial(text, tool_use_id);
  if (!denial) return std::nullopt;
  return std::move(denial->first);
}

}  // namespace tessaline_ui::events
