/*
 * Draws one-line receipts: who allowed or denied a permission request, and which prompt was not
 * delivered. A permission receipt is first reduced to a principal, from its "principal" member or
 * the older-looking plain "who" text, and the principal then gives a label relative to the viewer.
 * Undelivered prompts have their spacing and hidden characters normalized before being cut and
 * quoted. A finished row can also be rewritten with inline tags for use in a summary.
 */
#include "tessaline_ui/events/receipts.hpp"

#include <algorithm>
#include <array>

#include "markup/builder.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/events/utf8.hpp"
#include "web_text/hex.hpp"
#include "json/record.hpp"
#include "json/uuid_forms.hpp"
#include "json/value.hpp"
#include "web_text/unicode_text.hpp"
#include "web_text/utf8.hpp"

namespace tessaline_ui::events {

namespace {

// Gives null both for an absent member and for one that is not a string. The pointer refers into
// the value, which must outlive it.
const std::string* string_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member != nullptr ? member->as_string() : nullptr;
}

// The standard UUID text forms: 32 hex digits, the hyphenated form, and that
// form in braces or behind "urn:uuid:"; hex digits in either case.
bool uuid_form(std::string_view s) { return json::parse_any_uuid(s).has_value(); }

// Null or absent gives none; a string gives itself; anything else is a
// principal that cannot be read.
bool optional_text(const json::Value* value, std::optional<std::string>& out) {
  if (value == nullptr || value->is_null()) return true;
  if (const std::string* text = value->as_string()) {
    out = *text;
    return true;
  }
  return false;
}

// Reads an object, or an array of exactly id, name and email in that order. It is all or nothing:
// an id of "a" beside a numeric name gives an empty principal, not one with only the id.
PermissionPrincipal principal_of_value(const json::Value& value) {
  PermissionPrincipal p;
  bool ok = false;
  if (value.as_object() != nullptr) {
    ok = optional_text(value.find("id"), p.id) && optional_text(value.find("name"), p.name) &&
         optional_text(value.find("email"), p.email);
  } else if (const auto* items = value.as_array(); items != nullptr && items->size() == 3) {
    ok = optional_text(&(*items)[0], p.id) && optional_text(&(*items)[1], p.name) &&
         optional_text(&(*items)[2], p.email);
  }
  return ok ? p : PermissionPrincipal{};
}

// Sorts a plain text into an id or a name: "auto", "member:" texts and UUIDs become ids, and "Sam"
// becomes a name. The stock phrases for an unidentified person give an empty principal, so they
// are not taken for a name.
PermissionPrincipal principal_of_who(std::string_view who) {
  if (who == "auto" || (who.size() >= 7 && who.starts_with("member:")) || uuid_form(who)) {
    return PermissionPrincipal{std::string(who), std::nullopt, std::nullopt};
  }
  if (who.empty() || who == "operator (identity unavailable)" || who == "browser operator" ||
      who == "another operator") {
    return {};
  }
  return PermissionPrincipal{std::nullopt, std::string(who), std::nullopt};
}

// Format characters that draw nothing and would hide inside a receipt text.
bool invisible(char32_t cp) {
  return cp == 0x00AD || cp == 0x180E || (cp >= 0x200B && cp <= 0x200D) || (cp >= 0x2060 && cp <= 0x2064) ||
         cp == 0xFEFF;
}

// Searching resumes behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

}  // namespace

PermissionPrincipal PermissionPrincipal::from_receipt(const json::Value& receipt) {
  if (receipt.as_object() == nullptr) return principal_of_who("");
  // A receipt with "principal" is read from it alone, even when it fails.
  if (const json::Value* principal = receipt.find("principal")) return principal_of_value(*principal);
  const std::string* who = string_member(receipt, "who");
  return principal_of_who(who != nullptr ? std::string_view(*who) : std::string_view{});
}

// The order decides the label: "auto", the viewer, name, email, then the general phrase. A blank
// name falls through to the email, and an id that is not the viewer's is not shown.
std::string PermissionPrincipal::label(const std::optional<std::string>& viewer) const {
  if (id == "auto") return "auto";
  // An empty id must not match an empty viewer, or an unidentified person would be labelled "you".
  // A missing viewer cannot equal an id that is present.
  if (id && !id->empty() && viewer == id) return "you";
  if (name) {
    if (const std::string_view trimmed = web_text::unicode_trimmed(*name); !trimmed.empty())
      return std::string(trimmed);
  }
  if (email) {
    if (const std::string_view trimmed = web_text::unicode_trimmed(*email); !trimmed.empty())
      return std::string(trimmed);
  }
  return "another operator";
}

