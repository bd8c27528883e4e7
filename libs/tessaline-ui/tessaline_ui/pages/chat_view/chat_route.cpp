// The chat page's routes and their concurrent reads.

#include "tessaline_ui/pages/chat_view/chat_route.hpp"

#include <array>
#include <tuple>
#include <utility>
#include <variant>

#include <boost/asio/this_coro.hpp>

#include "json/query_impl.hpp"
#include "json/record.hpp"
#include "markup/builder.hpp"
#include "runtime/broadcast.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/events/person_view.hpp"
#include "tessaline_ui/form_record.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/chat_view/chat_composer.hpp"
#include "tessaline_ui/pages/chat_view/chat_copy.hpp"
#include "tessaline_ui/pages/chat_view/chat_frame.hpp"
#include "tessaline_ui/pages/chat_view/chat_loading.hpp"
#include "tessaline_ui/pages/chat_view/chat_page.hpp"
#include "tessaline_ui/pages/chat_view/chat_window.hpp"
#include "tessaline_ui/pages/chat_view/clean_view.hpp"
#include "tessaline_ui/pages/goal/goal.hpp"
#include "tessaline_ui/pages/rail/rail_frame.hpp"
#include "tessaline_ui/pages/rail/rail_load.hpp"
#include "tessaline_ui/pages/session_head/session_shell.hpp"

#include "tessaline_ui/pages/subagents/subagent_facts.hpp"
#include "tessaline_ui/prefs.hpp"
#include "tessaline_ui_contract/together.hpp"

