/*
 * Runs the loan of the browser pane to one chat at a time. `Follow::set` takes the chat that
 * `chat_of` read from a page path and spawns `run` on a strand of its own. That loop asks the
 * machine for commands, passes each through `checked`, has the pane carry out the accepted ones
 * and queues the reports for its next ask. Answers that are not a `BrowserLinked` go through
 * `judge_ask`, whose verdict picks the length of the pause. The mutex in `Follow` guards the
 * current loan, while the loop works on its own copies and never takes that mutex.
 */
#include "signin/lend.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "host/direct.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "log_text/log.hpp"
#include "signin/own.hpp"
#include "signin/text.hpp"
#include "tessaline_ui_contract/ops/browser_policy.hpp"
#include "tessaline_ui/pages/chat_view/chat_route.hpp"
#include "tessaline_web/host/router.hpp"
#include "tessaline_web/pages/pages.hpp"
#include "tessaline_web/security/random.hpp"
#include "web_text/utf8.hpp"
#include "platform_words/words.hpp"

namespace tessaline_desktop::signin {

namespace browser = tessaline_ui_contract::ops::browser;

namespace {

constexpr std::string_view LEND_LOG = "tessaline_desktop::browser";
constexpr std::size_t LEND_ANSWER_CAP = 10 * 1024 * 1024;
// Further reports stay queued for later asks: with 10 waiting, 8 go now and 2 with the next ask.
constexpr std::size_t REPORTS_PER_ASK = 8;

// Carries the command's own id, so that the report can be matched to the command it refuses.
BrowserDone refusal(const BrowserCommand& command, std::string error) {
  BrowserDone done;
  done.id = command.id;
  done.ok = false;
  done.error = std::move(error);
  return done;
}

}  // namespace

std::optional<Chat> chat_of(std::string_view path) {
  // The machine and the page below it as the web host's mount reads them,
  // then the page as the pages' own router routes it; the window's address
  // may end in one "/" more.
  static const tessaline_web::pages::Mount mount(
      std::string(tessaline_web::host::MOUNT_PATH), {}, tessaline_web::pages::PAGES);
  auto address = mount.address(path);
  if (!address || !any_uuid(address->machine)) return std::nullopt;
  std::string page = "/" + address->page;
  // The size test keeps a bare "/" whole; a page "/a/" becomes "/a", and only one slash is taken
  // off.
  if (page.size() > 1 && page.ends_with('/')) page.pop_back();
  const auto found = mount.router->find("GET", page);
  if (found.route == nullptr || found.route->path != tessaline_ui::pages::chat_view::CHAT_PATH) return std::nullopt;
  const auto channel = std::ranges::find(found.params, std::string_view("channel"), &net::Request::Param::name);
  // The limit counts bytes of the value the router found, and exactly 200 still passes.
  if (channel == found.params.end() || channel->value.size() > 200) return std::nullopt;
  return Chat{std::move(address->machine), channel->value};
}

std::expected<web_text::web_url::Url, std::string> BrowserPane::may_open(std::string_view address) const {
  auto judged = browser::agent_may_open(address);
  if (!judged) return std::unexpected(std::string(browser::refusal_reason(judged.error())));
  return std::move(*judged);
}

namespace {

// The contract's policy, for `checked` without a pane.
class PolicyOnly final : public BrowserPane {
 public:
  // `checked` calls only `may_open` on this pane, so the empty report is there just to satisfy the
  // interface.
  asio::awaitable<BrowserDone> run(std::string, BrowserCommand) override { co_return BrowserDone{}; }
};

}  // namespace

// The temporary pane lives until the inner call returns, which is long enough because the result
// keeps no reference to it.
std::expected<BrowserCommand, BrowserDone> checked(BrowserCommand command) {
  return checked(std::move(command), PolicyOnly{});
}

std::expected<BrowserCommand, BrowserDone> checked(BrowserCommand command, const BrowserPane& pane) {
  const std::string action = command.action.value_or("");
  const auto kind = command.action_kind();
  if (!kind) {
    return std::unexpected(refusal(
        command,
        fmt::format("This Tessaline app does not know that browser action. Update " TESSALINE_WORD_PRODUCT_HERE ".\n\n"
                    "[browser_unknown_action] the app knows open_url, read_page, click, type, screenshot, "
                    "not '{}'; fix: update the app",
                    action)));
  }
  if (*kind == browser::BrowserAction::open_url) {
    auto address = pane.may_open(command.url.value_or(""));
    if (!address) {
      return std::unexpected(
          refusal(command,
                  fmt::format("The browser pane does not open that address for an agent.\n\n"
                              "[browser_address_refused] the address is {}; fix: use a public http or https address",
                              address.error())));
    }
    // The pane gets the address in the form the policy judged, not the agent's spelling, so both
    // read the same address.
    command.url = address->href();
  }
  // Both limits hold for every known action, including those that would not use the field, and
  // count bytes, not characters. A text of exactly the limit passes.
  if ((command.target && command.target->size() > browser::COMMAND_TARGET_MAX_BYTES) ||
      (command.text && command.text->size() > browser::COMMAND_TEXT_MAX_BYTES)) {
    return std::unexpected(
        refusal(command,
                "That is too much for the browser pane at once.\n\n[browser_command_too_large] target over "
                "1000 bytes or text over 20000; fix: send less"));
  }
  return command;
}

std::expected<BrowserLinked, AskFailure> judge_ask(unsigned status, std::string_view body) {
  if (status >= 200 && status <= 299) {
    auto linked = json::from_text<BrowserLinked>(body);
    if (!linked) {
      return std::unexpected(AskFailure{AskFailure::Kind::ask_failed, "the machine's answer is not a BrowserLinked"});
    }
    return std::move(*linked);
  }
  // The code is read from the top level or from inside an "error" object. A top-level "code" wins
  // even when it is not a string; the "error" object is then not looked at.
  std::optional<std::string> code;
  if (auto value = json::value_of_text(body); value && value->as_object() != nullptr) {
    if (const json::Value* top = value->find("code")) {
      if (const std::string* text = top->as_string()) code = *text;
    } else if (const json::Value* error = value->find("error")) {
      if (const json::Value* inner = error->find("code")) {
        if (const std::string* text = inner->as_string()) code = *text;
      }
    }
  }
  std::string detail;
  if (code && !code->empty()) {
    detail = *code;
  } else {
    // The cut at 300 bytes can split a multi-byte character, so the conversion to valid UTF-8 has
    // to come after it.
    const std::string text = web_text::utf8_with_replacement(body.substr(0, std::min<std::size_t>(body.size(), 300)));
    detail = std::string(trim_unicode(text));
  }
  // Either the status or the code is enough: 500 with "unknown_op" counts as not lent, while 500
  // with "busy" is a failed ask with the line "HTTP 500 busy".
  const bool refused_status = status == 403 || status == 404 || status == 426 || status == 501;
  const bool refused_code =
      code && (*code == "refused" || *code == "not_found" || *code == "unknown_op" || *code == "needs_update");
  return std::unexpected(
      AskFailure{refused_status || refused_code ? AskFailure::Kind::not_lent : AskFailure::Kind::ask_failed,
                 fmt::format("HTTP {} {}", status, detail)});
}

namespace {

asio::awaitable<std::expected<BrowserLinked, AskFailure>> ask_directly(host::Direct direct, std::string machine,
                                                                       BrowserLink link) {
  auto linked = co_await direct.browser_link(std::move(machine), std::move(link));
  if (linked) co_return std::move(*linked);
  // The body is read only for a refusal, and under a cap, so that an oversized answer becomes a
  // failed ask.
  auto body = co_await read_capped(linked.error(), LEND_ANSWER_CAP);
  if (!body) co_return std::unexpected(AskFailure{AskFailure::Kind::ask_failed, "the answer was too large"});
  co_return judge_ask(linked.error().status(), *body);
}

}  // namespace

Asker machine_asker(host::Direct direct) {
  return [direct = std::move(direct)](std::string machine, BrowserLink link) {
    // Each ask gets its own copy of `direct`, because the coroutine may outlive this call and even
    // the asker.
    return ask_directly(direct, std::move(machine), std::move(link));
  };
}

std::chrono::seconds ask_back_off(std::uint32_t failures) {
  // Capping the power keeps the shift small however long the failures last. Five failures give 1
  // << 5 = 32, which the next line cuts to 30.
  const std::uint32_t power = std::min<std::uint32_t>(failures, 5);
  return std::chrono::seconds(std::min<std::int64_t>(std::int64_t{1} << power, 30));
}

asio::awaitable<void> run(LendLoop loop) {
  log_text::info(LEND_LOG, "the browser pane is lent to the open chat's session");
  // Reports not yet accepted by the machine, oldest first.
  std::vector<BrowserDone> waiting;
  std::uint32_t failures = 0;
  for (;;) {
    BrowserLink link;
    link.channel = loop.session;
    link.link = loop.link;
    const std::size_t sent = std::min(waiting.size(), REPORTS_PER_ASK);
    // The reports are copied, not moved, so a failed ask leaves them in the queue to go out again.
    link.done.assign(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(sent));
    link.wait_ms = browser::LINK_WAIT_MS;
    const auto asked_at = loop.clock->now();
    auto answer = co_await loop.ask(loop.machine, std::move(link));
    if (answer) {
      failures = 0;
      // Nothing is added to the queue during the ask, so its first `sent` entries are still the
      // ones just delivered.
      waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(sent));
      std::vector<BrowserCommand> commands = answer->commands.value_or(std::vector<BrowserCommand>{});
      // An empty answer that comes back at once would otherwise turn the loop into a stream of
      // requests; an ask the machine held for 500 ms or longer needs no pause.
      if (commands.empty() && loop.clock->now() - asked_at < std::chrono::milliseconds(500)) {
        if (!co_await loop.clock->sleep_for(std::chrono::seconds(1))) co_return;
      }
      for (auto& command : commands) {
        auto ready = checked(std::move(command), *loop.pane);
        if (!ready) {
          // A refused command is reported like one that ran, so the agent learns the reason, and
          // the reports keep the order of the commands.
          waiting.push_back(std::move(ready.error()));
          continue;
        }
        // Commands run one after another, and the next ask waits until the last one has reported.
        waiting.push_back(co_await loop.pane->run(loop.session, std::move(*ready)));
      }
      continue;
    }
    if (answer.error().kind == AskFailure::Kind::not_lent) {
      log_text::info(LEND_LOG,
                     "the machine does not lend this session the browser pane; asking again in 120 s",
                     {{"why", answer.error().line}});
      // The failure count is left as it was, and the queued reports are kept for the ask after the
      // pause.
      if (!co_await loop.clock->sleep_for(std::chrono::seconds(120))) co_return;
      continue;
    }
    // Stopping at the maximum keeps the count from wrapping to 0, which would shorten the pause to
    // one second.
    if (failures < UINT32_MAX) ++failures;
    const auto rest = ask_back_off(failures);
    log_text::warn(LEND_LOG,
                   "the browser pane's ask failed; asking again",
                   {{"why", answer.error().line}, {"rest_s", static_cast<std::int64_t>(rest.count())}});
    if (!co_await loop.clock->sleep_for(rest)) co_return;
  }
}

