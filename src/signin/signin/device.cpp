/*
 * Signs the desktop in with a device code. `start_sign_in` turns the typed organisation into a
 * slug, asks that organisation's address for a code, sets the desk to `Waiting`, opens the
 * approval page and starts `poll`; its redirect does not wait for the approval. `poll` then asks
 * for the token until it is granted, refused or out of time. They share the desk's sign-in state
 * with the browser's callback, and the generation ties late steps to their attempt: one whose
 * attempt is no longer waiting leaves the state alone.
 */
#include "signin/device.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "json/record_impl.hpp"
#include "host/host.hpp"
#include "log_text/log.hpp"
#include "log_text/quoted.hpp"
#include "signin/text.hpp"
#include "platform_words/words.hpp"
#include "web_text/ascii.hpp"

TESSALINE_JSON_COMPILE(tessaline_desktop::signin::Grant);
TESSALINE_JSON_COMPILE(tessaline_desktop::signin::Minted);
TESSALINE_JSON_COMPILE(tessaline_desktop::signin::TokenRefusal);

namespace tessaline_desktop::signin {

namespace {

constexpr std::string_view LOG = "tessaline_desktop::desk";
constexpr std::size_t ANSWER_CAP = 64 * 1024;
constexpr std::string_view SIGN_IN_PAGE = "/_desktop/sign-in";

constexpr std::string_view EXPIRED = "The sign-in took too long and expired. Sign in again.";

// The slug goes into the query without escaping, which holds because `org_slug` lets through only
// a-z, 0-9 and "-".
net::Response to_sign_in(std::optional<std::string_view> slug) {
  if (!slug) return net::Response::redirect(std::string(SIGN_IN_PAGE));
  return net::Response::redirect(fmt::format("{}?org={}", SIGN_IN_PAGE, *slug));
}

using host::sign_in::Failed;
using host::sign_in::Idle;
using host::sign_in::Waiting;

// Runs `f` on the sign-in state under the sign-in lock, so a test and its
// write are one step.
template <class F>
void with_sign_in(Desk& desk, F&& f) {
  std::lock_guard lock(desk.sign_in_lock());
  f(desk.sign_in_locked());
}

net::ClientRequest platform_post(std::string url, std::string body, const std::shared_ptr<runtime::Clock>& clock) {
  net::ClientRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.set("accept", "application/json");
  request.headers.set("content-type", "application/json");
  request.body = std::move(body);
  // The limit counts from this call, so a request has to be built right before it is sent, anew
  // for each poll.
  request.deadline = clock->now() + DEVICE_REQUEST_LIMIT;
  return request;
}

// The poll-failure step: the state becomes `Failed` only while the attempt
// is still the current one.
void poll_failed(Desk& desk, std::uint64_t generation, std::string_view sentence, std::string_view detail) {
  // Logged before the check, so a replaced attempt still leaves its line although the state stays
  // as it is.
  log_text::warn(LOG, fmt::format("device sign-in ended: {}", detail));
  with_sign_in(desk, [&](SignIn& state) {
    const auto* waiting = std::get_if<Waiting>(&state);
    if (waiting != nullptr && waiting->generation == generation) {
      state = Failed{std::string(sentence), generation};
    }
  });
}

}  // namespace

// An answer that comes late finds another generation, or no `Waiting` at all, and is dropped.
void note_opened(Desk& desk, std::uint64_t generation, bool opened) {
  with_sign_in(desk, [&](SignIn& state) {
    auto* waiting = std::get_if<Waiting>(&state);
    if (waiting != nullptr && waiting->generation == generation) {
      waiting->opening = opened ? host::sign_in::Opening::opened : host::sign_in::Opening::not_opened;
    }
  });
}

void open_approval(const std::shared_ptr<Desk>& desk, std::uint64_t generation, const std::string& address) {
  // The answer may come later, from the opener's end on another thread:
  // it holds the desk, and marks only the attempt it was asked for.
  desk->open_browser(address, [desk, generation](bool opened) { note_opened(*desk, generation, opened); });
}

namespace {

// Works on a copy, so the answer may be out of date as soon as it is given. It serves to save a
// request; `finish` and `poll_failed` check again under the lock before they write.
bool current(const Desk& desk, std::uint64_t generation) {
  const SignIn state = desk.sign_in();
  const auto* waiting = std::get_if<Waiting>(&state);
  return waiting != nullptr && waiting->generation == generation;
}

// Stores an approved sign-in when the attempt is still the current one.
void finish(Desk& desk, std::uint64_t generation, Minted minted) {
  DesktopSession session{std::move(minted.session_token),
                         std::move(minted.member_id),
                         std::move(minted.org_id),
                         std::move(minted.org_slug),
                         std::move(minted.name),
                         std::move(minted.email)};
  // Stays empty when the attempt was replaced, which keeps that attempt from the hook and the
  // store.
  std::optional<std::uint64_t> stored;
  with_sign_in(desk, [&](SignIn& state) {
    const auto* waiting = std::get_if<Waiting>(&state);
    if (waiting == nullptr || waiting->generation != generation) return;
    // Storing the session and leaving `Waiting` are one step under the lock, so a new attempt
    // cannot come between them. The session is not moved, as the save below needs it.
    stored = desk.set_session(session);
    state = Idle{};
  });
  if (!stored) return;
  if (desk.on_change) desk.on_change(*stored);
  if (desk.store) {
    if (auto saved = desk.store->save(session); !saved) {
      log_text::warn(LOG,
                     "could not keep the sign-in in " TESSALINE_WORD_KEY_STORE "; it lasts until the app quits",
                     {{"error", saved.error()}});
    }
  }
  log_text::info(LOG, "device sign-in finished");
}

}  // namespace

std::uint64_t next_attempt(const SignIn& current) {
  if (const auto* waiting = std::get_if<Waiting>(&current)) return waiting->generation + 1;
  if (const auto* failed = std::get_if<Failed>(&current)) return failed->generation + 1;
  return 1;
}

std::optional<std::string> org_slug(std::string_view typed, std::string_view platform_domain) {
  std::string text = web_text::ascii_lowered(trim_unicode(typed));
  if (text.empty()) return std::string("morvane");
  if (const auto scheme = text.find("://"); scheme != std::string::npos) text.erase(0, scheme + 3);
  if (const auto cut = text.find_first_of("#/?"); cut != std::string::npos) text.erase(cut);
  const std::string suffix = "." + std::string(platform_domain);
  if (text.size() >= suffix.size() && text.ends_with(suffix)) text.erase(text.size() - suffix.size());
  if (text.empty() || text.size() > 63 || text == "www" || text.front() == '-' || text.back() == '-') {
    return std::nullopt;
  }
  const bool plain =
      std::ranges::all_of(text, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
  if (!plain) return std::nullopt;
  return text;
}

bool approval_on_org(std::string_view address, std::string_view slug, std::string_view platform_domain,
                     std::string_view org_base) {
  const std::string host_prefix = fmt::format("https://{}.{}/", slug, platform_domain);
  const std::string base_prefix = fmt::format("{}/", org_base);
  return address.starts_with(host_prefix) || address.starts_with(base_prefix);
}

asio::awaitable<net::Response> start_sign_in(std::shared_ptr<Desk> desk, std::string org) {
  const std::string_view domain = host::platform_domain();
  const auto slug = org_slug(org, domain);
  if (!slug) {
    with_sign_in(*desk, [&](SignIn& state) {
      state = Failed{fmt::format("That does not look like a Morvane organisation address. Type the first "
                                 "part of it, like acme for acme.{}.",
                                 domain),
                     next_attempt(state)};
    });
    co_return to_sign_in(std::nullopt);
  }
  const std::string org_base = desk->org_sign_in(*slug);
  auto answer = co_await desk->client->fetch(
      platform_post(
          org_base + "/v1/auth/device/code", R"({"client_name":")" TESSALINE_WORD_PRODUCT_HERE R"("})", desk->clock),
      ANSWER_CAP);
  // Taken from the state as it is after the answer: waiting or failed at 4 gives 5, and idle gives
  // 1.
  const std::uint64_t generation = next_attempt(desk->sign_in());

  // The sentence is for the person and the detail goes to the log alone.
  auto fail = [&](std::string sentence, std::string detail) {
    log_text::warn(LOG, fmt::format("device sign-in could not start: {}", detail), {{"org", *slug}});
    desk->set_sign_in(Failed{std::move(sentence), generation});
    return to_sign_in(*slug);
  };

  if (!answer) {
    co_return fail("Could not reach Morvane. Check " TESSALINE_WORD_THIS_COMPUTER "\u2019s connection and try again.",
                   fmt::format("device/code transport: timeout={}",
                               answer.error().kind == net::ClientErrorKind::timeout ? "true" : "false"));
  }
  if (answer->status == 404) {
    co_return fail(
        fmt::format(
            "Morvane has no organisation at {}.{}. Check the address with someone on your team.", *slug, domain),
        "device/code HTTP 404");
  }
  auto grant = json::from_text<Grant>(answer->body);
  if (answer->status != 200 || !grant) {
    co_return fail("Morvane could not start a sign-in. Try again in a minute.",
                   fmt::format("device/code HTTP {}", answer->status));
  }
  if (!approval_on_org(grant->verification_uri_complete, *slug, domain, org_base)) {
    co_return fail("Morvane sent a sign-in page this app will not open.",
                   "device/code verification_uri_complete is not on the org's own address");
  }
  // `Waiting` must be set before the page opens and the poll starts: `note_opened` and `poll` both
  // look for this generation and do nothing more when they miss it.
  desk->set_sign_in(Waiting{*slug, grant->user_code, grant->verification_uri_complete, generation});
  open_approval(desk, generation, grant->verification_uri_complete);
  // The poll runs on after this coroutine has returned, so it takes its arguments by value and
  // shares ownership of the desk.
  asio::co_spawn(
      co_await asio::this_coro::executor, poll(desk, org_base, std::move(*grant), generation), asio::detached);
  co_return to_sign_in(std::nullopt);
}

asio::awaitable<void> poll(std::shared_ptr<Desk> desk, std::string org_base, Grant grant, std::uint64_t generation) {
  const auto clock = desk->clock;
  // A server interval below the minimum is raised to it, and the lifetime is cut to the local
  // limit, so the grant can neither hurry the poll nor keep it going past that limit.
  std::uint64_t interval = std::max(grant.interval, MIN_POLL_INTERVAL_S);
  const auto lifetime = std::min<std::uint64_t>(grant.expires_in, DEVICE_FLOW_LIMIT.count());
  const auto deadline = clock->now() + std::chrono::seconds(lifetime);
  for (;;) {
    if (clock->now() >= deadline) {
      poll_failed(*desk, generation, EXPIRED, "device flow deadline passed");
      co_return;
    }
    if (!co_await clock->sleep_for(std::chrono::seconds(interval))) co_return;
    if (!current(*desk, generation)) co_return;
    // Doubled braces print as single ones. `to_text` writes the device code with its own quotes
    // and escapes, so the format puts none around it.
    std::string request_body =
        fmt::format(R"({{"device_code":{},"grant_type":"urn:ietf:params:oauth:grant-type:device_code"}})",
                    json::to_text(json::Value(grant.device_code)));
    auto answer = co_await desk->client->fetch(
        platform_post(org_base + "/v1/auth/device/token", std::move(request_body), clock), ANSWER_CAP);
    // A request that got no answer does not end the attempt: the next round tries again after the
    // interval, until the deadline.
    if (!answer) continue;
    if (answer->status == 200) {
      auto minted = json::from_text<Minted>(answer->body);
      if (!minted) {
        poll_failed(*desk,
                    generation,
                    "Morvane answered the sign-in in a way this app cannot read. Try again.",
                    "device/token 200 with an unreadable body");
        co_return;
      }
      finish(*desk, generation, std::move(*minted));
      co_return;
    }
    auto refusal = json::from_text<TokenRefusal>(answer->body);
    const std::string word = refusal ? refusal->error : std::string();
    if (refusal && word == "authorization_pending") continue;
    if (refusal && word == "slow_down") {
      // The longer interval stays for the rest of the attempt.
      interval += SLOW_DOWN_STEP_S;
      continue;
    }
    if (refusal && word == "access_denied") {
      poll_failed(*desk,
                  generation,
                  "The sign-in was declined on Morvane\u2019s page. Sign in again if that was a mistake.",
                  "device/token access_denied");
      co_return;
    }
    if (refusal && word == "expired_token") {
      poll_failed(*desk, generation, EXPIRED, "device/token expired_token");
      co_return;
    }
    const std::string_view description =
        refusal && refusal->error_description ? std::string_view(*refusal->error_description) : std::string_view();
    // The platform's own text enters the log line as a quoted literal, so it
    // can neither break the line nor forge another.
    const std::string excerpt = description.empty() ? std::string() : log_text::quoted(first_chars(description, 200));
    poll_failed(*desk,
                generation,
                "Morvane refused the sign-in. Try again.",
                fmt::format("device/token HTTP {}: {}", answer->status, excerpt));
    co_return;
  }
}

}  // namespace tessaline_desktop::signin
