#pragma once

// Permission receipts: who answered an agent's request to use a tool, the
// one-line label drawn for the answer, and the small receipt helpers the log
// rows share. The label carries every fact it was made from as attributes,
// so the page script can rebuild its text and move a stand-alone receipt into
// the tool result it belongs to. Nothing here fails: unreadable input gives
// the defaults.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "markup/markup.hpp"

namespace json {
class Value;
}

namespace tessaline_ui::events {

// The one who answered a permission request.
struct PermissionPrincipal {
  // "auto" for the automatic rule, "member:" and a member identifier, or a UUID.
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> email;

  // From the receipt's "principal" (an object, or an array of id, name and
  // email), else from its "who" text.
  static PermissionPrincipal from_receipt(const json::Value& receipt);
  // "auto", "you", the name or e-mail, or "another operator".
  std::string label(const std::optional<std::string>& viewer) const;

  friend bool operator==(const PermissionPrincipal&, const PermissionPrincipal&) = default;
};

// `<span class="event__permission log-receipt__text" …>allowed by you · 14:05</span>`.
// `seq` is the receipt event's own number when the label is placed inside a
// tool result; the viewer defaults to the current environment's.
::markup::Markup permission_label(const json::Value& receipt, std::optional<std::uint64_t> seq = std::nullopt,
                                  const std::optional<std::string>& viewer = std::nullopt);

// The "not delivered" row of a prompt the machine could not hand over.
::markup::Markup undelivered_receipt_row(std::string_view prompt, std::string_view reason, std::string_view remedy);

// A receipt row as inline markup for a fold's summary line: list items and
// blocks become spans, attributes and classes stay.
::markup::Markup receipt_in_summary(const ::markup::Markup& row);

// Invisible format characters removed, white space runs (Unicode
// White_Space) folded to one space, the ends trimmed.
std::string normalize_receipt_text(std::string_view text);

// A system event of subtype "permission_decision".
bool permission_receipt_event(const json::Value& event);

}  // namespace tessaline_ui::events
