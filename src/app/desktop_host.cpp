#include "desktop_host.hpp"
#include "agent_pane.hpp"

#include <charconv>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "host/host.hpp"
#include "log_text/log.hpp"
#include "log_text/quoted.hpp"
#include "platform_linux/secret_service.hpp"
#include "pane_guard/address.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "pane/morvane.hpp"
#include "signin/follow_page.hpp"
#include "signin/machine_list.hpp"
#include "signin/pane_apps.hpp"
#include "signin/pages.hpp"
#include "tessaline_desktop/app_context.hpp"
#include "tessaline_desktop/keychain.hpp"
#include "tessaline_desktop/open_outside.hpp"
#include "tessaline_web/clients/registry.hpp"
#include "tessaline_web/host/router.hpp"
#include "tessaline_web/remembered/layers.hpp"
#include "web_text/web_url.hpp"
#include "wq8_auth/check.hpp"

namespace asio = boost::asio;

namespace tessaline_desktop {

namespace {

constexpr std::string_view TARGET = "tessaline_desktop";

// Reads the machine list for the look it starts and drops the answer. The
// spawned coroutine returns nothing: a detached spawn of the answer itself
// would drop it too, but GCC 12 at -O3 then warns that the dropped answer may
// be destroyed unset, and the warning stops a Release build.
asio::awaitable<void> look_for_machines(host::Own own) { (void)co_await signin::list_machines(std::move(own)); }

// The auth address the host is started with: the built-in one, or a stand-in
// platform on this computer named by `AUTH_VALIDATE_URL` (the stand-in world
// exports it). Only a loopback http address may replace the built-in one, so
// a stray variable can never send the sign-in check to another host.
std::optional<std::string> stand_in_platform() {
  const char* given = std::getenv("AUTH_VALIDATE_URL");
  if (given == nullptr) return std::nullopt;
  auto url = web_text::web_url::parse(given);
  if (!url || url->scheme != "http" || !url->href().starts_with("http://127.0.0.1:")) return std::nullopt;
  std::string address = url->href();
  while (address.ends_with('/')) address.pop_back();
  return address;
}

std::string auth_address() {
  if (auto stand_in = stand_in_platform()) return *stand_in;
  return std::string(host::auth_service());
}

// The loopback ports of this computer's daemons: the built-in list, or,
// beside a stand-in platform only, the ports `TESSALINE_LOCAL_PORTS` lists
// ("3115,3116"; the stand-in world exports where its daemons listen). A
// list that does not read as ports leaves the built-in one.
std::vector<std::uint16_t> local_ports(bool stand_in) {
  const char* given = stand_in ? std::getenv("TESSALINE_LOCAL_PORTS") : nullptr;
  if (given == nullptr || *given == '\0') return tessaline_web::source::desktop_ports();
  std::vector<std::uint16_t> ports;
  std::string_view text(given);
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view part = text.substr(0, comma);
    std::uint32_t port = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), port);
    if (error != std::errc() || end != part.data() + part.size() || port == 0 || port > 65535) {
      log_text::warn(TARGET, "TESSALINE_LOCAL_PORTS does not list ports; the built-in ports are looked at");
      return tessaline_web::source::desktop_ports();
    }
    ports.push_back(static_cast<std::uint16_t>(port));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return ports;
}

// The page router in both forms and the served form's viewer check, from
// one platform sign-in state: the signed-in form checks each credential
// with the auth service through its own client, the replay form answers
// from the remembered sign-ins.
struct GatedForms {
  host::PageRouterBuilder pages;
  host::ViewerCheckBuilder viewers;
};

