/*
 * Asks the platform's auth service to end a signed-out session and repeats the request until it is
 * confirmed. log_out runs the loop: it raises the shared unconfirmed count, calls log_out_once and
 * sleeps for log_out_pause between attempts. log_out_once turns transport errors, other statuses
 * and unusable bodies into not_confirmed, so the loop has one outcome to test. The count falls
 * only on a confirmation, whereas the done signal goes out after the first attempt either way.
 */
#include "signin/pane_log_out.hpp"

#include <algorithm>
#include <utility>

#include "json/record.hpp"
#include "json/value.hpp"
#include "log_text/log.hpp"

namespace tessaline_desktop::signin {

namespace {

constexpr std::string_view LOG_OUT_LOG = "tessaline_desktop::pane";
constexpr std::size_t LOG_OUT_ANSWER_CAP = 64 * 1024;

}  // namespace

std::chrono::steady_clock::duration log_out_pause(std::chrono::steady_clock::duration first, unsigned failed) {
  auto pause = first;
  // One failure leaves the first pause unchanged. From one second, 3 failures give 4 seconds, and
  // 7 give 64, which is cut to 60. Stopping at the maximum also keeps the doubling from
  // overflowing after many tries.
  for (unsigned i = 1; i < failed && pause < LOG_OUT_MAX_PAUSE; ++i) pause *= 2;
  return std::min<std::chrono::steady_clock::duration>(pause, LOG_OUT_MAX_PAUSE);
}

asio::awaitable<LogOutAnswer> log_out_once(const net::Client& client, std::string_view auth, std::string_view token,
                                           const std::shared_ptr<runtime::Clock>& clock) {
  net::ClientRequest request;
  request.method = "POST";
  request.url = std::string(auth) + "/v1/auth/logout";
  request.headers.set("Authorization", "Bearer " + std::string(token), true);
  request.headers.set("Accept", "application/json");
  // Sending and reading the body share this one deadline, so a slow body does not get a second
  // five seconds.
  const auto deadline = clock->now() + LOG_OUT_ATTEMPT_LIMIT;
  request.deadline = deadline;
  auto sent = co_await client.send(std::move(request));
  if (!sent) {
    log_text::warn(LOG_OUT_LOG,
                   "could not reach morvane-auth to confirm the sign out; asking again",
                   {{"timeout", sent.error().kind == net::ClientErrorKind::timeout}});
    co_return LogOutAnswer::not_confirmed;
  }
  if (sent->status < 200 || sent->status > 299) {
    sent->body.abandon();
    log_text::warn(LOG_OUT_LOG, "morvane-auth did not confirm the sign out; asking again", {{"status", sent->status}});
    co_return LogOutAnswer::not_confirmed;
  }
  auto body = co_await sent->body.read_all(LOG_OUT_ANSWER_CAP, deadline);
  if (!body) {
    log_text::warn(LOG_OUT_LOG,
                   "could not reach morvane-auth to confirm the sign out; asking again",
                   {{"timeout", body.error().kind == net::ClientErrorKind::timeout}});
    co_return LogOutAnswer::not_confirmed;
  }
  auto value = json::value_of_text(*body);
  const json::Value* ok = value ? value->find("ok") : nullptr;
  // Unparsable text, a missing `ok` and a non-boolean `ok` are caught before the dereference; a
  // 2xx status alone does not confirm.
  if (ok == nullptr || ok->as_bool() == nullptr || !*ok->as_bool()) {
    log_text::warn(LOG_OUT_LOG, "an answer to the sign out that is not morvane-auth's confirmation; asking again");
    co_return LogOutAnswer::not_confirmed;
  }
  co_return LogOutAnswer::confirmed;
}

asio::awaitable<void> log_out(LogOutTask task) {
  task.counts->unconfirmed.fetch_add(1);
  unsigned tries = 0;
  for (;;) {
    ++tries;
    const LogOutAnswer answer = co_await log_out_once(task.client, task.auth, task.token, task.clock);
    const bool confirmed = answer == LogOutAnswer::confirmed;
    // Lowered before the done signal, so a sign-out that wakes on it reads
    // whether the platform confirmed.
    if (confirmed) task.counts->unconfirmed.fetch_sub(1);
    if (task.done) {
      // Dropping the pointer after the first signal keeps later attempts from setting it again.
      task.done->set(confirmed);
      task.done.reset();
    }
    if (confirmed) {
      log_text::info(
          LOG_OUT_LOG, "morvane-auth ended the signed-out session and its browser pane sign-ins", {{"tries", tries}});
      co_return;
    }
    if (!co_await task.clock->sleep_for(log_out_pause(task.first_pause, tries))) co_return;
  }
}

}  // namespace tessaline_desktop::signin