namespace tessaline_ui::pages::chat_view {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace sessions = contract::ops::sessions;
namespace slice = contract::ops::slice;
namespace together = contract::together;
using contract::ErrorCode;
using contract::PortError;
using contract::Result;
using Instant = runtime::Clock::Instant;
using markup::Builder;
using markup::Markup;

namespace {

// A read's outcome: arrived (an answer or a failure), or late (nothing).
template <class T>
using Outcome = std::optional<Result<T>>;

using Port = std::shared_ptr<const contract::UiPort>;
using ClockPtr = std::shared_ptr<runtime::Clock>;

// One read under an optional deadline; at the deadline the read is cancelled
// (its machine call with it) and the outcome is late.
template <class T>
asio::awaitable<Outcome<T>> by(ClockPtr clock, std::optional<Instant> deadline, asio::awaitable<Result<T>> read) {
  // Without a deadline the read runs to its end, so its outcome is never late.
  if (!deadline) {
    auto arrived = co_await std::move(read);
    co_return Outcome<T>(std::move(arrived));
  }
  // Named awaitables: g++ 12 mishandles temporaries inside a co_await
  // expression.
  auto sleep = clock->sleep_until(*deadline);
  auto race = together::unless(std::move(read), std::move(sleep));
  auto raced = co_await std::move(race);
  co_return raced;
}

// The port and the channel are taken by value, so this coroutine's own frame keeps both alive
// while the call is pending, even if the caller's copies are gone. The other read helpers below
// hold their arguments the same way.
asio::awaitable<Result<sessions::SessionHead>> read_head(Port port, std::string channel) {
  sessions::SessionTarget target{std::move(channel)};
  auto got = co_await port->sessions_head(std::move(target));
  co_return got;
}

asio::awaitable<Result<slice::Prefs>> read_prefs(Port port) {
  slice::Read read;
  auto got = co_await port->prefs_read(std::move(read));
  co_return got;
}

asio::awaitable<Result<slice::Capabilities>> read_capabilities(Port port) {
  slice::Read read;
  auto got = co_await port->capabilities(std::move(read));
  co_return got;
}

asio::awaitable<Result<sessions::SessionActivity>> read_activity(Port port, std::string channel) {
  sessions::SessionTarget target{std::move(channel)};
  auto got = co_await port->sessions_activity(std::move(target));
  co_return got;
}

asio::awaitable<Result<sessions::RecapSettings>> read_recap_settings(Port port) {
  slice::Read read;
  auto got = co_await port->recap_settings_read(std::move(read));
  co_return got;
}

// `read_window` gets the port by dereference, so it is the `port` parameter here that keeps the
// object alive until the read ends.
asio::awaitable<Result<WindowWire>> read_window_of(Port port, std::string channel, std::optional<std::uint64_t> before,
                                                   std::optional<std::uint64_t> n) {
  auto got = co_await read_window(*port, std::move(channel), before, n);
  co_return got;
}

asio::awaitable<Result<ComposerWire>> read_composer_of(Port port, std::string channel) {
  auto got = co_await read_composer(*port, std::move(channel));
  co_return got;
}

// The frame is a copy owned by this coroutine and stays in place while `rail::load` runs.
asio::awaitable<Result<rail::Facts>> read_rail(Port port, request::Frame frame) {
  auto got = co_await rail::load(*port, frame);
  co_return got;
}

// The rail drawn before its list arrived, on this computer's clock.
rail::Facts provisional_rail(frame::Now now) {
  // The wall time is rounded down to whole seconds since the epoch, so 12.9 s counts as 12.
  return rail::Facts::provisional_at(std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count());
}

// The six reads without which the page is not drawn.
struct Needed {
  Outcome<WindowWire> window;
  Outcome<ComposerWire> composer;
  Outcome<slice::Prefs> prefs;
  Outcome<slice::Capabilities> capabilities;
  Outcome<sessions::SessionActivity> activity;
  Outcome<sessions::RecapSettings> recap;
};

// The arguments shared by the needed reads. The deadline is a moment and not a length of time, so
// every read given it ends by the same instant, however late it starts.
struct Reads {
  Port port;
  ClockPtr clock;
  std::optional<Instant> deadline;
  std::string channel;
  std::optional<std::uint64_t> before;
  std::optional<std::uint64_t> n;
};

// Each read gets its own deadline race, and all six are then awaited as one group. One that fails
// or is late does not hide the others' outcomes; the caller judges them one by one.
asio::awaitable<Needed> read_needed(Reads r) {
  auto window = by(r.clock, r.deadline, read_window_of(r.port, r.channel, r.before, r.n));
  auto composer = by(r.clock, r.deadline, read_composer_of(r.port, r.channel));
  auto prefs = by(r.clock, r.deadline, read_prefs(r.port));
  auto capabilities = by(r.clock, r.deadline, read_capabilities(r.port));
  auto activity = by(r.clock, r.deadline, read_activity(r.port, r.channel));
  auto recap = by(r.clock, r.deadline, read_recap_settings(r.port));
  auto joined = together::each(std::move(window),
                               std::move(composer),
                               std::move(prefs),
                               std::move(capabilities),
                               std::move(activity),
                               std::move(recap));
  auto all = co_await std::move(joined);
  // The results are taken by position, so the order passed to `each`, the indexes here and the
  // order of the fields in `Needed` must change together.
  co_return Needed{std::move(std::get<0>(all)),
                   std::move(std::get<1>(all)),
                   std::move(std::get<2>(all)),
                   std::move(std::get<3>(all)),
                   std::move(std::get<4>(all)),
                   std::move(std::get<5>(all))};
}

using Gate = runtime::Broadcast<Instant>;

// The needed reads; when they are all in, the gate opens with that moment.
asio::awaitable<Needed> needed_then_open(Reads r, std::shared_ptr<Gate> gate) {
  Needed needed = co_await read_needed(r);
  // The gate opens whatever the outcomes are: reads that failed or ran late count as in, too. It
  // carries the clock's time so that the grace is counted from this moment.
  gate->set(r.clock->now());
  co_return needed;
}

// Ends `RAIL_GRACE` after the gate opened; at once when it ended without
// opening or the wait was cancelled.
asio::awaitable<void> grace_after(std::shared_ptr<Gate> gate, ClockPtr clock) {
  auto opened = co_await gate->wait();
  if (!opened) co_return;
  // The sleep ends at a fixed moment counted from the gate's opening, not from when this coroutine
  // woke, so a slow wake-up does not lengthen the grace.
  co_await clock->sleep_until(*opened + RAIL_GRACE);
}

// An extra read that may run only until the needed reads are in plus the
// grace; one still running then is cancelled and late.
template <class T>
asio::awaitable<Outcome<T>> with_grace(asio::awaitable<Outcome<T>> read, std::shared_ptr<Gate> gate, ClockPtr clock) {
  auto grace = grace_after(std::move(gate), std::move(clock));
  auto race = together::unless(std::move(read), std::move(grace));
  auto raced = co_await std::move(race);
  // There are two layers of absence here: the outer one is empty when the grace ran out first, the
  // inner one when the read met its own deadline. Both come back as late.
  if (raced) co_return std::move(*raced);
  co_return std::nullopt;
}

// For one outcome exactly one of `late`, `failed` and `arrived` holds. The rules in `render_from`
// lean on this: once a read is neither late nor failed, its `arrived` pointer can be dereferenced
// without a check.
template <class T>
bool late(const Outcome<T>& outcome) {
  return !outcome.has_value();
}
template <class T>
const PortError* failed(const Outcome<T>& outcome) {
  return outcome && !*outcome ? &outcome->error() : nullptr;
}
// The pointer leads into the outcome itself, so it lasts only as long as the outcome, and moving
// from it empties the value for later readers.
template <class T>
T* arrived(Outcome<T>& outcome) {
  return outcome && *outcome ? &**outcome : nullptr;
}

// The page's own address: the base, "/", the path without its leading "/"
// characters, and the query when there is one.
std::string own_address(const request::Frame& frame, const RequestTarget& uri, bool with_query) {
  std::string out = frame.base.href(uri.path);
  // The test is for a query being present, not for its text: an address ending in a bare "?" keeps
  // that "?".
  if (with_query && uri.query) out += "?" + *uri.query;
  return out;
}

Answer with_cache_control(Answer answer, std::string_view value) {
  answer.set_header("Cache-Control", std::string(value));
  return answer;
}

// The page shown when something needed has not arrived. It is answered with status 200 and
// "no-store", so the browser keeps no copy and a reload asks again. The head is drawn when there
// is one, and `busy` is handed on to the loading body.
Answer loading_answer(const request::Context& ctx, const rail::Facts& rail_facts, std::string_view channel,
                      const session_head::Head* head, bool busy) {
  return ctx.sync_scope([&] {
    std::optional<Markup> head_markup;
    if (head) head_markup = session_head::detail_head(*head, rail_facts.accounts, "chat", false);
    Markup document =
        rail::shell(rail_facts, channel, loading_title(channel), Markup(), loading_body(channel, head_markup, busy));
    return with_cache_control(Answer::html(200, std::move(document)), "no-store");
  });
}

// Whether a renamed head names a session to go to: a new name that is
// neither empty nor the name asked for (which would send the page to itself).
bool renamed_elsewhere(const sessions::SessionHead& head, std::string_view channel) {
  return head.renamed_to && !head.renamed_to->empty() && *head.renamed_to != channel;
}

// The machine's id of the session: its head's row when the head was read,
// else its row in the rail's list; none when neither names it.
std::optional<std::string> session_id_of(const rail::Facts& rail_facts, const session_head::Head* head,
                                         std::string_view channel) {
  // An empty id in the head's row does not count, and the rail's list is then searched by channel.
  // With a provisional rail there may be no row to find, and the caller has to do without an id.
  if (head && !head->session.id.empty()) return head->session.id;
  for (const rail::Session& session : rail_facts.sessions) {
    if (session.row.channel == channel && !session.row.id.empty()) return session.row.id;
  }
  return std::nullopt;
}

// The parent id the rail's list holds for the head's session, matched by id. It serves as the
// fallback given to `Head::from_read`; a head without a session row, or a session not in the list,
// has none.
std::optional<std::string> rail_parent(const rail::Facts& rail_facts, const sessions::SessionHead& head) {
  if (!head.session) return std::nullopt;
  for (const rail::Session& session : rail_facts.sessions) {
    if (session.row.id == head.session->id) return session.row.parent_id;
  }
  return std::nullopt;
}

// A header value made only of visible ASCII.
bool visible_ascii(std::string_view text) {
  // Spaces, control characters and DEL are refused. Bytes of 0x80 and above fail as well, whether
  // `char` is signed (they are below 0x21) or unsigned (they are above 0x7E). An empty text is
  // refused at the end.
  for (char c : text) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return !text.empty();
}

// The refusal as a whole page.
Answer refused(const request::Context& ctx, PortError error) {
  return session_head::refused_page(ctx, std::move(error)).answer;
}

// The head and view a refusal inside the frame draws, when there is a head.
std::optional<std::pair<const session_head::Head*, std::string_view>> in_pane_head(const session_head::Head* head) {
  if (!head) return std::nullopt;
  return std::pair<const session_head::Head*, std::string_view>{head, "chat"};
}

// The first paint's shell of a session page: prefs, head and rail read
// together, then the same judgement as a page's early rules.
struct Shell {
  request::Context ctx;
  session_head::Head head;
  std::optional<account_facts::Accounts> rail_accounts;
};

// Reads for the head fragment, without a deadline. The result is either a `Shell` with all that is
// needed to draw the head, or the finished `Answer` of the first rule that stopped it:
// preferences, rail, head, rename, then an incomplete head.
asio::awaitable<std::variant<Shell, Answer>> session_shell(const chat_state::PageState& state,
                                                           const RequestView& request, std::string channel,
                                                           RequestTarget uri) {
  auto prefs_read = read_prefs(state.port);
  auto head_read = read_head(state.port, channel);
  auto rail_read = read_rail(state.port, state.frame);
  auto joined = together::each(std::move(prefs_read), std::move(head_read), std::move(rail_read));
  auto all = co_await std::move(joined);
  auto& prefs = std::get<0>(all);
  auto& head = std::get<1>(all);
  auto& listed = std::get<2>(all);
  // The context is built before the outcomes are judged because the refusals need it to be drawn.
  // Default preferences stand in when the read failed, and the next line then refuses.
  request::Context ctx = request::Context::make(
      state.frame, request, own_address(state.frame, uri, true), prefs ? *prefs : slice::Prefs{});
  if (!prefs) co_return refused(ctx, prefs.error());
  // The rail is judged before the head, since the answers for a missing or refused head are drawn
  // inside the rail.
  if (!listed) co_return refused(ctx, listed.error());
  if (!head) {
    if (head.error().code == ErrorCode::not_found) {
      co_return ctx.sync_scope(
          [&] { return answers::domain(Answer::html(404, rail::shell_missing(*listed, channel, std::nullopt))); });
    }
    co_return ctx.sync_scope(
        [&] { return session_head::refused_in_pane(ctx, *listed, channel, std::nullopt, head.error()).answer; });
  }
  // The rename is checked before the head is, so a renamed session is redirected even if its old
  // head is incomplete.
  if (renamed_elsewhere(*head, channel)) {
    co_return ctx.sync_scope([&] { return answers::renamed_redirect(channel, *head->renamed_to, uri); });
  }
  // This must come before the next line, which moves the head away; `rail_parent` still reads its
  // session row.
  auto fallback = rail_parent(*listed, *head);
  auto checked = session_head::Head::from_read(std::move(*head), std::move(fallback));
  if (!checked) co_return refused(ctx, checked.error());
  co_return Shell{std::move(ctx), std::move(*checked), std::move(listed->accounts)};
}

// Answers `part=head`, the head that the page fetches after loading. A ready shell gives the head
// markup, a redirect becomes a 204 that htmx acts on, and any other answer becomes a small failed
// head in place of a whole page.
asio::awaitable<Answer> head_fragment(const chat_state::PageState& state, const RequestView& request,
                                      std::string channel, bool snapshot, RequestTarget uri) {
  // The channel and the address are copied into the call, because the failure path below still
  // uses both.
  auto shell = co_await session_shell(state, request, channel, uri);
  if (auto* ready = std::get_if<Shell>(&shell)) {
    co_return ready->ctx.sync_scope([&] {
      return with_cache_control(
          Answer::html(200, session_head::detail_head(ready->head, ready->rail_accounts, "chat", snapshot)),
          "private, no-store");
    });
  }
  Answer& answer = std::get<Answer>(shell);
  // A browser follows a 303 by itself and htmx would then place the target's markup in the head. A
  // 204 swaps nothing, and its `hx-redirect` header makes htmx move the whole page instead.
  if (answer.status == 303) {
    Answer moved;
    moved.status = 204;
    moved.set_header("Cache-Control", "no-store");
    // Without a Location, or with one holding other than visible ASCII, the 204 goes out without
    // the redirect header and the page stays as it is.
    if (auto location = answer.header("Location"); location && visible_ascii(*location)) {
      std::string_view cut = *location;
      // The query is cut off because it belongs to the fragment: "/sessions/b/chat?part=head"
      // becomes "/sessions/b/chat", so the browser lands on the page and not on the bare head.
      // With neither "?" nor "#" the whole address is kept.
      cut = cut.substr(0, cut.find_first_of("?#"));
      moved.set_header("hx-redirect", std::string(cut));
    }
    co_return moved;
  }
  // The context made in `session_shell` is not part of an `Answer`, so a new one is made here,
  // with default preferences and the address without its query.
  request::Context ctx =
      request::Context::make(state.frame, request, own_address(state.frame, uri, false), slice::Prefs{});
  // The tooltip carries the status that the 200 below hides: for a missing session it says
  // "chat?part=head answered 404".
  const std::string title =
      "head_unread; cause: chat?part=head answered " + std::to_string(answer.status) + "; fix: reload the page";
  co_return ctx.sync_scope([&] {
    Markup failed_head = markup::build([&](Builder& b) {
      b.el("div").cls("detail__head").attr("data-head-late", "failed").body([&] {
        b.el("div").cls("detail__head-scroll").body([&] {
          b.html(session_head::session_name(channel, "chat"));
          b.el("span")
              .cls("detail__meta")
              .attr("role", "status")
              .attr("title", title)
              .text("Details could not be loaded. Reload the page to try again.");
        });
      });
    });
    // The status is 200 although the read failed, because htmx by default does not swap in an
    // error answer and the failure text would not be shown.
    return with_cache_control(Answer::html(200, std::move(failed_head)), "no-store");
  });
}

// Draws the chat page in two stages. First the reads run together under one deadline, then
// numbered rules judge their outcomes in a fixed order, and the first that applies gives the
// answer. The order decides what the reader sees when several reads fail at once, and later rules
// rely on earlier ones having ruled out failures.
asio::awaitable<Answer> render_from(const chat_state::PageState& state, std::string channel,
                                    std::optional<std::uint64_t> before, std::optional<std::uint64_t> n,
                                    request::Frame frame, const RequestView& request, RequestTarget uri,
                                    frame::Now now) {
  const ClockPtr clock = state.clock;
  // The budget becomes one moment for all reads: with a budget of 2 s, every read still running 2
  // s from now is late. Without a budget nothing is late for want of time.
  const std::optional<Instant> deadline =
      frame.read_budget ? std::optional<Instant>(
                              clock->now() + std::chrono::duration_cast<runtime::Clock::Duration>(*frame.read_budget))
                        : std::nullopt;
  // In this mode the page may be drawn without its head, which is fetched later through
  // `part=head`. An embedded page does not use it and waits for its head.
  const bool late_head_mode = frame.late_head && !frame.embed;
  Reads reads{state.port, clock, deadline, channel, before, n};

  Needed needed;
  Outcome<sessions::SessionHead> head;
  Outcome<rail::Facts> listed;
  // Here the head and the rail are read beside the needed reads, all under the same deadline.
  if (!late_head_mode) {
    auto needed_reads = read_needed(reads);
    auto head_read = by(clock, deadline, read_head(state.port, channel));
    auto rail_read = by(clock, deadline, read_rail(state.port, frame));
    auto joined = together::each(std::move(needed_reads), std::move(head_read), std::move(rail_read));
    auto all = co_await std::move(joined);
    needed = std::move(std::get<0>(all));
    head = std::move(std::get<1>(all));
    listed = std::move(std::get<2>(all));
  } else {
    auto executor = co_await asio::this_coro::executor;
    // The gate links the two groups of reads: the needed reads open it, and the rail's grace is
    // counted from it. The head is not read here, so `head` stays late unless the probe below
    // fills it.
    auto gate = std::make_shared<Gate>(executor);
    auto needed_reads = needed_then_open(reads, gate);
    // Two limits apply to the rail: the common deadline and the grace after the needed reads.
    // Whichever comes first makes it late, and a provisional rail is then drawn.
    auto rail_read = with_grace(by(clock, deadline, read_rail(state.port, frame)), gate, clock);
    auto joined = together::each(std::move(needed_reads), std::move(rail_read));
    auto all = co_await std::move(joined);
    needed = std::move(std::get<0>(all));
    listed = std::move(std::get<1>(all));
    // The renamed probe: a window the machine does not know may belong to a
    // session that was renamed; ask its head now, without a deadline.
    if (const PortError* error = failed(needed.window); error && error->code == ErrorCode::not_found) {
      auto probe = co_await read_head(state.port, channel);
      // The probe's outcome goes through the same head rules as a normal read: a rename redirects,
      // and an unknown head gives the 404 page. If the head is there under the same name, the
      // window's own "not found" is answered further down.
      head = Outcome<sessions::SessionHead>(std::move(probe));
    }
  }

  const std::string here = own_address(frame, uri, true);
  // Default preferences stand in when the read failed or is late. Both cases end in a refusal or
  // the loading page, so the full page is not drawn with them.
  request::Context ctx =
      request::Context::make(frame, request, here, arrived(needed.prefs) ? *arrived(needed.prefs) : slice::Prefs{});

  // 10. Preferences refused.
  if (const PortError* error = failed(needed.prefs)) co_return refused(ctx, *error);
  // 11. The rail: refused, or late (an empty rail stands in).
  if (const PortError* error = failed(listed)) co_return refused(ctx, *error);
  rail::Facts rail_facts = arrived(listed) ? std::move(*arrived(listed)) : provisional_rail(now);
  // 12. The head refused.
  if (const PortError* error = failed(head)) {
    // Only a head that arrived as an error comes here. A late head is no failure and is dealt with
    // by the loading rule.
    if (error->code == ErrorCode::not_found) {
      co_return ctx.sync_scope(
          [&] { return answers::domain(Answer::html(404, rail::shell_missing(rail_facts, channel, std::nullopt))); });
    }
    co_return ctx.sync_scope(
        [&] { return session_head::refused_in_pane(ctx, rail_facts, channel, std::nullopt, *error).answer; });
  }
  // 13. The head arrived: renamed, incomplete, or the page's head.
  std::optional<session_head::Head> page_head;
  if (auto* read = arrived(head)) {
    if (renamed_elsewhere(*read, channel)) {
      co_return ctx.sync_scope([&] {
        // The redirect has a body as well, the missing-session shell naming the new channel, for a
        // client that does not follow it.
        Answer moved = Answer::html(303, rail::shell_missing(rail_facts, channel, read->renamed_to));
        moved.set_header("Location", answers::renamed_location(channel, *read->renamed_to, uri));
        return moved;
      });
    }
    // The fallback parent is looked up first, because `from_read` on the next line takes the head
    // away.
    auto fallback = rail_parent(rail_facts, *read);
    auto checked = session_head::Head::from_read(std::move(*read), std::move(fallback));
    if (!checked) co_return refused(ctx, checked.error());
    page_head = std::move(*checked);
  }
  // This points into the local `page_head`, so `page_head` must stay unchanged until the answer is
  // built. Null means the page is drawn without a head.
  const session_head::Head* head_ptr = page_head ? &*page_head : nullptr;
  // 14. Something needed is late.
  const bool needed_late = late(needed.window) || late(needed.composer) || late(needed.capabilities) ||
                           late(needed.activity) || late(needed.recap) || late(needed.prefs);
  // One late read among the needed six is enough for the loading page. A missing head leads there
  // too, except in late-head mode, where the page goes on with a null head. Reads that failed are
  // not late, and their own rules below answer them.
  if (needed_late || (!page_head && !(late_head_mode && !late(needed.window)))) {
    co_return loading_answer(ctx, rail_facts, channel, head_ptr, false);
  }
  // 15. The window refused.
  if (const PortError* error = failed(needed.window)) {
    if (error->code == ErrorCode::not_found) {
      co_return ctx.sync_scope([&] { return session_head::missing_in_pane(ctx, rail_facts, channel, *error).answer; });
    }
    // A busy window is a passing state, so it gets the loading page with `busy` set and not a
    // refusal.
    if (busy_reading(*error)) co_return loading_answer(ctx, rail_facts, channel, head_ptr, true);
    co_return ctx.sync_scope(
        [&] { return session_head::refused_in_pane(ctx, rail_facts, channel, in_pane_head(head_ptr), *error).answer; });
  }
  // 16. The window and its goal.
  WindowWire& wire = *arrived(needed.window);
  // The goal is taken out of the wire before the next line moves the wire into the window. Its
  // error is still judged after the window's, so a bad window is reported first.
  auto goal = goal::GoalState::from_fact(wire.goal ? &*wire.goal : nullptr);
  auto window = Window::from_wire(std::move(wire), &events::chat_view);
  if (!window) co_return refused(ctx, window.error());
  if (!goal) co_return refused(ctx, goal.error());
  // 17. The composer facts.
  if (const PortError* error = failed(needed.composer)) co_return refused(ctx, *error);
  // The pointer is known to be set here: the composer was found not late by the loading rule and
  // not failed just above. The capabilities, the activity and the recap settings rely on the same
  // two checks.
  auto composer = std::move(*arrived(needed.composer)).facts();
  if (!composer) co_return refused(ctx, composer.error());
  // 18. The capabilities.
  if (const PortError* error = failed(needed.capabilities)) co_return refused(ctx, *error);
  // 19. The activity.
  if (const PortError* error = failed(needed.activity)) co_return refused(ctx, *error);
  // The same `now` is used for the activity and the goal slot, so ages on one page are counted
  // from one moment.
  auto activity = subagents::Facts::from_read(std::move(*arrived(needed.activity)), now);
  if (!activity) co_return refused(ctx, activity.error());
  // 20. The recap settings.
  if (const PortError* error = failed(needed.recap)) co_return refused(ctx, *error);
  // This asks whether the setting is present, not whether it is on: a recap that is switched off
  // passes and only leaves the lane out, while an absent value refuses the page.
  if (!arrived(needed.recap)->enabled) co_return refused(ctx, composer_bar::missing_facts());
  // 21. The Enter key.
  std::optional<prefs::EnterKey> enter_key;
  // A preference that is absent and one that does not parse end the same way, with `enter_key`
  // empty and the page refused, so no default key is assumed.
  if (ctx.prefs.enter_key) enter_key = prefs::EnterKey::parse(*ctx.prefs.enter_key);
  if (!enter_key) co_return refused(ctx, composer_bar::missing_facts());
  // 22. The page.
  std::optional<std::string> viewer;
  if (frame.viewer) viewer = frame.viewer->subject;
  // No fallback offset is given, so the machine's capabilities alone decide the UTC offset of the
  // times drawn.
  const events::Environment env = environment(*arrived(needed.capabilities), std::nullopt, viewer);
  const bool recap_on = *arrived(needed.recap)->enabled;
  // `page` needs both scopes, so all markup is built inside them, in one go and without a
  // `co_await`.
  co_return env.scope([&] {
    return ctx.sync_scope([&] {
      Parts parts;
      // A short first window would make the load-older link ask for equally short pages. When the
      // window's page is below `OLDER_PAGE` the link asks for that many instead; otherwise the
      // field stays empty and the window's own page is used.
      if (frame.late_head && window->page < OLDER_PAGE) parts.older_page = OLDER_PAGE;
      parts.goal_slot = goal::slot(*goal, now);
      parts.subagents = frame::subagents_section(*activity, channel);
      parts.goal_listener = goal::sse_listener();
      // The session id can come from the rail's list, so the composer may have one even while the
      // head is still missing.
      parts.composer = frame::session_composer(
          channel, window->status, *composer, *enter_key, session_id_of(rail_facts, head_ptr, channel));
      parts.viewer_principal = env.viewer;
      // The panel is built from the head, so it takes both a head that was read and the focus
      // view.
      if (page_head && ctx.focus) parts.permission_panel = session_head::permission_panel(*page_head);
      parts.recap = recap_on;
      parts.embed = ctx.embed;
      parts.focus = ctx.focus;
      Markup document = page(rail_facts, channel, head_ptr, *window, parts);
      // "no-cache" lets the browser store the page but makes it check with the server before using
      // it again, unlike the loading page, which may not be stored at all.
      return with_cache_control(Answer::html(200, std::move(document)), "private, no-cache");
    });
  });
}

// The chat and focus routes' query as it reads: `before` and `n` are
// checked by `digits_alone`.
struct ChatFields {
  std::optional<std::string> before;
  std::optional<std::string> n;
  std::optional<std::string> part;
  std::optional<std::string> snapshot;

