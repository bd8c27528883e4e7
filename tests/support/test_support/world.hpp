#pragma once

// The stand-in world: the organisation's platform and the daemons of its
// machines, played on loopback from the sample data, for running the
// application on a computer with none of them and for the end-to-end tests.
//
// - the platform (`StandInPlatform`) on one port;
// - one `StandInDaemon` per machine of the organisation, each on its own
//   port, with its proof file in the proof folder; it takes the passes the
//   platform's registry mints for its machine while they live, and a pass
//   of its own drawn at random at every start;
// - a control endpoint on its own port, behind a bearer token drawn at
//   random at every start, that puts a machine or the platform in a fault:
//     GET  /world                          what runs, as JSON
//     POST /machines/{machine}/fault       {"fault": "none" | "silent" | "slow" | "refusing" | "gone",
//                                           "delay_ms": n}   (the machine by id or name)
//     POST /machines/{machine}/flows/hold  {"hold": true | false, "steps": n}   (its flow runs take no step
//                                          while held, each after n more steps, 0 when left out)
//     POST /machines/{machine}/schedules/hold  {"hold": true | false, "steps": n}   (no run of its schedules
//                                          ends while held; with steps, those under way end now)
//     POST /machines/{machine}/accounts/hold  {"hold": true | false, "steps": n}   (no refresh of its
//                                          accounts settles while held; with steps, those under way now)
//     POST /machines/{machine}/replies/pace  {"seeded": true | false}   (its replies from then on take
//                                          their seeds' own steps, or each the machine's step)
//     POST /machines/{machine}/sessions/{channel}/emit  {"text": "..."}   (the person's prompt of a new turn,
//                                          recorded at once with no reply; answers {"index": n, "turn": t,
//                                          "emitted_at_us": us}: its place, its turn and the world's time as sent)
//     POST /machines/{machine}/talk/push   {"text": "..."} | {"binary_hex": "..."} | {"close": code, "reason": "..."}
//                                          (a frame to the tab on the machine's newest talk socket)
//     GET  /machines/{machine}/talk?since=N  what its talk sockets received from the Nth frame on (text,
//                                          and each binary frame's size and loudest sample), and the total
//     POST /platform/fault                 {"fault": "none" | "silent"}
//     POST /device/approve                 {"user_code": "WRLD-0001", "member": id, e-mail or name}
//                                          (the member left out: the organisation's first)
//     POST /update/offer                   {"offer": "newer" | "equal" | "older" | "missing" | "bad_json" |
//                                           "no_length" | "cut_body" | "bad_signature",
//                                           "version": "1.0.2", "file": path of the release to serve}
//
// It also serves the application's update feed over https on its own port
// (`UpdateFeed`, with a test-only authority written to `update-ca.pem` in
// a folder of its own and a release key made at start); it offers the
// running version until told otherwise.
//
// The platform also plays the desktop's device-code sign-in at the
// organisation's own sign-in address: each code waits ("authorization_pending")
// until the control endpoint approves it for a member, then mints that
// member's sign-in token. Its sign-out call answers 200. Its hosted door
// lists each machine's sessions as the data holds them and relays the
// contract to the machine while the machine's daemon is up (no fault, or
// slow); with the daemon silent, refusing or gone the machine is offline
// there too, as it is for a platform whose connection to it is down.
//
// `settings()` is the text that points the application at the world: the
// environment variables it reads, as shell `export` lines, and comment lines
// with the machines, their ports and passes, the members' sign-ins and the
// control endpoint; `TESSALINE_LOCAL_PORTS` names the daemons' ports.
//
// Everything binds 127.0.0.1 only.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/clock.hpp"
#include "test_support/stand_in_daemon.hpp"
#include "test_support/stand_in_machine.hpp"
#include "test_support/stand_in_platform.hpp"
#include "test_support/update_feed.hpp"

namespace net {
class Server;
}

namespace test_support {

class FakeTalk;

// The system's monotonic time and waits, with a wall clock that starts at a
// fixed instant and runs at the system's pace: the sample data's present,
// so that a world shows the same ages at every start.
class AnchoredClock final : public runtime::Clock {
 public:
  explicit AnchoredClock(WallTime start);
  Instant now() const override { return system_.now(); }
  WallTime wall_now() const override;
  asio::awaitable<bool> sleep_until(Instant deadline) override { return system_.sleep_until(deadline); }

