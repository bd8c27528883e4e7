#include "tessaline_web/core/open.hpp"

#include <algorithm>
#include <utility>

#include "runtime/clock.hpp"
#include "tessaline_web/access/keys.hpp"
#include "tessaline_ui_contract/ops/slice_common.hpp"
#include "tessaline_web/core/hosted_core.hpp"

namespace tessaline_web::core {

namespace {

namespace contract = tessaline_ui_contract;
using Step = OpenFailure::Step;

std::unexpected<OpenFailure> stopped(Step step, OpenedMachine opened) {
  OpenFailure failure{.step = step};
  failure.opened = std::move(opened);
  return std::unexpected(std::move(failure));
}

bool names_any(const clients::Pass& pass, std::span<const std::string_view> rights) {
  return std::ranges::any_of(
      rights, [&](std::string_view right) { return std::ranges::find(pass.cap, right) != pass.cap.end(); });
}

}  // namespace

json::SecretMask request_mask() { return json::SecretMask(json::REDACTED, json::SecretMask::Forms::encoded); }

json::SecretMask viewer_mask(const HostedCore& core, const clients::Viewer& viewer) {
  json::SecretMask mask = request_mask();
  mask.add(viewer.credential);
  mask.add(core.route_lookup.route_credential());
  return mask;
}

std::optional<net::Response> spend_budget(HostedCore& core, const cache::ViewerKey& key) {
  return core.live_budget.take(key);
}

asio::awaitable<contract::Result<contract::ops::slice::Capabilities>> kept_capabilities(
    const HostedCore& core, const cache::ViewerKey& key, const contract::http::HttpPort& port) {
  auto kept = core.capabilities->get(key, core.clock()->now());
  if (!kept) {
    auto asked = co_await port.capabilities(contract::ops::slice::Read{});
    if (!asked) co_return std::unexpected(std::move(asked.error()));
    core.capabilities->insert(key, *asked, core.clock()->now() + CAPABILITIES_KEPT);
    kept = std::move(*asked);
  }
  port.set_ndjson_sse_ready(kept->ndjson_sse_ready());
  co_return std::move(*kept);
}

asio::awaitable<Opening> open_machine(std::shared_ptr<HostedCore> core, clients::Viewer viewer, clients::Uuid machine,
                                      OpenOptions options) {
  // 1. The budget.
  if (options.budget) {
    if (auto over = spend_budget(*core, *options.budget)) {
      OpenFailure failure{.step = Step::over_budget};
      failure.answer = std::move(*over);
      co_return std::unexpected(std::move(failure));
    }
  }
  // 2. The reach.
  const std::string credential = viewer.credential;
  const cache::ViewerKey pass_index = access::pass_index(viewer, machine);
  auto access = co_await core->page_access(std::move(viewer), machine);
  if (!access) {
    OpenFailure failure{.step = Step::not_reached};
    failure.failure = std::move(access.error());
    co_return std::unexpected(std::move(failure));
  }
  OpenedMachine opened;
  opened.reached = std::move(*access);
  // 4. The secrets (before the right, so that a refusal can mask them too).
  const access::MachineAccess& reached = opened.reached;
  for (const std::string* secret :
       {&credential, &reached.pass.token, &reached.route.ingress_key, &core->route_lookup.route_credential()}) {
    opened.secrets.add(*secret);
  }
  // 3. The right.
  if (!options.right_any_of.empty() && !names_any(reached.pass, options.right_any_of)) {
    co_return stopped(Step::no_right, std::move(opened));
  }
  // 5. The port.
  if (!options.port) co_return opened;
  auto made = core->tunnel.port(reached.route, reached.pass);
  if (!made) {
    auto failure = stopped(Step::no_port, std::move(opened));
    failure.error().error = std::move(made.error());
    co_return failure;
  }
  opened.port = std::make_shared<contract::http::HttpPort>(std::move(*made));
  // A machine pass the machine refuses is replaced once (access/passes.hpp);
  // a door pass is never filed under the machine pass index, so its
  // refusals drop nothing.
  opened.port->on_refused([weak = std::weak_ptr<HostedCore>(core), pass_index, machine, token = reached.pass.token] {
    if (auto held = weak.lock()) held->passes.refused(pass_index, machine, token);
  });
  // 6. The capabilities.
  if (options.capabilities != CapabilityRead::none) {
    contract::Result<contract::ops::slice::Capabilities> caps;
    if (options.capabilities == CapabilityRead::kept) {
      caps = co_await kept_capabilities(*core, opened.reached.key, *opened.port);
    } else {
      caps = co_await opened.port->capabilities(contract::ops::slice::Read{});
    }
    if (!caps) {
      auto error = std::move(caps.error());
      auto failure = stopped(Step::no_capabilities, std::move(opened));
      failure.error().error = std::move(error);
      co_return failure;
    }
    opened.capabilities = std::move(*caps);
  }
  co_return opened;
}

}  // namespace tessaline_web::core
