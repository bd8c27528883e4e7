#pragma once

// The pane's network guard in the app: the rule it asks (`AppRule`), its
// start on 127.0.0.1 at pane start-up, and the route of the pane's website
// data store through it. An agent may use the pane only once `GuardCell`
// holds a guard, that is once the guard listens and the store took its
// route with WebRTC off.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "pane/agent.hpp"
#include "pane/guard_cell.hpp"
#include "pane_guard/guard.hpp"
#include "platform/pane_store.hpp"

namespace tessaline_desktop::pane::guard {

// Whether a name the pane asked the guard for is refused outright while an
// agent drives, and why: the address policy's judgement of
// "http://" + name + "/". A name that holds a character that would end the
// host in that address (/ \ ? # @ :), a control character or a space is
// refused first as "not a full web address": otherwise
// "evil.example/@127.0.0.1" would be judged as evil.example.
std::optional<std::string> name_refused(std::string_view name);

// The app's rule: an agent drives while the driving window is open; names
// and addresses are judged by the contract's address policy (every address
// by its own family's ranges); refusals are logged on this computer and
// noted for the agent.
class AppRule final : public pane_guard::Rule {
 public:
  // `counted_public`: whole addresses let through as public (tests that
  // serve their "public" pages on a loopback address other than 127.0.0.1).
  explicit AppRule(std::shared_ptr<agent::Agent> agent, agent::Lookup lookup = nullptr,
                   agent::PrivateJudge private_address = nullptr, std::vector<std::string> counted_public = {});

  bool driving() override;
  std::optional<std::string> name_refused(std::string_view name) override;
  bool private_address(const pane_guard::SocketAddress& address) override;
  pane_guard::LookupResult lookup(std::string_view host, std::uint16_t port) override;
  void refused(std::string_view host, std::string_view reason) override;

 private:
  std::shared_ptr<agent::Agent> agent_;
  agent::Lookup lookup_;
  agent::PrivateJudge private_address_;
  std::vector<std::string> counted_public_;
};

// Points the pane's data store at the guard: WebRTC off first (UDP would pass
// around a CONNECT proxy), then the SOCKS5 route with the credentials and no
// fall-back. Main thread only. The error is a short reason.
std::expected<void, std::string> route(platform::PaneStore& store, std::uint16_t port,
                                       const pane_guard::Credentials& credentials);

// Starts the guard once, at pane start-up, on the main thread: draws fresh
// credentials, listens on 127.0.0.1 at a port the system chooses, routes the
// store, and only then keeps the guard in `cell`. Every failure is logged,
// leaves `cell` empty and the pane usable by the person (its pages then
// connect directly, and no agent may drive it). Does nothing on a system
// whose web views take no proxy, or when `cell` holds a guard already.
void start(GuardCell& cell, platform::PaneStore& store, boost::asio::any_io_executor executor,
           std::shared_ptr<pane_guard::Rule> rule, std::shared_ptr<runtime::Clock> clock = nullptr,
           pane_guard::Limits limits = {});

}  // namespace tessaline_desktop::pane::guard
