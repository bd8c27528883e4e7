/*
 * Answers requests for the machine list as an HTML page, as tab-separated text or as a JSON reach
 * answer, and serves the static assets. `list` picks the form: a desktop request with reach=1 goes
 * to `reach_answer`, any other to `draw_list`. Both gather the machines first and, with the
 * desktop source, pair them with their reach through `reached` before a body is written. `listed`
 * may set `viewer.offline` on the caller's viewer, and pairing, filtering and drawing all read
 * that flag, so gathering has to finish before them.
 */
#include "tessaline_web/machines/list.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <tuple>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "json/writer.hpp"
#include "log_text/log.hpp"
#include "runtime/clock.hpp"
#include "runtime/on_strand.hpp"
#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/machines_page.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui_contract/together.hpp"
#include "tessaline_web/clients/directory.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/pages/pages.hpp"
#include "tessaline_web/finishing/secure.hpp"
#include "tessaline_web/machine_rows/entry.hpp"
#include "web_text/percent.hpp"
#include "platform_words/words.hpp"
#include "web_text/ascii.hpp"

namespace tessaline_web::machines {

namespace asio = boost::asio;
namespace states = tessaline_ui::states;
using clients::Failure;
using Reach = states::Reach;

namespace {

constexpr std::string_view LOG_TARGET = "tessaline_web::machines";
// The same address answers with text or a page depending on Accept, so a cache that keyed on the
// address alone would hand one form to a client that wants the other.
constexpr std::string_view LIST_VARY = "Cookie, Authorization, Accept, Sec-Fetch-Dest";

// Failure wording comes in twos: a sentence for the person, and a line of the shape "code; cause:
// ...; fix: ...". `page_form` puts both into one `MachinesFailed`.
constexpr std::string_view SLOW_HUMAN = "The machine list took too long to load. Try again in a moment.";
constexpr std::string_view SLOW_AGENT =
    "registry_slow; cause: machine list exceeded the upstream timeout; fix: retry, then check morvane-auth";
constexpr std::string_view UNAVAILABLE_HUMAN = "Could not load your machines. Try again in a moment.";
constexpr std::string_view UNAVAILABLE_AGENT =
    "registry_unavailable; cause: the machine list could not be read; fix: retry, then check morvane-auth "
    "/v1/tessaline-instances";
// Used when the list was read but offline filtering left no pair. The page then keeps status 200,
// whereas the two failures above take the status of the `Failure` itself.
constexpr std::string_view OFFLINE_EMPTY_HUMAN =
    "Morvane can\u2019t be reached from " TESSALINE_WORD_THIS_COMPUTER
    ", and no machine on " TESSALINE_WORD_THIS_COMPUTER
    " was opened in the last 10 minutes, so none can open offline. Check " TESSALINE_WORD_THIS_COMPUTER
    "\u2019s connection and try again.";
constexpr std::string_view OFFLINE_EMPTY_AGENT =
    "offline_list_empty; cause: morvane-auth gave no answer and no machine on " TESSALINE_WORD_THIS_COMPUTER
    " holds a valid pass; fix: "
    "restore the connection, then reload";

bool desktop(const core::HostedCore& core) { return std::holds_alternative<source::Desktop>(core.source); }

// Wall time for drawing rows. The timed lookups in `core.local` take the clock's `now()` instead,
// so the two must not be swapped.
std::chrono::system_clock::time_point wall_now(const core::HostedCore& core) { return core.clock()->wall_now(); }

// The first `accept` header when it is visible ASCII and names HTML.
bool accepts_html(const net::Headers& headers) {
  const auto accept = headers.get("accept");
  return accept && web_text::all_tab_or_visible_ascii(*accept) && accept->find("text/html") != std::string_view::npos;
}

// The row chosen among entries: the asked one; else the first seen now
// that the viewer may open; else the first seen now; else the first.
const states::Machine* choose(const std::vector<states::Machine>& rows, const std::optional<std::string>& asked) {
  // The result points into `rows`, so it holds only while that vector is neither resized nor
  // destroyed.
  if (rows.empty()) return nullptr;
  // An asked id that matches no row is not an error; the choice falls through to the rules below.
  if (asked) {
    for (const auto& row : rows) {
      if (row.id == *asked) return &row;
    }
  }
  // With A offline, B online but with an owner set, and C online without one, this loop gives C.
  // Without C the next loop gives B, and without B as well the last line gives A.
  for (const auto& row : rows) {
    if (row.seen.kind == states::Seen::Kind::online && !row.owner) return &row;
  }
  for (const auto& row : rows) {
    if (row.seen.kind == states::Seen::Kind::online) return &row;
  }
  return &rows.front();
}

// The name a text line shows: masked, "unknown" without one, and every
// tab, line feed and carriage return as one space.
std::string text_name(const core::HostedCore& core, const clients::Viewer& viewer, const clients::Machine& machine) {
  std::string shown = machine_rows::name(core, viewer, machine.name).value_or("unknown");
  // Tab and line feed are the separators `text_form` writes, so a name that kept one would break
  // its line into false fields or rows. "Lab\tMac" becomes "Lab Mac".
  std::ranges::replace_if(
      shown, [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return shown;
}

// An empty list gives an empty body with status 200, so a reader tells it from a failure by the
// status.
net::Response text_form(const core::HostedCore& core, const clients::Viewer& viewer, const std::vector<Pair>& pairs) {
  std::string body;
  for (const Pair& pair : pairs) {
    body += clients::id_text(pair.machine.id);
    body += '\t';
    body += text_name(core, viewer, pair.machine);
    body += '\n';
  }
  auto answer = net::Response::text(200, std::move(body));
  // The body has no room for a notice, so this header is what tells the reader that the lines were
  // drawn up offline.
  if (viewer.offline) answer.headers().set("x-tessaline-offline", "1");
  return answer;
}

// `pane_machine` decides whether there is anything to read. The result of the read is dropped, so
// the page never depends on it. One full page may come here twice: from the remembered list, and
// again once the list has been drawn up.
void start_pane_read(core::HostedCore& core, const clients::Viewer& viewer,
                     const std::vector<clients::Machine>& machines, const std::optional<std::string>& asked) {
  if (auto machine = pane_machine(core, viewer, machines, asked)) {
    (void)core.read_sessions_beside(viewer, *machine);
  }
}

net::Response page_form(core::HostedCore& core, const clients::Viewer& viewer, const std::string& mount,
                        const net::Headers& headers, const std::expected<std::vector<clients::Machine>, Failure>& list,
                        const std::vector<Pair>& pairs, const std::optional<std::string>& notice,
                        std::optional<tessaline_ui::Brand> brand, const std::optional<std::string>& asked,
                        bool full_page) {
  // 1. The mount as a link base.
  auto base = tessaline_ui::base::LinkBase::make(mount);
  // Every link on the page hangs off this base, so a mount that cannot be one ends in the
  // unavailable answer before anything is drawn.
  if (!base) return Failure(Failure::Unavailable).response();

  // 2. The frame and the request's context.
  tessaline_ui::request::Frame frame;
  frame.base = *base;
  frame.brand = std::move(brand);
  frame.morvane_bars = machine_rows::bars(mount);
  // The context sees a plain GET of the list address with the caller's headers. The query is not
  // carried over; the machine it asked for arrives separately in `asked`.
  net::Request copied(net::Method::get, mount + "/");
  for (const auto& field : headers) copied.headers().add(field.name, field.value);
  auto ctx = tessaline_ui::request::Context::make(frame, tessaline_ui::NetRequestView(copied), mount + "/", {});

  states::MachinesView view;
  view.list_href = mount + "/";
  view.connect_href = std::string(CONNECT_ADDRESS);
  // Follows the query alone: an asked id that is not in the list still sets this, while `current`
  // below falls back to another row.
  view.pane = asked.has_value();
  std::uint16_t status = 200;
  if (!list) {
    // 3. A failed list.
    status = list.error().response().status();
    // Slow is the one kind with wording of its own; every other kind shares the unavailable text,
    // though the status still follows the failure.
    if (list.error().kind() == Failure::Slow) {
      view.outcome = states::MachinesFailed{std::string(SLOW_HUMAN), std::string(SLOW_AGENT)};
    } else {
      view.outcome = states::MachinesFailed{std::string(UNAVAILABLE_HUMAN), std::string(UNAVAILABLE_AGENT)};
    }
  } else if (pairs.empty() && viewer.offline) {
    // 4. Offline, and nothing left.
    view.outcome = states::MachinesFailed{std::string(OFFLINE_EMPTY_HUMAN), std::string(OFFLINE_EMPTY_AGENT)};
  } else {
    // 5. One entry a pair; 6. the pane's machine.
    states::MachinesListed listed;
    // Taken once, so that every row is judged against the same instant.
    const auto now = wall_now(core);
    for (const Pair& pair : pairs) {
      const std::string link = mount + "/" + clients::id_text(pair.machine.id) + "/";
      auto row = machine_rows::entry(core, viewer, pair.machine, link, now);
      // With a mount of "/tessalines", the link is "/tessalines/{id}/" and this becomes
      // "/tessalines/{id}/?open=1". Without a door the row keeps whatever `entry` gave it.
      if (core.door) row.open = link + "?open=1";
      row.reach = pair.reach;
      listed.machines.push_back(std::move(row));
    }
    // The pane read below is given this id rather than `asked`, so it goes for the very row the
    // page marks as current, even when the asked id was unknown.
    if (const auto* chosen = choose(listed.machines, asked)) listed.current = chosen->id;
    view.notice = notice;
    // 7. The pane read after the list.
    if (full_page && !viewer.offline && listed.current) start_pane_read(core, viewer, *list, listed.current);
    view.outcome = std::move(listed);
  }
  // 8. The reach source.
  if (desktop(core)) view.reach_src = mount + "/?reach=1";

  // 9-10. The document.
  std::string document = ctx.sync_scope([&] {
    // Building the markup and turning it into a string both happen inside the scope, so nothing is
    // rendered after the request's context has ended. Only the finished string leaves it.
    const markup::Markup body = states::machines(view);
    return states::document("Machines", body).str();
  });
  return net::Response::html(status, std::move(document));
}

}  // namespace

bool wants_reach(std::optional<std::string_view> query) {
  if (!query) return false;
  const auto pairs = web_text::form_pairs(*query);
  // Any matching pair is enough: "reach=0&reach=1" counts, "reach=true" does not.
  return std::ranges::any_of(pairs, [](const auto& pair) { return pair.first == "reach" && pair.second == "1"; });
}

std::optional<std::string> asked_machine(std::optional<std::string_view> query) {
  if (!query) return std::nullopt;
  for (const auto& [key, value] : web_text::form_pairs(*query)) {
    if (key != "machine") continue;
    // The first "machine" pair decides. When it cannot be read, a readable one after it is not
    // tried.
    const auto id = clients::parse_any_uuid(value);
    if (!id) return std::nullopt;
    // `choose` compares ids as plain strings, so the id has to be brought to the form `id_text`
    // gives the rows; an upper-case UUID would otherwise match none.
    return clients::id_text(*id);
  }
  return std::nullopt;
}

std::string list_address(std::string_view mount) { return machine_rows::bars(mount); }

// Runs the same `choose` the page uses, then names the machine only if its sessions are to be read
// through the hosted door. A chosen machine that fails a check gives none; the next row is not
// tried in its place.
std::optional<clients::Uuid> pane_machine(core::HostedCore& core, const clients::Viewer& viewer,
                                          const std::vector<clients::Machine>& machines,
                                          const std::optional<std::string>& asked) {
  std::vector<states::Machine> rows;
  rows.reserve(machines.size());
  const auto now = wall_now(core);
  // Exactly one row a machine, in list order, which the index below relies on. The link stays
  // empty because these rows are never drawn.
  for (const auto& machine : machines) rows.push_back(machine_rows::entry(core, viewer, machine, {}, now));
  const states::Machine* chosen = choose(rows, asked);
  if (chosen == nullptr) return std::nullopt;
  // The distance of the chosen row from the start of `rows` is also the index of its machine.
  // Skipping a machine in the loop above would make this name the wrong one.
  const clients::Machine& machine = machines[static_cast<std::size_t>(chosen - rows.data())];
  if (machine.viewer_can_open == false || !core.door || !viewer.door_org) return std::nullopt;
  if (std::holds_alternative<source::Door>(core.source)) return machine.id;
  if (std::holds_alternative<source::Desktop>(core.source)) {
    // A machine found on this computer is not read through the door. If it was not found, that
    // means something only while the viewer's look is still on record; with no such record its
    // place is unknown and the answer is none.
    const auto instant = core.clock()->now();
    if (core.local.found().get(local::LocalDaemons::machine_key(viewer, machine.id), instant)) return std::nullopt;
    if (core.local.looked().get(local::LocalDaemons::viewer_key(viewer), instant)) return machine.id;
  }
  return std::nullopt;
}

std::vector<states::Machine> panel_body(const core::HostedCore& core, const clients::Viewer& viewer,
                                        const std::vector<clients::Machine>& machines, std::string_view base,
                                        std::string_view page_path) {
  // "sessions/42" gives "sessions". Without a "/" the find gives npos and the whole path is the
  // section; an empty path gives links that end in "/".
  const std::string_view section = page_path.substr(0, page_path.find('/'));
  std::vector<states::Machine> rows;
  const auto now = core.clock()->wall_now();
  for (const auto& machine : machines) {
    if (machine.viewer_can_open == false) continue;
    std::string link = std::string(base) + "/" + clients::id_text(machine.id) + "/" + std::string(section);
    rows.push_back(machine_rows::entry(core, viewer, machine, std::move(link), now));
  }
  return rows;
}

// `viewer` is taken by reference because silence is reported through it: a caller that goes on to
// pair or draw must use the same object afterwards.
asio::awaitable<std::expected<std::vector<clients::Machine>, Failure>> listed(core::HostedCore& core,
                                                                              clients::Viewer& viewer) {
  // 1. The hosted form: the registry's answer as it is.
  if (!desktop(core)) co_return co_await core.directory.list(viewer);
  // 2. Offline already: what is remembered.
  if (viewer.offline) co_return core.remembered_list(viewer).value_or(std::vector<clients::Machine>{});
  // 3-4. The registry, and whether it answered at all.
  auto answer = co_await core.directory.list_or_silent(viewer);
  // Told after every registry call on this path: true for silence, false for any answer, a refusal
  // included.
  core.heard_morvane(std::holds_alternative<clients::Silence>(answer));
  if (std::holds_alternative<clients::Silence>(answer)) {
    // 5. Silent: the list last confirmed.
    log_text::warn(LOG_TARGET, SILENT_LIST_LINE);
    // Set before the return so the caller's next steps already act offline. When nothing is
    // remembered the result is an empty list, not a failure.
    viewer.offline = true;
    co_return core.remembered_list(viewer).value_or(std::vector<clients::Machine>{});
  }
  // A failure is an answer, unlike silence, so it is passed on and not papered over with the
  // remembered list.
  if (auto* failure = std::get_if<Failure>(&answer)) {
    // 6. A refusal forgets the credential's reused records.
    core.forget_person(viewer.credential);
    co_return std::unexpected(std::move(*failure));
  }
  // 7. Confirmed: remembered for the offline window.
  auto machines = std::get<std::vector<clients::Machine>>(std::move(answer));
  // Only a confirmed list gets here, an empty one included. The list handed back during silence is
  // not stored again, so a silent spell does not count as a new confirmation.
  core.remember_list(viewer, machines);
  co_return machines;
}

// Starts a fixed set of workers that draw indexes from one shared counter until it reaches
// `count`, so a slow item holds up one worker and not the whole batch.
asio::awaitable<void> each_bounded(std::size_t count, std::size_t limit,
                                   std::function<asio::awaitable<void>(std::size_t)> work) {
  // With no work there would be no workers, so no empty group is set up.
  if (count == 0) co_return;
  auto all = [](std::size_t count, std::size_t limit, std::function<asio::awaitable<void>(std::size_t)> work)
      -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    // Every worker runs on this strand, so the shared index needs no lock.
    auto next = std::make_shared<std::size_t>(0);
    auto shared = std::make_shared<std::function<asio::awaitable<void>(std::size_t)>>(std::move(work));
    using Op = decltype(asio::co_spawn(executor, std::declval<asio::awaitable<void>>(), asio::deferred));
    std::vector<Op> workers;
    // Count 20 with limit 8 starts 8 workers, and count 3 starts 3. A limit of 0 is raised to 1,
    // since with no worker at all nothing would run.
    const std::size_t n = std::min(count, std::max<std::size_t>(limit, 1));
    workers.reserve(n);
    for (std::size_t w = 0; w < n; ++w) {
      // Everything is passed as a parameter because a coroutine keeps its parameters in its own
      // frame. Captures would live in this closure, which is gone at the end of the loop pass,
      // before the worker first runs.
      auto worker = [](std::shared_ptr<std::size_t> next,
                       std::size_t count,
                       std::shared_ptr<std::function<asio::awaitable<void>(std::size_t)>>
                           work) -> asio::awaitable<void> {
        while (*next < count) {
          // There is no suspension between the test and this step, so on one strand no index is
          // handed out twice. With 8 workers, indexes 0 to 7 go first and whichever worker
          // finishes first takes 8.
          const std::size_t i = (*next)++;
          co_await (*work)(i);
          // After a cancellation the worker takes no further index, so items not yet started stay
          // undone.
          const auto state = co_await asio::this_coro::cancellation_state;
          if (state.cancelled() != asio::cancellation_type::none) co_return;
        }
      };
      // `deferred` only packs the operation; the workers start together when the group below is
      // awaited.
      workers.push_back(asio::co_spawn(executor, worker(next, count, shared), asio::deferred));
    }
    (void)co_await asio::experimental::make_parallel_group(std::move(workers))
        .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  };
  co_await runtime::on_strand(all(count, limit, std::move(work)));
}

asio::awaitable<Reached> reached(std::vector<clients::Machine> machines, core::HostedCore& core,
                                 const clients::Viewer& viewer) {
  // Sized in full before any probe, so each probe writes its own slot and the vector never
  // reallocates under the others.
  std::vector<std::optional<Reach>> reaches(machines.size());

  // 1-2. The first machine alone, when this computer's daemons were not
  // looked for in the last minute: its look serves the probes after it.
  std::optional<std::size_t> first;
  if (desktop(core) &&
      !core.local.looked().get(local::LocalDaemons::viewer_key(viewer), core.clock()->now()).has_value()) {
    // If machine 0 may not be opened and machine 1 may, 1 is probed alone and then 0, 2, 3 and so
    // on share the fan-out. If none may be opened, `first` stays empty and all of them go to the
    // fan-out.
    for (std::size_t i = 0; i < machines.size(); ++i) {
      if (machines[i].viewer_can_open != false) {
        first = i;
        break;
      }
    }
  }
  if (first) {
    clients::Viewer who = viewer;
    clients::Machine record = machines[*first];
    reaches[*first] = co_await core.reach(std::move(who), std::move(record));
  }

  // 3. The others, at most `REACH_FAN_OUT` under way at once.
  co_await each_bounded(machines.size(), REACH_FAN_OUT, [&](std::size_t i) -> asio::awaitable<void> {
    // Its slot was filled above, and a second probe would repeat the work.
    if (first && i == *first) co_return;
    clients::Viewer who = viewer;
    // A copy, because the records themselves are still needed for the pairs built below.
    clients::Machine record = machines[i];
    reaches[i] = co_await core.reach(std::move(who), std::move(record));
  });

  // 4. The pairs in list order.
  Reached out;
  out.pairs.reserve(machines.size());
  // The records are moved out here, so `machines` must not be read after this loop. The index
  // joins each record to its own reach, whatever order the probes finished in.
  for (std::size_t i = 0; i < machines.size(); ++i) out.pairs.push_back({std::move(machines[i]), reaches[i]});

  // 5. The notice.
  if (viewer.offline) {
    // The offline notice stands alone; no sentence about a single machine is added to it.
    out.notice = std::string(OFFLINE_NOTICE);
  } else {
    std::string sentences;
    const auto instant = core.clock()->now();
    for (const Pair& pair : out.pairs) {
      // A sentence needs both signs: the platform route now, and a live `gone` record for this
      // viewer and machine. A machine that is merely reached through the platform is not
      // mentioned.
      if (pair.reach != Reach::platform) continue;
      if (!core.local.gone().get(local::LocalDaemons::machine_key(viewer, pair.machine.id), instant)) continue;
      // Two such machines give one notice of two sentences with a space between them.
      if (!sentences.empty()) sentences += ' ';
      sentences += machine_rows::name(core, viewer, pair.machine.name).value_or("A machine");
      sentences +=
          " stopped answering on " TESSALINE_WORD_THIS_COMPUTER ", so Tessaline now reaches it through Morvane.";
    }
    // With no sentence the notice stays empty, which `reach_json` writes as null.
    if (!sentences.empty()) out.notice = std::move(sentences);
  }
  co_return out;
}

// Gives, for one probed machine and no notice,
// {"machines":[{"id":"...","reach":"..."}],"notice":null}. The "notice" key is present in both
// cases.
std::string reach_json(const std::vector<Pair>& pairs, const std::optional<std::string>& notice) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("machines");
  w.begin_array();
  for (const Pair& pair : pairs) {
    // A machine without a reach is left out rather than written as null, so the array may be
    // shorter than the list.
    if (!pair.reach) continue;
    w.begin_object();
    w.key("id");
    w.string(clients::id_text(pair.machine.id));
    w.key("reach");
    w.string(states::reach_key(*pair.reach));
    w.end_object();
  }
  w.end_array();
  w.key("notice");
  if (notice) {
    w.string(*notice);
  } else {
    w.null();
  }
  w.end_object();
  return out;
}

asio::awaitable<net::Response> reach_answer(std::shared_ptr<core::HostedCore> core, clients::Viewer viewer) {
  // 1. Offline while the platform counts as recently silent.
  if (core->morvane_recently_silent()) viewer.offline = true;
  // 2. The remembered list, else the registry's (a failure gives none).
  std::vector<clients::Machine> machines;
  // A remembered list with machines in it spares the registry call. An empty one counts as nothing
  // remembered, so the registry is still asked.
  if (auto remembered = core->remembered_list(viewer); remembered && !remembered->empty()) {
    machines = std::move(*remembered);
  } else if (auto fresh = co_await listed(*core, viewer)) {
    machines = std::move(*fresh);
  }
  // 3-4. Paired, and written.
  Reached paired = co_await reached(std::move(machines), *core, viewer);
  auto answer = net::Response::json(200, reach_json(paired.pairs, paired.notice));
  answer.headers().set("cache-control", "no-store");
  co_return answer;
}

asio::awaitable<net::Response> draw_list(std::optional<std::string> asked, std::shared_ptr<core::HostedCore> core,
                                         clients::Viewer viewer, std::string mount, net::Headers headers) {
  // 2. A page navigation, and a full page.
  const bool html = accepts_html(headers);
  const bool navigation = html && !headers.contains("hx-request");
  // An htmx request or a retry still gets the whole document; what it loses is the pane read,
  // which only a full page starts.
  const bool full_page = navigation && !headers.contains("x-hosted-retry");

  // 3. The pane read ahead of the list, from the remembered records.
  if (full_page && !viewer.offline) {
    // Begun before the list is awaited, so the two can overlap. With nothing remembered, the read
    // waits for `page_form`.
    if (auto remembered = core->remembered_list(viewer); remembered && !remembered->empty()) {
      start_pane_read(*core, viewer, *remembered, asked);
    }
  }

  // 4. The machines, and the brand beside them for a page.
  std::expected<std::vector<clients::Machine>, Failure> list = std::vector<clients::Machine>{};
  std::optional<tessaline_ui::Brand> brand;
  // The text form has no frame to carry a brand, and offline the page goes without one.
  if (html && !viewer.offline) {
    // `listed` may write `viewer.offline` while the brand is being fetched, so the brand works
    // from a copy of its own.
    clients::Viewer brand_viewer = viewer;
    auto both =
        co_await tessaline_ui_contract::together::each(listed(*core, viewer), core->brand(std::move(brand_viewer)));
    list = std::move(std::get<0>(both));
    brand = std::move(std::get<1>(both));
  } else {
    list = co_await listed(*core, viewer);
  }

  // 5-6. The pairs, and offline only what opens on this Mac.
  std::vector<Pair> pairs;
  std::optional<std::string> notice;
  if (list) {
    if (desktop(*core)) {
      // The list is copied because `page_form` still reads it afterwards.
      Reached paired = co_await reached(*list, *core, viewer);
      pairs = std::move(paired.pairs);
      notice = std::move(paired.notice);
      if (viewer.offline) {
        // A pair whose reach is empty also differs from `this_mac`, so it goes too.
        std::erase_if(pairs, [](const Pair& pair) { return pair.reach != Reach::this_mac; });
      }
    } else {
      // The hosted form runs no probes, so no row carries a reach.
      for (const auto& machine : *list) pairs.push_back({machine, std::nullopt});
    }
  }

  // 7. The text form or the page.
  if (!html) {
    // Text readers get the failure's own response; a page shows the failure inside the document
    // instead.
    if (!list) co_return list.error().response();
    co_return text_form(*core, viewer, pairs);
  }
  co_return page_form(*core, viewer, mount, headers, list, pairs, notice, std::move(brand), asked, full_page);
}

asio::awaitable<net::Response> list(std::shared_ptr<core::HostedCore> core, net::Request request) {
  // Both pointers, and the query view below, look into `request`. It is a by-value parameter and
  // so lives in the coroutine's frame across the awaits.
  const auto* viewer = request.extensions().get<clients::Viewer>();
  const auto* mount = request.extensions().get<pages::Mount>();
  if (!core || !viewer || !mount)
    co_return net::Response::text(500, "The machine list is missing a part of its request.\n");
  const std::optional<std::string_view> query =
      request.has_query() ? std::optional<std::string_view>(request.query()) : std::nullopt;
  net::Response answer;
  // Without the desktop source, reach=1 is ignored and the usual list is drawn.
  if (desktop(*core) && wants_reach(query)) {
    answer = co_await reach_answer(core, *viewer);
  } else {
    answer = co_await draw_list(asked_machine(query), core, *viewer, mount->path, request.headers());
  }
  finishing::secure_page(answer.headers(), {});
  // Set last and for every form, so that this value is the one that stands.
  answer.headers().set("vary", std::string(LIST_VARY));
  co_return answer;
}

// Asks for neither a viewer nor a mount, so a request without those extensions is still answered.
asio::awaitable<net::Response> asset(net::Request request) {
  const tessaline_ui::assets::Query query = tessaline_ui::assets::parse_query(request.query());
  std::string path(request.param("asset"));
  net::Response answer = tessaline_ui::assets::serve_asset(path, query, request.headers());
  finishing::secure_asset(answer);
  co_return answer;
}

}  // namespace tessaline_web::machines
