/*
 * Turns the coming expiry of a machine pass into a series of renewals for the relay: each call of
 * `next` yields a frame with a newer pass or the end of the relay. `renewals` binds the core, the
 * viewer, the machine and the road into the ask that `next` awaits whenever a try is due. The
 * current pass, the due time, the retry wait and a recorded end live on between calls and change
 * across suspensions without a lock, so one `next` has to finish before another starts.
 */
#include "tessaline_web/socket/renewal.hpp"

#include <algorithm>

#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "json/writer.hpp"
#include "log_text/log.hpp"
#include "runtime/clock.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/core/open.hpp"

namespace tessaline_web::socket {

namespace {

constexpr std::string_view LOG_TARGET = "tessaline_web::socket";

// The tab's error message of an ended relay, written as the opening's
// refusals are.
std::string error_message(std::string_view code, std::string_view message, std::string_view details) {
  // The literals put no quotes around the values, so the result is valid JSON only because
  // `append_escaped` writes the quotes along with the escaped text.
  std::string out = R"({"code":)";
  json::append_escaped(out, code);
  out += R"(,"details":)";
  json::append_escaped(out, details);
  out += R"(,"message":)";
  json::append_escaped(out, message);
  out += R"(,"type":"error"})";
  return out;
}

ReadFailure access_ended(const clients::Failure& failure) {
  return ReadFailure{
      CloseFrame{ACCESS_ENDED_CODE, "Talk access ended"},
      error_message("talk_access_ended",
                    "Your access to this machine has ended, so Talk was closed.",
                    fmt::format("talk_access_ended; cause: renewing the machine pass answered {}; fix: sign in again "
                                "or ask an org admin for prompt access",
                                failure.debug()))};
}

ReadFailure pass_expired() {
  return ReadFailure{
      CloseFrame{ACCESS_ENDED_CODE, "Talk pass expired"},
      error_message("talk_pass_expired",
                    "Talk was closed because its machine pass could not be renewed. Open Talk again.",
                    "talk_pass_expired; cause: the machine pass expired before it was renewed; fix: reopen Talk")};
}

// These kinds end the relay at once. Any other failure, such as the `Unavailable` that
// `current_pass` gives for another road, is retried until the pass expires.
bool ends_access(const clients::Failure& failure) {
  return failure.kind() == clients::Failure::Refused || failure.kind() == clients::Failure::NotFound ||
         failure.kind() == clients::Failure::Private;
}

}  // namespace

std::string pass_frame(std::string_view token) {
  std::string out = R"({"token":)";
  json::append_escaped(out, token);
  out += R"(,"type":"pass"})";
  return out;
}

std::string expiry_text(const clients::UtcTime& at) {
  // Rounding down, not toward zero, keeps the time of day between 0 and 24 hours even for instants
  // before 1970.
  const auto day = std::chrono::floor<std::chrono::days>(at.instant);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss<std::chrono::microseconds> tod{at.instant - day};
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}",
                                static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()),
                                static_cast<unsigned>(ymd.day()),
                                tod.hours().count(),
                                tod.minutes().count(),
                                tod.seconds().count());
  // 123000 microseconds print as ".123", 123456 as ".123456", 500 as ".000500", and 0 adds
  // nothing.
  const auto micros = tod.subseconds().count();
  if (micros % 1000 == 0 && micros != 0) {
    out += fmt::format(".{:03}", micros / 1000);
  } else if (micros != 0) {
    out += fmt::format(".{:06}", micros);
  }
  out += " UTC";
  return out;
}

Renewals::Renewals(PassAsk ask, clients::Uuid machine, clients::Pass pass, std::shared_ptr<runtime::Clock> clock)
    : ask_(std::move(ask)), machine_(machine), pass_(std::move(pass)), clock_(std::move(clock)), retry_(FIRST_RETRY) {
  // The wait is measured on the wall clock, then laid onto the monotonic one. A pass with 600
  // seconds left is due in 550; one with 30 left gives -20, which is raised to zero.
  const auto renew_at = pass_.expires_at.instant - RENEW_AHEAD;
  const auto wait = std::max<std::chrono::steady_clock::duration>(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(renew_at - clock_->wall_now()), {});
  due_ = clock_->now() + wait;
}