GatedForms gated_forms(asio::any_io_executor executor) {
  auto client = tessaline_web::clients::HttpClient::make(executor, std::make_shared<runtime::SystemClock>());
  auto state = std::make_shared<wq8_auth::AuthState>(*client.http);
  auto gate_of = [client, state](std::shared_ptr<const morvane_app_kit::auth::AuthConfig> config,
                                 std::shared_ptr<tessaline_web::remembered::Remembered>
                                     remembered) {
    tessaline_web::host::SignInGate gate{.sign_in = std::nullopt, .remembered = std::move(remembered)};
    if (config) gate.sign_in = tessaline_web::remembered::SignIn{std::move(config), state};
    return gate;
  };
  GatedForms forms;
  forms.pages = [gate_of](std::shared_ptr<tessaline_web::core::HostedCore> core,
                          std::shared_ptr<const morvane_app_kit::auth::AuthConfig>
                              config,
                          std::shared_ptr<tessaline_web::remembered::Remembered>
                              remembered) -> std::expected<net::Router, std::string> {
    return tessaline_web::host::router_gate_pages(std::move(core), gate_of(std::move(config), std::move(remembered)));
  };
  forms.viewers = [gate_of](std::shared_ptr<tessaline_web::core::HostedCore> core,
                            std::shared_ptr<const morvane_app_kit::auth::AuthConfig>
                                config,
                            std::shared_ptr<tessaline_web::remembered::Remembered>
                                remembered) {
    return tessaline_web::host::viewer_check(std::move(core), gate_of(std::move(config), std::move(remembered)));
  };
  return forms;
}

// The token store over the sign-in keeper.
class KeychainStore final : public host::TokenStore {
 public:
  explicit KeychainStore(keychain::Keychain keychain) : keychain_(std::move(keychain)) {}

  std::expected<std::optional<host::DesktopSession>, std::string> load() override { return keychain_.load(); }
  std::expected<void, std::string> save(const host::DesktopSession& s) override { return keychain_.save(s); }
  std::expected<void, std::string> clear() override { return keychain_.clear(); }

 private:
  keychain::Keychain keychain_;
};

class RunningHost;

// The pane's apps over the running host: its sign-in generation and the two
// platform requests, run on the host's runtime.
class HostApps final : public pane::morvane::AppsSource {
 public:
  explicit HostApps(RunningHost& host) : host_(host) {}
  bool running() const override;
  std::optional<std::uint64_t> generation() const override;
  void list(std::function<void(std::expected<std::vector<pane::morvane::Tile>, pane::morvane::Refusal>)> done) override;
  void session(std::string slug,
               std::function<void(std::expected<pane::morvane::Grant, pane::morvane::Refusal>)> done) override;

 private:
  RunningHost& host_;
};

pane::morvane::Refusal refusal_of(const signin::PaneRefusal& refusal) {
  return pane::morvane::Refusal{.code = refusal.code, .detail = refusal.message};
}

class RunningHost final : public RunningDesktopHost {
 public:
  RunningHost(platform::Shell& shell, bool in_window) : shell_(shell), opens_outside_(in_window) {}

  ~RunningHost() override {
    stop();
    // The host has stopped in order; what is left on the runtime is the
    // application's own detached work (the update loop's six-hour sleep,
    // a title-bar list read), which is dropped rather than waited for.
    runtime_.stop();
  }

