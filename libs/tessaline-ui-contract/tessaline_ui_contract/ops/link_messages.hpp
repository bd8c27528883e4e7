#pragma once

// The messages of the page link, the WebSocket between an open page and the
// web host: `LinkUp` is every message a page sends, `LinkDown` every message
// the web host sends, and `HubJoin` the answer of the join route that hands a
// page its subscription proof and identity.
//
// Every message is one JSON object in one text frame, tagged by its member
// "type". The readers judge form only: the name rule of `sub` and `tab`
// (`valid_link_name`), the proof, the range of a revision and the size of a
// context are the link service's to check after reading.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/record.hpp"
#include "tessaline_ui_contract/ops/hub.hpp"
#include "tessaline_ui_contract/ops/link_context.hpp"

namespace tessaline_ui_contract::ops::link {

// The largest message or frame the link takes, in bytes.
inline constexpr std::size_t LINK_MESSAGE_MAX_BYTES = 65536;
// The most subscriptions one link holds at once.
inline constexpr std::uint64_t MAX_SUBSCRIPTIONS = 64;
// Seconds from handing out a proof to its expiry.
inline constexpr std::uint64_t PROOF_LIFETIME_SECONDS = 300;

// The rule for a page's own names (`sub`, `tab`): 1 to 64 bytes, each an
// ASCII letter, a digit, "-" or "_".
bool valid_link_name(std::string_view name);

enum class LinkUpType : std::uint8_t { subscribe, unsubscribe, page_context };
constexpr auto json_words(LinkUpType) {
  return std::to_array<std::string_view>({"subscribe", "unsubscribe", "page_context"});
}

// The messages of a page, one record each; `LinkUp` holds one of them.
// (They stand outside `LinkUp` so that their member defaults are complete
// where the union needs them.)
namespace up {

// Opens a subscription to one session's live feed. `after`, `since` and
// `goal` go unchanged to the session stream opened for it.
struct Subscribe {
  std::string sub;
  std::string proof;
  std::string machine;
  std::string channel;
  std::optional<std::uint64_t> after;  // a frame position the page holds
  std::optional<std::uint64_t> since;
  bool goal = false;  // null is refused

  bool operator==(const Subscribe&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = Subscribe;
    return json::record<R>("LinkUp::Subscribe",
                           json::no_array,
                           json::field("sub", &R::sub),
                           json::field("proof", &R::proof),
                           json::field("machine", &R::machine),
                           json::field("channel", &R::channel),
                           json::field("after", &R::after, json::omit_if_absent),
                           json::field("since", &R::since, json::omit_if_absent),
                           json::field("goal", &R::goal, json::defaulted));
  }
};

// Ends every subscription of this name.
struct Unsubscribe {
  std::string sub;

  bool operator==(const Unsubscribe&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = Unsubscribe;
    return json::record<R>("LinkUp::Unsubscribe", json::no_array, json::field("sub", &R::sub));
  }
};

// Reports which page a tab shows.
struct PageContext {
  std::string proof;
  std::string tab;
  std::uint64_t revision = 0;  // the page's clock in milliseconds since 1970
  bool focused = false;
  std::string machine;
  std::string channel;
  link::PageContext context;

  bool operator==(const PageContext&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = PageContext;
    return json::record<R>("LinkUp::PageContext",
                           json::no_array,
                           json::field("proof", &R::proof),
                           json::field("tab", &R::tab),
                           json::field("revision", &R::revision),
                           json::field("focused", &R::focused),
                           json::field("machine", &R::machine),
                           json::field("channel", &R::channel),
                           json::field("context", &R::context));
  }
};

}  // namespace up

// A message from a page. Also read as the array [type, members...] in the
// order of their records: "subscribe" with 4 to 7 members, "unsubscribe" with 1,
// "page_context" with 7.
struct LinkUp {
  using Subscribe = up::Subscribe;
  using Unsubscribe = up::Unsubscribe;
  using PageContext = up::PageContext;

  // Alternatives in the order of `LinkUpType`.
  using Data = std::variant<Subscribe, Unsubscribe, PageContext>;

  Data data;

  bool operator==(const LinkUp&) const = default;

  LinkUpType type() const { return static_cast<LinkUpType>(data.index()); }

