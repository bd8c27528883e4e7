#pragma once

// `LocalDaemons`: the finder and prover of machine daemons listening on
// 127.0.0.1. A machine whose daemon runs on this computer is reached there
// directly instead of through the platform's tunnel.
//
// For a viewer and a machine, a look asks every candidate port at once:
// who listens there (`ListenerLookup`; only this user's daemon is asked
// further), then the capabilities probe with a probe credential, whose
// refusal names the machine the daemon serves. What a look finds is kept
// per viewer for a short time; a kept port is checked by a short connect
// before it is used, and every use makes the daemon prove itself again
// (`prove`, with the port's proof file). A daemon that is not found, stops
// answering or fails the proof leaves the machine to the platform.
//
// Marks, each in its own `ViewerCache`, keyed by the viewer's key without
// its scopes (with the machine set for the per-machine ones):
//
// | cache      | value | per               | kept   | at most |
// |------------|-------|-------------------|--------|---------|
// | `gone`     | mark  | viewer and machine| 600 s  | 1000    |
// | `answered` | port  | viewer and machine| 2 s    | 1000    |
// | `found`    | port  | viewer and machine| 60 s   | 1000    |
// | `looked`   | mark  | viewer            | 60 s   | 100     |
// | `probes`   | text  | viewer            | 3600 s | 100     |
// | `refused`  | port  | viewer and machine| 60 s   | 1000    |
// | `refused_files` | proof file mark | viewer and machine | 60 s | 1000 |
// | `proved`   | port, proof file mark | viewer and machine | 600 s | 1000 |
// | `relooked` | mark  | viewer and machine| 1 s    | 1000    |
//
// A machine whose daemon was met here lately and is away now (it stopped
// answering, or its port failed a proof) is looked for again as soon as it
// may be back, without waiting for the viewer's minute between looks:
// once its refused port's proof file was written anew, or once its last
// proved port takes connections again; at most once a second. A refused
// port stays passed over only while its proof file stands as it did when
// the proof failed: a daemon that listens before it writes its file, or
// that started again and wrote a new one, is proved again at once. Every
// use still needs a proof.
//
// Every operation may run for many requests at once; each cache has its own
// lock, held for one step and never across a wait. A dropped look stops its
// port tasks and changes no mark but the kept probe credential. One look
// runs at a time for a viewer: a look asked while another is under way for
// the same viewer (the window's first page while the look started with the
// host is still out, say) asks no port itself, waits for that one and
// answers from its marks; only when that one was dropped before it marked
// anything does the waiting look ask the ports itself.
//
// Log lines go to `tessaline_web::local` with the fields `machine`
// (hyphenated) and `port` (decimal).

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/uuid/uuid.hpp>

#include "net/client.hpp"
#include "tessaline_web/cache/viewer_cache.hpp"
#include "tessaline_web/clients/viewer.hpp"
#include "tessaline_web/local/listeners.hpp"
#include "tessaline_web/local/proof.hpp"

namespace runtime {
class Clock;
}

