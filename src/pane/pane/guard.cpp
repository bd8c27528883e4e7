/*
 * Judges names and addresses for the pane's guard and brings that guard into service. AppRule
 * passes the guard's questions on to the agent's state, the address policy and the lookup and
 * address judge it was built with. start runs in a fixed order: credentials, listening, routing
 * the store, then filling the cell. A failure at one step ends the start before the next, so a
 * filled cell means that the earlier steps succeeded.
 */
#include "pane/guard.hpp"

#include <algorithm>

#include "log_text/log.hpp"
#include "tessaline_ui_contract/ops/browser_policy.hpp"

namespace tessaline_desktop::pane::guard {

namespace {

namespace browser = tessaline_ui_contract::ops::browser;

constexpr std::string_view SOURCE = "tessaline_desktop::pane::guard";

}  // namespace

std::optional<std::string> name_refused(std::string_view name) {
  for (char c : name) {
    // The cast matters where char is signed: byte 0xC3 would be -61 there, pass the test for 0x20
    // or below and be refused as a control character.
    const auto byte = static_cast<unsigned char>(c);
    // A colon would split the host from a port: "a.example:81" would be judged as the host
    // a.example alone.
    if (byte <= 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == '?' || c == '#' || c == '@' || c == ':') {
      return std::string(browser::refusal_reason(browser::AgentRefusal::not_full_address));
    }
  }
  std::string address = "http://";
  address += name;
  address += "/";
  auto judged = browser::agent_may_open(address);
  if (!judged) return std::string(browser::refusal_reason(judged.error()));
  return std::nullopt;
}

// An empty lookup or judge is replaced by the default here, so the methods below call both without
// testing them.
AppRule::AppRule(std::shared_ptr<agent::Agent> agent, agent::Lookup lookup, agent::PrivateJudge private_address,
                 std::vector<std::string> counted_public)
    : agent_(std::move(agent)),
      lookup_(lookup ? std::move(lookup) : agent::Lookup(&pane_guard::system_lookup)),
      private_address_(private_address ? std::move(private_address) : agent::PrivateJudge(&agent::private_address)),
      counted_public_(std::move(counted_public)) {}

bool AppRule::driving() { return agent_->driving(); }

std::optional<std::string> AppRule::name_refused(std::string_view name) {
  if (std::ranges::find(counted_public_, name) != counted_public_.end()) return std::nullopt;
  return guard::name_refused(name);
}

bool AppRule::private_address(const pane_guard::SocketAddress& address) {
  // The match is on text, so an entry takes effect only when spelled exactly as ip_text() writes
  // the address.
  if (!counted_public_.empty() && std::ranges::find(counted_public_, address.ip_text()) != counted_public_.end()) {
    return false;
  }
  return private_address_(address);
}

pane_guard::LookupResult AppRule::lookup(std::string_view host, std::uint16_t port) { return lookup_(host, port); }

void AppRule::refused(std::string_view host, std::string_view reason) { agent_->refused_by_guard(host, reason); }

std::expected<void, std::string> route(platform::PaneStore& store, std::uint16_t port,
                                       const pane_guard::Credentials& credentials) {
  // An error here returns before the route is set, so the store is not pointed at the guard while
  // WebRTC may still be on.
  if (auto off = store.keep_webrtc_off(); !off) return off;
  platform::SocksRoute socks;
  socks.host = "127.0.0.1";
  socks.port = port;
  socks.username = credentials.username;
  socks.password = credentials.password;
  socks.failover_allowed = false;
  return store.route_store_to_socks(socks);
}

void start(GuardCell& cell, platform::PaneStore& store, boost::asio::any_io_executor executor,
           std::shared_ptr<pane_guard::Rule> rule, std::shared_ptr<runtime::Clock> clock, pane_guard::Limits limits) {
  if (!store.proxy_supported() || cell.get() != nullptr) return;
  constexpr std::string_view COULD_NOT_START =
      "the browser pane's proxy could not start; an agent may not drive the pane";
  auto credentials = pane_guard::make_credentials();
  if (!credentials) {
    log_text::warn(SOURCE, COULD_NOT_START, {{"error", credentials.error()}});
    return;
  }
  // The credentials are copied in, not moved, because route needs the same pair below.
  pane_guard::Guard guard(std::move(executor), std::move(rule), *credentials, std::move(clock), limits);
  // Listening comes before routing because the port is known only once this succeeds.
  auto port = guard.listen();
  if (!port) {
    log_text::warn(SOURCE, COULD_NOT_START, {{"error", port.error().message()}});
    return;
  }
  if (auto routed = route(store, *port, *credentials); !routed) {
    // The guard listens on, but nothing is routed to it and no agent may
    // drive the pane.
    guard.stop();
    log_text::warn(SOURCE,
                   "the browser pane's proxy could not be set; an agent may not drive the pane",
                   {{"why", routed.error()}});
    return;
  }
  // The cell is filled last, since a guard found in it is taken as ready for use.
  if (!cell.set(guard)) {
    guard.stop();  // another start won; this one is not used
    return;
  }
  log_text::info(SOURCE, "the browser pane's connections go through its own proxy");
}

}  // namespace tessaline_desktop::pane::guard
