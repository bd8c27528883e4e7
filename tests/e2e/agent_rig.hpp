#pragma once

// The browser pane in a real window (WebKitGTK under Xvfb) lent to an agent
// the way the desktop host lends it: commands go through `AgentPane::run`
// on the runtime while the window's loop runs on the main thread. The pages'
// capture, rules, pointer and frame jobs answer as ready (their WebKit forms
// are the content-rule and capture layer's); everything else is the pane's
// own, the network guard included: it is started as the application starts
// it, listening on 127.0.0.1 with the pane's data store routed through it,
// so every connection of the pane's pages goes through it. Addresses on
// 127.0.0.2 count as public; the agent may open nothing else but the rig's
// own names (`RIG_DOMAIN`). Shared by the end-to-end checks and the
// benchmark.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "pane/agent.hpp"
#include "pane/agent_shell.hpp"
#include "pane/driving.hpp"
#include "pane/guard.hpp"
#include "pane/guard_cell.hpp"
#include "pane/pane.hpp"
#include "pane/policy.hpp"
#include "pane/shield.hpp"
#include "pane_guard/address.hpp"
#include "pane_guard/resolver.hpp"
#include "platform/pane_store.hpp"
#include "platform/window_buttons.hpp"
#include "platform_linux/webkit_shell.hpp"
#include "runtime/runtime.hpp"
#include "test_support/eventually.hpp"
#include "agent_pane.hpp"
#include "tessaline_ui_contract/ops/browser_policy.hpp"
#include "web_text/url_host.hpp"

namespace agent_rig {

using namespace tessaline_desktop;
using pane::agent::BrowserCommand;
using pane::agent::BrowserDone;

inline constexpr std::string_view PUBLIC_HOST = "127.0.0.2";

// The window shell's reach as the pane has it, with the page jobs of the
// content-rule and capture layer answered as ready.
class ReadySeam final : public pane::agent::Shell {
 public:
  // The pane's own rules, with 127.0.0.2 let through: a page made while an
  // agent drives gets them once they compiled, and its loads must not then
  // depend on whether the compilation came first.
  explicit ReadySeam(platform::Shell& shell)
      : real_(shell, pane::shield::Options{.platform_domain = std::string(pane::policy::platform_domain()),
                                           .counted_public = {std::string(PUBLIC_HOST)}}) {}
  bool post_to_main(std::function<void()> job) override { return real_.post_to_main(std::move(job)); }
  std::vector<std::uint64_t> all_pages() override { return real_.all_pages(); }
  void release_rules(std::uint64_t tab) override { real_.release_rules(tab); }
  void mark(std::optional<std::string> channel) override { real_.mark(std::move(channel)); }
  // The bar shows the question (main thread); a check waiting for it is
  // woken with its id.
  void show_question(const pane::sites::Question& question) override {
    real_.show_question(question);
    {
      std::lock_guard lock(asked_mutex_);
      asked_.push_back(question.id);
    }
    asked_changed_.notify_all();
  }
  void hide_question() override { real_.hide_question(); }
  bool rules_ready() override { return true; }
  bool hold_rules(std::uint64_t, std::function<void(bool)> answer) override {
    return post_to_main([answer = std::move(answer)] { answer(true); });
  }
  bool stop_capture(std::uint64_t, std::function<void()> confirmed) override {
    return post_to_main(std::move(confirmed));
  }
  bool capture_off(std::uint64_t, std::function<void(bool)> answer) override {
    return post_to_main([answer = std::move(answer)] { answer(true); });
  }
  bool pointer_held() override { return pointer; }
  bool frame_hosts(std::uint64_t, std::function<void(std::optional<std::vector<std::string>>)> answer) override {
    return post_to_main([answer = std::move(answer)] { answer(std::vector<std::string>{std::string(PUBLIC_HOST)}); });
  }

  // The id of the `n`th question the bar was shown (from 1), once it was
  // shown; nothing when it was not shown within `within`.
  std::optional<std::uint64_t> question(std::size_t n, std::chrono::seconds within) {
    std::unique_lock lock(asked_mutex_);
    if (!asked_changed_.wait_for(lock, within, [&] { return asked_.size() >= n; })) return std::nullopt;
    return asked_[n - 1];
  }
  std::size_t questions() {
    std::lock_guard lock(asked_mutex_);
    return asked_.size();
  }

  std::atomic<bool> pointer{false};

