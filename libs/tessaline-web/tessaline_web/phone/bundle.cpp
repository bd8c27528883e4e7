/*
 * Answers one POST that carries several reads of a machine with one JSON answer that has a place
 * for each read. `bundle()` checks the method, body, machine id and budget before it opens the
 * machine, then starts a `bundle_read()` for each read on one router and waits on the shared
 * `Gather`, where each read writes at its own index. A read that is refused, fails or comes late
 * fills its own place and does not fail the bundle. Secrets are masked in the single reads and
 * once more over the finished text.
 */
#include "tessaline_web/phone/bundle.hpp"

#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "json/query.hpp"
#include "json/record.hpp"
#include "log_text/log.hpp"
#include "net/router.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/pages/rail/rail_window.hpp"
#include "serve/gather.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "tessaline_ui_contract/op.hpp"
#include "tessaline_ui_contract/ops/phone_bundle.hpp"
#include "tessaline_ui_contract/ops/phone_session_ops.hpp"
#include "serve/serve.hpp"
#include "tessaline_ui_contract/together.hpp"
#include "tessaline_web/clients/directory.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/core/open.hpp"
#include "tessaline_web/phone/machine.hpp"

namespace tessaline_web::phone {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace door = tessaline_ui_contract::ops::phone;
using Gather = tessaline_ui_contract::serve::BundleGather;
using contract::ErrorCode;
using contract::Op;
using contract::PortError;

namespace {

constexpr std::string_view BUNDLE_LOG = "tessaline_web::phone";

PortError bundle_refused(std::string_view cause) {
  return PortError{ErrorCode::config,
                   {std::string(UPDATE_DESKTOP),
                    fmt::format("invalid_request; cause: {}; fix: send a bundle as docs/phone-api-v1.md describes "
                                "(POST, v 1, 1 to {} reads)",
                                cause,
                                door::BUNDLE_READS_MAX)}};
}

// The first-window keys of a summary read: set only when `window` is
// "first" and none of the three keys repeats.
std::optional<door::SummaryWindowQuery> first_window_query(std::string_view query) {
  door::SummaryWindowQuery out;
  int window = 0;
  int sel = 0;
  int open = 0;
  for (auto& [key, value] : json::parse_form(query)) {
    if (key == "window") {
      ++window;
      out.window = std::move(value);
    } else if (key == "sel") {
      ++sel;
      out.sel = std::move(value);
    } else if (key == "open") {
      ++open;
      out.open = std::move(value);
    }
  }
  // The counters are needed because `out` keeps only the last value of a repeated key.
  // "window=first&sel=a&sel=b" leaves `sel` at 2 and gives nothing, so the caller sends the query
  // on as an ordinary one. Keys other than the three are ignored.
  if (window != 1 || sel > 1 || open > 1 || !out.first_window()) return std::nullopt;
  return out;
}

// Whether a read's target is a URI whose path is exactly `path`.
bool read_target_ok(std::string_view target, std::string_view path) {
  // Without a "?" `find` gives npos and the whole target is compared. The URI test is what stops a
  // bad query: "q=a b" fails on its space.
  return uri_ok(target) && target.substr(0, target.find('?')) == path;
}

door::DoorAnswer refusal(const door::DoorRead& read, const PortError& error, const Secrets& secrets) {
  const contract::PortError masked_error{
      error.code, {mask_text(error.lines.human, secrets), mask_text(error.lines.agent, secrets)}};
  const contract::HttpAnswer answer = masked_error.http_answer();
  return door::door_answer(read, answer.status, answer.body);
}

// One read: the router's answer within the wait, or "late".
asio::awaitable<void> bundle_read(net::Router router, door::DoorRead read, Secrets secrets,
                                  std::shared_ptr<runtime::Clock> clock, runtime::Clock::Instant deadline,
                                  std::shared_ptr<Gather> gather, std::size_t index) {
  const std::string path = "/" + read.op;
  const auto op = desktop_op(path);
  if (!op || !door::bundles(*op)) {
    gather->put(index, refusal(read, not_on_door(path), secrets));
    co_return;
  }
  std::optional<door::SummaryWindowQuery> first;
  if (*op == Op::SessionsSummary) first = first_window_query(read.query);
  std::string target = path;
  // A first-window read asks the router for the summary without its query, and the window is cut
  // from the answer below. Other reads pass their query on, as does a summary whose window keys do
  // not fit.
  if (!read.query.empty() && !first) target += "?" + read.query;
  if (!read_target_ok(target, path)) {
    gather->put(index, refusal(read, relay_bad_request(), secrets));
    co_return;
  }

  net::Request request(net::Method::get, std::move(target));
  auto call = router.call(std::move(request));
  auto sleep = clock->sleep_until(deadline);
  auto race = tessaline_ui_contract::together::unless(std::move(call), std::move(sleep));
  auto raced = co_await std::move(race);
  // Empty means that the sleep ended before the call. The place must still be filled, since
  // `bundle()` waits for all of them.
  if (!raced) {
    gather->put(index, door::late_answer(read));
    co_return;
  }
  net::Response masked_answer = co_await contract_answer(std::move(*raced), secrets);
  door::DoorAnswer answer = door::door_answer(read, masked_answer.status(), masked_answer.body());
  // Only a successful body is cut, and it is already masked at this point. When `first_window()`
  // gives nothing, the whole summary stays as the answer.
  if (first && answer.status == 200 && answer.body) {
    const auto groups = first->open_groups();
    std::optional<std::string_view> selected;
    if (first->sel) selected = *first->sel;
    if (auto window = tessaline_ui::pages::rail::first_window(*answer.body, selected, groups)) {
      answer.body = std::move(*window);
    }
  }
  gather->put(index, std::move(answer));
}

// A refusal made before the machine is opened: only the viewer's own
// secrets are known.
net::Response viewer_refusal(const PortError& error, const core::HostedCore& core, const clients::Viewer& viewer) {
  return contract_error(error, core::viewer_mask(core, viewer));
}

}  // namespace

asio::awaitable<net::Response> bundle(Core core, clients::Viewer viewer, std::string machine, net::Request request) {
  // 1. POST only.
  if (request.method_name() != "POST") {
    const PortError wrong{
        ErrorCode::unknown_op,
        {std::string(UPDATE_DESKTOP),
         fmt::format("unknown_op; cause: the bundle takes POST, not {}; fix: update the app", request.method_name())}};
    co_return viewer_refusal(wrong, *core, viewer);
  }
  // 2-4. The body, its form, its version and its reads.
  request.body().set_limit(door::BUNDLE_BODY_LIMIT);
  auto body = co_await request.body().read_all();
  // A body that cannot be read, for whatever reason, gets the same refusal as one over the limit.
  if (!body || body->size() > door::BUNDLE_BODY_LIMIT) {
    co_return viewer_refusal(bundle_refused("the body is over 65536 bytes"), *core, viewer);
  }
  auto read = json::from_text<door::DoorBundle>(*body);
  if (!read) co_return viewer_refusal(bundle_refused("the body is not a DoorBundle"), *core, viewer);
  if (read->v != door::BUNDLE_VERSION || read->reads.empty() || read->reads.size() > door::BUNDLE_READS_MAX) {
    co_return viewer_refusal(
        bundle_refused(fmt::format("v {} with {} reads", read->v, read->reads.size())), *core, viewer);
  }

  // 5-6. The machine id, then one request of the budget for every read
  // beyond the first (`open` takes the first).
  const auto id = machine_id(machine);
  // This refusal has the phone's error form, while those above it have the contract's `code` and
  // `lines`.
  if (!id) co_return failure(clients::Failure(clients::Failure::NotFound));
  // Three reads spend two requests here, at `i` 1 and 2. The loop has to run before `open()`,
  // because `viewer` is moved into that call. The first spend that goes over the budget ends the
  // bundle with its answer.
  for (std::size_t i = 1; i < read->reads.size(); ++i) {
    if (auto over = core::spend_budget(*core, viewer.key.for_machine(*id))) co_return std::move(*over);
  }

  // 7. The machine.
  auto opened = co_await open(core, std::move(viewer), std::move(machine));
  if (!opened) co_return std::move(opened.error());

  // 8-10. Every read at once through one router, each within the wait.
  const auto wait = door::bundle_wait(*read);
  std::shared_ptr<const contract::UiPort> port = std::make_shared<contract::http::HttpPort>(opened->port);
  const net::Router router = contract::serve::serve(std::move(port));
  const auto executor = co_await asio::this_coro::executor;
  const auto clock = core->clock();
  // Computed once before the loop, so all reads share one end time and a read started later gets
  // no extra wait.
  const auto deadline = clock->now() + wait;
  auto gather = std::make_shared<Gather>(executor, read->reads.size());
  for (std::size_t i = 0; i < read->reads.size(); ++i) {
    // A read that ends by an exception still gives its place an answer, so
    // the bundle never waits for it.
    auto ended = [gather, i, asked = read->reads[i], secrets = opened->secrets](std::exception_ptr failed) {
      // A read that ended normally has already put its answer, so only an exception needs a
      // refusal. The lambda holds its own copies because it can run after this turn of the loop is
      // over.
      if (!failed) return;
      const PortError broke{ErrorCode::offline,
                            {"The machine's answer to this read could not be handled.",
                             "bundle_read_failed; cause: the read ended by an exception; fix: ask again"}};
      gather->put(i, refusal(asked, broke, secrets));
    };
    asio::co_spawn(
        executor, bundle_read(router, read->reads[i], opened->secrets, clock, deadline, gather, i), std::move(ended));
  }
  // Relies on every path through `bundle_read()` and `ended` putting an answer; a place left empty
  // would keep the bundle waiting.
  co_await gather->all_in.wait();

  door::DoorBundleAnswer answer;
  {
    std::lock_guard lock(gather->mutex);
    answer.answers = std::move(gather->answers);
  }
  // 11. The size cap.
  door::fit_answers(answer.answers);

  // 12. The log line.
  std::size_t missing = 0;
  // Counted after the size cap, so the log describes the answers as they are sent.
  for (const auto& a : answer.answers) missing += a.missing ? 1 : 0;
  log_text::info(
      BUNDLE_LOG,
      "door bundle answered",
      {{"machine", clients::id_text(opened->machine)}, {"reads", answer.answers.size()}, {"missing", missing}});

  // 13-14. Masked, never answered unmasked.
  auto masked_answer = json::from_text<door::DoorBundleAnswer>(mask_text(json::to_text(answer), opened->secrets));
  // The second mask runs over the whole JSON text. If a replacement leaves something that no
  // longer reads as a `DoorBundleAnswer`, the caller gets the fixed 502 and nothing of that text.
  if (!masked_answer) co_return unreadable_after_masking();
  auto out = net::Response::json(200, json::to_text(*masked_answer));
  out.extensions().insert(Answered{});
  co_return out;
}

}  // namespace tessaline_web::phone
