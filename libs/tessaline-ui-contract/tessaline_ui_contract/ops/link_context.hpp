#pragma once

// The page a person has open (`PageContext`, with what it is about,
// `PageSubject`) and the page a message was written on (`MessagePage`).
//
// A page reports its context on the page link; a message takes it to the
// machine inside the "page" of a composer send. This system reads, keeps,
// measures and writes contexts but never interprets them: every member
// passes through unchanged. Texts may be empty and are neither trimmed nor
// limited; the only bound is on the whole context's written JSON
// (`PAGE_CONTEXT_MAX_BYTES`), held where a context is attached to a message
// (`MessagePage::checked`) or taken from the page link.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/record.hpp"
#include "json/value.hpp"

namespace tessaline_ui_contract::ops::link {

// The most bytes a context's compact JSON may take where it is attached to a
// message or accepted from the page link.
inline constexpr std::size_t PAGE_CONTEXT_MAX_BYTES = 16384;

// What a page is about. An absent title is left out.
struct PageSubject {
  std::string kind;
  std::string reference;
  std::optional<std::string> title;

  bool operator==(const PageSubject&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = PageSubject;
    return json::record<R>("PageSubject",
                           json::array_at_least(2),
                           json::field("kind", &R::kind),
                           json::field("reference", &R::reference),
                           json::field("title", &R::title, json::omit_if_absent));
  }
};

// The page a person has open: the app of the web host it belongs to, its
// address and title, its subject, its own view state (a parsed JSON
// document, objects with sorted unique keys) and a short summary. Absent
// optional members are left out, never written as null.
struct PageContext {
  std::string app;
  std::string address;
  std::optional<std::string> title;
  std::optional<PageSubject> subject;
  std::optional<json::Value> view;  // any JSON value; null reads as absent
  std::optional<std::string> summary;

  bool operator==(const PageContext&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = PageContext;
    return json::record<R>("PageContext",
                           json::array_at_least(2),
                           json::field("app", &R::app),
                           json::field("address", &R::address),
                           json::field("title", &R::title, json::omit_if_absent),
                           json::field("subject", &R::subject, json::omit_if_absent),
                           json::field("view", &R::view, json::omit_if_absent),
                           json::field("summary", &R::summary, json::omit_if_absent));
  }
};

// The length in bytes of the context's compact JSON, the form it is written
// in everywhere (so white space, unknown keys and nulls of a text it was
// read from do not count).
std::size_t written_size(const PageContext& context);

// The reasons of an unknown page that this system writes; the record takes
// any text.
inline constexpr std::string_view PAGE_TOO_LARGE = "too_large";    // the context is over the bound
inline constexpr std::string_view PAGE_NOT_KNOWN = "not_known";    // handed in empty or blank
inline constexpr std::string_view PAGE_UNREADABLE = "unreadable";  // handed in but not a context

enum class PageState : std::uint8_t { seen, unknown };
constexpr auto json_words(PageState) { return std::to_array<std::string_view>({"seen", "unknown"}); }

// The page a message was written on: its context, or the fact that it is not
// known with a one-word reason. JSON: {"state":"seen","context":{...}} or
// {"state":"unknown","reason":"..."}; "state" may stand anywhere when read,
// other members are skipped, and the array [state, member] reads the same.
struct MessagePage {
  struct Seen {
    PageContext context;

    bool operator==(const Seen&) const = default;

    template <class = void>
    static constexpr auto json_record() {
      using R = Seen;
      return json::record<R>("MessagePage::Seen", json::no_array, json::field("context", &R::context));
    }
  };

  struct Unknown {
    std::string reason;

    bool operator==(const Unknown&) const = default;

    template <class = void>
    static constexpr auto json_record() {
      using R = Unknown;
      return json::record<R>("MessagePage::Unknown", json::no_array, json::field("reason", &R::reason));
    }
  };

  // Alternatives in the order of `PageState`.
  using Data = std::variant<Seen, Unknown>;

  Data data;

  bool operator==(const MessagePage&) const = default;

  PageState state() const { return static_cast<PageState>(data.index()); }

  // The page of a message written on this context: `Seen` while the
  // context's compact JSON takes at most `PAGE_CONTEXT_MAX_BYTES`, otherwise
  // `Unknown` with "too_large" (the context is dropped). Never fails.
  static MessagePage checked(PageContext context);

  static void json_read(json::Reader& r, MessagePage& out);
  static void json_write(json::Writer& w, const MessagePage& page);
};

}  // namespace tessaline_ui_contract::ops::link

// Compiled once, in link_context.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::link::PageSubject);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::link::PageContext);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::link::MessagePage);
