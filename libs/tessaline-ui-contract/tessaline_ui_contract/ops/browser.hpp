#pragma once

// The records of "browser/link", the long-poll by which a session's agent
// drives the desktop's browser pane: the pane runner posts a `BrowserLink`
// (the session, the loan, the results of finished commands, how long the
// machine may hold the request) and the machine answers a `BrowserLinked`
// with the next `BrowserCommand`s; each result travels back as a
// `BrowserDone` in a later request of the same loan.
//
// The records write an absent value in two ways: `BrowserLinked` and
// `BrowserCommand` write every key, null for none; `BrowserLink` and
// `BrowserDone` leave a none value out, and `BrowserLink` leaves out an
// empty `done`. Readers take a missing key and null alike as none, skip
// unknown keys and refuse a repeated one. The records carry no limits of
// their own; the pane runner checks commands before the pane sees them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace tessaline_ui_contract::ops::browser {

// The wait the desktop's pane runner asks for, in milliseconds.
inline constexpr std::uint64_t LINK_WAIT_MS = 8'000;
// The longest `target` and `text` of a command the pane runner passes on.
inline constexpr std::size_t COMMAND_TARGET_MAX_BYTES = 1'000;
inline constexpr std::size_t COMMAND_TEXT_MAX_BYTES = 20'000;

// What a command asks the pane to do.
enum class BrowserAction : std::uint8_t { open_url, read_page, click, type, screenshot };

constexpr auto json_words(BrowserAction) {
  return std::to_array<std::string_view>({"open_url", "read_page", "click", "type", "screenshot"});
}

// The result of one finished command. `id` and `ok` are required; the
// other fields are left out when absent.
struct BrowserDone {
  std::string id;  // the command's id
  bool ok = false;
  std::optional<std::string> url;    // the page's address after the command
  std::optional<std::string> title;  // that page's title
  // For "read_page" the page's text; for "click" and "type" what was done.
  std::optional<std::string> text;
  std::optional<std::string> png_base64;  // for "screenshot": PNG bytes in base64
  // Why it failed: a sentence for people, a blank line, then the failure's
  // code in square brackets, a blank and the detail.
  std::optional<std::string> error;

  bool operator==(const BrowserDone&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = BrowserDone;
    return json::record<R>("BrowserDone",
                           json::array_at_least(2),
                           json::field("id", &R::id),
                           json::field("ok", &R::ok),
                           json::field("url", &R::url, json::omit_if_absent),
                           json::field("title", &R::title, json::omit_if_absent),
                           json::field("text", &R::text, json::omit_if_absent),
                           json::field("png_base64", &R::png_base64, json::omit_if_absent),
                           json::field("error", &R::error, json::omit_if_absent));
  }
};

// The request body: the session that borrowed the pane, the name of this
// loan (fresh for each loan), the results this request reports (an empty
// list is left out; missing or null reads as empty) and how long the machine
// may hold the request before answering without commands (left out when
// absent).
struct BrowserLink {
  std::string channel;
  std::string link;
  std::vector<BrowserDone> done;
  std::optional<std::uint64_t> wait_ms;

  bool operator==(const BrowserLink&) const = default;

  static void json_read(json::Reader& r, BrowserLink& out);
  static void json_write(json::Writer& w, const BrowserLink& v);
};

// A `BrowserLink` as the contract relay router reads it from a request body:
// the same record, except that `done` given as null is refused (missing, it
// is still the empty list). Everywhere else null reads as no list.
struct RelayedBrowserLink {
  BrowserLink link;

  bool operator==(const RelayedBrowserLink&) const = default;

  static void json_read(json::Reader& r, RelayedBrowserLink& out);
  static void json_write(json::Writer& w, const RelayedBrowserLink& v);
};

// One command for the pane. Only `id` is required; every other key is
// written, null when absent. `action` stays the machine's text so that the
// pane runner can answer an unknown one with a failed `BrowserDone`.
struct BrowserCommand {
  std::string id;
  std::optional<std::string> action;  // see `action_kind`
  std::optional<std::string> url;     // "open_url": the address
  // "click" and "type": a number an earlier "read_page" gave the element, or
  // a CSS selector.
  std::optional<std::string> target;
  std::optional<std::string> text;  // "type": what to type
  std::optional<bool> submit;       // "type": submit the form, or press Return

  bool operator==(const BrowserCommand&) const = default;

  // The action when it is one of the five words, byte for byte.
  std::optional<BrowserAction> action_kind() const {
    if (!action) return std::nullopt;
    return json::enum_of_word<BrowserAction>(*action);
  }

  template <class = void>
  static constexpr auto json_record() {
    using R = BrowserCommand;
    return json::record<R>("BrowserCommand",
                           json::array_at_least(1),
                           json::field("id", &R::id),
                           json::field("action", &R::action, json::null_if_absent),
                           json::field("url", &R::url, json::null_if_absent),
                           json::field("target", &R::target, json::null_if_absent),
                           json::field("text", &R::text, json::null_if_absent),
                           json::field("submit", &R::submit, json::null_if_absent));
  }
};

// The answer: the session it is for and the commands for the pane (written
// as null when none).
struct BrowserLinked {
  std::string channel;
  std::optional<std::vector<BrowserCommand>> commands;

  bool operator==(const BrowserLinked&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = BrowserLinked;
    return json::record<R>("BrowserLinked",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("commands", &R::commands, json::null_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::browser

// Compiled once, in browser.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::browser::BrowserDone);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::browser::BrowserLink);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::browser::RelayedBrowserLink);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::browser::BrowserCommand);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::browser::BrowserLinked);