namespace tessaline_web::local {

namespace asio = boost::asio;
using Uuid = boost::uuids::uuid;
using Port = std::uint16_t;

// The time limits of the requests to daemons: the whole request, and the
// connection within it; a look's wait for who listens on one port; the
// connect of `still_here`.
inline constexpr std::chrono::seconds REQUEST_LIMIT{3};
inline constexpr std::chrono::milliseconds CONNECT_LIMIT{500};
inline constexpr std::chrono::seconds LOOKUP_LIMIT{3};
// The largest refusal body read from the capabilities probe.
inline constexpr std::size_t PROBE_ANSWER_LIMIT = 16384;

// How long each mark is kept.
inline constexpr std::chrono::seconds GONE_FOR{600};
inline constexpr std::chrono::seconds ANSWERED_FOR{2};
inline constexpr std::chrono::seconds FOUND_FOR{60};
inline constexpr std::chrono::seconds PROBE_KEPT_FOR{3600};
inline constexpr std::chrono::seconds REFUSED_FOR{60};
inline constexpr std::chrono::seconds PROVED_FOR{600};
inline constexpr std::chrono::seconds RELOOK_EVERY{1};

// The client of the requests to daemons: 3 s per request is the caller's
// deadline, 0.5 s to connect, no proxy at all, redirects never followed.
net::Client make_local_client(asio::any_io_executor executor, std::shared_ptr<runtime::Clock> clock);

// The probe credential of a machine pass: the pass's first part (1 to 1024
// base64url bytes, of exactly three "."-separated parts) and ".e30.AA". It
// carries no valid signature, so a daemon refuses it and its refusal names
// the machine it serves. Nothing for any other pass.
std::optional<std::string> probe_token(std::string_view pass);

// The machine a daemon's refusal names: the hyphenated UUID in the 36 bytes
// after the first "for tessaline:"; nothing otherwise.
std::optional<Uuid> named_machine(std::string_view text);

// What a proof found.
enum class Proof : std::uint8_t {
  failed,
  proved,
  // Proved over another proof file (or port) than the last proof that
  // held for the viewer and machine: the daemon started again since.
  proved_anew,
};

// The port and proof file of the last proof that held.
struct Proved {
  Port port = 0;
  ProofFileMark file;
};

class LocalDaemons {
 public:
  // `folder`: the proof folder, none when it cannot be named (every proof
  // then fails). `client`: the requests to daemons (`make_local_client`);
  // its clock is the clock of every mark and limit. `listeners`: who
  // listens on a port.
  LocalDaemons(std::optional<std::string> folder, net::Client client, std::shared_ptr<ListenerLookup> listeners);
  LocalDaemons(const LocalDaemons&) = delete;
  LocalDaemons& operator=(const LocalDaemons&) = delete;

  // Derives the probe credential from the machine pass, keeps it for the
  // viewer, and looks with it. A pass without a readable first part: a
  // WARN line and none, nothing asked.
  asio::awaitable<std::optional<Port>> look(clients::Viewer viewer, std::string pass, std::vector<Port> ports,
                                            Uuid machine);

  // Asks every port at once and answers the port whose daemon serves the
  // machine. Sets `looked` for the viewer and `found` for each machine that
  // exactly one port named (clearing its `gone`); a port `refused` for a
  // machine is passed over for it; two ports naming one machine are both
  // passed over with a WARN line each. While a look for the viewer is
  // under way, waits for it instead and answers the machine's `found` port
  // as that look left it.
  asio::awaitable<std::optional<Port>> look_with(clients::Viewer viewer, std::string credential,
                                                 std::vector<Port> ports, Uuid machine);

  // How many looks wait now for the viewer's look under way. Does not wait.
  std::size_t waiting_for_look(const clients::Viewer& viewer);

  // The probe credential kept for the viewer. Does not wait.
  std::optional<std::string> kept_probe(const clients::Viewer& viewer);

  // Whether the daemon kept for the machine still takes connections: a
  // 0.5 s connect unless one succeeded within 2 s. A failure clears
  // `found` and `answered` and marks the machine `gone` for 600 s.
  asio::awaitable<bool> still_here(clients::Viewer viewer, Uuid machine, Port port);

  // Whether the daemon on the port proves that it is the machine's: it
  // reads this port's proof file. The proof is demanded whatever version
  // the machine reports; `version` (the registry's, when known) only goes
  // into the log line of a failure. A failure clears `found` and
  // `answered`, refuses the port for the machine for 60 s and logs a WARN
  // line with the reason. Of a success only the port and the mark of its
  // proof file are kept (`prove_instance`), never the secret.
  asio::awaitable<bool> prove(clients::Viewer viewer, Uuid machine, Port port,
                              std::optional<std::string> version = std::nullopt);
  // The same, telling a daemon that started again since the last proof
  // that held (`Proof::proved_anew`). A proof that holds is kept as the
  // machine's last for 600 s; one that fails keeps the mark of the proof
  // file it was judged on beside the refusal.
  asio::awaitable<Proof> prove_instance(clients::Viewer viewer, Uuid machine, Port port,
                                        std::optional<std::string> version = std::nullopt);

