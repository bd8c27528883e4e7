#pragma once

// The page benches' machine: the demonstration machine's answers taken once,
// then answered the same every time by a relay machine on loopback, so that a
// bench measures the page's draw and the port's HTTP, never the script.
//
// Compiled once, in standing_machine.cpp (the bench support library); a
// program that reads through `port` includes the HTTP port's header itself.

#include <array>
#include <initializer_list>
#include <memory>
#include <span>

#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "standing_port.hpp"

namespace test_support {
class RelayMachine;
}

namespace tessaline_ui_contract::http {
class HttpPort;
}

namespace bench_support {

// The reads of a chat page's first paint: what the chat page bench draws,
// and the other page benches draw beside their own page.
inline constexpr std::array CHAT_PAGE_READS{contract::Op::SessionsTranscript,
                                            contract::Op::SessionsHead,
                                            contract::Op::SessionsSummary,
                                            contract::Op::SessionsComposerFacts,
                                            contract::Op::PrefsRead,
                                            contract::Op::Capabilities,
                                            contract::Op::SessionsActivity,
                                            contract::Op::RecapSettingsRead};

// The runtime, the standing answers, the relay machine that serves them and
// the port that reads them over HTTP. A bench's rig copies the operations it
// draws from the demonstration machine (`copy`), adds its own answers to
// `standing`, then serves them (`serve`).
struct StandingMachine {
  runtime::Runtime rt{3};
  std::shared_ptr<runtime::SystemClock> clock = std::make_shared<runtime::SystemClock>();
  std::shared_ptr<StandingPort> standing = std::make_shared<StandingPort>();
  std::unique_ptr<test_support::RelayMachine> relay;
  std::shared_ptr<contract::http::HttpPort> port;

  StandingMachine();
  ~StandingMachine();
  StandingMachine(const StandingMachine&) = delete;
  StandingMachine& operator=(const StandingMachine&) = delete;

  // The demonstration machine's answers for `ops`, for a 30-turn session:
  // reads of the session pages (standing_machine.cpp lists them).
  void copy(std::span<const contract::Op> ops);
  void copy(std::initializer_list<contract::Op> ops) { copy(std::span(ops.begin(), ops.size())); }

  // Starts the relay machine and the port that reads it.
  void serve();
};

}  // namespace bench_support
