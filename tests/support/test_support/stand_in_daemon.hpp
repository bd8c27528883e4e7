#pragma once

// `StandInDaemon`: a machine daemon on this computer, played on loopback.
// It serves a `StandInMachine` as the machine contract (`serve` with the
// page bundle, under "/ui-data/v1") and answers the local discovery the
// desktop runs against daemons on this computer:
//
// - the capabilities probe: a request that carries a probe credential (the
//   `x-tessaline-token` header) or any credential the daemon does not take
//   is refused with 401 and a JSON "error" text that names the machine
//   ("... for tessaline:<machine id>"), the marker the desktop reads;
// - GET /api/local-proof?nonce=<32 hex digits>, without a credential: the
//   machine, the port and an HMAC-SHA256 of `LOCAL_PROOF_LABEL`, the
//   machine id, the port and the nonce (each after a line feed but the
//   first), keyed by the 32-byte secret of this port's proof file;
// - GET /api/info with the machine pass: the daemon's version.
//
// The proof file is written when the daemon starts: the proof folder (made
// with mode 0700 when missing) gets one file named after the port, mode
// 0600, holding the secret as 64 hex digits. The secret is drawn from the
// system's random source at every start. The file is removed when the
// daemon goes away.
//
// Contract calls must carry exactly one `Authorization: Bearer` credential
// that the daemon's pass check takes. Until the platform fakes mint machine
// passes, the check takes the passes given in the options or admitted later
// (`admit`); a world with a pass fake replaces it (`set_pass_check`).
//
// Faults on demand (`set_fault`): silent (connections are taken, nothing is
// answered), slow (every answer waits first), refusing (every request is
// refused: 403 with the contract's `refused` error), gone (the port is
// closed; clearing the fault listens on the same port again).
//
// Everything listens on 127.0.0.1 only.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/clock.hpp"

namespace net {
class Server;
}

namespace test_support {

namespace asio = boost::asio;

class StandInMachine;
class FakeTalk;

// The text every proof message starts with: 33 bytes ending in a line feed.
// The desktop's proof check must use the same text.
inline constexpr std::string_view LOCAL_PROOF_LABEL = "tessaline local daemon proof v1:\n";
static_assert(LOCAL_PROOF_LABEL.size() == 33);

enum class DaemonFault : std::uint8_t { none, silent, slow, refusing, gone };

// How the daemon answers GET /api/local-proof, so that tests of the
// desktop's proof check meet each kind of wrong answer from a real daemon.
enum class ProofAnswer : std::uint8_t {
  right,           // the machine, the port and the proof
  upper_machine,   // the machine id in upper case, the proof over that text
  wrong_machine,   // another machine's id, the proof over that id
  port_as_string,  // the port as a JSON string
  odd_hex,         // the proof without its last hex digit
  oversized,       // the right answer padded to over 4096 bytes
};

// The fault's word ("none", "silent", ...) and back.
std::string_view fault_word(DaemonFault fault);
std::optional<DaemonFault> fault_of_word(std::string_view word);

// Whether a bearer credential is a pass this daemon takes.
using PassCheck = std::function<bool(std::string_view pass)>;

struct DaemonOptions {
  // The port to listen on; 0 lets the system choose.
  std::uint16_t port = 0;
  // Where the proof file goes; empty writes none (the daemon cannot prove
  // itself then).
  std::string proof_folder;
  // The passes taken before any pass check is set.
  std::vector<std::string> passes;
  // Times the page bundle's wait, the slow fault and the silent fault.
  std::shared_ptr<runtime::Clock> clock;
  // How long every answer waits under the slow fault.
  std::chrono::steady_clock::duration slow_delay = std::chrono::seconds(5);
  // The daemon's talk socket, when it has one (its routes are mounted at
  // the root).
  std::shared_ptr<FakeTalk> talk;
  // Where a line goes for each request the daemon answers (faults
  // included), named by the machine; none when empty.
  std::function<void(std::string_view line)> log;
};

class StandInDaemon {
 public:
  static std::expected<std::unique_ptr<StandInDaemon>, std::string> start(asio::any_io_executor executor,
                                                                          std::shared_ptr<StandInMachine> machine,
                                                                          DaemonOptions options);
  ~StandInDaemon();
  StandInDaemon(const StandInDaemon&) = delete;
  StandInDaemon& operator=(const StandInDaemon&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>": the machine's base address on this computer.
  std::string root() const;
  const std::string& machine_id() const;
  const std::shared_ptr<StandInMachine>& machine() const { return machine_; }
  // The proof file's path, empty when none was written.
  const std::string& proof_file() const { return proof_file_; }

  // Takes one more pass.
  void admit(std::string pass);
  // Replaces the pass check (the passes given and admitted are then unused).
  void set_pass_check(PassCheck check);

  // Puts the daemon in a fault, or back to none, and returns once it holds:
  // entering `gone` returns once the port refuses connections. Leaving
  // `gone` listens on the same port again; the failure says why it could
  // not.
  asio::awaitable<std::expected<void, std::string>> set_fault(DaemonFault fault);
  DaemonFault fault() const;
  void set_slow_delay(std::chrono::steady_clock::duration delay);

  // How /api/local-proof answers from now on (`right` at start).
  void set_proof_answer(ProofAnswer answer);
  // Whether the refusal of a credential names the machine (true at start);
  // without the marker the desktop's discovery learns no machine from it.
  void set_names_machine(bool names);

  // Requests the daemon was sent since it started, of every kind (proof,
  // info, contract, talk), faults included.
  std::size_t requests() const;

  // Stops listening and lets the requests in flight finish (for at most 2 s:
  // what a silent fault holds is cut then).
  asio::awaitable<void> stop();

  struct Shared;

 private:
  StandInDaemon() = default;
  std::expected<void, std::string> listen();

  asio::any_io_executor executor_;
  std::shared_ptr<StandInMachine> machine_;
  std::shared_ptr<Shared> shared_;
  std::mutex lifecycle_;  // guards the server while a fault closes or reopens it
  std::unique_ptr<net::Server> server_;
  std::uint16_t port_ = 0;
  std::string proof_file_;
};

// Writes a proof file for `port` in `folder` (making the folder with mode
// 0700 when missing; an existing folder must be this account's and closed to
// everyone else): a new file of mode 0600 holding the secret as 64 hex
// digits and a line feed, put in place by a rename. Answers the file's path.
std::expected<std::string, std::string> write_proof_file(const std::string& folder, std::uint16_t port,
                                                         std::string_view secret_hex);

// The HMAC-SHA256 of a proof message, as 64 lowercase hex digits.
std::string local_proof(std::string_view secret, std::string_view machine, std::uint16_t port, std::string_view nonce);

}  // namespace test_support