  static void json_read(json::Reader& r, LinkUp& out);
  static void json_write(json::Writer& w, const LinkUp& message);
};

// What became of one page-context report.
enum class PageContextStatus : std::uint8_t { stored, superseded, unfocused, refused };
constexpr auto json_words(PageContextStatus) {
  return std::to_array<std::string_view>({"stored", "superseded", "unfocused", "refused"});
}

enum class LinkDownType : std::uint8_t {
  welcome,
  subscribed,
  refused,
  frame,
  ended,
  unsubscribed,
  page_context_answer,
  error,
  closed,
};
constexpr auto json_words(LinkDownType) {
  return std::to_array<std::string_view>(
      {"welcome", "subscribed", "refused", "frame", "ended", "unsubscribed", "page_context_answer", "error", "closed"});
}

// The messages of the web host, one record each; `LinkDown` holds one of them.
namespace down {

// The first message of every link.
struct Welcome {
  std::string identity;
  std::uint64_t max_subscriptions = MAX_SUBSCRIPTIONS;

  bool operator==(const Welcome&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = Welcome;
    return json::record<R>("LinkDown::Welcome",
                           json::no_array,
                           json::field("identity", &R::identity),
                           json::field("max_subscriptions", &R::max_subscriptions));
  }
};

// The subscription is open; frames follow.
struct Subscribed {
  std::string sub;
  std::string machine;
  std::string channel;

  bool operator==(const Subscribed&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = Subscribed;
    return json::record<R>("LinkDown::Subscribed",
                           json::no_array,
                           json::field("sub", &R::sub),
                           json::field("machine", &R::machine),
                           json::field("channel", &R::channel));
  }
};

// The subscription was not opened, or failed while opening.
struct Refused {
  std::string sub;
  std::string machine;
  std::string channel;
  std::string code;
  std::string human;

  bool operator==(const Refused&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = Refused;
    return json::record<R>("LinkDown::Refused",
                           json::no_array,
                           json::field("sub", &R::sub),
                           json::field("machine", &R::machine),
                           json::field("channel", &R::channel),
                           json::field("code", &R::code),
                           json::field("human", &R::human));
  }
};

// One live event of the subscription.
struct Frame {
  std::string sub;
  std::string machine;
  std::string channel;
  hub::HubFrame frame;

  bool operator==(const Frame&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = Frame;
    return json::record<R>("LinkDown::Frame",
                           json::no_array,
                           json::field("sub", &R::sub),
                           json::field("machine", &R::machine),
                           json::field("channel", &R::channel),
                           json::field("frame", &R::frame));
  }
};

// The session's feed ended; the subscription is gone.
struct Ended {
  std::string sub;
  std::string machine;
  std::string channel;

  bool operator==(const Ended&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = Ended;
    return json::record<R>("LinkDown::Ended",
                           json::no_array,
                           json::field("sub", &R::sub),
                           json::field("machine", &R::machine),
                           json::field("channel", &R::channel));
  }
};

// The answer to every "unsubscribe", open name or not.
struct Unsubscribed {
  std::string sub;

  bool operator==(const Unsubscribed&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = Unsubscribed;
    return json::record<R>("LinkDown::Unsubscribed", json::no_array, json::field("sub", &R::sub));
  }
};

// The answer to one page-context report, repeating its tab, machine,
// channel and revision; "code" and "human" are there exactly when the
// status is "refused".
struct PageContextAnswer {
  std::string tab;
  std::string machine;
  std::string channel;
  std::uint64_t revision = 0;
  PageContextStatus status = PageContextStatus::stored;
  std::optional<std::string> code;
  std::optional<std::string> human;

  bool operator==(const PageContextAnswer&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = PageContextAnswer;
    return json::record<R>("LinkDown::PageContextAnswer",
                           json::no_array,
                           json::field("tab", &R::tab),
                           json::field("machine", &R::machine),
                           json::field("channel", &R::channel),
                           json::field("revision", &R::revision),
                           json::field("status", &R::status),
                           json::field("code", &R::code, json::omit_if_absent),
                           json::field("human", &R::human, json::omit_if_absent));
  }
};

// The link could not use a message; it stays open.
struct Error {
  std::string code;
  std::string human;

