#pragma once

// The session head's actions: the answers to tool permissions, rename, pin,
// tags, sleep, delete and fork, and the context meter's fragment. Each post
// makes one machine call and tells its failures in one order: the machine's
// `not_found` (the missing-session page, or the renamed redirect where the
// route asks), then an access refusal (the shared refusal answer), then the
// route's own answer. The rule tables that turn a machine's refusal into
// words are plain functions so tests can walk them row by row.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "json/record.hpp"
#include "json/value.hpp"
#include "markup/markup.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/pages/session/session.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui_contract/error.hpp"

namespace tessaline_ui::pages::session {

// ---- the return path of the pin, tags and sleep posts ------------------------

// The posted `back` when it is a page of this mount (it and its decoding,
// up to three percent-decoding passes with backslashes read as slashes,
// begin with the link base and "/", neither begins with "//", no decoded
// segment is "..", every decoded byte is printable ASCII), else the
// session's chat address. The posted text, not the decoded one, is given
// back. Needs a rendering scope.
std::string safe_back_path(const std::optional<std::string>& back, std::string_view channel);

// ---- refusals in words -------------------------------------------------------

// A refused action as the person reads it: the status and one text.
struct Refusal {
  std::uint16_t status = 500;
  std::string text;

  bool operator==(const Refusal&) const = default;
};

// A refused rename (400, 409 or 500) of the typed name.
Refusal rename_refusal(const tessaline_ui_contract::PortError& error, std::string_view typed);
// A refused fork (409, 422 or 500); the typed name is trimmed in the text.
Refusal fork_refusal(const tessaline_ui_contract::PortError& error, std::string_view typed);

// A refused sleep as the session error page tells it.
struct SleepRefusal {
  std::uint16_t status = 500;
  std::string what;
  std::string why;

  bool operator==(const SleepRefusal&) const = default;
};
SleepRefusal sleep_refusal(const tessaline_ui_contract::PortError& error);

// ---- the rename form ---------------------------------------------------------

// Which alert the rename form shows over the typed name.
enum class RenameAlertKind : std::uint8_t {
  taken,    // "A session with that name already exists."
  refused,  // "That name was refused."
};
struct RenameAlert {
  RenameAlertKind kind = RenameAlertKind::refused;
  std::string text;  // the refusal's text, under Details
};

// The inline rename form (`#session-name`): the typed value, the tab to come
// back to, Save and Cancel. Needs a rendering scope.
markup::Markup rename_form(std::string_view channel, std::string_view value, std::string_view tab,
                           const std::optional<RenameAlert>& alert);

// ---- permission notes --------------------------------------------------------

// The note of a failed answer: the message as an alert and the details as
// pretty JSON (two spaces, members in key order) folded under "Details".
markup::Markup permission_error_markup(std::string_view message, const json::Value& details);
// The note for a session that is no longer there.
markup::Markup permission_unavailable(std::string_view request_id);
// A human line that is a JSON object with a string `message` and any
// `details`: the two; otherwise nothing.
struct PermissionJson {
  std::string message;
  json::Value details;
};
std::optional<PermissionJson> permission_json(const tessaline_ui_contract::PortError& error);
// The note for any failure of a permission read or answer.
markup::Markup permission_refusal(const tessaline_ui_contract::PortError& error);

// ---- the in-place pin answer --------------------------------------------------

// A JSON failure of the in-place pin: {"error":{"code","details","message"}}
// under `status`, not to be stored.
Answer pin_error_json(std::uint16_t status, std::string_view code, std::string_view message, std::string_view details);

// ---- the posted forms -------------------------------------------------------

// Each form and query is read as a record: a field at most once, unknown
// fields skipped. A record named `…Fields` holds the fields as posted, which
// its route's handler turns into the values the actions take.

struct PermissionForm {
  std::string behavior;                // "allow" or "deny"
  std::optional<std::string> message;  // as posted, never trimmed

