#pragma once

// Opening a machine for one viewer's request, in one place: the request
// budget, the reach (`HostedCore::page_access`), an optional right the pass
// must name, the secrets every answer of the request is masked of, the
// machine's port and, when the caller wants them, the capabilities (from
// the core's cache, or asked now). Each route keeps only how it turns a
// failure into its own answer: the failure names the step that stopped the
// opening and carries what was opened before it.
//
// The steps run in this order, and the first that fails ends the opening:
// 1. the budget, under the key the caller names (routes differ in whether
//    the key keeps the viewer's scopes), unless the caller spent it already;
// 2. the reach;
// 3. the right: the pass names one of the listed capabilities (none listed:
//    no check);
// 4. the secrets: the viewer's credential, the machine pass, the route's
//    ingress key and the route credential (the core's link secret: the
//    registry client is made with it, so both spellings are one value);
// 5. the port;
// 6. the capabilities, as chosen.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "json/secret_mask.hpp"
#include "net/response.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "tessaline_ui_contract/ops/slice_capabilities.hpp"
#include "tessaline_web/access/records.hpp"
#include "tessaline_web/cache/viewer_key.hpp"
#include "tessaline_web/clients/failure.hpp"
#include "tessaline_web/clients/viewer.hpp"

namespace tessaline_web::core {

class HostedCore;

// How long capabilities asked of a machine are kept per viewer.
inline constexpr std::chrono::seconds CAPABILITIES_KEPT{60};

// How the opening reads the machine's capabilities.
enum class CapabilityRead : std::uint8_t {
  // Not at all: the caller reads them itself, or needs none.
  none,
  // The core's cache, else the machine (kept `CAPABILITIES_KEPT`); the port
  // then learns whether the machine speaks NDJSON server-sent events.
  kept,
  // The machine, now, whatever the cache holds; nothing is kept.
  asked,
};

struct OpenOptions {
  // The budget key to spend; none when the caller spent it already
  // (`spend_budget`).
  std::optional<cache::ViewerKey> budget = std::nullopt;
  // The right: the pass must name one of these; none listed, no check.
  std::vector<std::string_view> right_any_of = {};
  CapabilityRead capabilities = CapabilityRead::none;
  // Whether the port is made; without it the opening ends after the right
  // (a caller that only needs the pass the reach gives).
  bool port = true;
};

// The mask every answer of a request is masked with, before any secret is
// added: "[redacted]", in every spelling a text may give a secret.
json::SecretMask request_mask();

// The mask of an answer the platform alone makes (no machine opened): the
// viewer's credential and the core's link secret, the only secrets such a
// request holds.
json::SecretMask viewer_mask(const HostedCore& core, const clients::Viewer& viewer);

// A machine opened for a request.
struct OpenedMachine {
  // How the machine was reached: its record, the pass, the route, the key.
  access::MachineAccess reached;
  // The secrets of the request, masked as "[redacted]" wherever a text
  // spells them (as they are, JSON-escaped or percent- and form-encoded):
  // every answer of the request masks with this one mask, adding the forms
  // its own text needs (a drawn page's HTML form).
  json::SecretMask secrets = request_mask();
  // The port; null when the opening stopped before it.
  std::shared_ptr<tessaline_ui_contract::http::HttpPort> port;
  // The capabilities, when they were read.
  std::optional<tessaline_ui_contract::ops::slice::Capabilities> capabilities;
};

// Why a machine could not be opened.
struct OpenFailure {
  enum class Step : std::uint8_t { over_budget, not_reached, no_right, no_port, no_capabilities };
  Step step = Step::not_reached;
  // `over_budget`: the budget's own answer.
  std::optional<net::Response> answer = std::nullopt;
  // `not_reached`: why the reach failed.
  std::optional<clients::Failure> failure = std::nullopt;
  // `no_port`, `no_capabilities`: the failure as the port gave it (not yet
  // masked).
  std::optional<tessaline_ui_contract::PortError> error = std::nullopt;
  // `no_right` and later: what was opened before the step.
  std::optional<OpenedMachine> opened = std::nullopt;
};

using Opening = std::expected<OpenedMachine, OpenFailure>;

// Spends one request of the live budget under `key`: none while the key may
// go on, else the answer that refuses the request.
std::optional<net::Response> spend_budget(HostedCore& core, const cache::ViewerKey& key);

// Opens the machine for the viewer through the steps above.
boost::asio::awaitable<Opening> open_machine(std::shared_ptr<HostedCore> core, clients::Viewer viewer,
                                             clients::Uuid machine, OpenOptions options);

// The machine's capabilities for the viewer's key: the core's cache, else
// asked of the port and kept `CAPABILITIES_KEPT`; the port then learns
// whether the machine speaks NDJSON server-sent events.
boost::asio::awaitable<tessaline_ui_contract::Result<tessaline_ui_contract::ops::slice::Capabilities>>
kept_capabilities(const HostedCore& core, const cache::ViewerKey& key,
                  const tessaline_ui_contract::http::HttpPort& port);

}  // namespace tessaline_web::core
