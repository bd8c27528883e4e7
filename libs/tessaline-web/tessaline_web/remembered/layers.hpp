#pragma once

// The request layers of remembered sign-ins and the re-ask beside a page.
//
// - `check` (main router, outside `record`): a request whose credential has
//   a usable remembered answer is let in from memory (its `x-org-id`
//   removed, the remembered `AuthContext`, `OrgOverridden` and `Reused` put
//   in); once that answer is `ask_after` old, one re-ask per credential
//   starts beside the page. Any other request gets `Since` (the refusal
//   generation now) and goes through the platform sign-in layer. Under
//   `AskMorvane` only an answer younger than `ask_after` is used.
// - `record` (behind `check`): keeps the answer of every request the
//   sign-in layer let in, unless it came from memory; never changes the
//   answer.
// - `replay` (offline router): lets a credential with an offline copy in
//   with that copy and `Offline`; answers 503 otherwise.
// - `ask_beside`: starts the re-ask on the executor and returns at once,
//   at most one per credential. The re-ask runs a GET of the same address
//   and headers (`Accept` JSON, the refusal generation as `Since`) through
//   a nested router (`reask_router`): the sign-in layer, `record`, and a
//   fallback that answers 204. What the answer means is `reask_outcome`'s:
//   accepted keeps the fresh answer (through `record`); refused forgets
//   the credential and calls the refused hook; unclear drops the reuse
//   entry only. The credential leaves the re-ask list once the re-ask has
//   acted, or after `REASK_LIMIT` at most (the reuse entry then dropped),
//   so a hung platform never keeps it from being asked again.
//
// Only header credentials (`x-session-token`, bearer, `x-api-key`) are
// answered from memory; a cookie credential always meets the sign-in
// layer and its same-site check.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "net/layer.hpp"
#include "net/response.hpp"
#include "net/router.hpp"
#include "tessaline_web/remembered/store.hpp"
#include "platform_words/words.hpp"

namespace morvane_app_kit::auth {
struct AuthConfig;
}
namespace wq8_auth {
class AuthState;
}

namespace tessaline_web::remembered {

// The answer of `replay` without an offline copy.
inline constexpr std::string_view UNREACHABLE_TEXT =
    "Morvane can't be reached from " TESSALINE_WORD_THIS_COMPUTER
    ", so your sign-in can't be checked. Check " TESSALINE_WORD_THIS_COMPUTER
    "'s connection and try again. (sign_in_unreachable: no sign-in was confirmed in the last 10 minutes to keep "
    "working on)";

// The platform sign-in layer's configuration and state, as the layers hand
// them on.
struct SignIn {
  std::shared_ptr<const morvane_app_kit::auth::AuthConfig> config;
  std::shared_ptr<wq8_auth::AuthState> state;
};

net::Layer check(std::shared_ptr<Remembered> remembered, SignIn sign_in);
net::Layer record(std::shared_ptr<Remembered> remembered);
net::Layer replay(std::shared_ptr<Remembered> remembered);

// What a re-ask's answer says of the credential. An answer the sign-in
// layer refused carries its refusal record: the platform unavailable
// (`SIGN_IN_UNAVAILABLE`, whatever the status) is unclear, every other
// refusal refused. Any other answer is judged by its status and `location`,
// which counts only when every byte is a tab or visible ASCII.
enum class ReaskOutcome : std::uint8_t {
  accepted,  // 2xx, no counting `location` holding "/auth/"
  refused,   // a counting `location` holding "/auth/" (any status), or 4xx
  unclear,   // anything else: 1xx, other 3xx, 5xx
};
ReaskOutcome reask_outcome(const net::Response& answer);

// The router a re-ask runs through: no routes, a fallback answering 204
// with no headers, `record` inside `sign_in`.
net::Router reask_router(std::shared_ptr<Remembered> remembered, net::Layer sign_in);

// The same as `ask_beside` through a router of the caller's.
void ask_beside_through(boost::asio::any_io_executor executor, std::shared_ptr<Remembered> remembered,
                        net::Router router, const net::Request& head, std::string credential);

void ask_beside(boost::asio::any_io_executor executor, std::shared_ptr<Remembered> remembered, SignIn sign_in,
                const net::Request& head, std::string credential);

}  // namespace tessaline_web::remembered
