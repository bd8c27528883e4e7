/*
 * Answers a sessions watch by picking the first feed that can serve it and wrapping that feed as
 * an event stream. `route` checks its inputs, reaches the machine and learns its capabilities,
 * then tries the machine's own watch, the kept session objects and a one-event fallback, in that
 * order. Each becomes a `FrameSource` and goes through `sse`, so they share one masking and
 * keep-alive path. The machine's secrets are moved into the answer, so that has to be the last use
 * of them.
 */
#include "tessaline_ui_contract/ops/slice_common.hpp"
#include "tessaline_web/rail_watch/rail_watch.hpp"

#include <utility>

#include "json/value.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/pages/rail/rail_watch.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "tessaline_ui_contract/ops/slice_capabilities.hpp"
#include "tessaline_web/finishing/secure.hpp"
#include "tessaline_web/clients/failure.hpp"
#include "tessaline_web/core/hosted_core.hpp"

namespace tessaline_web::rail_watch {

namespace rail_watch_steps {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace flows = tessaline_ui::pages::flows;

// How long a viewer's capabilities are kept.
constexpr std::chrono::seconds CAPABILITIES_KEPT{60};

// The answer when nothing can feed the stream: one "unavailable", the end.
stream::FrameSource unavailable(asio::any_io_executor executor) {
  // One slot holds the single frame until somebody reads it. The sender ends with this function,
  // so nothing can follow that frame.
  auto channel = flows::frame_channel(std::move(executor), 1);
  channel.sender.try_send(flows::SseFrame::make("unavailable", json::Value::object({})));
  return stream::from_channel(std::move(channel.receiver));
}

stream::FrameSource from_kept(std::unique_ptr<session_objects::WatchStream> watch) {
  // Shared ownership makes the lambda copyable, which one holding the unique pointer would not be.
  // The watch lives as long as the last copy of the source.
  std::shared_ptr<session_objects::WatchStream> held = std::move(watch);
  return [held]() { return held->next(); };
}

}  // namespace rail_watch_steps

using namespace rail_watch_steps;

net::Response sse(stream::FrameSource source, json::SecretMask secrets, std::shared_ptr<runtime::Clock> clock,
                  asio::any_io_executor executor) {
  return stream::frame_stream(std::move(source), std::move(secrets), false, std::move(clock), std::move(executor));
}

asio::awaitable<net::Response> route(std::shared_ptr<core::HostedCore> core, net::Request request) {
  // 1. The path value and the viewer.
  const auto id = request.find_param("id");
  const auto* viewer = request.extensions().get<clients::Viewer>();
  if (!core || !id || !viewer)
    co_return net::Response::text(500, "The sessions watch is missing a part of its request.\n");

  // 2. The machine id, in any of its written forms.
  const auto machine = clients::parse_any_uuid(*id);
  // An id that does not parse is answered as not found, not as a bad request.
  if (!machine) co_return clients::Failure(clients::Failure::NotFound).response();

  // 3-6. The budget, the reach, the secrets, the port.
  clients::Viewer who = *viewer;
  auto reached = co_await stream::reach_for_stream(core, std::move(who), *machine);
  if (!reached) co_return std::move(reached.error());
  stream::StreamMachine& m = *reached;

  // 7. The capabilities, kept a minute per viewer.
  auto caps = core->capabilities->get(m.key, core->clock()->now());
  if (!caps) {
    contract::ops::slice::Read read{};
    auto asked = co_await m.port->capabilities(std::move(read));
    // A failed question ends the request here: the kept objects are not tried, and nothing is
    // stored, so the next request asks again.
    if (!asked) co_return finishing::masked_error_answer(std::move(asked.error()), m.secrets);
    // The clock is read again after the wait, so the minute runs from the answer and not from the
    // request.
    core->capabilities->insert(m.key, *asked, core->clock()->now() + CAPABILITIES_KEPT);
    caps = std::move(*asked);
  }

  // 8. The stream format the machine takes.
  m.port->set_ndjson_sse_ready(caps->ndjson_sse_ready());

  // 9. The source.
  const bool machine_watch = caps->contract_major == contract::ops::slice::Capabilities::CONTRACT_MAJOR &&
                             caps->offers(contract::Op::SessionsWatch);
  // Both conditions must hold: a machine of another contract major goes on to the kept objects
  // even if it offers the watch.
  if (machine_watch) {
    std::shared_ptr<const contract::UiPort> port = m.port;
    auto receiver = tessaline_ui::pages::rail::watch_stream(std::move(port), core->executor());
    co_return sse(stream::from_channel(std::move(receiver)), std::move(m.secrets), core->clock(), core->executor());
  }
  const auto& objects = core->session_objects;
  if (objects && objects->holds_store()) {
    auto kept = co_await objects->machine_sessions(m.key, *machine);
    if (kept) {
      if (auto watch = objects->watch_machine(m.key, *machine)) {
        co_return sse(from_kept(std::move(watch)), std::move(m.secrets), core->clock(), core->executor());
      }
    }
  }
  co_return sse(unavailable(core->executor()), std::move(m.secrets), core->clock(), core->executor());
}

}  // namespace tessaline_web::rail_watch
