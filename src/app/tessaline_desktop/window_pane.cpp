/*
 * Joins the main window to the browser pane: it builds the parts an agent needs to use the pane,
 * starts the pane, and passes the person's actions on to it. `start` works in dependency order,
 * from guard cell and agent shell through navigation checks and driver to the running guard, then
 * `pane::init`, and last the store and its launch wipe. Parts whose agent or runtime is absent are
 * skipped, and the pane starts without them. Afterwards actions arrive as `PaneStep` values, which
 * `later` queues and `run` turns into `pane` calls. The destructor stops the guard and withdraws
 * what was installed.
 */
#include "tessaline_desktop/window_pane.hpp"

#include <algorithm>

#include "log_text/log.hpp"
#include "pane/agent.hpp"
#include "pane/agent_shell.hpp"
#include "pane/driving.hpp"
#include "pane/guard.hpp"
#include "pane/guard_cell.hpp"
#include "pane/morvane.hpp"
#include "pane/pane.hpp"
#include "pane/policy.hpp"
#include "pane/shield.hpp"
#include "tessaline_ui_contract/ops/browser_policy.hpp"
#include "web_text/url_host.hpp"
#include "web_text/web_url.hpp"

namespace tessaline_desktop {

WindowPane::~WindowPane() {
  // The pointer is null when `start` never ran, and the cell is empty when no guard is running;
  // either way there is nothing to stop.
  if (guard_ != nullptr) {
    if (const auto* running = guard_->get()) {
      running->stop();
    }
  }
  // The module-level store and app settings are cleared here because they would otherwise outlast
  // this object.
  pane::morvane::use_store(nullptr);
  pane::morvane::use_apps(nullptr);
  pane::morvane::reset();
  pane::drop();
}

// This only stores the executor: the parts that depend on it are made by `start`, so a runtime
// given after `start` has no effect until `start` is called again.
void WindowPane::use_runtime(boost::asio::any_io_executor executor) { executor_ = std::move(executor); }

namespace {

// The match is exact, so a host must be listed in the same serialized form that the callers pass.
// An empty list matches nothing.
bool counted(const std::vector<std::string>& hosts, std::string_view host) {
  return std::ranges::find(hosts, host) != hosts.end();
}

}  // namespace

std::expected<void, std::string> WindowPane::start(const PaneStart& start) {
  // The checks are made here, not in `use_runtime`, so the order in which
  // the agent and the runtime were given does not matter.
  if (!guard_) {
    guard_ = std::make_shared<pane::guard::GuardCell>();
  }
  // Made once and then kept. The driver below receives this pointer, so it has to exist first;
  // both depend on `executor_`, so it is set whenever the driver is made.
  if (executor_ && !agent_shell_) {
    agent_shell_ = std::make_shared<pane::AgentShell>(
        shell_,
        pane::shield::Options{.platform_domain = std::string(pane::policy::platform_domain()),
                              .counted_public = counted_public_});
  }
  // The address policy for agents, with the counted hosts let through over
  // http and https.
  auto may_open = [hosts =
                       counted_public_](std::string_view text) -> std::expected<web_text::web_url::Url, std::string> {
    if (!hosts.empty()) {
      auto address = web_text::web_url::parse(text);
      if (address && (address->scheme == "http" || address->scheme == "https") && address->host &&
          counted(hosts, web_text::url_host::serialize(*address->host)) && address->username.empty() &&
          address->password.empty()) {
        return *address;
      }
    }
    auto judged = tessaline_ui_contract::ops::browser::agent_may_open(text);
    if (!judged) {
      return std::unexpected(std::string(tessaline_ui_contract::ops::browser::refusal_reason(judged.error())));
    }
    return *judged;
  };
  // Checks and driver are made together and only once, so the hosts and the settings callback they
  // use are those known at that moment.
  if (agent_ && executor_ && !checks_) {
    // The guard's cell stays empty until the guard runs; the checks then
    // also ask it which names reached a private address.
    pane::agent::NavigationChecks::Options options;
    // With no counted hosts the options keep their defaults, and the same holds for the driver's
    // functions below.
    if (!counted_public_.empty()) {
      options.open_policy = may_open;
      options.private_address = [hosts = counted_public_](const pane_guard::SocketAddress& address) {
        return !counted(hosts, address.ip_text()) && pane::agent::private_address(address);
      };
    }
    checks_ = std::make_shared<pane::agent::NavigationChecks>(agent_, guard_, *executor_, std::move(options));
    driver_ = std::make_shared<pane::agent::Driver>();
    if (!counted_public_.empty()) {
      driver_->may_open = may_open;
      // The same exception by host name, so that the driver agrees with the navigation checks
      // about counted hosts.
      driver_->local_host = [hosts = counted_public_](std::string_view host) {
        return !counted(hosts, host) && pane::shield::local_host(host);
      };
    }
    driver_->agent = agent_;
    driver_->shell = agent_shell_;
    driver_->platform = &shell_;
    driver_->guard = guard_;
    driver_->checks = checks_;
    driver_->executor = *executor_;
    if (refresh_settings_) {
      // The step that was answered "Always allow" runs on the runtime; the
      // Settings window is reached on the main thread only.
      driver_->refresh_settings = [&shell = shell_, refresh = refresh_settings_] {
        if (auto posted = shell.post(refresh); !posted) {
          log_text::warn("tessaline_desktop::settings",
                         "could not reach the main thread to refresh the Settings window",
                         {{"error", posted.error()}});
        }
      };
    }
    // Called last, once the agent, shell, guard, checks and executor are all in place.
    driver_->ready();
  }
  // The guard listens and the store is routed through it before any page
  // of the pane is made; a failure is logged and leaves the cell empty.
  if (store_ != nullptr && agent_ && executor_) {
    pane::guard::start(*guard_,
                       *store_,
                       *executor_,
                       std::make_shared<pane::guard::AppRule>(agent_, nullptr, nullptr, counted_public_));
  }
  // Without a data folder the pane is started with no `config_dir` instead of failing.
  auto folder = shell_.data_dir();
  auto made = pane::init(shell_,
                         buttons_,
                         pane::Start{.window = start.window,
                                     .chat_view = start.chat_view,
                                     .title_bar = start.title_bar,
                                     .port = start.port,
                                     .config_dir = folder ? std::optional(*folder) : std::nullopt,
                                     .agent = agent_,
                                     .checks = checks_});
  // On failure the store and the apps are not handed over and no wipe is queued. The guard cell,
  // checks and driver made above are kept, and a later `start` uses them again.
  if (!made) {
    return made;
  }
  // The pane's state is in place and no page is made yet: the launch wipe
  // is the store queue's first job.
  pane::morvane::use_store(data_);
  pane::morvane::use_apps(apps_);
  pane::morvane::wipe_at_launch(shell_, start.keep_cookies);
  return {};
}

// The step is moved into the queued function, so the caller need not keep it. `this` is held as a
// plain pointer, so the object must still exist when the step runs.
void WindowPane::later(PaneStep step) {
  pane::later(shell_, [this, step = std::move(step)] { run(step); });
}

void WindowPane::run(const PaneStep& step) {
  using platform::PageStep;
  // Parsed only by the actions that need an address; text that does not parse makes `follow` and
  // `go` do nothing.
  auto address = [&step] { return web_text::web_url::parse(step.address); };
  switch (step.action) {
    case PaneAction::toggle: pane::toggle(shell_); break;
    case PaneAction::toggle_home: pane::toggle_home(shell_); break;
    case PaneAction::close: pane::close(); break;
    case PaneAction::pop_out: pane::pop_out(shell_); break;
    case PaneAction::dock: pane::dock(); break;
    case PaneAction::follow:
      if (auto target = address()) pane::follow(shell_, *target);
      break;
    case PaneAction::go:
      if (auto target = address()) pane::go(shell_, *target);
      break;
    case PaneAction::back: pane::page_step(shell_, PageStep::back); break;
    case PaneAction::forward: pane::page_step(shell_, PageStep::forward); break;
    case PaneAction::reload: pane::page_step(shell_, PageStep::reload); break;
    case PaneAction::stop: pane::page_step(shell_, PageStep::stop); break;
    case PaneAction::outside: pane::outside(shell_); break;
    case PaneAction::new_tab: pane::new_tab(shell_); break;
    case PaneAction::select_tab:
      // Selecting or closing a tab without a number is ignored, whereas the two note actions pass
      // the missing number on to the pane.
      if (step.number) pane::select_tab(shell_, *step.number);
      break;
    case PaneAction::close_tab:
      if (step.number) pane::close_tab(shell_, *step.number);
      break;
    case PaneAction::note_open: pane::note_open(shell_, step.number); break;
    case PaneAction::dismiss_note: pane::dismiss_note(step.number); break;
    // The agent is told first that control was taken back, and only then is its release queued,
    // which also needs the runtime and the agent shell. Ending the loan and clearing the mark
    // happen even when there is no agent.
    case PaneAction::stop_agent:
      if (agent_) {
        agent_->taken_back();
        if (executor_ && agent_shell_) {
          pane::agent::release_later(agent_, agent_shell_, *executor_);
        }
      }
      if (end_loan_) {
        end_loan_();
      }
      pane::mark(shell_, std::nullopt);
      break;
    case PaneAction::clear_question: pane::ask(shell_, std::nullopt); break;
    case PaneAction::unmark: pane::mark(shell_, std::nullopt); break;
    case PaneAction::show_apps: pane::morvane::show_apps(shell_); break;
    case PaneAction::close_apps: pane::morvane::close_apps(); break;
    // The text is passed on as it stands, without the parsing that `go` and `follow` do.
    case PaneAction::open_app: pane::morvane::open_app(shell_, step.address); break;
    default: break;
  }
}

// Only translates typed text into a full address and navigates nowhere; text the policy does not
// accept gives no value.
std::optional<std::string> WindowPane::address(std::string_view typed) const {
  auto address = pane::policy::address(typed);
  return address ? std::optional(address->href()) : std::nullopt;
}

void WindowPane::clear_store(std::function<void()> done) { pane::morvane::clear_store(shell_, std::move(done)); }

void WindowPane::chat_window_events(const platform::WindowEvent& event) { pane::chat_window_events(shell_, event); }

}  // namespace tessaline_desktop