  // Whether a look may run now for the viewer and machine: none ran for
  // the viewer in the last minute, or the machine is away and may be back
  // (its refused port's proof file changed since the refusal, or its last
  // proved port takes connections again), once a second at most. Claims
  // that second when it answers true for an away machine.
  asio::awaitable<bool> may_look(clients::Viewer viewer, Uuid machine);

  // Whether the machine's daemon was met on this computer lately: it
  // proved itself, or stopped answering, within ten minutes. Such a machine
  // that is not reached now is restarting or briefly down, not one this
  // computer cannot open. (A daemon never proved here that has no proof
  // file is not counted: it may never write one.)
  bool met_lately(const clients::Viewer& viewer, const Uuid& machine);

  // The marks, read by the hosted core and the machine list.
  cache::ViewerCache<cache::Mark>& gone() { return gone_; }
  cache::ViewerCache<Port>& answered() { return answered_; }
  cache::ViewerCache<Port>& found() { return found_; }
  cache::ViewerCache<cache::Mark>& looked() { return looked_; }
  cache::ViewerCache<std::string>& probes() { return probes_; }
  cache::ViewerCache<Port>& refused() { return refused_; }
  cache::ViewerCache<ProofFileMark>& refused_files() { return refused_files_; }
  cache::ViewerCache<Proved>& proved() { return proved_; }
  cache::ViewerCache<cache::Mark>& relooked() { return relooked_; }

  const std::optional<std::string>& folder() const { return folder_; }

  // The keys the marks are filed under.
  static cache::ViewerKey viewer_key(const clients::Viewer& viewer);
  static cache::ViewerKey machine_key(const clients::Viewer& viewer, const Uuid& machine);

  // One port's answer in a look: the machine its daemon named, if any.
  struct PortAnswer {
    Port port = 0;
    std::optional<Uuid> machine;
  };

 private:
  // The bodies of `look_with` and `still_here`, which run them on a strand
  // of their own: both race waits against each other.
  // One viewer's look under way, which later looks for the viewer wait for.
  struct Flight;
  asio::awaitable<std::optional<Port>> look_on_strand(clients::Viewer viewer, std::string credential,
                                                      std::vector<Port> ports, Uuid machine, Flight& flight);
  asio::awaitable<bool> still_here_on_strand(clients::Viewer viewer, Uuid machine, Port port);
  // Whether 127.0.0.1 takes a connection on the port within 0.5 s; on a
  // strand of its own. Nothing is marked. The strand's body answers
  // nothing when the wait was dropped.
  asio::awaitable<bool> takes_connections(Port port);
  asio::awaitable<std::optional<bool>> connect_on_strand(Port port);
  // Whether the refusal of the port for the key no longer holds because
  // the port's proof file changed since.
  bool refusal_lapsed(const cache::ViewerKey& key, Port port);
  asio::awaitable<PortAnswer> ask_port(std::string credential, Port port);
  // Why the proof failed, or nothing when it held.
  asio::awaitable<std::optional<std::string>> challenge(Uuid machine, Port port);

  std::optional<std::string> folder_;
  net::Client client_;
  std::shared_ptr<ListenerLookup> listeners_;
  std::shared_ptr<runtime::Clock> clock_;
  cache::ViewerCache<cache::Mark> gone_;
  cache::ViewerCache<Port> answered_;
  cache::ViewerCache<Port> found_;
  cache::ViewerCache<cache::Mark> looked_;
  cache::ViewerCache<std::string> probes_;
  cache::ViewerCache<Port> refused_;
  cache::ViewerCache<ProofFileMark> refused_files_;
  std::mutex proved_mutex_;
  cache::ViewerCache<Proved> proved_;
  cache::ViewerCache<cache::Mark> relooked_;
  // The looks under way, by the bytes of the viewer's key; each leaves as
  // its look ends.
  std::mutex flights_mutex_;
  std::map<std::string, std::shared_ptr<Flight>, std::less<>> flights_;
};

}  // namespace tessaline_web::local
