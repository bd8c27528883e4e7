#include "tessaline_web/socket/route.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "net/websocket.hpp"
#include "net/websocket_frames.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "tessaline_ui_contract/ops/slice.hpp"
#include "tessaline_web/cache/live_slots.hpp"
#include "tessaline_web/clients/viewer.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/core/open.hpp"
#include "tessaline_web/link/layers.hpp"
#include "tessaline_web/finishing/secure.hpp"
#include "tessaline_web/socket/relay.hpp"
#include "tessaline_web/socket/renewal.hpp"
#include "web_text/ascii.hpp"
#include "web_text/space.hpp"

namespace tessaline_web::socket {

namespace {

namespace contract = tessaline_ui_contract;

// The relay task: the renewals, then the relay until it ends. The slot is
// held by the session and given back when the session is dropped.
asio::awaitable<void> relay(std::shared_ptr<core::HostedCore> core, clients::Viewer viewer, clients::Uuid machine,
                            clients::Pass pass, Road road, std::string url, json::SecretMask secrets,
                            net::WebSocket socket) {
  auto renewing = renewals(core, std::move(viewer), machine, pass, road);
  OpenOptions options;
  options.clock = core->clock();
  co_await open_renewing(std::move(url),
                         std::move(pass),
                         net::FrameSocket::adopt(std::move(socket)),
                         std::move(renewing),
                         std::move(secrets),
                         std::move(options));
}

}  // namespace

net::Response refusal(std::uint16_t status, std::string_view code, std::string_view message, std::string_view details) {
  return link::refusal(status, code, message, details);
}

bool talk_path(std::string_view path) {
  if (path.empty()) path = "/";
  return path.size() >= 5 && path.ends_with("/talk") && path.find("/sessions/") != std::string_view::npos;
}

// Talk's Origin is judged as the page link's is: one test of the page's
// own scheme and host, so neither takes a WebSocket scheme, a scheme in
// capitals or a path for the host's origin.
bool origin_allowed(const net::Headers& headers) { return link::same_origin(headers).has_value(); }

net::Layer origin_layer() {
  return [](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
    // The decoded path, as the router routes it: "tal%6B" is a Talk path too.
    if (talk_path(request.decoded_path().text()) && !origin_allowed(request.headers())) {
      co_return refusal(403,
                        "talk_origin_refused",
                        "Talk can only be opened from this org's own Tessaline pages.",
                        "talk_origin_refused; cause: the WebSocket Origin is missing or does not match the org host; "
                        "fix: open Talk from the chat page on the same address");
    }
    co_return co_await next(std::move(request));
  };
}

// The rights of a pass that may talk.
constexpr std::array<std::string_view, 2> TALK_RIGHTS = {"prompt", "admin"};

bool channel_valid(std::string_view channel) {
  if (channel.size() > CHANNEL_LIMIT) return false;
  if (channel.find_first_of("/\\") != std::string_view::npos) return false;
  return !web_text::trim_ascii_space(channel).empty();
}

asio::awaitable<net::Response> route(std::shared_ptr<core::HostedCore> core, net::Request request) {
  // 1. The path parameters and the viewer.
  const auto id = request.find_param("id");
  const auto channel_param = request.find_param("channel");
  const auto* found = request.extensions().get<clients::Viewer>();
  if (!core || !id || !channel_param || !found) {
    co_return net::Response::text(500, "The Talk route is missing a part of its request.\n");
  }
  const clients::Viewer viewer = *found;
  const std::string channel(*channel_param);

  // 2. The machine id.
  const auto parsed = clients::parse_any_uuid(*id);
  if (!parsed) co_return clients::Failure(clients::Failure::NotFound).response();
  const clients::Uuid machine = *parsed;

  // 3. The channel.
  if (!channel_valid(channel)) {
    co_return refusal(400,
                      "talk_channel_invalid",
                      "That session address is invalid.",
                      "talk_channel_invalid; fix: use a non-blank channel of at most 200 bytes without path "
                      "separators");
  }

  // 4. The per-minute budget, before the platform or the machine is asked
  // anything: a refused upgrade still costs its unit, never a machine call.
  // 5-9. How the machine is reached, the right to talk, the texts masked
  // in every failure, the machine's port and its handshake, asked now.
  const cache::ViewerKey relay_key = viewer.key.without_scopes().for_machine(machine);
  tessaline_web::core::OpenOptions opening{.budget = relay_key, .capabilities = core::CapabilityRead::asked};
  opening.right_any_of.push_back(TALK_RIGHTS[0]);
  opening.right_any_of.push_back(TALK_RIGHTS[1]);
  auto opened = co_await core::open_machine(core, viewer, machine, std::move(opening));
  if (!opened) {
    core::OpenFailure& stopped = opened.error();
    switch (stopped.step) {
      case core::OpenFailure::Step::over_budget: co_return std::move(*stopped.answer);
      case core::OpenFailure::Step::not_reached: co_return stopped.failure->response();
      case core::OpenFailure::Step::no_right:
        co_return refusal(403,
                          "talk_needs_prompt",
                          "You can read this session but not talk to it. Ask an admin for prompt access.",
                          "live_prompt_capability; cause: the machine pass lacks prompt; fix: ask an org admin for "
                          "the prompt grant");
      default: co_return finishing::masked_error_answer(std::move(*stopped.error), stopped.opened->secrets);
    }
  }
  const access::MachineAccess& reached = opened->reached;
  json::SecretMask secrets = opened->secrets;
  const auto& caps = opened->capabilities;

  // 10. Which Talk operation the machine speaks.
  bool contract_talk = false;
  if (caps->offers("live/talk")) {
    contract_talk = true;
  } else if (!caps->offers("live/prompt")) {
    core->capabilities->remove(reached.key);
    co_return finishing::masked_error_answer(contract::PortError::unknown_op(), secrets);
  }

  // 11. A relay slot.
  auto slot = cache::LiveSlots::acquire(core->talk_slots, relay_key);
  if (!slot) {
    co_return refusal(429,
                      "talk_relay_limit",
                      "You already have Talk open in several tabs. Close one and try again.",
                      "talk_relay_limit; cause: 4 open Talk relays for this viewer on this machine; fix: close one");
  }

  // 12. The talk address.
  auto url = core->tunnel.talk_url(reached.route, channel, contract_talk);
  if (!url) co_return url.error().response();

  // 13-15. The upgrade; the relay runs once the connection has switched.
  net::WebSocketOptions options;
  options.message_limit = BROWSER_MESSAGE_LIMIT;
  options.idle_limit = std::chrono::seconds(0);  // the bridge pings and judges silence itself
  auto held = std::make_shared<cache::LiveSlot>(std::move(*slot));
  co_return net::websocket_upgrade(
      request,
      [core,
       viewer,
       machine,
       pass = reached.pass,
       road = road_of(reached.route),
       address = url->href(),
       secrets = std::move(secrets),
       held = std::move(held)](net::WebSocket socket) mutable {
        // The slot travels with the relay task and is given back when it ends.
        auto task = relay(core, viewer, machine, pass, road, address, secrets, std::move(socket));
        return [](asio::awaitable<void> work, std::shared_ptr<cache::LiveSlot> slot) -> asio::awaitable<void> {
          co_await std::move(work);
          slot.reset();
        }(std::move(task), std::move(held));
      },
      std::move(options));
}

}  // namespace tessaline_web::socket