  template <class = void>
  static constexpr auto json_record() {
    using R = PermissionForm;
    return json::record<R>("PermissionForm",
                           json::no_array,
                           json::field("behavior", &R::behavior),
                           json::field("message", &R::message, json::omit_if_absent));
  }
};
struct RenameForm {
  std::string new_channel;  // as typed; absent reads as empty
  std::string tab;          // absent reads as empty

  template <class = void>
  static constexpr auto json_record() {
    using R = RenameForm;
    return json::record<R>("RenameForm",
                           json::no_array,
                           json::field("new_channel", &R::new_channel, json::defaulted),
                           json::field("tab", &R::tab, json::defaulted));
  }
};
struct RenameQuery {
  std::string tab;
  bool cancel = false;  // only "1"
};
struct RenameQueryFields {
  std::string tab;
  std::optional<std::string> cancel;

  template <class = void>
  static constexpr auto json_record() {
    using R = RenameQueryFields;
    return json::record<R>("RenameQueryFields",
                           json::no_array,
                           json::field("tab", &R::tab, json::defaulted),
                           json::field("cancel", &R::cancel, json::omit_if_absent));
  }
};
struct PinForm {
  bool pinned = false;  // only "1" pins
  std::optional<std::string> back;
};
struct PinFields {
  std::optional<std::string> pinned;
  std::optional<std::string> back;

  template <class = void>
  static constexpr auto json_record() {
    using R = PinFields;
    return json::record<R>("PinFields",
                           json::no_array,
                           json::field("pinned", &R::pinned, json::omit_if_absent),
                           json::field("back", &R::back, json::omit_if_absent));
  }
};
struct TagEditForm {
  std::optional<std::string> add;
  std::optional<std::string> remove;
  std::optional<std::string> back;

  template <class = void>
  static constexpr auto json_record() {
    using R = TagEditForm;
    return json::record<R>("TagEditForm",
                           json::no_array,
                           json::field("add", &R::add, json::omit_if_absent),
                           json::field("remove", &R::remove, json::omit_if_absent),
                           json::field("back", &R::back, json::omit_if_absent));
  }
};
// The sleep form: the page to come back to.
struct BackForm {
  std::optional<std::string> back;

  template <class = void>
  static constexpr auto json_record() {
    using R = BackForm;
    return json::record<R>("BackForm", json::no_array, json::field("back", &R::back, json::omit_if_absent));
  }
};
// The fork form: `turn_index` a signed 32-bit number, read by its handler.
struct ForkFields {
  std::optional<std::string> name;
  std::optional<std::string> turn_index;
  std::optional<std::string> initial_prompt;

  template <class = void>
  static constexpr auto json_record() {
    using R = ForkFields;
    return json::record<R>("ForkFields",
                           json::no_array,
                           json::field("name", &R::name, json::omit_if_absent),
                           json::field("turn_index", &R::turn_index, json::omit_if_absent),
                           json::field("initial_prompt", &R::initial_prompt, json::omit_if_absent));
  }
};
struct ForkQuery {
  bool picker = false;  // only "1"
  std::optional<std::uint64_t> turn;
};
// The fork page's query: `turn` an unsigned number, read by its handler.
struct ForkQueryFields {
  std::optional<std::string> picker;
  std::optional<std::string> turn;

