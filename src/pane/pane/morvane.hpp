#pragma once

// The browser pane's website data store jobs and the platform's apps in
// the pane.
//
// The store jobs (emptying the store, the wipe at launch, the platform
// sign-in cookie's write and its deletion) run one at a time on the main
// thread through the store queue: a job starts one store operation and the
// queue stays busy until the job calls `finish`. Making a tab's page and
// opening a platform app wait until the queue is clean (`when_clean`). The
// queue cell is never held while a job or a waiting step runs, so jobs and
// steps may queue, finish and wait themselves.
//
// Every store operation completes on the main thread, also when the engine
// reports an error (`platform::PaneData`), so each job reaches its `finish`.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "platform/pane_data.hpp"
#include "platform/shell.hpp"
#include "web_text/web_url.hpp"

namespace tessaline_desktop::pane::morvane {

inline constexpr std::string_view TARGET = "tessaline_desktop::pane::morvane";

using Step = std::function<void()>;

// The store queue: the jobs waiting their turn, and whether one runs.
struct StoreQueue {
  std::deque<Step> jobs;
  bool busy = false;

  // Nothing runs and nothing waits.
  bool clean() const { return !busy && jobs.empty(); }
};

// The main thread's queue and the steps that wait for it to be clean.
inline thread_local StoreQueue QUEUE;
inline thread_local std::deque<Step> PENDING;
// Raised by each Apps pick and by each clear: an older pick is no longer current.
inline thread_local std::uint64_t PICK = 0;
// Whether the bar was last told to show the Apps drawer.
inline thread_local bool APPS_OPEN = false;

// Runs the job now when the queue is idle (it becomes busy), else queues it.
void enqueue(Step job);
// Ends the running job. A follow-up runs at once, ahead of every queued
// job; otherwise the next queued job runs, or the queue becomes idle and
// the waiting steps run in order until one of them starts a job.
void finish(std::optional<Step> next = std::nullopt);
// Runs the step now when the queue is clean, else when it next is.
void when_clean(Step step);
// Empties the queue and the waiting steps (at exit, and between tests).
void reset();

// Where a store operation's completion hands the rest of its job: at once
// on the main thread, else posted to it. When it cannot be posted the step
// is dropped with the error "the browser pane could not reach the main
// thread to finish a step".
void on_main(platform::Shell& shell, Step step);

// The store the jobs work on; none (tests of the queue, a build without
// the pane's web views): each store operation then completes at once,
// having nothing to remove.
void use_store(platform::PaneData* data);
platform::PaneData* store();

// Empties the pane's store after closing every tab page (a shown pane keeps
// one fresh tab), then runs `done` once WebKit has removed the data and the
// next queued job has started. Main thread only: elsewhere `done` is
// dropped with an error.
void clear_store(platform::Shell& shell, Step done);

// Queues the launch wipe: all of the store with Keep cookies off, else only
// the platform domain's records and cookies.
void wipe_at_launch(platform::Shell& shell, bool keep_cookies);

// The Apps drawer's height for a number of lines: min(max(n, 1) × 40 + 82, 360).
double drawer_height(std::size_t lines);
// Tells the bar what the drawer shows (an object without its height, or
// none to close it) with its number of lines, and sizes the pane for it.
void apps_state(std::optional<json::Value> state, std::size_t lines);
// A line of the drawer: the sentence, the refusal's code and its detail.
void apps_line(std::string_view said, std::string_view code, std::string_view detail);

// --- The platform's apps ---

// One app of the organisation, as the platform listed it.
struct Tile {
  std::string slug;
  std::string label;
  // The app's absolute https address.
  std::string address;
};

// Why listing or opening an app failed: a stable code ("pane_…") and one
// line for the log and the drawer's Details.
struct Refusal {
  std::string code;
  std::string detail;
};

// A checked pane sign-in: the cookie to write for the organisation's host
// and the address to open once it is written.
struct Grant {
  std::string cookie_name;
  std::string cookie_value;
  std::string host;
  web_text::web_url::Url open;
  // The sign-in generation the request used.
  std::uint64_t generation = 0;
};

// The web host's side of the apps: whether it runs, its sign-in generation,
// and the two requests (run on its runtime; the answer may come on any
// thread).
class AppsSource {
 public:
  virtual ~AppsSource() = default;
  virtual bool running() const = 0;
  // The current sign-in generation; none before the host filled it.
  virtual std::optional<std::uint64_t> generation() const = 0;
  virtual void list(std::function<void(std::expected<std::vector<Tile>, Refusal>)> done) = 0;
  virtual void session(std::string slug, std::function<void(std::expected<Grant, Refusal>)> done) = 0;
};

// The web host's side; none until the application gives it.
void use_apps(std::shared_ptr<AppsSource> source);

// The tiles last listed while the drawer was open (any thread reads them).
std::vector<Tile> tiles();

// The "apps" action: the drawer looks up the organisation's apps.
void show_apps(platform::Shell& shell);
// The "close-apps" action.
void close_apps();
// The answer of a lookup, on the main thread.
void listed_apps(std::expected<std::vector<Tile>, Refusal> result);
// The sentence for a failed lookup, by code.
std::string list_sentence(std::string_view code);
// The sentence for an app that did not open, by code.
std::string open_sentence(std::string_view code, std::string_view label);
// Shows why an app did not open.
void refused(std::string_view label, const Refusal& refusal);
Refusal not_ready();
// The "open-app" action with the picked slug.
void open_app(platform::Shell& shell, std::string slug);

}  // namespace tessaline_desktop::pane::morvane
