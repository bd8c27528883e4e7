#include "tessaline_web/remembered/layers.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "log_text/log.hpp"
#include "morvane_app_kit/auth_layer.hpp"
#include "tessaline_web/clients/secret.hpp"
#include "tessaline_web/remembered.hpp"
#include "wq8_auth/credentials.hpp"

// g++ 12 mistakes the sized delete of a coroutine frame for a mismatched one.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tessaline_web::remembered {

namespace {

namespace asio = boost::asio;
namespace auth = morvane_app_kit::auth;

constexpr std::string_view LOG_TARGET = "tessaline_web::remembered";

std::optional<std::string> credential_of(const net::Request& request) {
  return wq8_auth::extract_token(auth::NetHeaderView(request.headers()));
}

asio::awaitable<net::Response> no_content(net::Request) { co_return net::Response(204); }

// One re-ask beside the page: the request through the sign-in layer and
// `record`, then what the answer means for the remembered sign-in.
asio::awaitable<void> reask(net::Request request, std::string credential, std::string fingerprint,
                            std::shared_ptr<Remembered> remembered, SignIn sign_in) {
  struct Done {
    Remembered* r;
    std::string fp;
    ~Done() { r->end_asking(fp); }
  } done{remembered.get(), fingerprint};

  const net::Handler run =
      net::wrap_all({auth::layer(sign_in.config, sign_in.state), record(remembered)}, net::Handler(no_content));
  net::Response answer = co_await run(std::move(request));
  const unsigned status = answer.status();
  const auto location = answer.headers().get("location");
  const bool to_sign_in = location && location->find("/auth/") != std::string_view::npos;
  if (status >= 200 && status <= 299 && !to_sign_in) co_return;
  if ((status >= 400 && status <= 499) || to_sign_in) {
    log_text::info(LOG_TARGET,
                   "Morvane refused the reused sign-in when asked beside the page; it is forgotten at once (TSN-463)");
    remembered->forget(credential);
    if (auto hook = remembered->refused_hook()) (*hook)(credential);
    co_return;
  }
  log_text::info(LOG_TARGET,
                 "Morvane gave no clear answer about the reused sign-in; the next page asks it itself (TSN-463)",
                 {{"status", status}});
  remembered->drop_reuse(credential);
}

}  // namespace

void ask_beside(asio::any_io_executor executor, std::shared_ptr<Remembered> remembered, SignIn sign_in,
                const net::Request& head, std::string credential) {
  std::string fingerprint = clients::Secret::fingerprint(credential);
  if (!remembered->begin_asking(fingerprint)) return;
  net::Request request("GET", head.target());
  for (const auto& field : head.headers()) request.headers().add(std::string(field.name), std::string(field.value));
  request.headers().set("accept", "application/json");
  request.extensions().insert(Since{remembered->generation()});
  asio::co_spawn(
      std::move(executor),
      reask(std::move(request), std::move(credential), std::move(fingerprint), remembered, std::move(sign_in)),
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
      const auto age = now > entry->confirmed ? now - entry->confirmed : Remembered::Duration::zero();
      if (!ask_morvane || age < remembered->ask_after()) {
        if (age >= remembered->ask_after()) {
          ask_beside(co_await asio::this_coro::executor, remembered, sign_in, request, *credential);
        }
        request.headers().remove("x-org-id");
        request.extensions().insert(auth::OrgOverridden{entry->overridden});
        request.extensions().insert(std::move(entry->context));
        request.extensions().insert(Reused{});
        co_return co_await next(std::move(request));
      }
    }
    request.extensions().insert(Since{remembered->generation()});
    co_return co_await signing_in(std::move(request), std::move(next));
  };
}

net::Layer record(std::shared_ptr<Remembered> remembered) {
  return [remembered](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
    if (request.extensions().get<Reused>() == nullptr) {
      const auto* context = request.extensions().get<wq8_auth::AuthContext>();
      const auto credential = credential_of(request);
      if (context != nullptr && credential) {
        const auto* overridden = request.extensions().get<auth::OrgOverridden>();
        const auto* since = request.extensions().get<Since>();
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
