#pragma once

// The rendering context of one request, and the scope that makes it current.
//
// How a page is drawn: the handler first awaits every machine read it needs;
// then it builds a `Context` from the mount's `Frame`, the request and the
// person's preferences, and draws synchronously inside `ctx.sync_scope(...)`
// (or a `Scope` local to the drawing function). While the scope is open the
// context sits in a thread-local slot, so that markup helpers anywhere below
// read it without parameters (`current()`, `base::href`, `identity::current`
// and the accessors below). The scope puts back whatever the slot held when
// it closes, so scopes nest, and because no scope is ever open across a
// suspension point, requests interleaved on one worker thread never see each
// other's context. Never `co_await` while a scope is open.
//
// Reading the context outside any scope is a programming error: `current()`
// throws `RenderStop` ("rendering requires an explicit request::Context"),
// which ends that one request's drawing; the server catches it at the
// handler's edge, logs it and answers 500. The accessors marked "tolerant"
// answer a fixed value outside a scope instead.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tessaline_ui/base.hpp"
#include "tessaline_ui/brand.hpp"
#include "tessaline_ui/identity.hpp"
#include "tessaline_ui/render_stop.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui/theme.hpp"
#include "tessaline_ui_contract/ops/slice_prefs.hpp"

namespace tessaline_ui::request {

inline constexpr std::string_view NO_CONTEXT = "rendering requires an explicit request::Context";

using Prefs = tessaline_ui_contract::ops::slice::Prefs;

// The viewer's clock: the words in which a page shows the moment `at` (Unix
// seconds) to the viewer, `now` being the current moment. Shared, read-only.
class LocalTime {
 public:
  virtual ~LocalTime() = default;
  virtual std::string words(std::int64_t at, std::int64_t now) const = 0;
};

// The per-mount page configuration each page router carries. The hosts start
// from the default and set what they know; copied for every request (the
// clock is shared by reference count).
struct Frame {
  base::LinkBase base = base::LinkBase::constant("/ui");              // the prefix page addresses are joined to
  base::LinkBase link_base = base::LinkBase::constant("/tessaline");  // the classic page set's mount
  std::vector<std::string> shell_origins;                             // origins allowed to act as the page's shell
  std::optional<std::string> fixed_path;                              // when present, the page's own address
  std::optional<Brand> brand;
  std::optional<std::string> machine_version;         // masked by the web host
  std::optional<std::string> morvane_bars;            // machine-list address for the platform's bars
  std::optional<std::string> vyr_frames;              // frame sources the page may embed
  std::optional<std::string> machine_name;            // masked by the web host
  std::optional<std::string> machine_os;              // "macos" or absent: a Mac
  std::optional<std::string> device_key_fingerprint;  // 64 lower-case hex digits (see key_fingerprint)
  std::optional<identity::Viewer> viewer;
  std::optional<std::chrono::nanoseconds> read_budget;  // the chat view's read deadline from now
  bool late_head = false;                       // the chat page may leave the session head out of its first paint
  bool first_paint = false;                     // the session rail leaves out what the first screen does not show
  std::shared_ptr<const LocalTime> local_time;  // may be null
  bool embed = false;
  bool focus = false;  // implies embed for the context
  bool follow_renames = false;
  bool hosted = false;
  bool module_page = false;

  // A fingerprint as the frame keeps it: exactly 64 hex digits, lower-cased;
  // anything else is none.
  static std::optional<std::string> key_fingerprint(std::string_view text);
};

// The request target below the frame's base: the base taken off its path
// when the path is the base or lies below it ("/ui/flows" under "/ui" is
// "/flows"; "/uix" stays).
RequestTarget below_base(const Frame& frame, std::string_view target);

// The rendering context of one request. Copyable; a copy shares the two
// read-only handles (`open_groups`, `local_time`).
struct Context {
  std::optional<std::int64_t> cache_ttl_secs;         // set by pages that read the sessions summary
  std::optional<std::int64_t> cache_alert_lead_secs;  // likewise
  base::LinkBase base;
  base::LinkBase link_base;
  std::vector<std::string> shell_origins;
  std::string here;  // the page's own address
  theme::Scheme scheme = theme::Scheme::system;
  std::optional<Brand> brand;
  std::optional<std::string> machine_version;
  Prefs prefs;
  std::optional<std::string> bars;
  std::optional<std::string> vyr_frames;
  std::optional<std::string> machine_name;
  std::optional<std::string> os;
  std::optional<std::string> org_look;
  std::optional<std::string> device_fingerprint;
  std::optional<identity::Viewer> viewer;
  std::shared_ptr<const std::vector<std::string>> open_groups;  // never null
  std::shared_ptr<const LocalTime> local_time;                  // may be null
  bool pane = false;
  bool embed = false;
  bool focus = false;
  bool framed = false;
  bool native_window = false;
  // Whether the page's window opens the new windows a link asks for: the
  // application's own window refuses them (`x-tessaline-no-new-windows`),
  // so its pages leave out the controls that would open one.
  bool new_windows = true;
  bool module_page = false;
  bool hosted = false;
  bool first_paint = false;  // the mount's `Frame::first_paint`