  template <class = void>
  static constexpr auto json_record() {
    using R = ForkQueryFields;
    return json::record<R>("ForkQueryFields",
                           json::no_array,
                           json::field("picker", &R::picker, json::omit_if_absent),
                           json::field("turn", &R::turn, json::omit_if_absent));
  }
};

// ---- the handlers ------------------------------------------------------------

// GET /sessions/{channel}/permissions: the cards, a note, or the renamed
// redirect.
boost::asio::awaitable<Answer> pending_permissions(const session_head::PageState& state, const RequestView& request,
                                                   RequestTarget uri, std::string channel);
// POST /sessions/{channel}/permissions/{request_id}. `form` is the form's
// reader's failure text when it could not be read.
boost::asio::awaitable<Answer> submit_permission(const session_head::PageState& state, const RequestView& request,
                                                 std::string channel, std::string request_id,
                                                 std::expected<PermissionForm, std::string> form);
boost::asio::awaitable<session_head::Finished> rename_fragment(const session_head::PageState& state,
                                                               const RequestView& request, RequestTarget uri,
                                                               std::string channel, RenameQuery query);
boost::asio::awaitable<session_head::Finished> submit_rename(const session_head::PageState& state,
                                                             const RequestView& request, RequestTarget uri,
                                                             std::string channel, RenameForm form);
boost::asio::awaitable<session_head::Finished> submit_pin(const session_head::PageState& state,
                                                          const RequestView& request, RequestTarget uri,
                                                          std::string channel, PinForm form);
boost::asio::awaitable<session_head::Finished> submit_tags(const session_head::PageState& state,
                                                           const RequestView& request, RequestTarget uri,
                                                           std::string channel, TagEditForm form);
boost::asio::awaitable<session_head::Finished> submit_sleep(const session_head::PageState& state,
                                                            const RequestView& request, RequestTarget uri,
                                                            std::string channel, std::optional<std::string> back);
boost::asio::awaitable<session_head::Finished> delete_session(const session_head::PageState& state,
                                                              const RequestView& request, RequestTarget uri,
                                                              std::string channel);
boost::asio::awaitable<session_head::Finished> context_fragment(const session_head::PageState& state,
                                                                const RequestView& request, RequestTarget uri,
                                                                std::string channel);

// The turns a session can be forked at, in the machine's order; the
// missing-facts failure for an incomplete list.
boost::asio::awaitable<tessaline_ui_contract::Result<std::vector<session_head::ForkTurn>>> fork_turns(
    const tessaline_ui_contract::UiPort& port, std::string channel);
boost::asio::awaitable<session_head::Finished> fork_page(const session_head::PageState& state,
                                                         const RequestView& request, RequestTarget uri,
                                                         std::string channel, ForkQuery query);
boost::asio::awaitable<session_head::Finished> submit_fork(const session_head::PageState& state,
                                                           const RequestView& request, RequestTarget uri,
                                                           std::string channel, session_head::ForkValues form);

// The handlers of the routes above, each a function of the records its
// route reads (`form_record`): the query's or form's fields as sent, which
// it turns into the values the actions take.
boost::asio::awaitable<net::Response> pending_permissions_route(const session_head::PageState& state,
                                                                net::Request& request);
// The permission form as read, or the reader's refusal, which the note tells.
boost::asio::awaitable<net::Response> submit_permission_route(const session_head::PageState& state,
                                                              net::Request& request,
                                                              std::expected<PermissionForm, net::Response> read);
boost::asio::awaitable<net::Response> rename_fragment_route(const session_head::PageState& state, net::Request& request,
                                                            RenameQueryFields fields);
boost::asio::awaitable<net::Response> submit_rename_route(const session_head::PageState& state, net::Request& request,
                                                          RenameForm form);
boost::asio::awaitable<net::Response> submit_pin_route(const session_head::PageState& state, net::Request& request,
                                                       PinFields fields);
boost::asio::awaitable<net::Response> submit_tags_route(const session_head::PageState& state, net::Request& request,
                                                        TagEditForm form);
boost::asio::awaitable<net::Response> submit_sleep_route(const session_head::PageState& state, net::Request& request,
                                                         BackForm form);
boost::asio::awaitable<net::Response> delete_session_route(const session_head::PageState& state, net::Request& request);
boost::asio::awaitable<net::Response> context_fragment_route(const session_head::PageState& state,
                                                             net::Request& request);
// 400 for a `turn` that is not an unsigned whole number.
boost::asio::awaitable<net::Response> fork_page_route(const session_head::PageState& state, net::Request& request,
                                                      ForkQueryFields fields);
// 422 for a `turn_index` that is not a signed 32-bit whole number.
boost::asio::awaitable<net::Response> submit_fork_route(const session_head::PageState& state, net::Request& request,
                                                        ForkFields fields);

}  // namespace tessaline_ui::pages::session
