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
// - `ask_beside`: starts the re-ask on the executor and returns at once.
//   The re-ask runs a GET of the same address and headers (`Accept` JSON)
//   through the sign-in layer and `record`: a 2xx keeps the fresh answer;
//   a 4xx or a redirect to "/auth/" forgets the credential and calls the
//   refused hook; anything else drops the reuse entry only.
//
// Only header credentials (`x-session-token`, bearer, `x-api-key`) are
// answered from memory; a cookie credential always meets the sign-in
// layer and its same-site check.

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "net/layer.hpp"
#include "tessaline_web/remembered/store.hpp"

namespace morvane_app_kit::auth {
struct AuthConfig;
}
namespace wq8_auth {
class AuthState;
}

namespace tessaline_web::remembered {

// The answer of `replay` without an offline copy.
inline constexpr std::string_view UNREACHABLE_TEXT =
    "Morvane can't be reached from this Mac, so your sign-in can't be checked. Check this Mac's connection and try "
    "again. (sign_in_unreachable: no sign-in was confirmed in the last 10 minutes to keep working on)";

// The platform sign-in layer's configuration and state, as the layers hand
// them on.
struct SignIn {
  std::shared_ptr<const morvane_app_kit::auth::AuthConfig> config;
  std::shared_ptr<wq8_auth::AuthState> state;
};

net::Layer check(std::shared_ptr<Remembered> remembered, SignIn sign_in);
net::Layer record(std::shared_ptr<Remembered> remembered);
net::Layer replay(std::shared_ptr<Remembered> remembered);

void ask_beside(boost::asio::any_io_executor executor, std::shared_ptr<Remembered> remembered, SignIn sign_in,
                const net::Request& head, std::string credential);

}  // namespace tessaline_web::remembered