  template <class = void>
  static constexpr auto json_record() {
    using R = ChatFields;
    return json::record<R>("ChatFields",
                           json::no_array,
                           json::field("before", &R::before, json::omit_if_absent, &digits_alone),
                           json::field("n", &R::n, json::omit_if_absent, &digits_alone),
                           json::field("part", &R::part, json::omit_if_absent),
                           json::field("snapshot", &R::snapshot, json::omit_if_absent));
  }
};

// The reason is sent as plain text, so text taken from the query is not read as markup.
Answer query_refusal(std::string reason) {
  Answer answer;
  answer.status = 400;
  answer.set_header("Content-Type", "text/plain; charset=utf-8");
  answer.body = std::move(reason);
  return answer;
}

}  // namespace

namespace {

// The query as the route uses it, from its record (its numbers checked).
ChatQuery chat_query_of(ChatFields fields) {
  // The order of the initialisers follows the fields of `ChatQuery`, with the two numbers left
  // empty first. A number that was not in the query stays absent.
  ChatQuery out{std::nullopt, std::nullopt, std::move(fields.part), std::move(fields.snapshot)};
  if (fields.before) out.before = chat_state::query_number(*fields.before);
  if (fields.n) out.n = chat_state::query_number(*fields.n);
  return out;
}

}  // namespace

// The same reading as the chat route's, for a query given as text: on failure the error is the
// framework's message, ready to be sent as the refusal.
std::expected<ChatQuery, std::string> read_chat_query(std::string_view query) {
  auto read = json::from_form<ChatFields>(query);
  if (!read) return std::unexpected(form_record::framework_query_text(read.error()));
  return chat_query_of(std::move(*read));
}

// Whether the refusal means "try again soon", told by how the agent line begins and ends; anything
// may stand between. The two ends may share their semicolon, so the shortest match is
// "live_request; fix: retry later". A change to that wording turns the loading page into a
// refusal.
bool busy_reading(const PortError& error) {
  const std::string_view agent = error.lines.agent;
  return error.code == ErrorCode::refused && agent.size() >= 18 && agent.starts_with("live_request;") &&
         agent.ends_with("; fix: retry later");
}

events::Environment environment(const slice::Capabilities& capabilities, std::optional<std::int32_t> fallback_offset,
                                std::optional<std::string> viewer) {
  events::Environment env;
  env.viewer = std::move(viewer);
  // The machine's own offset wins, and the fallback counts only when it gives none. With neither,
  // the offset stays absent.
  env.utc_offset_seconds = capabilities.utc_offset_seconds ? capabilities.utc_offset_seconds : fallback_offset;
  if (capabilities.time_zone) env.time_zone = events::Environment::find_zone(*capabilities.time_zone);
  return env;
}

// The common way into the chat and focus pages. It splits off the head fragment, settles how many
// turns to ask for and which frame applies, and leaves the rest to `render_from`.
asio::awaitable<Answer> draw(const chat_state::PageState& state, const RequestView& request, std::string channel,
                             ChatQuery query, RequestTarget uri, bool focus) {
  // Only the value "head" asks for the fragment; any other `part` draws the page. For `snapshot`
  // its presence alone counts, so "snapshot=" is enough.
  if (query.part && *query.part == "head") {
    auto got = co_await head_fragment(state, request, std::move(channel), query.snapshot.has_value(), std::move(uri));
    co_return got;
  }
  std::optional<std::uint64_t> n = query.n;
  // The short first window is only for a plain first visit in late-head mode. An explicit `n`, a
  // `before`, the focus view or an embed wish in the query leaves `n` as it came.
  if (!n && state.frame.late_head && !focus && !query.before && !request::wants_embed(uri.query)) {
    n = FIRST_PAINT_TURNS;
  }
  // The state is shared and const, so the frame is copied before it is changed for this request.
  request::Frame frame = state.frame;
  if (focus) frame.focus = true;
  // Focus always counts as embedded, which also switches late-head mode off in `render_from`: the
  // focus view waits for its head.
  frame.embed = focus || frame.embed || request::wants_embed(uri.query);
  const frame::Now now = state.clock->wall_now();
  auto got =
      co_await render_from(state, std::move(channel), query.before, n, std::move(frame), request, std::move(uri), now);
  co_return got;
}

namespace event_part_bound_impl {

using page_module::Route;

// GET /sessions/{channel}/events/{event_id}/full, its query read as
// `FullEventFields`; `preview` is a number up to 255 or the words "true"
// and "false".
asio::awaitable<net::Response> full_part(const chat_state::PageState& state, net::Request& request,
                                         event_answers::FullEventFields fields) {
  // The query is checked first, so a bad one is answered with 400 before the route does any work.
  auto query = event_answers::full_query_of(std::move(fields));
  if (!query) co_return to_response(query_refusal(std::move(query.error())));
  NetRequestView view(request);
  std::string channel(request.param("channel"));
  std::string event_id(request.param("event_id"));
  RequestTarget uri = chat_state::relative_target(state.frame, request);
  Answer answer =
      co_await full_route(state, view, std::move(channel), std::move(event_id), std::move(*query), std::move(uri));
  co_return to_response(std::move(answer));
}

// GET /sessions/{channel}/events/{event_id}/image, its query read as
// `ImageQuery`.
asio::awaitable<net::Response> image_part(const chat_state::PageState& state, net::Request& request,
                                          event_answers::ImageQuery query) {
  // The view refers to the request, and the channel and event id are copied into strings that are
  // moved into the route's call.
  NetRequestView view(request);
  std::string channel(request.param("channel"));
  std::string event_id(request.param("event_id"));
  RequestTarget uri = chat_state::relative_target(state.frame, request);
  Answer answer = co_await image_route(state, view, std::move(channel), std::move(event_id), query, std::move(uri));
  co_return to_response(std::move(answer));
}

// The routes with their handlers, each made over the state of one request.
constexpr auto BOUND = std::to_array<page_module::Bound<chat_state::PageState>>({
    form_record::query_route<full_part>(Route{.method = "GET", .path = "/sessions/{channel}/events/{event_id}/full"}),
    form_record::query_route<image_part>(Route{.method = "GET", .path = "/sessions/{channel}/events/{event_id}/image"}),
});

}  // namespace event_part_bound_impl

// This table and `add_event_part_routes` both read `BOUND`, so a route added there is listed and
// served together.
std::span<const page_module::Route> event_part_route_table() {
  return page_module::routes_in<event_part_bound_impl::BOUND>();
}

void add_event_part_routes(net::Router& out) { page_module::add_routes(out, event_part_bound_impl::BOUND); }

namespace chat_bound_impl {

using page_module::Route;

// GET /sessions/{channel}/chat or /focus: the chat page or its focus view,
// its query read as `ChatFields` (refused in the framework's words).
template <bool FOCUS>
asio::awaitable<net::Response> chat_page(const chat_state::PageState& state, net::Request& request, ChatFields fields) {
  // One body serves both routes, with `FOCUS` fixed at compile time. The fields have passed their
  // digit checks by now, so turning them into a `ChatQuery` has no failure to handle.
  NetRequestView view(request);
  Answer answer = co_await draw(state,
                                view,
                                std::string(request.param("channel")),
                                chat_query_of(std::move(fields)),
                                chat_state::relative_target(state.frame, request),
                                FOCUS);
  co_return to_response(std::move(answer));
}

// GET /sessions/{channel}/copy.
asio::awaitable<net::Response> get_sessions_channel_copy_route(const chat_state::PageState& state,
                                                               net::Request& request) {
  // The copy route reads its query itself, unlike the two pages, so it has to answer a bad query
  // with the 400 here.
  auto query = read_copy_query(request.query());
  if (!query) co_return to_response(query_refusal(std::move(query.error())));
  Answer answer = co_await copy_route(state, std::string(request.param("channel")), std::move(*query));
  co_return to_response(std::move(answer));
}

// The routes with their handlers, each made over the state of one request.
constexpr auto BOUND = std::to_array<page_module::Bound<chat_state::PageState>>({
    form_record::framework_query_route<chat_page<false>>(
        Route{.method = "GET", .path = CHAT_PATH, .page = true, .bundled = true}),
    form_record::framework_query_route<chat_page<true>>(
        Route{.method = "GET", .path = "/sessions/{channel}/focus", .page = true}),
    form_record::plain_route<get_sessions_channel_copy_route>(
        Route{.method = "GET", .path = "/sessions/{channel}/copy"}),
});

}  // namespace chat_bound_impl

// Built from the same `BOUND` that `add_routes` registers, so the listed routes and the served
// ones cannot drift apart.
std::span<const page_module::Route> route_table() { return page_module::routes_in<chat_bound_impl::BOUND>(); }

void add_routes(net::Router& out) { page_module::add_routes(out, chat_bound_impl::BOUND); }

}  // namespace tessaline_ui::pages::chat_view
