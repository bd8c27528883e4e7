/*
 * Carries one contract operation from the phone to a machine and brings back the answer with its
 * secrets masked. `relay` settles the operation and its method first, then opens the machine, and
 * from there either starts a line stream or lets a contract router handle the request. Writes pass
 * `write_allowed` before they reach the machine. For streams, `relay_stream` returns the response
 * at once while `pump_lines` fills it from its own coroutine, with `relay_line` masking each line.
 * `browser_link` follows the same path for a caller that already holds the record. Every failure
 * after opening is masked with the secrets of that machine.
 */
#include "tessaline_ui_contract/ops/slice_common.hpp"
#include "tessaline_web/phone/relay.hpp"

#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "json/query.hpp"
#include "json/record.hpp"
#include "net/router.hpp"
#include "net/sse.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "tessaline_ui_contract/masking.hpp"
#include "tessaline_ui_contract/op.hpp"
#include "tessaline_ui_contract/request.hpp"
#include "serve/serve.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/core/open.hpp"
#include "tessaline_web/finishing/secure.hpp"
#include "tessaline_web/phone/bundle.hpp"
#include "tessaline_web/phone/machine.hpp"
#include "tessaline_web/stream/piece_hold.hpp"

namespace tessaline_web::phone {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace live = tessaline_ui_contract::ops::live;
using contract::ErrorCode;
using contract::Op;
using contract::PortError;

namespace {

// A failure answered in the contract's form, masked, marked `Answered`.
net::Response contract_failure(const PortError& error, const Secrets& secrets) {
  return contract_error(error, secrets);
}

// The writes a pass that only reads may still make: the viewer's own seen
// marks and the viewer's own browser pane.
bool own_write(Op op) { return op == Op::SessionsSeen || op == Op::BrowserLink; }

PortError read_only_pass() {
  return PortError{ErrorCode::refused,
                   {"Your access to this machine lets you read your sessions but not change them.",
                    "refused; cause: this sign-in's pass for the machine has no prompt capability (view only); fix: "
                    "ask the machine's owner or an admin for prompt access"}};
}

PortError answer_refused() {
  return PortError{ErrorCode::refused,
                   {"Only this session's owner or an organization admin can answer this approval.",
                    "refused; cause: the machine does not say this pass may answer this session's approvals and the "
                    "pass is not an admin pass; fix: ask the session's owner or an admin to answer it"}};
}

// Checks a write against the pass: nothing when it may go to the machine,
// else the refusal. A non-admin answer to an approval asks the machine
// whether this pass may answer the session's approvals.
asio::awaitable<std::optional<PortError>> write_allowed(Op op, const Machine& machine, std::string_view body) {
  // An admin pass leaves here, so it is never asked about approvals below.
  if (contract::is_get(op) || own_write(op) || is_admin(machine.pass)) co_return std::nullopt;
  if (!may_write(machine.pass)) co_return read_only_pass();
  // For every other write the "prompt" capability is enough; only answers to approvals depend on
  // the session as well.
  if (op != Op::LiveAnswer) co_return std::nullopt;
  auto asked = json::from_text<live::LiveAnswer>(body);
  // An answer that does not read names no session whose consent could be
  // asked: it is refused here, never left to a later reader to judge.
  if (!asked) co_return answer_refused();
  live::LiveTarget target{asked->channel};
  auto read = co_await machine.port.live_permissions(std::move(target));
  // When the machine cannot be asked, its error becomes the refusal, so an unanswered question
  // never lets the write through.
  if (!read) co_return std::move(read.error());
  if (read->can_answer != true) co_return answer_refused();
  co_return std::nullopt;
}

// The stream of a relayed event stream: the lines of `relay_stream`.
asio::awaitable<void> pump_lines(live::LiveEvents events, Secrets secrets, net::StreamWriter writer) {
  // The greeting goes out before the first frame is awaited, so the phone learns the channel and
  // turn even when the session is quiet.
  live::LiveFrame hello{live::LiveFrame::Hello{events.channel(), events.turn()}};
  if (co_await writer.write(relay_line(hello, secrets))) {
    // `relay_line` masks one line at a time, so a secret cut across two pieces would match in
    // neither. The pieces therefore all go through this one hold, which lives as long as the
    // stream and may give nothing to send for a piece.
    stream::PieceHold hold;
    for (;;) {
      auto next = co_await events.next_frame();
      // The status was sent long ago, so a failure can only be told as a last frame. A plain end,
      // the empty frame below, ends the stream without a line.
      if (!next) {
        live::LiveFrame failed{std::move(next.error())};
        co_await writer.write(relay_line(failed, secrets));
        break;
      }
      if (!*next) break;
      live::LiveFrame& frame = **next;
      if (auto* piece = std::get_if<live::LivePiece>(&frame.data)) {
        auto passed = hold.pass(std::move(*piece), secrets);
        if (!passed) continue;
        frame.data = std::move(*passed);
      }
      if (!co_await writer.write(relay_line(frame, secrets))) break;
    }
  }
  // Reached on every way out of the loop, and also when the greeting could not be written.
  co_await writer.finish();
}

}  // namespace

std::string relay_line(const live::LiveFrame& frame, const Secrets& secrets) {
  std::string line;
  line.reserve(128);
  line = json::to_text(frame);
  // A frame that has no text of its own still yields a line, so the reader never gets an empty
  // one.
  if (line.empty()) line = R"({"kind":"keep_alive"})";
  line = mask_text(line, secrets);
  // The newline ends the record. JSON text escapes newlines inside strings, so a reader may split
  // the stream at each one.
  line += '\n';
  return line;
}

net::Response relay_stream(live::LiveEvents events, Secrets secrets, const core::HostedCore& core) {
  auto pair = net::make_stream(core.executor(), 1);
  net::Response out = net::Response::stream(200, RELAY_STREAM_TYPE, std::move(pair.source));
  // Asks a proxy such as nginx not to collect the response; buffered lines would reach the phone
  // late and in bursts.
  out.headers().set("x-accel-buffering", "no");
  // The pump outlives this call, so the events, the secrets and the writer are moved into it; it
  // must not refer to anything owned by the request.
  asio::co_spawn(asio::make_strand(core.executor()),
                 pump_lines(std::move(events), std::move(secrets), std::move(pair.writer)),
                 asio::detached);
  out.extensions().insert(finishing::CacheChosen{});
  // Keeps `json_only` from replacing the running stream with a rebuilt error.
  out.extensions().insert(Answered{});
  return out;
}

asio::awaitable<net::Response> relay(Core core, clients::Viewer viewer, std::string machine, std::string op,
                                     net::Request request) {
  // 1-2. The operation path; the page bundle takes its request whole.
  const std::string path = "/" + op;
  // Comes before the lookup below, since the bundle is a route of the phone and checks its own
  // reads.
  if (path == "/_bundle") co_return co_await bundle(core, std::move(viewer), std::move(machine), std::move(request));

  // 3-4. A listed operation under its own method, before any budget or
  // machine is touched.
  const Secrets viewer_only = core::viewer_mask(*core, viewer);
  const auto found = desktop_op(path);
  if (!found) co_return contract_failure(not_on_door(path), viewer_only);
  const Op listed = *found;
  if (request.method_name() != contract::verb(listed)) {
    const PortError wrong{ErrorCode::unknown_op,
                          {std::string(UPDATE_DESKTOP),
                           fmt::format("unknown_op; cause: {} takes {}, not {}; fix: update the app",
                                       contract::name(listed),
                                       contract::verb(listed),
                                       request.method_name())}};
    co_return contract_failure(wrong, viewer_only);
  }

  // 5. The machine.
  auto opened = co_await open(core, std::move(viewer), std::move(machine));
  if (!opened) co_return std::move(opened.error());
  const Secrets& secrets = opened->secrets;

  // 6. The two event streams.
  if (listed == Op::LivePageEvents || listed == Op::SessionsWatch) {
    // Called for its effect on the port, which needs the stream format before a stream is opened;
    // of the result only a failure is used.
    auto caps = co_await capabilities_of(*core, *opened);
    if (!caps) co_return contract_failure(caps.error(), secrets);
    // A starting value only: both branches below either replace it or return.
    contract::Result<live::LiveEvents> events = std::unexpected(PortError::unknown_op());
    if (listed == Op::SessionsWatch) {
      // The watch takes an empty record, so a query sent with it is not read; only page events
      // have a point to resume from.
      contract::ops::slice::Read read{};
      events = co_await opened->port.sessions_watch(std::move(read));
    } else {
      auto resume = json::from_query<live::LiveResume>(request.query());
      if (!resume) co_return contract_failure(relay_bad_request(), secrets);
      events = co_await opened->port.live_page_events(std::move(*resume));
    }
    if (!events) co_return contract_failure(events.error(), secrets);
    // The secrets are copied into the stream, because `opened` ends with this coroutine while the
    // stream goes on.
    co_return relay_stream(std::move(*events), secrets, *core);
  }

  // 7. Every other operation, read by the contract router first.
  std::string target = path;
  if (request.has_query()) target += "?" + std::string(request.query());
  if (!uri_ok(target)) co_return contract_failure(relay_bad_request(), secrets);
  // Only a write that needs checking is read here. Reads and the viewer's own writes go on with
  // their body untouched.
  if (!contract::is_get(listed) && !own_write(listed)) {
    auto body = co_await request.body().read_all();
    if (!body) co_return contract_failure(relay_bad_request(), secrets);
    if (auto refused = co_await write_allowed(listed, *opened, *body)) co_return contract_failure(*refused, secrets);
    // The check used up the body, so the same bytes are put back for the router; without this it
    // would find an empty write.
    request.set_body(net::Body(std::move(*body)));
  }
  request.set_target(std::move(target));
  // The port belongs to this viewer's pass, so each request gets its own copy and its own router;
  // sharing either would mix viewers.
  std::shared_ptr<const contract::UiPort> port = std::make_shared<contract::http::HttpPort>(opened->port);
  const net::Router router = contract::serve::serve(std::move(port));
  auto answered = co_await router.call(std::move(request));
  co_return co_await contract_answer(std::move(answered), secrets);
}

asio::awaitable<std::expected<contract::ops::browser::BrowserLinked, net::Response>> browser_link(
    Core core, clients::Viewer viewer, std::string machine, contract::ops::browser::BrowserLink link) {
  // The same steps as `relay`, for the one operation whose record is given.
  const Secrets viewer_only = core::viewer_mask(*core, viewer);
  const std::string path(contract::path(Op::BrowserLink));
  const auto listed = desktop_op(path);
  if (!listed) co_return std::unexpected(contract_failure(not_on_door(path), viewer_only));
  std::string body = json::to_text(link);
  // This call goes straight to the port and not through the contract router, so the sizes are
  // checked here, before the machine is opened.
  if (body.size() > RELAY_BODY_LIMIT || body.size() > contract::REQUEST_BODY_LIMIT) {
    co_return std::unexpected(body_too_large(RELAY_BODY_LIMIT));
  }

  auto opened = co_await open(core, std::move(viewer), std::move(machine));
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  const Secrets& secrets = opened->secrets;
  if (!contract::is_get(*listed) && !own_write(*listed)) {
    if (auto refused = co_await write_allowed(*listed, *opened, body)) {
      co_return std::unexpected(contract_failure(*refused, secrets));
    }
  }

  auto linked = co_await opened->port.browser_link(std::move(link));
  if (!linked) co_return std::unexpected(contract_failure(linked.error(), secrets));
  // The result is a record and not text, so it is masked as a copy. If the copy cannot be read
  // back, the call fails; the unmasked record is never returned instead.
  auto copy = contract::masked_copy(*linked, secrets);
  if (!copy) co_return std::unexpected(unreadable_after_masking());
  co_return std::move(*copy);
}

}  // namespace tessaline_web::phone