 private:
  runtime::SystemClock system_;
  WallTime start_;
  Instant origin_;
};

// The seed as it stands on a clock whose present is `present`: every time of
// its sessions (the rows, their events' `timestamp`, their open requests,
// held messages and goals, their subagents' and background tasks' times) moved by the distance from the seed's `now` to
// `present`, to the second, so that a session the data shows idle for an
// hour is idle for an hour on any clock. The seed's `now` becomes `present`.
// A seed whose `now` does not read is left as it is.
void settle_sessions(MachineSeed& seed, runtime::Clock::WallTime present);

// `settle_sessions`, and the rest of the seed's times with them: its flows
// and flow runs and the first day of its token count by the same distance,
// its schedules and their runs by the whole weeks in it (so that each keeps
// its weekday and time of day).
void settle_seed(MachineSeed& seed, runtime::Clock::WallTime present);

struct WorldOptions {
  // Where the data files are; the organisation's file names the machines'.
  std::string data_folder = sample_data_folder();
  std::string organisation_file = "organisation.json";
  // 0: the system picks.
  std::uint16_t platform_port = 0;
  std::uint16_t control_port = 0;
  // One per machine in the organisation's order; machines beyond the list
  // get a port the system picks.
  std::vector<std::uint16_t> daemon_ports;
  // Empty: a fresh folder under the system's temporary folder, removed when
  // the world stops.
  std::string proof_folder;
  // Null: the system clock, its wall time anchored at the first machine's
  // `now` (`AnchoredClock`), or the system's wall clock when `system_time`.
  std::shared_ptr<runtime::Clock> clock;
  bool system_time = false;
  // Set: a device code is approved for the organisation's first member once
  // this long has passed on the world's clock since it was handed out, as a
  // person approving it in a browser would. Unset: only the control
  // endpoint approves.
  std::optional<std::chrono::milliseconds> approve_after;
  // Where the world's log lines go, each stamped with the world's time: one
  // for each request its platform, daemons and control endpoint answer, and
  // one for each device code it approves. None when empty.
  std::function<void(std::string_view line)> log;
  // The world's machines run: their flow runs under way go on.
  StandInOptions machine = [] {
    StandInOptions options;
    options.carry_on_runs = true;
    return options;
  }();
};

class World {
 public:
  static std::expected<std::unique_ptr<World>, std::string> start(asio::any_io_executor executor, WorldOptions options);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  StandInPlatform& platform() { return *platform_; }
  const std::vector<std::unique_ptr<StandInDaemon>>& daemons() const { return daemons_; }
  // A machine's daemon by its id or name.
  StandInDaemon* daemon(std::string_view machine);
  // A machine's talk socket by its id or name.
  FakeTalk* talk(std::string_view machine);
  // The pass a machine's daemon takes.
  std::string pass(std::string_view machine) const;
  const std::string& proof_folder() const { return proof_folder_; }
  const std::shared_ptr<runtime::Clock>& clock() const { return clock_; }

  // "http://127.0.0.1:<port>" and the bearer token of the control endpoint.
  std::string control_root() const;
  const std::string& control_token() const { return control_token_; }

  // Returns once the fault holds (see StandInDaemon::set_fault).
  asio::awaitable<std::expected<void, std::string>> set_fault(
      std::string machine, DaemonFault fault, std::optional<std::chrono::milliseconds> delay = std::nullopt);
  void set_platform_silent(bool silent) { platform_->set_silent(silent); }
  // Approves a waiting device code for a member (id, e-mail or name; the
  // first member when empty).
  std::expected<void, std::string> approve_device(std::string_view user_code, std::string_view member);

  struct DeviceSignIns;
  struct Connections;

  UpdateFeed& feed() { return *feed_; }

  // The settings that point the application at this world.
  std::string settings() const;
  // What runs, as the control endpoint's GET /world answers it.
  std::string describe() const;

  // Stops the control endpoint and the daemons, letting requests in flight end.
  asio::awaitable<void> stop();

 private:
  World() = default;

  std::shared_ptr<runtime::Clock> clock_;
  std::function<void(std::string_view line)> log_;  // stamped; empty when the world keeps no log
  OrganisationSeed organisation_;
  std::unique_ptr<StandInPlatform> platform_;
  std::shared_ptr<DeviceSignIns> device_;
  std::vector<std::shared_ptr<StandInMachine>> machines_;
  std::vector<std::unique_ptr<StandInDaemon>> daemons_;
  std::vector<std::shared_ptr<FakeTalk>> talks_;  // one per daemon, in the same order
  std::vector<std::string> passes_;
  std::shared_ptr<Connections> connections_;
  std::unique_ptr<UpdateFeed> feed_;
  std::string feed_ca_file_;
  std::unique_ptr<net::Server> control_;
  std::string control_token_;
  std::string proof_folder_;
  std::string made_folder_;  // removed at the end when the world made it
};

}  // namespace test_support