asio::awaitable<Renewal> Renewals::next() {
  if (ended_) co_return *ended_;
  const std::string machine = boost::uuids::to_string(machine_);
  for (;;) {
    // The pass's expiry on the monotonic timer: the relay ends there unless
    // a try renews it first.
    const auto left =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(pass_.expires_at.instant - clock_->wall_now());
    const auto expiry = clock_->now() + std::max<std::chrono::steady_clock::duration>(left, {});
    // On a tie the expiry goes first, so a pass that has just lapsed ends the relay instead of
    // starting another try.
    const bool expiry_first = expiry <= due_;
    const auto wake = expiry_first ? expiry : due_;
    // This empty end is not kept in `ended_`, and `due_` stays as it was, so a later call can go
    // on waiting.
    if (!co_await clock_->sleep_until(wake)) {
      co_return Renewal(ReadFailure{std::nullopt, {}});  // cancelled; the caller is gone
    }
    // The wall clock may have been set back during the sleep, so the expiry is checked against it
    // again before the relay is ended.
    if (expiry_first && clock_->wall_now() >= pass_.expires_at.instant) {
      log_text::warn(
          LOG_TARGET, "Talk relay closed: the machine pass expired before it was renewed", {{"machine", machine}});
      ended_ = pass_expired();
      co_return *ended_;
    }
    // Woken for an expiry that the wall clock no longer confirms, and no try is due yet: work out
    // both times again.
    if (clock_->now() < due_) continue;

    auto asked = co_await ask_();
    // The expiry must be strictly later. Taking an equal one would make the next try due at once
    // and send frame after frame without a pause.
    if (asked && asked->expires_at > pass_.expires_at) {
      log_text::info(LOG_TARGET,
                     "Talk relay renewed the machine pass",
                     {{"machine", machine}, {"expires_at", expiry_text(asked->expires_at)}});
      pass_ = std::move(*asked);
      const auto renew_at = pass_.expires_at.instant - RENEW_AHEAD;
      const auto wait = std::max<std::chrono::steady_clock::duration>(
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(renew_at - clock_->wall_now()), {});
      due_ = clock_->now() + wait;
      retry_ = FIRST_RETRY;
      co_return Renewal(Message::text(pass_frame(pass_.token)));
    }
    if (!asked) {
      if (ends_access(asked.error())) {
        log_text::warn(LOG_TARGET,
                       "Talk relay closed: the viewer's access to the machine ended",
                       {{"machine", machine}, {"code", kind_name(asked.error().kind())}});
        ended_ = access_ended(asked.error());
        co_return *ended_;
      }
      log_text::warn(LOG_TARGET,
                     "Talk relay pass renewal failed; cause: the member lookup or mint was refused; retrying",
                     {{"machine", machine}});
    } else {
      log_text::warn(LOG_TARGET, "Talk relay pass renewal returned no newer pass; retrying", {{"machine", machine}});
    }
    // The wait counts from the answer, not from the start of the try. If answers came instantly,
    // tries would fall 50, 35 and 5 seconds before expiry; the next wait of 60 seconds runs past
    // it, so the relay ends first.
    due_ = clock_->now() + retry_;
    retry_ = std::min<std::chrono::steady_clock::duration>(retry_ * 2, LONGEST_RETRY);
  }
}

namespace {

asio::awaitable<std::expected<clients::Pass, clients::Failure>> current_pass(std::shared_ptr<core::HostedCore> core,
                                                                             clients::Viewer viewer,
                                                                             clients::Uuid machine, Road opened_on) {
  // Only the reach: no budget is spent and no port is made for a renewal.
  auto opened = co_await core::open_machine(std::move(core), std::move(viewer), machine, {.port = false});
  // Relies on the stop carrying a failure, as `route` does for `not_reached`. Asking for a budget,
  // a right or a port here could bring stops that carry something else.
  if (!opened) co_return std::unexpected(std::move(*opened.error().failure));
  const access::MachineAccess& reached = opened->reached;
  // Another road's pass is no pass for this socket; a door pass is the
  // viewer's own credential and never goes to a machine.
  if (road_of(reached.route) != opened_on) co_return std::unexpected(clients::Failure(clients::Failure::Unavailable));
  co_return std::move(opened->reached.pass);
}

}  // namespace

// The ready base is tested first, so a route that also has a local port still counts as the door.
Road road_of(const clients::TunnelRoute& route) {
  if (route.ready_base) return Road::door;
  if (route.local_port) return Road::this_mac;
  return Road::tunnel;
}

Renewals renewals(std::shared_ptr<core::HostedCore> core, clients::Viewer viewer, clients::Uuid machine,
                  clients::Pass pass, Road opened_on) {
  // The clock is taken before `core` is moved into the lambda, since afterwards the pointer is
  // empty.
  auto clock = core->clock();
  // Each ask copies the captured core and viewer into the coroutine, so the lambda can be called
  // again for every try, and it keeps the core alive as long as the renewals exist.
  PassAsk ask = [core = std::move(core), viewer = std::move(viewer), machine, opened_on] {
    return current_pass(core, viewer, machine, opened_on);
  };
  return Renewals(std::move(ask), machine, std::move(pass), std::move(clock));
}

}  // namespace tessaline_web::socket
