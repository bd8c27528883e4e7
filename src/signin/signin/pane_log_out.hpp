#pragma once

// The platform sign-out of the browser pane: after the desktop forgets its
// sign-in, a task of its own asks the platform's auth service to end the
// signed-out session and every pane sign-in made from it
// ("POST /v1/auth/logout"), and asks again with growing pauses until the
// platform confirms. The sign-out waits for the first attempt; the sign-in
// page tells the person while any such task is unconfirmed.
//
// The task asks for as long as the application runs: only a confirmation
// ends it. Any other answer, a 401 among them, counts as no answer and is
// asked again. The pauses double up to a minute, so a platform that stays
// silent is asked about once a minute.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/client.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/clock.hpp"

namespace tessaline_desktop::signin {

namespace asio = boost::asio;

// The count the sign-in page reads: sign-outs the platform has not
// confirmed yet. Shared by every log-out task of the run; not kept across
// runs.
struct PaneLogOuts {
  std::atomic<std::uint64_t> unconfirmed{0};
};

// The time limit of one attempt, and the longest pause between two.
inline constexpr std::chrono::seconds LOG_OUT_ATTEMPT_LIMIT{5};
inline constexpr std::chrono::seconds LOG_OUT_MAX_PAUSE{60};

// How one attempt ended.
enum class LogOutAnswer : std::uint8_t {
  confirmed,      // 2xx with a JSON object whose `ok` is true
  not_confirmed,  // anything else, or no answer
};

// What a log-out task needs, all owned by the task.
struct LogOutTask {
  net::Client client;  // the auth client
  std::string auth;    // the platform auth address, no trailing "/"
  std::string token;   // the token of the sign-in just signed out
  std::chrono::steady_clock::duration first_pause = std::chrono::seconds(1);
  std::shared_ptr<PaneLogOuts> counts;    // the shared counts
  std::shared_ptr<runtime::Clock> clock;  // pauses and the attempt limit
  // Set once, at the end of the first attempt: true when it was confirmed.
  std::shared_ptr<runtime::Broadcast<bool>> done;
};

// One attempt; logs a WARN line when it is not confirmed.
asio::awaitable<LogOutAnswer> log_out_once(const net::Client& client, std::string_view auth, std::string_view token,
                                           const std::shared_ptr<runtime::Clock>& clock);

// The task: raises the unconfirmed count, asks until confirmed (or the
// application stops), lowers the count again, and sends the done
// signal after the first attempt.
asio::awaitable<void> log_out(LogOutTask task);

// The pause after the given number of failed attempts (1, 2, 4 ... 32,
// then 60 seconds with a first pause of one second).
std::chrono::steady_clock::duration log_out_pause(std::chrono::steady_clock::duration first, unsigned failed);

}  // namespace tessaline_desktop::signin
