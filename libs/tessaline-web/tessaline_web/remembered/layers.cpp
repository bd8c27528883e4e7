/*
 * Lets requests in on remembered sign-ins and settles, beside the page, whether an ageing one
 * still holds. The layers talk through request extensions: `check` leaves `Since` or `Reused`, and
 * `record` reads them to decide whether to keep an answer and under which generation. A re-ask is
 * a pair of detached coroutines, `reask` and `watch`, joined by a one-slot channel and sharing the
 * `Remembered` store. `begin_asking` has to succeed before the pair starts, and `watch` ends the
 * asking once the store has been changed.
 */
#include "tessaline_web/remembered/layers.hpp"

#include <algorithm>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log_text/log.hpp"
#include "morvane_app_kit/auth_layer.hpp"
#include "morvane_app_kit/request_id.hpp"
#include "morvane_app_kit/signin.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui_contract/together.hpp"
#include "tessaline_web/cache/secret.hpp"
#include "tessaline_web/remembered/offline.hpp"
#include "wq8_auth/credentials.hpp"
#include "web_text/ascii.hpp"

namespace tessaline_web::remembered {

namespace {

namespace asio = boost::asio;
namespace auth = morvane_app_kit::auth;

constexpr std::string_view LOG_TARGET = "tessaline_web::remembered";

// `check`, `record` and `replay` all find the credential this way, so what one keeps the others
// look up under the same text.
std::optional<std::string> credential_of(const net::Request& request) {
  return wq8_auth::extract_token(auth::NetHeaderView(request.headers()));
}

// Reached in a re-ask only when the sign-in layer let the request through; its 204 is what
// `reask_outcome` then reads as accepted.
asio::awaitable<net::Response> no_content(net::Request) { co_return net::Response(204); }

// The signal that a re-ask has acted on its answer.
using Done = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// One re-ask beside the page: the request through the nested router, then
// what its answer means for the remembered sign-in.
asio::awaitable<void> reask(net::Router router, net::Request request, std::string credential,
                            std::shared_ptr<Remembered> remembered, std::shared_ptr<Done> done) {
  // Signals from the destructor, so `watch` wakes after the switch below has changed the store,
  // and also when the router call throws. Without it a failed re-ask would hold its credential for
  // the whole limit.
  struct Signal {
    Done& done;
    ~Signal() { done.try_send(boost::system::error_code{}); }
  } signal{*done};

  const net::Response answer = co_await router.call(std::move(request));
  switch (reask_outcome(answer)) {
    case ReaskOutcome::accepted:
      // `record` kept it on its way through.
      break;
    case ReaskOutcome::refused: {
      log_text::info(LOG_TARGET,
                     "Morvane refused the reused sign-in when asked beside the page; it is forgotten at once "
                     "(TSN-463)");
      // Forgotten before the hook runs, so the hook already finds the store without this
      // credential.
      remembered->forget(credential);
      if (auto hook = remembered->refused_hook()) (*hook)(credential);
      break;
    }
    case ReaskOutcome::unclear:
      log_text::info(LOG_TARGET,
                     "Morvane gave no clear answer about the reused sign-in; the next page asks it itself (TSN-463)",
                     {{"status", answer.status()}});
      remembered->drop_reuse(credential);
      break;
  }
}

// Holds the credential in the re-ask list until the re-ask has acted, or
// for `REASK_LIMIT` at most: past it the reuse entry is dropped, so that the
// next page asks the platform itself, and the credential may be asked again.
// A re-ask that answers later still acts on its answer (a late refusal
// still forgets).
asio::awaitable<void> watch(std::shared_ptr<Done> done, std::string credential, std::string fingerprint,
                            std::shared_ptr<Remembered> remembered) {
  namespace together = tessaline_ui_contract::together;
  // The sleep's own answer tells a limit reached from a wait cut short.
  auto racing = together::race(done->async_receive(asio::as_tuple(asio::use_awaitable)),
                               remembered->clock()->sleep_for(REASK_LIMIT));
  const auto raced = co_await std::move(racing);
  // A re-ask that finishes later finds the channel closed and its `try_send` merely fails; its own
  // shared pointer keeps the channel alive until then.
  done->close();
  // Index 1 is the sleep. When the re-ask signals first, the entry stays as `reask` left it.
  if (raced.first == 1 && *std::get<1>(raced.results)) {
    log_text::info(LOG_TARGET,
                   "Morvane did not answer about the reused sign-in in time; the next page asks it itself (TSN-463)",
                   {{"limit_s", static_cast<std::uint64_t>(REASK_LIMIT.count())}});
    remembered->drop_reuse(credential);
  }
  // Comes after the drop: the other way round, a page arriving in between could find the old entry
  // and start another re-ask from it.
  remembered->end_asking(fingerprint);
}

}  // namespace

ReaskOutcome reask_outcome(const net::Response& answer) {
  // The sign-in layer's own refusal names its kind: a platform that could
  // not answer is no refusal, whatever status it was answered with.
  if (const auto* record = answer.extensions().get<morvane_app_kit::request_id::LoggedError>()) {
    return record->code == morvane_app_kit::signin::SIGN_IN_UNAVAILABLE ? ReaskOutcome::unclear : ReaskOutcome::refused;
  }
  const unsigned status = answer.status();
  const auto location = answer.headers().get("location");
  const bool to_sign_in =
      location && web_text::all_tab_or_visible_ascii(*location) && location->find("/auth/") != std::string_view::npos;
  // The location is weighed before the status: a 302 to "/auth/login" is refused, and so is a 200
  // carrying that location. A 302 to "/home" or a 503 falls through to unclear, and a plain 403 is
  // refused by its status.
  if (to_sign_in || (status >= 400 && status <= 499)) return ReaskOutcome::refused;
  if (status >= 200 && status <= 299) return ReaskOutcome::accepted;
  return ReaskOutcome::unclear;
}

net::Router reask_router(std::shared_ptr<Remembered> remembered, net::Layer sign_in) {
  net::Router router;
  // With no routes every path ends here, so a re-ask never runs the page's own handler.
  router.fallback(net::Handler(no_content));
  // The later layer runs first: the sign-in layer, then `record`.
  router.layer(record(std::move(remembered)));
  router.layer(std::move(sign_in));
  return router;
}

void ask_beside(asio::any_io_executor executor, std::shared_ptr<Remembered> remembered, SignIn sign_in,
                const net::Request& head, std::string credential) {
  net::Router router = reask_router(remembered, auth::layer(sign_in.config, sign_in.state));
  ask_beside_through(std::move(executor), std::move(remembered), std::move(router), head, std::move(credential));
}

void ask_beside_through(asio::any_io_executor executor, std::shared_ptr<Remembered> remembered, net::Router router,
                        const net::Request& head, std::string credential) {
  // Taken while the credential is still whole; it is moved away further down.
  std::string fingerprint = cache::Secret::fingerprint(credential);
  if (!remembered->begin_asking(fingerprint)) return;
  // A GET whatever the page's method was, and without its body, so the page's action is not
  // repeated. The headers are copied because the caller goes on to change and move its own
  // request.
  net::Request request("GET", head.target());
  for (const auto& field : head.headers()) request.headers().add(std::string(field.name), std::string(field.value));
  // Set after the copy, so that it replaces the page's own `Accept`.
  request.headers().set("accept", "application/json");
  // Read before the platform is asked: `record` then hands `keep` the generation from before the
  // answer, not the one at its arrival.
  request.extensions().insert(Since{remembered->generation()});
  // The one slot keeps a signal that is sent before `watch` has begun to listen.
  auto done = std::make_shared<Done>(executor, 1);
  // `watch` gets its copies first, because the next call moves the credential and the store
  // pointer into `reask`.
  asio::co_spawn(executor, watch(done, credential, std::move(fingerprint), remembered), asio::detached);
  asio::co_spawn(std::move(executor),
                 reask(std::move(router), std::move(request), std::move(credential), std::move(remembered), done),
                 asio::detached);
}

net::Layer check(std::shared_ptr<Remembered> remembered, SignIn sign_in) {
  const net::Layer signing_in = auth::layer(sign_in.config, sign_in.state);
  return [remembered, sign_in, signing_in](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
    const bool ask_morvane = request.extensions().get<AskMorvane>() != nullptr;
    const auto credential = credential_of(request);
    std::optional<ReuseEntry> entry;
    if (credential) entry = remembered->reused(*credential);
    if (entry) {
      const auto now = remembered->now();
      // A confirmation that lies ahead of the clock counts as brand new: confirmed at 100 s and
      // read at 98 s gives age zero, not a negative age.
      const auto age = now > entry->confirmed ? now - entry->confirmed : Remembered::Duration::zero();
      // With an `ask_after` of, say, 60 s, an answer 30 s old is simply used, and one 90 s old is
      // used while a re-ask starts. Under `AskMorvane` the 90 s one is passed over and the request
      // goes to the sign-in layer.
      if (!ask_morvane || age < remembered->ask_after()) {
        if (age >= remembered->ask_after()) {
          // Has to run before the lines below: the re-ask copies the headers, and it must still
          // carry the page's `x-org-id`.
          ask_beside(co_await asio::this_coro::executor, remembered, sign_in, request, *credential);
        }
        request.headers().remove("x-org-id");
        request.extensions().insert(auth::OrgOverridden{entry->overridden});
        request.extensions().insert(std::move(entry->context));
        // Keeps `record` from storing this answer again as if the platform had just given it.
        request.extensions().insert(Reused{});
        co_return co_await next(std::move(request));
      }
    }
    // Taken before the sign-in layer runs, for the same reason as in a re-ask.
    request.extensions().insert(Since{remembered->generation()});
    co_return co_await signing_in(std::move(request), std::move(next));
  };
}

net::Layer record(std::shared_ptr<Remembered> remembered) {
  return [remembered](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
    if (request.extensions().get<Reused>() == nullptr) {
      const auto* context = request.extensions().get<wq8_auth::AuthContext>();
      const auto credential = credential_of(request);
      // A request let in without a credential that `credential_of` can find is passed on but not
      // kept.
      if (context != nullptr && credential) {
        const auto* overridden = request.extensions().get<auth::OrgOverridden>();
        const auto* since = request.extensions().get<Since>();
        // A missing `OrgOverridden` counts as not overridden, and a missing `Since` as the
        // generation at this moment.
        remembered->keep(*credential,
                         *context,
                         overridden != nullptr && overridden->value,
                         since != nullptr ? since->value : remembered->generation());
      }
    }
    co_return co_await next(std::move(request));
  };
}

net::Layer replay(std::shared_ptr<Remembered> remembered) {
  return [remembered](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
    const auto credential = credential_of(request);
    std::optional<wq8_auth::AuthContext> copy;
    if (credential) copy = remembered->offline_copy(*credential);
    // No credential and no offline copy end alike. The refusal is marked `no-store`, so that a
    // cache does not go on showing it once the platform can be reached again.
    if (!copy) {
      net::Response refused = net::Response::text(503, std::string(UNREACHABLE_TEXT) + "\n");
      refused.headers().set("cache-control", "no-store");
      co_return refused;
    }
    request.extensions().insert(std::move(*copy));
    request.extensions().insert(Offline{});
    co_return co_await next(std::move(request));
  };
}

}  // namespace tessaline_web::remembered
