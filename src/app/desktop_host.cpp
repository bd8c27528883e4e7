#include "desktop_host.hpp"

#include <cstdlib>
#include <future>

#include <boost/asio/co_spawn.hpp>

namespace asio = boost::asio;
#include <fmt/format.h>

#include "host/host.hpp"
#include "log_text/log.hpp"
#include "net/response.hpp"
#include "runtime/runtime.hpp"
#include "platform_linux/secret_service.hpp"
#include "tessaline_desktop/app_context.hpp"
#include "tessaline_desktop/keychain.hpp"
#include "tessaline_desktop/open_outside.hpp"
#include "tessaline_web/gates/gates.hpp"
#include "web_text/web_url.hpp"

namespace tessaline_desktop {

namespace {

constexpr std::string_view TARGET = "tessaline_desktop";

// The auth address the host is started with: the built-in one, or a stand-in
// platform on this computer named by `AUTH_VALIDATE_URL` (the stand-in world
// exports it). Only a loopback http address may replace the built-in one, so
// a stray variable can never send the sign-in check to another host.
std::string auth_address() {
  const char* given = std::getenv("AUTH_VALIDATE_URL");
  if (given != nullptr) {
    auto url = web_text::web_url::parse(given);
    if (url && url->scheme == "http" && url->href().starts_with("http://127.0.0.1:")) {
      std::string address = url->href();
      while (address.ends_with('/')) address.pop_back();
      return address;
    }
  }
  return std::string(host::auth_service());
}

// The token store over the sign-in keeper.
class KeychainStore final : public host::TokenStore {
 public:
  explicit KeychainStore(keychain::Keychain keychain) : keychain_(std::move(keychain)) {}

  std::expected<std::optional<host::DesktopSession>, std::string> load() override {
    auto kept = keychain_.load();
    if (!kept) return std::unexpected(kept.error());
    if (!*kept) return std::optional<host::DesktopSession>();
    const auto& k = **kept;
    return std::optional<host::DesktopSession>(
        host::DesktopSession{k.token, k.member_id, k.org_id, k.org_slug, k.name, k.email});
  }
  std::expected<void, std::string> save(const host::DesktopSession& s) override {
    return keychain_.save(keychain::KeptSession{.token = s.token,
                                                .member_id = s.member_id,
                                                .org_id = s.org_id,
                                                .org_slug = s.org_slug,
                                                .name = s.name,
                                                .email = s.email});
  }
  std::expected<void, std::string> clear() override { return keychain_.clear(); }

 private:
  keychain::Keychain keychain_;
};

// The pages under the mount until the page host's router is part of the
// application: one plain page that says the window is served and signed in.
net::Router interim_pages() {
  net::Router router;
  auto page = [](net::Request) -> asio::awaitable<net::Response> {
    // Fixed text only: nothing from outside reaches this page.
    std::string html =
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Tessaline</title>"
        "<style>body{font:15px system-ui,sans-serif;margin:48px;color:#1d1d1f}"
        "h1{font-size:22px}p{color:#55555a}</style></head><body><h1>Tessaline</h1>"
        "<p>This window is served by the desktop web host on 127.0.0.1 and signed in.</p></body></html>";
    auto response = net::Response::html(200, std::move(html));
    response.headers().set("cache-control", "no-store");
    co_return response;
  };
  router.get("/tessalines", page);
  router.get("/tessalines/", page);
  router.get("/tessalines/{*rest}", page);
  router.get("/health", tessaline_web::health_handler());
  return router;
}

class RunningHost final : public DesktopHost {
 public:
  explicit RunningHost(platform::Shell& shell) : shell_(shell) {}

  ~RunningHost() override {
    stop();
    runtime_.shutdown();
  }

  std::expected<HostStarted, std::string> serve() override {
    auto items = std::make_shared<platform::SecretServiceItems>(std::string(APP_ID) + ".Session", "Tessaline sign-in");
    auto store = std::make_shared<KeychainStore>(keychain::Keychain(items));
    auto options =
        host::DesktopOptions::create(store, [this](const std::string& address) { open_in_browser(address); });
    options.auth = auth_address();
    options.source = tessaline_web::source::Desktop{
        .ports = tessaline_web::source::desktop_ports(),
        .door = fmt::format("https://{{org}}.{}/tessalines/_api/v1", host::platform_domain())};
    options.on_change = on_change_;
    options.pages = [](auto, auto, auto) -> std::expected<net::Router, std::string> { return interim_pages(); };

    std::promise<std::expected<host::Running, std::string>> answer;
    auto future = answer.get_future();
    asio::co_spawn(runtime_.executor(),
                   host::serve(std::move(options)),
                   [&answer](std::exception_ptr failure, std::expected<host::Running, std::string> result) {
                     if (failure) {
                       answer.set_value(std::unexpected(std::string("the web host failed to start")));
                     } else {
                       answer.set_value(std::move(result));
                     }
                   });
    auto running = future.get();
    if (!running) return std::unexpected(running.error());
    HostStarted started{.port = running->port(), .entry = running->entry()};
    running_ = std::make_unique<host::Running>(std::move(*running));
    return started;
  }

  void follow_page(std::string_view) override {}
  void on_sign_in_change(std::function<void(std::uint64_t)> hook) override { on_change_ = std::move(hook); }

  void stop() override {
    if (!running_) return;
    std::promise<void> done;
    auto finished = done.get_future();
    asio::co_spawn(runtime_.executor(), running_->stop(), [&done](std::exception_ptr) { done.set_value(); });
    finished.wait();
    running_.reset();
  }

 private:
  // The web host's browser opener: https only, never waited for.
  void open_in_browser(const std::string& address) { tessaline_desktop::open_in_browser(shell_, address); }

  platform::Shell& shell_;
  runtime::Runtime runtime_;
  std::unique_ptr<host::Running> running_;
  std::function<void(std::uint64_t)> on_change_;
};

}  // namespace

void set_host_process_env() { ::setenv("AUTH_VALIDATE_URL", auth_address().c_str(), 1); }

std::unique_ptr<DesktopHost> make_desktop_host(platform::Shell& shell) { return std::make_unique<RunningHost>(shell); }

}  // namespace tessaline_desktop
