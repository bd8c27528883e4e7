#pragma once

// The Subscriptions page of one machine: the provider accounts that sessions
// on the machine may run on. A person adds one by pasting what the
// provider's setup command printed; the page script seals the token for the
// machine's public key in the browser, so this server only ever carries the
// sealed bytes, and only the machine can open them.
//
// Routes, below a machine's pages (the id is one decoded path segment):
//   GET  /subscriptions              the page                       (`page`)
//   POST /subscriptions/_add         JSON: the sealed credential     (`add`)
//   POST /subscriptions/_remove/{id} the list and a toast for htmx,
//                                    else 303 to the page            (`remove`)

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "tessaline_ui/page_module.hpp"
#include "markup/markup.hpp"
#include "net/router.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/pages/subscriptions/subscription_seal.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/slice_prefs.hpp"

namespace runtime {
class Clock;
}
namespace tessaline_ui_contract {
class UiPort;
}

namespace tessaline_ui::pages::subscriptions {

// The router state of the three handlers.
struct PageState {
  std::shared_ptr<const tessaline_ui_contract::UiPort> port;  // the machine's contract port
  request::Frame frame;                                       // the mount's page configuration
  std::shared_ptr<runtime::Clock> clock;  // the host's clock: "added" times are told against it; null = system
};

// ---- the machine's key against the platform's pin ---------------------------

// The key can be sealed to: the add form is drawn.
struct Sealable {
  std::string public_key;  // exactly as the machine sent it, not trimmed
  std::string pin;         // the platform's recorded fingerprint
};
// The platform recorded no usable pin.
struct Unrecorded {};
// The machine sent no public key; `message` says why.
struct Keyless {
  std::string message;
};
// The key does not match the pin, or is no P-256 point.
struct Mismatch {};
using KeyCheck = std::variant<Sealable, Unrecorded, Keyless, Mismatch>;

// The bytes of strict URL-safe Base64 without padding: letters, digits, "-"
// and "_" only (no "=", "+" or "/"), a length that is not 1 modulo 4, and
// the unused low bits of the last character zero, so that one value has one
// text. None for anything else.
std::optional<std::string> url_safe_base64_decoded(std::string_view text);

// The machine's key tested against the pin: no key first, then the pin (64
// bytes), then the key (trimmed) as a 65-byte uncompressed P-256 point whose
// SHA-256 in lower-case hex equals the pin byte for byte.
KeyCheck check_key(const tessaline_ui_contract::ops::slice::SubscriptionsRead& read,
                   const std::optional<std::string>& pin);

// ---- the page's parts (each needs a rendering scope) ------------------------

// The "Add a subscription" card, or the note saying why there is none.
markup::Markup add_box(const KeyCheck& check, std::string_view instance_id, const std::optional<std::string>& added_by);
// The "Without a subscription" card, or nothing.
markup::Markup free_route(const tessaline_ui_contract::ops::slice::SubscriptionsRead& read);
// The list card `#subs-list` with one row per subscription; each row's
// added time is told against `now` (whole seconds since the Unix epoch).
markup::Markup list(const tessaline_ui_contract::ops::slice::SubscriptionsRead& read, std::int64_t now);
// Now on the state's clock, in whole seconds since the Unix epoch.
std::int64_t unix_now(const PageState& state);
// The refusal note of a failure: its sentence and, under "Details", its
// agent line.
markup::Markup refusal(const tessaline_ui_contract::PortError& error);
// The note of a removal refused on the road without script: the sentence
// the redirect carried.
markup::Markup removal_note(std::string_view sentence);
// The whole page document around `body`, status 200.
Answer shell(const markup::Markup& body);

// The name a subscription is added by: the viewer's name, else its email.
std::optional<std::string> added_by_name(const request::Frame& frame);

// ---- handlers -----------------------------------------------------------------

// The page. `error` is the sentence of a refused removal this host sent the
// person back with (`RefusalNotes`).
boost::asio::awaitable<Answer> page(const PageState& state, const RequestView& request,
                                    std::optional<std::string> error);

// The refusals of plain removal posts, kept for the page each post is sent
// back to. The address carries only the mark this host gave the sentence,
// never the sentence itself, so a link made anywhere else cannot put words
// of its own in the page's alert. The last 32 are kept, process-wide, each
// with its page's address.
class RefusalNotes {
 public:
  static constexpr std::size_t KEPT = 32;
  // Keeps `sentence` for `page`; answers its mark (32 hex digits).
  std::string keep(std::string page, std::string sentence);
  // The sentence kept under `mark` for `page`, while it is kept.
  std::optional<std::string> find(std::string_view page, std::string_view mark) const;

 private:
  struct Note {
    std::string mark;
    std::string page;
    std::string sentence;
  };
  mutable std::mutex mutex_;
  std::deque<Note> notes_;
};
RefusalNotes& refusal_notes();

// The JSON body of `add`: the record, or nothing when it is not one (not
// declared JSON, not an object or array of the record, a key given twice).
std::optional<tessaline_ui_contract::ops::slice::SubscriptionAdd> read_add_body(
    std::optional<std::string_view> content_type, std::string_view body);

// Adds the posted record as it is: 400 when `body` is none, 409 when the pin
// is not the frame's, else the machine's answer.
boost::asio::awaitable<Answer> add(const PageState& state,
                                   std::optional<tessaline_ui_contract::ops::slice::SubscriptionAdd> body);

// Removes one subscription. With htmx: the list card and a toast, with the
// removal's status. Without: 303 to the page; a refusal's sentence is kept
// in `refusal_notes()` and its mark goes along as `?refused=`, so that the
// page shows it.
boost::asio::awaitable<Answer> remove(const PageState& state, const RequestView& request, std::string id);

// Every route of the family, each with its handler in the family's router.
inline constexpr std::size_t ROUTE_COUNT = 3;
extern const std::array<page_module::Route, ROUTE_COUNT> ROUTES;

// Adds the family's routes to a router: the mount's, once at start.
void add_routes(net::Router& out);

}  // namespace tessaline_ui::pages::subscriptions
