#pragma once

// An agent driving the browser pane, one command at a time: the runner
// (`run`), which checks and prepares the pane before each step and closes
// the command after it; the steps (`step`, `step_inner`); opening an
// address (`open_url`) and the checks of the page in front
// (`showing_private`); and the page operations the steps act through: the
// agent page script in its own script world (`in_page`), the page's facts,
// snapshot, loading state and picture.
//
// Everything runs as coroutines on the async runtime. Every touch of a page
// view or of the pane's state is a job posted to the main thread, answered
// once through a one-shot channel that the coroutine awaits with a limit;
// no mutex is held across a wait. Every answer to the agent is one
// `BrowserDone`, a refusal or fault in the failure form of `failed`.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "json/value.hpp"
#include "pane/agent.hpp"
#include "pane/sites.hpp"
#include "platform/shell.hpp"
#include "tessaline_ui_contract/ops/browser.hpp"

namespace tessaline_desktop::pane {

namespace guard {
class GuardCell;
}

namespace agent {

using tessaline_ui_contract::ops::browser::BrowserCommand;
using tessaline_ui_contract::ops::browser::BrowserDone;

// The script world the agent page script runs in.
inline constexpr std::string_view SCRIPT_WORLD = platform::AGENT_WORLD;

// The limits of the runner and its steps.
inline constexpr std::chrono::milliseconds STEP_LIMIT{135'000};
inline constexpr std::chrono::milliseconds OPEN_LIMIT{153'500};
inline constexpr std::chrono::seconds CAPTURE_STOP_LIMIT{3};
inline constexpr std::chrono::seconds CAPTURE_CHECK_LIMIT{1};
inline constexpr std::chrono::seconds CAPTURE_OFF_WITHIN{3};
inline constexpr std::chrono::milliseconds CAPTURE_PAUSE{50};
inline constexpr std::chrono::seconds RULES_LIMIT{5};
inline constexpr std::chrono::seconds UNMARK_AFTER{8};
inline constexpr std::chrono::seconds SCRIPT_LIMIT{15};
inline constexpr std::chrono::seconds PICTURE_LIMIT{15};
inline constexpr std::chrono::seconds FACTS_LIMIT{3};
inline constexpr std::chrono::seconds LOADING_LIMIT{2};
inline constexpr std::chrono::seconds LOAD_LIMIT{30};
inline constexpr std::chrono::milliseconds LOAD_POLL{100};
inline constexpr std::chrono::milliseconds ACTED_LOAD_LIMIT{1'500};
inline constexpr std::chrono::seconds ACTED_LOAD_MORE{8};
inline constexpr std::chrono::seconds FRAMES_LIMIT{3};

// Everything a command reaches: the agent side's state, the window shell as
// the agent side sees it and as the pane sees it, the guard, the name checks
// and the runtime.
struct Driver {
  std::shared_ptr<Agent> agent;
  std::shared_ptr<Shell> shell;
  platform::Shell* platform = nullptr;
  std::shared_ptr<const guard::GuardCell> guard;
  std::shared_ptr<NavigationChecks> checks;
  boost::asio::any_io_executor executor;
  // The address policy for agents: the address to open, or the phrase that
  // reads after "the address is". Default: the contract's policy.
  std::function<std::expected<Url, std::string>(std::string_view)> may_open;
  // The name check of an address. Default: `checks`; without them, refused.
  std::function<boost::asio::awaitable<Decision>(Url)> may_navigate;
  // Whether a frame's host is this computer's or a private network's.
  // Default: `shield::local_host`.
  std::function<bool(std::string_view host)> local_host;
  // Has the Settings window show the always-allowed sites again.
  std::function<void()> refresh_settings;

  // The defaults above filled in where missing.
  Driver& ready();
};

// The runner: one command from its arrival to its done record.
boost::asio::awaitable<BrowserDone> run(std::shared_ptr<Driver> driver, std::string channel, BrowserCommand command);
// The step and its page check; `step_inner` the step alone.
boost::asio::awaitable<BrowserDone> step(std::shared_ptr<Driver> driver, std::string channel, BrowserCommand command);
boost::asio::awaitable<BrowserDone> step_inner(std::shared_ptr<Driver> driver, std::string channel,
                                               BrowserCommand command);

// Opens an address for the agent of session `name`; `morvane`: the person
// allowed it as a platform page.
boost::asio::awaitable<BrowserDone> open_url(std::shared_ptr<Driver> driver, std::string name, std::string id,
                                             std::string address, bool morvane);
// How a wait for a load in the front tab ended: a load finished there, a
// load failed there, or neither within the limit (or the guard refused the
// host).
enum class Waited : std::uint8_t { loaded, failed, not_loaded };
// The counts of loads finished and failed in the front tab before the load.
struct LoadsBefore {
  std::uint64_t loads = 0;
  std::uint64_t failures = 0;
};
LoadsBefore loads_now(const Agent& agent);
// Waits for a load to finish or fail in the front tab within `limit`
// (polled every 100 ms); not loaded at once when the guard refused `host`.
boost::asio::awaitable<Waited> wait_for_load(std::shared_ptr<Driver> driver, Duration limit, std::string host,
                                             LoadsBefore before);
// Nothing when the page in front may be used by an agent; else the refusal.
boost::asio::awaitable<std::optional<BrowserDone>> showing_private(std::shared_ptr<Driver> driver, std::string id);
// Whether the guard refused this host during the command.
bool guard_refused(const Agent& agent, std::string_view host);

// What the main thread saw of a page at one moment.
struct PageSnapshot {
  std::optional<Url> url;
  std::optional<std::string> title;
  bool loading = false;
  std::optional<Url> committed;
  std::optional<Url> finished;
};

// The front tab's page view label, when it has one.
std::optional<std::string> front_page(Driver& driver);
// The front tab's address as its view shows it; its last committed and
// finished addresses.
boost::asio::awaitable<std::optional<Url>> shown_url(std::shared_ptr<Driver> driver);
std::optional<Url> committed_url(const Agent& agent);
std::optional<Url> finished_url(const Agent& agent);

// Runs the agent page script once with `args` in a page view: its answer,
// or a short reason.
boost::asio::awaitable<std::expected<json::Value, std::string>> in_page(std::shared_ptr<Driver> driver,
                                                                        std::string view, json::Value args);
// The program text `in_page` runs: the arguments, then the script.
std::string page_program(const json::Value& args);
// The agent page script's own text.
std::string_view page_script();
// The title the document itself holds, when it has one and is still at
// `at` (any address when `at` is empty). The engine may tell of a finished
// load before its title property is set; the document has its title by then.
boost::asio::awaitable<std::optional<std::string>> document_title(std::shared_ptr<Driver> driver, std::string view,
                                                                  std::optional<Url> at);
boost::asio::awaitable<BrowserDone> page_facts(std::shared_ptr<Driver> driver, std::string id);
boost::asio::awaitable<std::optional<PageSnapshot>> page_snapshot(std::shared_ptr<Driver> driver, std::string view);
boost::asio::awaitable<std::optional<bool>> page_is_loading(std::shared_ptr<Driver> driver, std::string view);
boost::asio::awaitable<BrowserDone> screenshot(std::shared_ptr<Driver> driver, std::string view, std::string id);
boost::asio::awaitable<std::optional<Url>> fenced(std::shared_ptr<Driver> driver);

// The tab the agent's address opens in, chosen on the main thread.
struct TabChoice {
  enum class Kind : std::uint8_t { busy, full, chosen };
  Kind kind = Kind::busy;
  bool new_tab = false;
  LoadsBefore before{};
};
TabChoice choose_tab(platform::Shell& shell, Agent& agent, const Url& address, const std::string& name,
                     std::optional<sites::MorvanePass> morvane, std::optional<sites::OutsidePass> outside);

}  // namespace agent
}  // namespace tessaline_desktop::pane