 private:
  pane::AgentShell real_;
  std::mutex asked_mutex_;
  std::condition_variable asked_changed_;
  std::vector<std::uint64_t> asked_;
};

// The rig's own names: every name under "rebound.test". They stand for a
// name whose resolver changes its answer between two look-ups (DNS
// rebinding): the pane's name check before a load is told 127.0.0.2 (public
// here), the guard, which looks the name up again when the page connects,
// 127.0.0.1. Other names are looked up as the application looks them up.
inline constexpr std::string_view RIG_DOMAIN = "rebound.test";
inline bool rig_name(std::string_view host) {
  return host == RIG_DOMAIN || (host.size() > RIG_DOMAIN.size() && host.ends_with(RIG_DOMAIN) &&
                                host[host.size() - RIG_DOMAIN.size() - 1] == '.');
}

// The name check's look-up.
inline boost::asio::awaitable<pane_guard::LookupResult> check_lookup(std::string host, std::uint16_t port) {
  if (rig_name(host)) co_return pane_guard::Addresses{*pane_guard::parse_ip(PUBLIC_HOST, port)};
  co_return co_await pane_guard::resolve(std::move(host), port, {});
}

// The guard's look-up.
inline pane_guard::LookupResult guard_lookup(std::string_view host, std::uint16_t port) {
  if (rig_name(host)) return pane_guard::Addresses{*pane_guard::parse_ip("127.0.0.1", port)};
  return pane_guard::system_lookup(host, port);
}

// Whether an address is one the tests count as public.
inline bool on_public_host(const web_text::web_url::Url& address) {
  return address.scheme == "http" && address.host && web_text::url_host::serialize(*address.host) == PUBLIC_HOST;
}

// The address policy for agents, with 127.0.0.2 counted as public.
inline std::expected<web_text::web_url::Url, std::string> open_policy(std::string_view text) {
  if (auto address = web_text::web_url::parse(text); address && on_public_host(*address)) return *address;
  auto judged = tessaline_ui_contract::ops::browser::agent_may_open(text);
  if (!judged) return std::unexpected(std::string(tessaline_ui_contract::ops::browser::refusal_reason(judged.error())));
  return *judged;
}

struct Rig {
  explicit Rig(std::string app_id) : shell(std::move(app_id)) {}
  ~Rig() {
    if (const auto* running = cell->get()) running->stop();
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // On the main thread, once the loop runs: the guard listening with the
  // pane's store routed through it (before any page of the pane is made, as
  // the application starts it), the window, its chat view and the pane.
  bool set_up() {
    store = shell.pane_store();
    pane::guard::start(*cell,
                       *store,
                       rt.executor(),
                       std::make_shared<pane::guard::AppRule>(
                           agent, &guard_lookup, nullptr, std::vector<std::string>{std::string(PUBLIC_HOST)}));
    if (cell->get() == nullptr) return false;
    platform::WindowSpec main;
    main.label = "main";
    main.title = "Tessaline";
    main.inner = {1280, 860};
    if (!shell.create_window(main)) return false;
    platform::WebViewSpec chat;
    chat.label = "main";
    chat.url = "about:blank";
    if (!shell.add_web_view("main", chat, platform::Rect{0, 44, 1280, 816})) return false;
    if (!pane::init(shell,
                    buttons,
                    pane::Start{.window = "main",
                                .chat_view = "main",
                                .title_bar = "title-bar",
                                .port = 1,
                                .config_dir = std::nullopt,
                                .agent = agent,
                                .checks = checks})) {
      return false;
    }
    return true;
  }

  // The pane lent with the ready seam, or with the application's own.
  std::shared_ptr<AgentPane> lent(bool ready = true) {
    auto driver = std::make_shared<pane::agent::Driver>();
    driver->agent = agent;
    driver->shell = ready ? std::shared_ptr<pane::agent::Shell>(seam) : std::make_shared<pane::AgentShell>(shell);
    driver->platform = &shell;
    driver->guard = cell;
    driver->checks = checks;
    driver->executor = rt.executor();
    driver->may_open = &open_policy;
    // The application's own page jobs judge hosts as the application does.
    if (ready) {
      driver->local_host = [](std::string_view host) { return host != PUBLIC_HOST && pane::shield::local_host(host); };
    }
    driver->ready();
    return std::make_shared<AgentPane>(driver);
  }

  // Runs one command through the lent pane (any thread but the main one),
  // on a strand as the web host's lend loop runs it: a command's waits race
  // their limits, and a race's two sides must not complete at once on two
  // threads.
  std::optional<BrowserDone> run(AgentPane& pane, BrowserCommand command,
                                 std::chrono::seconds within = test_support::WAIT_LIMIT) {
    auto future = boost::asio::co_spawn(
        boost::asio::make_strand(rt.executor()), pane.run("session-e2e", std::move(command)), boost::asio::use_future);
    if (future.wait_for(within) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  platform::WebKitShell shell;
  platform::HeadlessWindowButtons buttons;
  runtime::Runtime rt{2};
  std::shared_ptr<pane::agent::Agent> agent =
      std::make_shared<pane::agent::Agent>(std::make_shared<runtime::SystemClock>(), "morvane.test");
  // The pane's store as the guard routes it (`set_up`).
  std::unique_ptr<platform::PaneStore> store;
  // The running guard, once `set_up` started it.
  std::shared_ptr<pane::guard::GuardCell> cell = std::make_shared<pane::guard::GuardCell>();
  std::shared_ptr<pane::agent::NavigationChecks> checks = [this] {
    pane::agent::NavigationChecks::Options options;
    options.open_policy = &open_policy;
    options.lookup = &check_lookup;
    options.private_address = [](const pane_guard::SocketAddress& address) {
      return address.ip_text() != PUBLIC_HOST && pane::agent::private_address(address);
    };
    return std::make_shared<pane::agent::NavigationChecks>(agent, cell, rt.executor(), std::move(options));
  }();
  std::shared_ptr<ReadySeam> seam = std::make_shared<ReadySeam>(shell);
};

inline BrowserCommand command(std::string id, std::string action) {
  BrowserCommand c;
  c.id = std::move(id);
  c.action = std::move(action);
  return c;
}

}  // namespace agent_rig
