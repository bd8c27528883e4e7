// The runner of an agent's commands: the checks and preparations before a
// step, the step within its limit, and the closing of the command.

#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "log_text/log.hpp"
#include "pane/driving.hpp"
#include "pane/guard_cell.hpp"
#include "pane/main_job.hpp"
#include "pane/pane.hpp"
#include "pane/shield.hpp"
#include "pane_guard/guard.hpp"
#include "platform_words/words.hpp"
#include "tessaline_ui_contract/ops/browser_policy.hpp"
#include "tessaline_ui_contract/together.hpp"

namespace tessaline_desktop::pane::agent {

namespace {

namespace asio = boost::asio;
namespace browser = tessaline_ui_contract::ops::browser;

#if defined(__APPLE__)
// These are macros, not constants, because they are pasted between string literals below. Both
// branches must define the same names, each as a literal.
#define TESSALINE_PANE_PROXY_HINT " Update to macOS 14 or later."
#define TESSALINE_PANE_PROXY_WHY " (WebKit takes one from macOS 14)"
// What never confirms that a page's capture ended.
#define TESSALINE_PANE_CAPTURE_SILENT "a macOS whose WebKit cannot end screen sharing"
#else
#define TESSALINE_PANE_PROXY_HINT ""
#define TESSALINE_PANE_PROXY_WHY ""
#define TESSALINE_PANE_CAPTURE_SILENT "a web view that cannot end screen sharing"
#endif
constexpr std::string_view NO_PROXY_MESSAGE = TESSALINE_WORD_THIS_COMPUTER_START
    " cannot hold the browser pane to the addresses it checks, so an agent may not use it." TESSALINE_PANE_PROXY_HINT;
constexpr std::string_view NO_PROXY_DETAIL =
    "the pane's own proxy is not running" TESSALINE_PANE_PROXY_WHY "; the person can still browse in it";
constexpr std::string_view NOT_READY_MESSAGE =
    "The browser pane is not ready for an agent yet. Try again in a moment; if it keeps failing, "
    "restart " TESSALINE_WORD_PRODUCT_HERE ".";
constexpr std::string_view NOT_READY_DETAIL =
    "the pane's rules that refuse " TESSALINE_WORD_THIS_COMPUTER
    "'s own addresses did not compile (see the app's log); the person can still browse in it";
constexpr std::string_view CAPTURE_MESSAGE =
    "The browser pane could not turn off the page's microphone and camera, so the agent did not act. Try again in "
    "a moment.";
constexpr std::string_view POINTER_MESSAGE =
    "A page in the browser pane holds the mouse pointer, so the agent did not act. Press Escape to get the pointer "
    "back, then try again.";
constexpr std::string_view POINTER_DETAIL =
    "a page in the pane holds pointer lock (mouse-look); ask the person to press Escape in the pane, then retry the "
    "step; nothing was done on the page";
constexpr std::string_view PREPARE_MESSAGE =
    "The browser pane could not get ready for an agent. Try again in a moment.";
constexpr std::string_view NOTHING_DONE = "; nothing was done on the page";
constexpr std::string_view CAPTURE_UNCONFIRMED =
    "the pane's page did not confirm its microphone, camera and screen sharing were off (" TESSALINE_PANE_CAPTURE_SILENT
    " never confirms)";

// A failure of the preparations: its code, message and reason.
struct Unready {
  // The message and code are views and must point at text that outlives the command, as the
  // constants above do. The detail is put together at run time, so it is owned.
  std::string_view message;
  std::string_view code;
  std::string detail;
};

// Turns capture off on every page: WebKit's stop, then checks every 50 ms
// until all is off, for at most 3 s after the stop.
asio::awaitable<std::optional<Unready>> capture_off(std::shared_ptr<Driver> d) {
  // Failures of this step share one message and code; only the reason in the detail differs.
  auto unready = [](std::string reason) {
    return Unready{CAPTURE_MESSAGE, "browser_capture_on", std::move(reason) + std::string(NOTHING_DONE)};
  };
  // Held in a variable of the frame: a temporary's life across a suspension
  // is not to be relied on.
  const std::vector<std::uint64_t> pages = d->shell->all_pages();
  for (std::uint64_t tab : pages) {
    // Every awaitable below is made in a statement of its own and then
    // awaited: g++ 12 destroys an awaited call's argument temporaries twice.
    auto stopping = answer_of<bool>(*d->agent, CAPTURE_STOP_LIMIT, [d, tab](Send<bool> send) {
      return d->shell->stop_capture(tab, [send = std::move(send)] { send(true); });
    });
    auto stopped = co_await std::move(stopping);
    // A stop that could not be posted is told apart from one that was sent but brought no answer,
    // since the two give the caller different reasons.
    if (!stopped && stopped.error() == Miss::not_posted) {
      co_return unready("the pane's page could not be reached");
    }
    if (!stopped) {
      co_return unready(std::string(CAPTURE_UNCONFIRMED));
    }
    // The time starts once this page's stop has answered, and each page gets its own, so the whole
    // wait can grow with the number of pages.
    const Instant deadline = d->agent->clock().now() + CAPTURE_OFF_WITHIN;
    for (;;) {
      auto checking = answer_of<bool>(*d->agent, CAPTURE_CHECK_LIMIT, [d, tab](Send<bool> send) {
        return d->shell->capture_off(tab, [send = std::move(send)](bool all_off) { send(all_off); });
      });
      auto off = co_await std::move(checking);
      // A check without an answer is treated like one that says capture is still on: the loop
      // tries again until the deadline.
      if (off && *off) break;
      // Tested after a check rather than before it, so every page is asked at least once even if
      // the deadline has already passed.
      if (d->agent->clock().now() >= deadline) {
        co_return unready("the pane's page still had its microphone or camera on after turning them off");
      }
      co_await d->agent->clock().sleep_for(CAPTURE_PAUSE);
    }
  }
  // Reached only when each listed page has reported capture off, or when there are no pages.
  co_return std::nullopt;
}

// Puts the rules that refuse this computer's addresses on every page, the
// front page last.
asio::awaitable<std::optional<std::string>> hold_rules(std::shared_ptr<Driver> d) {
  // Asked again although run has already asked, because run has been suspended in between.
  if (!d->shell->rules_ready()) {
    co_return std::string("the pane's rules for " TESSALINE_WORD_THIS_COMPUTER "'s addresses are not ready");
  }
  // Read once, so that the loop and the last step agree on the front page even if the person
  // changes tabs during the waits.
  const std::uint64_t front = FRONT.load();
  // Returns the awaitable without awaiting it. The inner callback copies the driver pointer and
  // the tab, so it does not depend on this lambda's arguments.
  auto rules_on = [d](std::uint64_t tab) {
    return answer_of<bool>(*d->agent, RULES_LIMIT, [d, tab](Send<bool> send) {
      return d->shell->hold_rules(tab, [send = std::move(send)](bool on) { send(on); });
    });
  };
  bool front_has_page = false;
  const std::vector<std::uint64_t> pages = d->shell->all_pages();
  for (std::uint64_t tab : pages) {
    // Remembered and passed over here; its turn comes after the loop, where its failures are told
    // apart.
    if (tab == front) {
      front_has_page = true;
      continue;
    }
    auto putting = rules_on(tab);
    auto on = co_await std::move(putting);
    // No answer and an answer of false are equal here: one background tab without the rules is
    // enough to fail the whole preparation.
    if (!on || !*on) {
      co_return std::string("the pane's rules for " TESSALINE_WORD_THIS_COMPUTER
                            "'s addresses could not be put on every tab");
    }
  }
  // With no front tab, or one that is not among the listed pages, there is nothing left to put the
  // rules on, and the preparation succeeds.
  if (front != 0 && front_has_page) {
    auto putting = rules_on(front);
    auto on = co_await std::move(putting);
    // The front page has three failures: the request was not posted, it was posted but not
    // answered, or the answer was false. The error may be read only while there is no value, so
    // these tests come before the value is used.
    if (!on && on.error() == Miss::not_posted) co_return std::string("the pane's page could not be reached");
    if (!on) {
      co_return std::string("the pane's page did not confirm its rules for " TESSALINE_WORD_THIS_COMPUTER
                            "'s addresses");
    }
    if (!*on) {
      co_return std::string("the pane's rules for " TESSALINE_WORD_THIS_COMPUTER
                            "'s addresses could not be put on the page");
    }
  }
  co_return std::nullopt;
}

// Adds a note to a record's text.
void add_note(BrowserDone& done, std::string note) {
  // Notes follow the text already there after a blank line, so the step's own answer stays first.
  if (!done.text) {
    done.text = std::move(note);
  } else {
    *done.text += "\n\n" + note;
  }
}

// After 8 s, takes the mark off the bar unless a newer command (or a Stop)
// moved the mark count on.
void unmark_later(const std::shared_ptr<Driver>& d, std::uint64_t mark) {
  // Runs detached, so the caller does not wait. The coroutine holds its own copy of the shared
  // pointer, which keeps the driver alive until the sleep is over.
  asio::co_spawn(
      d->executor,
      [d, mark]() -> asio::awaitable<void> {
        // A sleep that reports false ends this without touching the mark.
        if (!co_await d->agent->clock().sleep_for(UNMARK_AFTER)) co_return;
        // If this command was number 5 and another has since made the count 6, the mark belongs to
        // that one and stays.
        if (d->agent->marked.load() == mark) mark_on_main(d->shell, std::nullopt);
      },
      asio::detached);
}

// The window ten seconds ahead, and the rules' release after it.
void close_window(const std::shared_ptr<Driver>& d) {
  // Used for finished and refused commands alike, so an opened command does not keep its long
  // window.
  d->agent->window.move_to(AFTER_STEP);
  release_later(d->agent, d->shell, d->executor);
}

}  // namespace

// Takes one command from its checks to its record. The order matters: the refusals that need no
// preparation come first, then the window opens, and from there each way out passes through
// close_window. Capture goes off and the rules go on before the step may touch a page.
asio::awaitable<BrowserDone> run(std::shared_ptr<Driver> d, std::string channel, BrowserCommand command) {
  // Fills in the hooks that were left unset, before anything below can call them.
  d->ready();
  const std::string id = command.id;
  const auto* guard = d->guard ? d->guard->get() : nullptr;
  // This refusal and the next return before the window is opened, so they have nothing to close.
  if (guard == nullptr) co_return failed(id, NO_PROXY_MESSAGE, "browser_unguarded", NO_PROXY_DETAIL);
  if (!d->shell->rules_ready()) co_return failed(id, NOT_READY_MESSAGE, "browser_unguarded", NOT_READY_DETAIL);

  // The command opens: the window ten minutes ahead, the mark counted.
  const std::uint64_t stops_at_start = d->agent->stops.load();
  // fetch_add gives the count before the addition, so one is added to get this command's own
  // number, which unmark_later compares.
  const std::uint64_t mark = d->agent->marked.fetch_add(1) + 1;
  d->agent->window.move_to(STEP_WINDOW);
  // Clears refusals left from earlier, so that the note added after the step speaks of this
  // command only.
  d->agent->refusals.reset();
  d->agent->channel.put(channel);

  // Refusals after the opening go through here, or the ten-minute window would stay. It captures
  // by reference and must be called only while this frame lives.
  auto refuse = [&](std::string_view message, std::string_view code, std::string_view detail) {
    close_window(d);
    return failed(id, message, code, detail);
  };
  // Each wait's outcome is held in a variable of its own before it is tested.
  auto turning_off = capture_off(d);
  const auto unready = co_await std::move(turning_off);
  if (unready) co_return refuse(unready->message, unready->code, unready->detail);
  if (d->shell->pointer_held()) co_return refuse(POINTER_MESSAGE, "browser_pointer_held", POINTER_DETAIL);
  co_await guard->close_private();
  auto holding = hold_rules(d);
  const auto reason = co_await std::move(holding);
  if (reason) {
    co_return refuse(PREPARE_MESSAGE, "browser_unguarded", *reason + std::string(NOTHING_DONE));
  }

  // Comes after the preparations, so a command refused by them does not put up the mark.
  mark_on_main(d->shell, channel);
  // Read here because the command is moved into the step below; for the same reason its id was
  // copied at the start.
  const bool opening = command.action && *command.action == "open_url";
  // Both limits are converted to one type so that the conditional has a single result type.
  const Duration limit = opening ? Duration(OPEN_LIMIT) : Duration(STEP_LIMIT);
  auto stepping = step(d, channel, std::move(command));
  auto limited = d->agent->clock().sleep_for(limit);
  // Races the step against the sleep; an empty result means the limit came first.
  auto raced = tessaline_ui_contract::together::unless(std::move(stepping), std::move(limited));
  std::optional<BrowserDone> stepped = co_await std::move(raced);
  BrowserDone done;
  if (stepped) {
    done = std::move(*stepped);
  } else {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    done = failed(id,
                  "The browser pane took too long to do that.",
                  "browser_slow",
                  "no answer within " + std::to_string(seconds) + " s; check the page with browser_screenshot");
  }

  // Added to successes and failures alike, since a refused navigation can explain either.
  if (auto refused = d->agent->refusals.take()) {
    add_note(done, "The page tried to go somewhere an agent may not (" + *refused + "), and the pane stopped it.");
  }
  if (auto noted = d->agent->noted.take()) add_note(done, std::move(*noted));
  close_window(d);
  // A Stop wins over a result that is already complete: the record is replaced by a failure, so
  // text read from the page is dropped, and the mark goes off at once instead of after the delay.
  if (d->agent->stops.load() != stops_at_start) {
    mark_on_main(d->shell, std::nullopt);
    co_return failed(id,
                     "The person took the browser back (Stop) while this was running.",
                     "browser_stopped",
                     "nothing from the page is returned; ask the person before using the browser again");
  }
  unmark_later(d, mark);
  co_return done;
}

// Wraps step_inner with a last look at what the page shows. A success is replaced if
// showing_private returns a record; a failure goes back unchanged.
asio::awaitable<BrowserDone> step(std::shared_ptr<Driver> d, std::string channel, BrowserCommand command) {
  // Copied before the command is moved away, as the later check needs it.
  const std::string id = command.id;
  auto stepping = step_inner(d, std::move(channel), std::move(command));
  auto done = co_await std::move(stepping);
  if (done.ok) {
    auto checking = showing_private(d, id);
    auto refused = co_await std::move(checking);
    if (refused) co_return std::move(*refused);
  }
  co_return done;
}

// Sets only the hooks that are empty, so ones supplied by the caller are kept and calling it for
// each command changes nothing further.
Driver& Driver::ready() {
  if (!may_open) {
    may_open = [](std::string_view address) -> std::expected<Url, std::string> {
      auto judged = browser::agent_may_open(address);
      if (!judged) return std::unexpected(std::string(browser::refusal_reason(judged.error())));
      return std::move(*judged);
    };
  }
  if (!may_navigate) {
    // The checks pointer is copied into the closure, so a later change of the member does not
    // reach it. As the lambda is a coroutine, its captures live in the closure, which must stay in
    // place until the awaitable has finished.
    may_navigate = [checks = checks](Url address) -> asio::awaitable<Decision> {
      // Without checks, navigation is refused rather than let through.
      if (!checks) co_return std::unexpected(std::string(LOOKUP_FAILED));
      auto checking = checks->may_navigate(std::move(address));
      co_return co_await std::move(checking);
    };
  }
  if (!local_host) local_host = &shield::local_host;
  return *this;
}

}  // namespace tessaline_desktop::pane::agent