  std::expected<HostStarted, std::string> serve() override {
    auto items = std::make_shared<platform::SecretServiceItems>(std::string(APP_ID) + ".Session", "Tessaline sign-in");
    auto store = std::make_shared<KeychainStore>(keychain::Keychain(items));
    const auto stand_in = stand_in_platform();
    stand_in_ = stand_in.value_or("");
    auto options = host::DesktopOptions::create(store, [this](const std::string& address, platform::Opened opened) {
      tessaline_desktop::open_in_browser(shell_, address, stand_in_, std::move(opened));
    });
    options.auth = auth_address();
    // Beside a stand-in platform, the organisation's sign-in and its door are
    // the stand-in's too, so nothing of a run against it leaves this computer.
    std::string door = fmt::format("https://{{org}}.{}/tessalines/_api/v1", host::platform_domain());
    if (stand_in) {
      options.org_sign_in = [base = *stand_in](const std::string& slug) { return base + "/" + slug + "/auth"; };
      options.org_home = [base = *stand_in](const std::string& slug) { return base + "/" + slug; };
      door = *stand_in + "/{org}/tessalines/_api/v1";
    }
    options.source = tessaline_web::source::Desktop{.ports = local_ports(stand_in.has_value()), .door = door};
    options.on_change = on_change_;
    options.opens_outside = opens_outside_;
    // The window keeps its cookies in its own web view's store. The
    // headless form's pages are in the person's browser, whose cookies
    // follow the host name and not the port: a random name under
    // "localhost" keeps the window cookie from every other server of this
    // computer (no socket table shows a name). A browser that does not
    // resolve such names is served on a loopback address of its own
    // instead (TESSALINE_HEADLESS_HOST=address), which a socket table shows.
    if (!opens_outside_) {
      const char* form = std::getenv("TESSALINE_HEADLESS_HOST");
      if (form != nullptr && std::string_view(form) == "address") {
        auto address = host::random_loopback();
        if (!address) return std::unexpected(address.error());
        options.address = std::move(*address);
      } else if (form == nullptr || *form == '\0' || std::string_view(form) == "name") {
        auto name = host::random_local_name();
        if (!name) return std::unexpected(name.error());
        options.host_name = std::move(*name);
      } else {
        return std::unexpected(
            fmt::format("TESSALINE_HEADLESS_HOST is {}, not \"name\" or \"address\"", log_text::quoted(form)));
      }
    }
    auto forms = gated_forms(runtime_.executor());
    options.pages = std::move(forms.pages);
    options.viewers = std::move(forms.viewers);
    options.sign_in_routes = [](std::shared_ptr<host::Desk> desk) { return signin::sign_in_routes(std::move(desk)); };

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
    HostStarted started{
        .port = running->port(), .address = running->address(), .entry = running->entry(), .stand_in = stand_in_};
    std::lock_guard lock(mutex_);
    running_ = std::make_unique<host::Running>(std::move(*running));
    // The machine list is read once now, as the title bar reads it: its look
    // for this computer's daemons (who listens, each one's probe, the
    // proofs) runs while the window and its page process are being made.
    // The window's first list then finds the look's marks, or waits for the
    // look still under way rather than asking the ports a second time; the
    // answer itself is the title bar's to read later and is dropped here.
    asio::co_spawn(runtime_.executor(), look_for_machines(running_->own()), asio::detached);
    return started;
  }

  asio::any_io_executor executor() override { return runtime_.executor(); }

  asio::awaitable<std::optional<MachineAnswer>> machines() override {
    std::optional<host::Own> own;
    {
      std::lock_guard lock(mutex_);
      if (running_) own = running_->own();
    }
    if (!own) co_return std::nullopt;
    auto list = co_await signin::list_machines(std::move(*own));
    if (!list) {
      co_return MachineAnswer(std::unexpected(MachineListError{list.error().human, list.error().agent}));
    }
    std::vector<KnownMachine> machines;
    for (auto& machine : *list) machines.push_back(KnownMachine{std::move(machine.id), std::move(machine.name)});
    co_return MachineAnswer(std::move(machines));
  }

  std::shared_ptr<pane::morvane::AppsSource> apps() override { return std::make_shared<HostApps>(*this); }

  // The running host's desk; none while no host runs.
  std::shared_ptr<host::Desk> desk() {
    std::lock_guard lock(mutex_);
    return running_ ? running_->desk() : nullptr;
  }

  void lend_pane(std::shared_ptr<pane::agent::Driver> driver) override {
    std::lock_guard lock(mutex_);
    pane_ = std::make_shared<AgentPane>(std::move(driver));
  }

  // The chat the main view shows gets the pane; any other page ends the loan.
  void follow_page(std::string_view path) override {
    std::lock_guard lock(mutex_);
    if (auto* follow = following()) follow->follow_page(path);
  }

  void end_loan() override {
    std::lock_guard lock(mutex_);
    if (follow_) follow_->end();
  }
  void on_sign_in_change(std::function<void(std::uint64_t)> hook) override { on_change_ = std::move(hook); }

  void stop() override {
    std::unique_ptr<host::Running> running;
    {
      std::lock_guard lock(mutex_);
      if (follow_) follow_->end();
      follow_.reset();
      running = std::move(running_);
    }
    if (!running) return;
    std::promise<void> done;
    auto finished = done.get_future();
    asio::co_spawn(runtime_.executor(), running->stop(), [&done](std::exception_ptr) { done.set_value(); });
    finished.wait();
  }

 private:
  platform::Shell& shell_;
  // The stand-in platform's loopback address, when the host runs beside one:
  // its http sign-in pages may open in the browser too.
  std::string stand_in_;
  runtime::Runtime runtime_;
  // `Server`: the running host, taken out once at exit.
  std::mutex mutex_;
  std::unique_ptr<host::Running> running_;
  std::function<void(std::uint64_t)> on_change_;
  // The window hands addresses to the person's browser; the headless form
  // shows them to open.
  bool opens_outside_ = true;
  // The pane lent to the open chat's agent, and the loan, made on the first
  // page the main view shows once the host runs (under `mutex_`).
  std::shared_ptr<signin::BrowserPane> pane_;
  std::unique_ptr<signin::PaneFollow> follow_;