std::expected<std::string, std::string> link_name() {
  std::array<std::byte, 16> bytes{};
  if (auto read = tessaline_web::security::urandom(bytes); !read) return std::unexpected(read.error().message());
  return tessaline_web::security::hex_lower(bytes);
}

// Shared by the loan, the spawned loop's completion handler and any posted cancellation, so it
// outlives whichever ends first. `finished` is atomic because `set` may read it on another thread
// than the one that writes it.
struct Follow::Task {
  explicit Task(asio::any_io_executor executor) : strand(asio::make_strand(std::move(executor))) {}
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;
  std::atomic<bool> finished{false};

  // Cancels the loop on its own strand.
  static void end(const std::shared_ptr<Task>& task) {
    // A cancellation signal is not thread-safe, so the emit is posted to the strand the loop runs
    // on. Capturing the task keeps the signal alive until then, even if the loan is already gone.
    asio::post(task->strand, [task] { task->signal.emit(asio::cancellation_type::terminal); });
  }
};

Follow::~Follow() {
  std::lock_guard lock(mutex_);
  // This only requests the end and does not wait for the loop, which owns what it uses.
  if (loan_) Task::end(loan_->task);
}

void Follow::set(asio::any_io_executor executor, const Asker& ask, const std::shared_ptr<BrowserPane>& pane,
                 std::optional<Chat> chat, std::shared_ptr<runtime::Clock> clock) {
  std::lock_guard lock(mutex_);
  // A loop that has finished does not count as a loan, so the same chat then gets a new loop and a
  // new link name.
  if (loan_ && chat && loan_->chat == *chat && !loan_->task->finished.load()) return;
  if (loan_) {
    Task::end(loan_->task);
    loan_.reset();
  }
  if (!chat) return;
  auto name = link_name();
  // No loan is held at this point, so a later call for the same chat tries again.
  if (!name) {
    log_text::warn(LEND_LOG,
                   "could not make a browser link name; the session cannot use the browser pane this time",
                   {{"error", name.error()}});
    return;
  }
  auto task = std::make_shared<Task>(std::move(executor));
  // The chat and the name are copied here because the loan takes the originals below.
  LendLoop loop{ask, pane, chat->machine, chat->session, *name, std::move(clock)};
  // The handler holds the task (and so the signal its slot belongs to)
  // until the loop has ended.
  asio::co_spawn(
      task->strand, run(std::move(loop)), asio::bind_cancellation_slot(task->signal.slot(), [task](std::exception_ptr) {
        // Runs however the loop ended; an exception is dropped here, and the flag lets the next
        // `set` replace the loop.
        task->finished.store(true);
      }));
  loan_ = Loan{std::move(*chat), std::move(*name), std::move(task)};
}

// Returns a copy made under the lock, so the caller's value stays valid when another thread moves
// the loan.
std::optional<Chat> Follow::chat() const {
  std::lock_guard lock(mutex_);
  if (!loan_) return std::nullopt;
  return loan_->chat;
}

std::optional<std::string> Follow::link() const {
  std::lock_guard lock(mutex_);
  if (!loan_) return std::nullopt;
  return loan_->link;
}

}  // namespace tessaline_desktop::signin
