#pragma once

// The device-code sign-in: the sign-in page posts the organisation the
// person typed; the host asks the organisation's own sign-in address for a
// device code, checks the approval page's address, opens it in the person's
// browser (outside the window), records the attempt as `Waiting` and
// sends the window back to the sign-in page. A detached task then polls for
// the token every few seconds, on the injected clock, until the person
// approves or declines, the code expires, or a newer attempt or a cancel
// makes the attempt stale (its generation is no longer the current one).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "json/record.hpp"
#include "net/response.hpp"
#include "host/desk.hpp"

namespace tessaline_desktop::signin {

namespace asio = boost::asio;
using host::Desk;
using host::DesktopSession;
using host::SignIn;

// The generation a new attempt takes after the current state.
std::uint64_t next_attempt(const SignIn& current);

// Records whether the approval page of attempt `generation` reached the
// person's browser, while that attempt still waits; the waiting page says
// it is open only when it did.
void note_opened(Desk& desk, std::uint64_t generation, bool opened);

// Opens the approval page of attempt `generation` in the person's browser
// (`Desk::open_browser`), and notes whether it opened once the opener says.
void open_approval(const std::shared_ptr<Desk>& desk, std::uint64_t generation, const std::string& address);

// The answer of "POST {org base}/v1/auth/device/code".
struct Grant {
  std::string device_code;
  std::string user_code;
  std::string verification_uri_complete;
  std::uint64_t expires_in = 0;  // seconds
  std::uint64_t interval = 0;    // seconds

  bool operator==(const Grant&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = Grant;
    return json::record<R>("Grant",
                           json::no_array,
                           json::field("device_code", &R::device_code),
                           json::field("user_code", &R::user_code),
                           json::field("verification_uri_complete", &R::verification_uri_complete),
                           json::field("expires_in", &R::expires_in),
                           json::field("interval", &R::interval));
  }
};

// The answer 200 of "POST {org base}/v1/auth/device/token".
struct Minted {
  std::string session_token;
  std::string member_id;
  std::string org_id;
  std::string org_slug;
  std::optional<std::string> name;
  std::optional<std::string> email;

  template <class = void>
  static constexpr auto json_record() {
    using R = Minted;
    return json::record<R>("Minted",
                           json::no_array,
                           json::field("session_token", &R::session_token),
                           json::field("member_id", &R::member_id),
                           json::field("org_id", &R::org_id),
                           json::field("org_slug", &R::org_slug),
                           json::field("name", &R::name, json::null_if_absent),
                           json::field("email", &R::email, json::null_if_absent));
  }
};

// Any other answer of the token request.
struct TokenRefusal {
  std::string error;
  std::optional<std::string> error_description;

  template <class = void>
  static constexpr auto json_record() {
    using R = TokenRefusal;
    return json::record<R>("TokenRefusal",
                           json::no_array,
                           json::field("error", &R::error),
                           json::field("error_description", &R::error_description, json::null_if_absent));
  }
};

// The longest a device code is polled for, whatever it says.
inline constexpr std::chrono::seconds DEVICE_FLOW_LIMIT{3600};
// The shortest wait between two polls, and what each `slow_down` adds.
inline constexpr std::uint64_t MIN_POLL_INTERVAL_S = 2;
inline constexpr std::uint64_t SLOW_DOWN_STEP_S = 5;
// The limit of each request of the flow.
inline constexpr std::chrono::seconds DEVICE_REQUEST_LIMIT{15};

// The organisation slug in what the person typed (a name, a host or an
// address of the organisation), or nothing when it is none. An empty text
// is the platform's own organisation, "morvane".
std::optional<std::string> org_slug(std::string_view typed, std::string_view platform_domain);

// Whether the approval page lies on the organisation's own address:
// "https://{slug}.{domain}/..." or "{org base}/...", byte for byte.
bool approval_on_org(std::string_view address, std::string_view slug, std::string_view platform_domain,
                     std::string_view org_base);

// Starts an attempt for the typed organisation; always a 303 to the
// sign-in page (with `?org={slug}` after a failure that has a slug). The
// outcome is told through the sign-in state.
asio::awaitable<net::Response> start_sign_in(std::shared_ptr<Desk> desk, std::string org);

// The polling task of one attempt.
asio::awaitable<void> poll(std::shared_ptr<Desk> desk, std::string org_base, Grant grant, std::uint64_t generation);

}  // namespace tessaline_desktop::signin