  bool operator==(const Error&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = Error;
    return json::record<R>(
        "LinkDown::Error", json::no_array, json::field("code", &R::code), json::field("human", &R::human));
  }
};

// The sign-in behind the link ended or could not be confirmed; the link
// is closed after it.
struct Closed {
  std::string code;
  std::string human;

  bool operator==(const Closed&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = Closed;
    return json::record<R>(
        "LinkDown::Closed", json::no_array, json::field("code", &R::code), json::field("human", &R::human));
  }
};

}  // namespace down

// A message from the web host. Only a page-context answer has optional
// members ("code" and "human", left out when absent).
struct LinkDown {
  using Welcome = down::Welcome;
  using Subscribed = down::Subscribed;
  using Refused = down::Refused;
  using Frame = down::Frame;
  using Ended = down::Ended;
  using Unsubscribed = down::Unsubscribed;
  using PageContextAnswer = down::PageContextAnswer;
  using Error = down::Error;
  using Closed = down::Closed;

  // Alternatives in the order of `LinkDownType`.
  using Data = std::variant<Welcome, Subscribed, Refused, Frame, Ended, Unsubscribed, PageContextAnswer, Error, Closed>;

  Data data;

  bool operator==(const LinkDown&) const = default;

  LinkDownType type() const { return static_cast<LinkDownType>(data.index()); }

  static void json_read(json::Reader& r, LinkDown& out);
  static void json_write(json::Writer& w, const LinkDown& message);
};

// The answer of the join route: a fresh proof for the asking viewer, the
// viewer's identity on the link, and the seconds until the proof expires.
struct HubJoin {
  std::string proof;
  std::string identity;
  std::uint64_t expires_in = PROOF_LIFETIME_SECONDS;

  bool operator==(const HubJoin&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = HubJoin;
    return json::record<R>("HubJoin",
                           json::array_with_all_fields,
                           json::field("proof", &R::proof),
                           json::field("identity", &R::identity),
                           json::field("expires_in", &R::expires_in));
  }
};

// A fixed reason the link service gives in "error", "refused",
// "page_context_answer" or "closed".
struct LinkReason {
  std::string_view code;
  std::string_view human;
};

// "error"
inline constexpr LinkReason LINK_MESSAGE_INVALID{
    "link_message_invalid", "The live connection sent a message the hub could not read. Reload the page."};
inline constexpr LinkReason SUB_INVALID{"sub_invalid",
                                        "The live connection named a chat it could not use. Reload the page."};
// "refused", and "proof_mismatch" and "not_found" also in "page_context_answer"
inline constexpr LinkReason PROOF_MISMATCH{"proof_mismatch",
                                           "This tab's sign-in does not match the live connection. Reload the page."};
inline constexpr LinkReason SUB_IN_USE{"sub_in_use",
                                       "This chat is already open on the live connection. Reload the page."};
inline constexpr LinkReason TOO_MANY_SUBSCRIPTIONS{
    "too_many_subscriptions", "Too many chats are open in this browser (at most 64). Close some and try again."};
inline constexpr LinkReason SUBSCRIBE_RATE_LIMITED{"rate_limited",
                                                   "Too many requests to this machine. Wait a minute and try again."};
inline constexpr LinkReason CHAT_NOT_FOUND{"not_found",
                                           "That chat is not available. Check the address or open a chat you started."};
// "page_context_answer"
inline constexpr LinkReason TAB_INVALID{"tab_invalid",
                                        "This tab could not be named on the live connection. Reload the page."};
inline constexpr LinkReason PAGE_RATE_LIMITED{"rate_limited",
                                              "Too many page updates. The chat keeps the last page it was told."};
inline constexpr LinkReason REVISION_INVALID{"revision_invalid",
                                             "This page's update was numbered from a wrong clock. Reload the page."};
inline constexpr LinkReason CONTEXT_TOO_LARGE{
    "too_large", "This page described too much to send. The chat sees it as an unknown page."};
// "closed"
inline constexpr LinkReason SIGN_IN_UNCONFIRMED{"sign_in_unconfirmed",
                                                "Your sign-in could not be confirmed. Reload the page to reconnect."};
inline constexpr LinkReason SIGNED_OUT{"signed_out", "You were signed out. Sign in again to see live chats."};

}  // namespace tessaline_ui_contract::ops::link

// Compiled once, in link_messages.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::link::LinkUp);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::link::LinkDown);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::link::HubJoin);
