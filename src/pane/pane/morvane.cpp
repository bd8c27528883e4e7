/*
 * Runs the pane's store work one job at a time and keeps the Apps drawer's state in step with the
 * bar. A job enters through `enqueue`, starts an asynchronous store operation, returns to the main
 * thread through `on_main` and leaves through `finish`. That call starts the next job or, with
 * none left, the steps parked by `when_clean`. The queue, the parked steps and the store pointer
 * are thread-local, so code on another thread would see its own separate copies; this is why work
 * is posted back before it touches them.
 */
#include "pane/morvane.hpp"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "log_text/log.hpp"
#include "pane/pane.hpp"
#include "pane/policy.hpp"

namespace tessaline_desktop::pane::morvane {

namespace {

constexpr std::string_view OFF_MAIN =
    "the browser pane's store can be emptied only on the main thread; nothing was removed";
constexpr std::string_view EMPTIED = "the browser pane's website data is removed; its next page starts empty";

// Not owned here, and null on a thread until `use_store` has run on it.
inline thread_local platform::PaneData* STORE = nullptr;

// Runs the waiting steps while the queue stays clean.
void run_pending() {
  // The queue is tested again before every step, because a step may start a job; the steps behind
  // it then stay parked until that job's `finish` comes back here. The step leaves the deque
  // before it runs, so it may park further steps itself.
  while (QUEUE.clean() && !PENDING.empty()) {
    Step step = std::move(PENDING.front());
    PENDING.pop_front();
    if (step) step();
  }
}

// The cookie sweep of the launch wipe: the platform domain's cookies go,
// one deletion each, and the last completion finishes the job.
void sweep_morvane_cookies(platform::Shell& shell, std::string domain) {
  // Ending the job even without a store matters: the queue would otherwise stay busy and the
  // parked steps would never run.
  if (STORE == nullptr) {
    finish();
    return;
  }
  STORE->cookies([&shell, domain](std::vector<platform::StoreCookie> cookies) {
    on_main(shell, [&shell, domain, cookies = std::move(cookies)] {
      std::vector<platform::StoreCookie> ours;
      for (const auto& cookie : cookies) {
        if (policy::morvane_domain(cookie.domain, domain)) ours.push_back(cookie);
      }
      // The store is looked at again because this step may run later than the request that led to
      // it.
      if (ours.empty() || STORE == nullptr) {
        finish();
        return;
      }
      const std::size_t count = ours.size();
      // The counter holds the full count before the first deletion starts, so a completion that
      // arrives during the loop cannot end the job early. With three cookies the completions find
      // 3, 2 and 1, and the one that finds 1 logs and finishes. It is changed in main-thread
      // steps, so it needs no lock.
      auto countdown = std::make_shared<std::size_t>(count);
      for (auto& cookie : ours) {
        STORE->delete_cookie(std::move(cookie), [&shell, countdown, count, domain] {
          on_main(shell, [countdown, count, domain] {
            const std::size_t was = *countdown;
            *countdown = was == 0 ? 0 : was - 1;
            if (was == 1) {
              log_text::info(TARGET,
                             fmt::format("{} cookies removed from the browser pane's store at launch", domain),
                             {{"count", static_cast<std::uint64_t>(count)}});
              finish();
            }
          });
        });
      }
    });
  });
}

}  // namespace

void enqueue(Step job) {
  if (QUEUE.busy) {
    QUEUE.jobs.push_back(std::move(job));
    return;
  }
  // Busy is set before the job runs, so a job that queues another one from inside itself appends
  // it instead of starting it.
  QUEUE.busy = true;
  if (job) job();
}

void finish(std::optional<Step> next) {
  if (next) {
    QUEUE.busy = true;
    if (*next) (*next)();
    return;
  }
  if (!QUEUE.jobs.empty()) {
    Step job = std::move(QUEUE.jobs.front());
    QUEUE.jobs.pop_front();
    QUEUE.busy = true;
    if (job) job();
    return;
  }
  // Busy must drop before the parked steps are tried, since `run_pending` does nothing unless the
  // queue is clean.
  QUEUE.busy = false;
  run_pending();
}

void when_clean(Step step) {
  if (QUEUE.clean()) {
    if (step) step();
    return;
  }
  PENDING.push_back(std::move(step));
}

void reset() {
  QUEUE = StoreQueue{};
  PENDING.clear();
  PICK = 0;
  APPS_OPEN = false;
}

void on_main(platform::Shell& shell, Step step) {
  if (shell.on_main_thread()) {
    if (step) step();
    return;
  }
  if (auto posted = shell.post(std::move(step)); !posted) {
    log_text::error(
        TARGET, "the browser pane could not reach the main thread to finish a step", {{"error", posted.error()}});
  }
}

void use_store(platform::PaneData* data) { STORE = data; }
platform::PaneData* store() { return STORE; }

void clear_store(platform::Shell& shell, Step done) {
  if (!shell.on_main_thread()) {
    log_text::error(TARGET, OFF_MAIN);
    return;
  }
  if (APPS_OPEN) {
    apps_state(std::nullopt, 0);
  }
  ++PICK;
  // Every tab closes; a shown pane keeps one fresh tab in front.
  auto taken = with([](Pane& p) {
    p.tabs.list.clear();
    p.tabs.current.reset();
    if (p.shown) {
      (void)p.tabs.add(std::nullopt, std::nullopt, false);
    }
    // The pages are moved out and returned, so `end_page` runs after `with` is over and the pane
    // already lists none of them.
    std::vector<TabPage> pages = std::move(p.pages);
    p.pages.clear();
    p.note_text.reset();
    p.note_offer.reset();
    p.sync();
    return pages;
  });
  if (taken) {
    for (const auto& page : *taken) {
      end_page(shell, page);
    }
  }
  (void)with([](Pane& p) {
    p.arrange();
    p.tell_bar();
  });
  // The store is persistent: it is cleared whether or not a page was open.
  enqueue([&shell, done = std::move(done)]() mutable {
    auto finished = [done = std::move(done)]() mutable {
      log_text::info(TARGET, EMPTIED);
      finish();
      if (done) done();
    };
    if (STORE == nullptr) {
      finished();
      return;
    }
    STORE->clear_all([&shell, finished = std::move(finished)]() mutable { on_main(shell, std::move(finished)); });
  });
}

void wipe_at_launch(platform::Shell& shell, bool keep_cookies) {
  if (!shell.on_main_thread()) {
    // The main thread's queue stays busy for the rest of the run: no page
    // is made and no app opens over data that should have gone.
    (void)shell.post([] { enqueue([] {}); });
    log_text::error(
        TARGET, "the browser pane's store can be emptied of Morvane only on the main thread; the pane will not open");
    return;
  }
  const std::string domain(policy::platform_domain());
  enqueue([&shell, keep_cookies, domain] {
    if (STORE == nullptr) {
      finish();
      return;
    }
    if (!keep_cookies) {
      STORE->clear_all([&shell] {
        on_main(shell, [] {
          log_text::info(TARGET, "Keep cookies is off: all of the browser pane's website data was removed at launch");
          finish();
        });
      });
      return;
    }
    STORE->records([&shell, domain](std::vector<std::string> names) {
      on_main(shell, [&shell, domain, names = std::move(names)] {
        std::vector<std::string> ours;
        for (const auto& name : names) {
          if (policy::morvane_domain(name, domain)) ours.push_back(name);
        }
        // Finding no records does not end the job: the cookies are still swept, and the sweep is
        // what calls `finish`.
        if (ours.empty() || STORE == nullptr) {
          log_text::info(TARGET, fmt::format("the browser pane's store holds no {} website data", domain));
          sweep_morvane_cookies(shell, domain);
          return;
        }
        // Counted now because the list is moved into the removal on the next line.
        const std::size_t count = ours.size();
        STORE->remove_records(std::move(ours), [&shell, domain, count] {
          on_main(shell, [&shell, domain, count] {
            log_text::info(TARGET,
                           fmt::format("{} website data removed from the browser pane's store at launch", domain),
                           {{"count", static_cast<std::uint64_t>(count)}});
            sweep_morvane_cookies(shell, domain);
          });
        });
      });
    });
  });
}

double drawer_height(std::size_t lines) {
  // Zero lines and one line both give 122 points, three give 202, and seven would give 362 but are
  // held at 360.
  return std::min(static_cast<double>(std::max<std::size_t>(lines, 1)) * 40 + 82, 360.0);
}

void apps_state(std::optional<json::Value> state, std::size_t lines) {
  APPS_OPEN = state.has_value();
  const double height = state ? drawer_height(lines) : 0;
  auto bar = with([height](Pane& p) {
    p.apps_height = height;
    p.arrange();
    // The shell and the bar are copied out so that the script is sent after `with` has returned,
    // with the new height already laid out.
    return std::pair(p.shell, p.bar);
  });
  if (!bar || bar->first == nullptr || !bar->second) {
    return;
  }
  std::string json = "null";
  if (state) {
    state->set("height", json::Value(static_cast<std::int64_t>(height)));
    json = json::to_text(*state);
  }
  (void)bar->first->evaluate_script(*bar->second, "window.paneBar && paneBar.apps && paneBar.apps(" + json + ")");
}

void apps_line(std::string_view said, std::string_view code, std::string_view detail) {
  // Three lines for the sentence, the code and the detail, so the drawer is 202 points high.
  apps_state(
      json::Value::object({{"said", json::Value(said)}, {"code", json::Value(code)}, {"detail", json::Value(detail)}}),
      3);
}

}  // namespace tessaline_desktop::pane::morvane