::markup::Markup permission_label(const json::Value& receipt, std::optional<std::uint64_t> seq,
                                  const std::optional<std::string>& viewer) {
  const PermissionPrincipal principal = PermissionPrincipal::from_receipt(receipt);
  const std::string who = principal.label(viewer ? viewer : Environment::current().viewer);
  const std::string* outcome = string_member(receipt, "outcome");
  // Only the exact text "allowed" counts as allowed; a missing, non-string or different outcome is
  // drawn as denied.
  const bool allowed = outcome != nullptr && *outcome == "allowed";

  std::string reason = "No reason was provided.";
  if (const std::string* given = string_member(receipt, "reason");
      given != nullptr && !web_text::unicode_trimmed(*given).empty()) {
    reason = *given;
  }
  std::string time;
  // The separator is part of the time, so a receipt without a readable time adds nothing. An
  // allowed one may read "allowed by you · 14:05"; a denied one shows its reason, with the time
  // only in the attribute.
  if (const auto at = event_datetime(receipt)) time = " \u00B7 " + local_datetime(*at).format("%H:%M");

  const std::string text = allowed ? "allowed by " + who + time : "denied by " + who + ": " + reason;
  const std::string* request_id = string_member(receipt, "request_id");
  const std::string* tool_use_id = string_member(receipt, "tool_use_id");
  return ::markup::build([&](::markup::Builder& b) {
    b.el("span")
        .cls("event__permission")
        .cls("log-receipt__text")
        .attr("data-seq", seq)
        .attr("data-permission-principal", principal.id)
        .attr("data-permission-name", principal.name)
        .attr("data-permission-email", principal.email)
        .attr("data-permission-action", allowed ? "allowed" : "denied")
        .attr("data-permission-reason", reason)
        .attr("data-permission-time", time)
        .attr("data-permission-request", request_id != nullptr ? std::string_view(*request_id) : std::string_view{})
        .attr("data-tool-permission", tool_use_id != nullptr ? std::string_view(*tool_use_id) : std::string_view{})
        .text(text);
  });
}

// Collapses each run of whitespace to one space and drops it at both ends, so a receipt stays on
// one line. The space is written only when a visible character follows: two spaces, "a", a line
// feed, a space, "b" and a space give "a b".
std::string normalize_receipt_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (std::size_t at = 0; at < text.size();) {
    const Decoded d = decode_at(text, at);
    if (web_text::is_unicode_space(d.cp)) {
      // Whitespace before the first visible character is forgotten here. Hidden characters leave
      // the flag alone, so one between two spaces does not produce a double space.
      pending_space = !out.empty();
    } else if (!invisible(d.cp)) {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(text.substr(at, d.length));
    }
    at += d.length;
  }
  return out;
}

::markup::Markup undelivered_receipt_row(std::string_view prompt, std::string_view reason, std::string_view remedy) {
  // Normalizing comes before the cut, so the 120 characters are not spent on hidden characters or
  // repeated spaces. A prompt with nothing left gets the placeholder.
  const std::string cleaned = normalize_receipt_text(prompt);
  const std::string_view shown = web_text::utf8_first_chars(cleaned, 120);
  std::string text = shown.empty() ? std::string("(empty prompt)") : "\u201C" + std::string(shown) + "\u201D";
  // Each part brings its own separator, so an empty one leaves no stray punctuation. Prompt "hi",
  // reason "timeout" and remedy "Retry" give “hi” — timeout. Retry
  if (const std::string r = normalize_receipt_text(reason); !r.empty()) text += " \u2014 " + r;
  if (const std::string r = normalize_receipt_text(remedy); !r.empty()) text += ". " + r;
  return ::markup::build([&](::markup::Builder& b) {
    b.el("li").cls("log-receipt").cls("log-receipt--undelivered").attr("data-undelivered-receipt", "1").body([&] {
      b.el("span").cls("log-receipt__mark").text("not delivered");
      b.el("span").cls("log-receipt__text").text(text);
    });
  });
}

::markup::Markup receipt_in_summary(const ::markup::Markup& row) {
  // Only tag names change; every text inside stays escaped as it was.
  std::string html = row.str();
  // Opening tags match only with a space after the name, so each li and div in the row needs an
  // attribute; otherwise its closing tag would change alone and the pair would no longer match.
  replace_all(html, "<li ", "<span ");
  replace_all(html, "</li>", "</span>");
  replace_all(html, "<div ", "<span ");
  replace_all(html, "</div>", "</span>");
  return ::markup::Markup::assume_safe(std::move(html));
}

bool permission_receipt_event(const json::Value& event) {
  const std::string* type = string_member(event, "type");
  const std::string* subtype = string_member(event, "subtype");
  return type != nullptr && *type == "system" && subtype != nullptr && *subtype == "permission_decision";
}

}  // namespace tessaline_ui::events