  // From the mount's frame, the request, the handler's own address and the
  // person's preferences. Never fails: unreadable headers count as absent.
  static Context make(const Frame& frame, const RequestView& request, std::string here, Prefs prefs);

  // Runs the synchronous `draw` with a copy of this context current, and
  // gives its result (by value: nothing of the scope's copy outlives it); the
  // slot's earlier value is back afterwards, also when `draw` throws.
  template <class F>
  auto sync_scope(F&& draw) const;
};

// The scope itself, for a drawing function that opens it as a local:
//   request::Scope scope(ctx);
// Not movable and never on the heap: it belongs to one synchronous stretch.
class Scope {
 public:
  explicit Scope(Context context);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  static void* operator new(std::size_t) = delete;
  static void* operator new[](std::size_t) = delete;

 private:
  Context context_;
  const Context* previous_;
};

namespace detail {
template <class R>
concept Coroutine = requires {
  typename std::remove_cvref_t<R>::promise_type;
};
}  // namespace detail

template <class F>
auto Context::sync_scope(F&& draw) const {
  static_assert(!detail::Coroutine<std::invoke_result_t<F&&>>,
                "draw synchronously: await every read before opening the scope");
  Scope scope(*this);
  return std::forward<F>(draw)();
}

// A copy of the current context; throws `RenderStop` outside a scope.
Context current();
// The current context itself, valid while its scope is open; throws
// `RenderStop` outside a scope. For helpers that read a field or two.
const Context& current_ref();
// Whether a scope is open on this thread.
bool in_scope();

// ---- tolerant accessors: they never stop --------------------------------

std::optional<std::string> vyr_frames();        // absent outside a scope
std::optional<std::string> morvane_bars();      // `bars`, absent when embedded or in the pane
std::optional<std::string> machine_name();      // absent outside a scope
std::optional<std::string> look_org();          // `org_look`, absent outside a scope
std::string base_or_machine();                  // `base`, "/ui" outside a scope
std::string keep_embed(std::string_view path);  // the path in the page's focus or embed form
bool new_windows();                             // `new_windows`, true outside a scope

// The viewer's words for the moment `at`; "unknown" without a clock. Needs
// a scope.
std::string local_time_words(std::int64_t at, std::int64_t now);

// ---- pure helpers on requests and addresses ------------------------------

// `x-tessaline-pane` is exactly "1".
bool wants_pane(const RequestView& request);
// `sec-fetch-dest` is "iframe" (any case, white space trimmed).
bool wants_window(const RequestView& request);
// One "&"-separated piece of the query is exactly "embed=1" (resp. "focus=1").
bool wants_embed(std::optional<std::string_view> query);
bool wants_focus(std::optional<std::string_view> query);
// The address with "embed=1" (and "focus=1") in its query, before any
// fragment; unchanged when already there.
std::string with_embed(std::string_view path);
std::string with_focus(std::string_view path);
// A chat address ("…/chat", before any query or fragment) turned into the
// session's focus address; any other address unchanged.
std::string chat_to_focus(std::string_view path);
// The names listed in the cookie `name` across every `Cookie` header
// (comma-separated, form-encoded), at most `max`, each 1 to 200 bytes once
// decoded and listed once.
std::vector<std::string> cookie_list(const RequestView& request, std::string_view name, std::size_t max);

}  // namespace tessaline_ui::request