  signin::PaneFollow* following() {
    if (!follow_ && running_ && pane_) {
      follow_ = std::make_unique<signin::PaneFollow>(pane_,
                                                     signin::machine_asker(running_->direct()),
                                                     runtime_.executor(),
                                                     std::make_shared<runtime::SystemClock>());
    }
    return follow_.get();
  }
};

bool HostApps::running() const { return host_.desk() != nullptr; }

std::optional<std::uint64_t> HostApps::generation() const {
  auto desk = host_.desk();
  return desk ? std::optional(desk->generation()) : std::nullopt;
}

void HostApps::list(std::function<void(std::expected<std::vector<pane::morvane::Tile>, pane::morvane::Refusal>)> done) {
  auto desk = host_.desk();
  if (!desk) {
    done(std::unexpected(pane::morvane::not_ready()));
    return;
  }
  asio::co_spawn(
      host_.executor(),
      [](std::shared_ptr<host::Desk> desk, auto done) -> asio::awaitable<void> {
        auto listed = co_await signin::apps(std::move(desk));
        if (!listed) {
          done(std::unexpected(refusal_of(listed.error())));
          co_return;
        }
        std::vector<pane::morvane::Tile> tiles;
        for (auto& tile : *listed) {
          tiles.push_back(pane::morvane::Tile{
              .slug = std::move(tile.slug), .label = std::move(tile.label), .address = std::move(tile.address)});
        }
        done(std::move(tiles));
      }(std::move(desk), std::move(done)),
      asio::detached);
}

void HostApps::session(std::string slug,
                       std::function<void(std::expected<pane::morvane::Grant, pane::morvane::Refusal>)> done) {
  auto desk = host_.desk();
  if (!desk) {
    done(std::unexpected(pane::morvane::not_ready()));
    return;
  }
  asio::co_spawn(
      host_.executor(),
      [](std::shared_ptr<host::Desk> desk, std::string slug, auto done) -> asio::awaitable<void> {
        auto granted = co_await signin::session(std::move(desk), std::move(slug));
        if (!granted) {
          done(std::unexpected(refusal_of(granted.error())));
          co_return;
        }
        done(pane::morvane::Grant{.cookie_name = granted->cookie_name,
                                  .cookie_value = granted->cookie_value,
                                  .host = granted->host,
                                  .open = granted->open,
                                  .generation = granted->generation});
      }(std::move(desk), std::move(slug), std::move(done)),
      asio::detached);
}

}  // namespace

std::vector<std::string> pane_public_hosts() {
  const char* given = stand_in_platform() ? std::getenv("TESSALINE_PANE_PUBLIC_HOSTS") : nullptr;
  std::vector<std::string> hosts;
  if (given == nullptr) return hosts;
  std::string_view text(given);
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view part = text.substr(0, comma);
    const auto address = pane_guard::parse_ip(part, 0);
    const auto* v4 = address ? std::get_if<pane_guard::Ipv4Bytes>(&address->ip) : nullptr;
    if (v4 != nullptr && (*v4)[0] == 127 && address->ip_text() != "127.0.0.1" && address->ip_text() == part) {
      hosts.emplace_back(part);
    } else if (!part.empty()) {
      log_text::warn(TARGET,
                     "TESSALINE_PANE_PUBLIC_HOSTS lists something other than a loopback address besides 127.0.0.1; "
                     "it is ignored");
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!hosts.empty()) {
    std::string listed;
    for (const auto& host : hosts) listed += (listed.empty() ? "" : ",") + host;
    log_text::warn(TARGET,
                   "the browser pane counts loopback addresses as public for an agent (a stand-in platform's test "
                   "setting)",
                   {{"hosts", listed}});
  }
  return hosts;
}

void set_host_process_env() { ::setenv("AUTH_VALIDATE_URL", auth_address().c_str(), 1); }

std::unique_ptr<RunningDesktopHost> make_desktop_host(platform::Shell& shell, bool in_window) {
  return std::make_unique<RunningHost>(shell, in_window);
}

}  // namespace tessaline_desktop
