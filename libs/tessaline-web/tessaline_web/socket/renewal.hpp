#pragma once

// The Talk relay's pass renewal: a machine pass expires, a conversation may
// outlast it, so shortly before the current pass expires the relay asks the
// hosted core for the viewer's access again and hands the machine the
// newer pass as a pass frame (`{"token":"...","type":"pass"}`, compact)
// over the open talk socket.
//
// Schedule: the first try 50 seconds before the pass expires (at once when
// that is past); a try that gives no newer pass (a failure, or a pass that
// does not expire later) is tried again 15, 30, 60, then every 120 seconds.
// A renewed pass starts the schedule again from its own expiry.
//
// The relay is ended (close 1008 and an error message to the tab) when a
// try learns that the viewer's access is gone (refused, not found, another
// member's private machine), or when the pass expires before it was
// renewed: a signed-out or demoted member keeps no live channel.
//
// A renewal takes a pass only from the road the relay was opened on (the
// daemon on this computer, or the tunnel): an access answered by the hosted
// door carries a door pass, whose token is the viewer's own platform
// credential, and that must never reach a machine. Such an answer counts as
// a failed try and is tried again on the schedule.
//
// Times run on the runtime clock: waits on its monotonic timer, the pass's
// expiry against its wall time.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "tessaline_web/clients/failure.hpp"
#include "tessaline_web/clients/records.hpp"
#include "tessaline_web/clients/viewer.hpp"
#include "tessaline_web/socket/bridge.hpp"

namespace runtime {
class Clock;
}

namespace tessaline_web::core {
class HostedCore;
}

namespace tessaline_web::socket {

inline constexpr std::chrono::seconds RENEW_AHEAD{50};
inline constexpr std::chrono::seconds FIRST_RETRY{15};
inline constexpr std::chrono::seconds LONGEST_RETRY{120};
inline constexpr std::uint16_t ACCESS_ENDED_CODE = 1008;

// Asks for the viewer's current pass to the machine.
using PassAsk = std::function<asio::awaitable<std::expected<clients::Pass, clients::Failure>>()>;

// What one renewal gives: a pass frame for the machine, or the end of the
// relay (the close for both sides and the message for the tab).
using Renewal = std::variant<Message, ReadFailure>;

// The pass frame of a token: `{"token":<token>,"type":"pass"}`.
std::string pass_frame(std::string_view token);

// "2026-12-17 04:35:08.123 UTC": the date, the time of day (with its
// fraction in 3 or 6 digits when there is one) and the zone.
std::string expiry_text(const clients::UtcTime& at);

class Renewals {
 public:
  Renewals(PassAsk ask, clients::Uuid machine, clients::Pass pass, std::shared_ptr<runtime::Clock> clock);

  // The next renewal: waits, asks and retries until a newer pass came or
  // the relay must end. Once the relay's end was answered, it is answered
  // again at once. A cancelled wait keeps the schedule: the next call
  // resumes it.
  asio::awaitable<Renewal> next();

  const clients::Pass& pass() const { return pass_; }

 private:
  PassAsk ask_;
  clients::Uuid machine_;
  clients::Pass pass_;
  std::shared_ptr<runtime::Clock> clock_;
  // When the next try is due (monotonic), and the wait after a try that
  // does not renew.
  std::chrono::steady_clock::time_point due_;
  std::chrono::steady_clock::duration retry_;
  std::optional<ReadFailure> ended_;
};

// The road a machine is reached by: the daemon on this computer (a loopback
// port), the tunnel, or the hosted door (a ready base address).
enum class Road : std::uint8_t { this_mac, tunnel, door };
Road road_of(const clients::TunnelRoute& route);

// The renewals of a relay: `page_access` of the viewer and machine on the
// core, starting from the pass that opened the talk socket on `opened_on`.
// An access of another road gives no pass (`Failure::Unavailable`, tried
// again).
Renewals renewals(std::shared_ptr<core::HostedCore> core, clients::Viewer viewer, clients::Uuid machine,
                  clients::Pass pass, Road opened_on);

}  // namespace tessaline_web::socket
