/*
 * Serves a run's events and a canvas's events as long-lived answers. Each handler checks its
 * request parts, awaits `open` for a port and its secrets, then starts a detached task that writes
 * frames into a channel while the answer reads the other end. Failures up to and including the
 * opening become ordinary answers, because no task or channel exists yet. Whatever the task needs
 * is moved or copied into it, since the handler returns while the task may still be running.
 */
#include "tessaline_web/flow_stream/flow_stream.hpp"

#include <array>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "runtime/clock.hpp"
#include "tessaline_ui/pages/flows/flows_stream.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "tessaline_ui_contract/ops/slice_capabilities.hpp"
#include "tessaline_web/finishing/secure.hpp"
#include "tessaline_web/clients/failure.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/pages/pages.hpp"
#include "tessaline_web/stream/failures.hpp"

namespace tessaline_web::flow_stream {

namespace flow_stream_steps {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace flows = tessaline_ui::pages::flows;
using contract::Op;

constexpr std::array<Op, 2> RUN_NEEDS = {Op::FlowRunStream, Op::FlowRunRead};
constexpr std::array<Op, 1> CANVAS_NEEDS = {Op::FlowCanvasStream};

// The contract's major version is compared first, so a mismatch refuses even an empty list of
// needs. A missing or empty operation list counts as offering nothing.
bool offers_needed(const contract::ops::slice::Capabilities& caps, std::span<const Op> required) {
  if (caps.contract_major != contract::ops::slice::Capabilities::CONTRACT_MAJOR) return false;
  if (required.empty()) return true;
  return caps.ops && !caps.ops->empty() && caps.offers_all(required);
}

}  // namespace flow_stream_steps

using namespace flow_stream_steps;

// The view and the references are used across suspensions, so they must outlive the await. Both
// handlers await this at once while holding their own request and core. The id and the moved-pages
// list are checked first, as they need no call to the machine.
asio::awaitable<std::expected<Opened, net::Response>> open(std::shared_ptr<core::HostedCore> core,
                                                           std::string_view machine_id, std::span<const Op> required,
                                                           const clients::Viewer& viewer, const pages::Mount& mount) {
  // 1. The machine id.
  const auto machine = clients::parse_any_uuid(machine_id);
  if (!machine) co_return std::unexpected(clients::Failure(clients::Failure::NotFound).response());
  // 2. The flow pages are hosted here.
  if (!stream::names_module(mount.moved, "flows")) {
    co_return std::unexpected(clients::Failure(clients::Failure::NotFound).response());
  }
  // 3-6. The budget, the reach, the secrets, the port.
  clients::Viewer who = viewer;
  auto reached = co_await stream::reach_for_stream(core, std::move(who), *machine);
  if (!reached) co_return std::unexpected(std::move(reached.error()));
  // 7. The capabilities, asked afresh and not kept.
  contract::ops::slice::Read read{};
  auto caps = co_await reached->port->capabilities(std::move(read));
  // From here on the machine has been reached, so errors go through the mask with the secrets
  // learned on the way.
  if (!caps) co_return std::unexpected(finishing::masked_error_answer(std::move(caps.error()), reached->secrets));
  // Set before the port is handed back, so the stream task starts with the port already knowing
  // what the machine supports.
  reached->port->set_ndjson_sse_ready(caps->ndjson_sse_ready());
  // 8. The stream's operations; a refusal drops what the viewer's pages
  // keep, so that the next page asks the machine again.
  if (!offers_needed(*caps, required)) {
    core->capabilities->remove(reached->key);
    co_return std::unexpected(finishing::masked_error_answer(contract::PortError::unknown_op(), reached->secrets));
  }
  co_return std::move(*reached);
}

net::Response sse(stream::FrameSource source, json::SecretMask secrets, std::shared_ptr<runtime::Clock> clock,
                  asio::any_io_executor executor) {
  return stream::frame_stream(std::move(source), std::move(secrets), true, std::move(clock), std::move(executor));
}

asio::awaitable<net::Response> run(std::shared_ptr<core::HostedCore> core, net::Request request) {
  // 1. The path values and the extensions.
  const auto id = request.find_param("id");
  const auto flow = request.find_param("flow");
  const auto run_id = request.find_param("run");
  // These pointers lead into the request's extensions. The coroutine owns the request by value,
  // which keeps them valid across the awaits below.
  const auto* viewer = request.extensions().get<clients::Viewer>();
  const auto* mount = request.extensions().get<pages::Mount>();
  if (!core || !id || !flow || !run_id || !viewer || !mount) {
    co_return net::Response::text(500, "The run stream is missing a part of its request.\n");
  }
  // 2-3. The resume position, before anything is taken or asked.
  auto position = stream::last_position(request.headers(), std::nullopt);
  if (!position) co_return std::move(position.error());
  // The outer layer of `position` is success or failure, the inner one whether a position was
  // given at all. Anything above 9223372036854775807 is refused here because the cast below could
  // not hold it as a signed value.
  if (*position && **position > LAST_RUN_POSITION) co_return net::Response::text(400, std::string(PAST_LAST_POSITION));
  std::optional<std::int64_t> after;
  // A position of 41 gives `after` = 41; with no position `after` stays empty, which is distinct
  // from 0.
  if (*position) after = static_cast<std::int64_t>(**position);
  // 4. The opening.
  auto opened = co_await open(core, *id, RUN_NEEDS, *viewer, *mount);
  if (!opened) co_return std::move(opened.error());
  // 5. The run task.
  auto channel = flows::frame_channel(core->executor(), flows::RUN_STREAM_CAPACITY);
  // The task's own share of the port keeps it alive once `opened` is gone.
  std::shared_ptr<const contract::UiPort> port = opened->port;
  // Owned copies, because the request that the path values came from ends with this coroutine,
  // while the detached task goes on.
  std::string flow_id(*flow);
  std::string run_text(*run_id);
  // Nothing waits for the task or sees its result; its frames reach the answer only through the
  // channel, whose sending end it owns.
  asio::co_spawn(
      core->executor(),
      flows::run_stream(std::move(port), std::move(flow_id), std::move(run_text), after, std::move(channel.sender)),
      asio::detached);
  // 6. The answer.
  co_return sse(
      stream::from_channel(std::move(channel.receiver)), std::move(opened->secrets), core->clock(), core->executor());
}

asio::awaitable<net::Response> canvas(std::shared_ptr<core::HostedCore> core, net::Request request) {
  // 1. The path values and the extensions; no header is read.
  const auto id = request.find_param("id");
  const auto target = request.find_param("target");
  const auto* viewer = request.extensions().get<clients::Viewer>();
  const auto* mount = request.extensions().get<pages::Mount>();
  // `flow` only has to be present; the stream is opened for `target`.
  if (!core || !id || !request.find_param("flow") || !target || !viewer || !mount) {
    co_return net::Response::text(500, "The canvas stream is missing a part of its request.\n");
  }
  // 2. The opening.
  auto opened = co_await open(core, *id, CANVAS_NEEDS, *viewer, *mount);
  if (!opened) co_return std::move(opened.error());
  // 3. The canvas task.
  auto channel = flows::frame_channel(core->executor(), flows::CANVAS_STREAM_CAPACITY);
  std::shared_ptr<const contract::UiPort> port = opened->port;
  // Copied for the same reason as the ids in `run`: the task can outlive the request.
  std::string target_id(*target);
  asio::co_spawn(core->executor(),
                 flows::canvas_stream(std::move(port), std::move(target_id), std::move(channel.sender)),
                 asio::detached);
  // 4. The answer.
  co_return sse(
      stream::from_channel(std::move(channel.receiver)), std::move(opened->secrets), core->clock(), core->executor());
}

}  // namespace tessaline_web::flow_stream
