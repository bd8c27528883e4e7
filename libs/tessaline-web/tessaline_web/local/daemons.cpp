/*
 * Finds the daemons that listen on loopback ports, reads which machine each one claims to be, and
 * has a daemon prove that claim. What is learned is kept in tables by viewer and machine, with
 * entries that expire by one clock. A look fills in the found ports, still_here and prove strike
 * out those that fail, and later looks skip a refused port until its proof file changes or the
 * refusal expires. may_look reads these marks to decide whether another look is due. Looks for one
 * viewer at the same time share a single flight.
 */
#include "tessaline_web/local/daemons.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <expected>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "json/json.hpp"
#include "log_text/log.hpp"
#include "runtime/clock.hpp"
#include "runtime/on_strand.hpp"
#include "runtime/wake.hpp"
#include "tessaline_ui_contract/together.hpp"
#include "tessaline_web/local/proof.hpp"
#include "web_text/hex.hpp"
#include "platform_words/words.hpp"
#include "web_text/uuid.hpp"

namespace tessaline_web::local {

namespace {

namespace together = tessaline_ui_contract::together;

constexpr std::string_view TARGET = "tessaline_web::local";
constexpr std::string_view MARKER = "for tessaline:";
constexpr std::size_t GONE_CAP = 1000;
constexpr std::size_t ANSWERED_CAP = 1000;
constexpr std::size_t FOUND_CAP = 1000;
constexpr std::size_t LOOKED_CAP = 100;
constexpr std::size_t PROBES_CAP = 100;
constexpr std::size_t REFUSED_CAP = 1000;
constexpr std::size_t PROVED_CAP = 1000;
constexpr std::size_t RELOOKED_CAP = 1000;

bool base64url_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The tables and every expiry use this clock without a null test, so a client that has none gets
// the system clock.
std::shared_ptr<runtime::Clock> clock_of(const net::Client& client) {
  if (client.clock()) return client.clock();
  return std::make_shared<runtime::SystemClock>();
}

}  // namespace

net::Client make_local_client(asio::any_io_executor executor, std::shared_ptr<runtime::Clock> clock) {
  net::ClientOptions options;
  options.clock = std::move(clock);
  options.connect_limit = CONNECT_LIMIT;
  options.proxies = net::ProxySettings{};  // none, whatever the environment says
  return net::Client(std::move(executor), std::move(options));
}

// Keeps the header of the pass and puts fixed text in place of its payload and signature, so that
// a look never sends the pass itself: "hhh.ppp.sss" becomes "hhh.e30.AA". A pass without exactly
// two dots gives none, and so does a header that is empty, over 1024 bytes or outside the
// base64url alphabet.
std::optional<std::string> probe_token(std::string_view pass) {
  if (std::ranges::count(pass, '.') != 2) return std::nullopt;
  const std::string_view header = pass.substr(0, pass.find('.'));
  if (header.empty() || header.size() > 1024 || !std::ranges::all_of(header, base64url_byte)) return std::nullopt;
  return std::string(header) + ".e30.AA";
}

// Reads the 36 characters right after the first marker and ignores what follows them. When they
// are no UUID, a later marker is not tried.
std::optional<Uuid> named_machine(std::string_view text) {
  const auto at = text.find(MARKER);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view id = text.substr(at + MARKER.size());
  const auto bytes = web_text::hyphenated_uuid(id.substr(0, 36));
  if (!bytes) return std::nullopt;
  Uuid out{};
  std::copy(bytes->begin(), bytes->end(), out.data);
  return out;
}

// Members are set up in the order the class declares them, whatever the order here: client_ must
// be declared before clock_, and clock_ before every table that takes it.
LocalDaemons::LocalDaemons(std::optional<std::string> folder, net::Client client,
                           std::shared_ptr<ListenerLookup> listeners)
    : folder_(std::move(folder)),
      client_(std::move(client)),
      listeners_(std::move(listeners)),
      clock_(clock_of(client_)),
      gone_(clock_, GONE_CAP),
      answered_(clock_, ANSWERED_CAP),
      found_(clock_, FOUND_CAP),
      looked_(clock_, LOOKED_CAP),
      probes_(clock_, PROBES_CAP),
      refused_(clock_, REFUSED_CAP),
      refused_files_(clock_, REFUSED_CAP),
      proved_(clock_, PROVED_CAP),
      relooked_(clock_, RELOOKED_CAP) {}

// Scopes and machine are taken off, so that a viewer's looks and probe credential are shared
// whatever scopes the key came with.
cache::ViewerKey LocalDaemons::viewer_key(const clients::Viewer& viewer) {
  cache::ViewerKey key = viewer.key.without_scopes();
  key.machine.reset();
  return key;
}

cache::ViewerKey LocalDaemons::machine_key(const clients::Viewer& viewer, const Uuid& machine) {
  return viewer_key(viewer).for_machine(machine);
}

asio::awaitable<std::optional<Port>> LocalDaemons::look(clients::Viewer viewer, std::string pass,
                                                        std::vector<Port> ports, Uuid machine) {
  auto credential = probe_token(pass);
  if (!credential) {
    log_text::warn(TARGET,
                   "could not look for Tessaline daemons on " TESSALINE_WORD_THIS_COMPUTER
                   "; cause: the machine pass is not a signed token "
                   "with a header; fix: none here, the page says this machine cannot be opened from the app");
    co_return std::nullopt;
  }
  // Kept before the look runs and so even when it finds nothing; kept_probe can hand the
  // credential out until PROBE_KEPT_FOR has passed.
  probes_.insert(viewer_key(viewer), *credential, clock_->now() + PROBE_KEPT_FOR);
  co_return co_await look_with(std::move(viewer), std::move(*credential), std::move(ports), machine);
}

// One look under way, shared by the caller that runs it and the callers that wait for it. Waiters
// may still hold it after it has left the table, which is why it is reference counted.
struct LocalDaemons::Flight {
  explicit Flight(const asio::any_io_executor& executor) : done(runtime::detail::new_wake(executor)) {}

  // Closed once the look has ended, marked or dropped.
  std::shared_ptr<runtime::detail::WakeChannel> done;
  // Set before `done` closes when the look marked what it found.
  std::atomic<bool> marked{false};
  // The looks that wait for this one; under `flights_mutex_`.
  std::size_t waiting = 0;
};

// The first caller for a viewer runs the look. Others wait and read its marks, so the ports they
// brought are not asked. When the look ends unmarked, each waiter goes round again, and the first
// to take the lock runs the next one.
asio::awaitable<std::optional<Port>> LocalDaemons::look_with(clients::Viewer viewer, std::string credential,
                                                             std::vector<Port> ports, Uuid machine) {
  const std::string key = cache::key_bytes(viewer_key(viewer));
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  for (;;) {
    std::shared_ptr<Flight> flight;
    bool own = false;
    {
      std::lock_guard lock(flights_mutex_);
      std::shared_ptr<Flight>& slot = flights_[key];
      if (!slot) {
        slot = std::make_shared<Flight>(executor);
        own = true;
      } else {
        ++slot->waiting;
      }
      flight = slot;
    }
    if (own) {
      // However the look ends, it leaves the table and wakes its waiters.
      struct Landing {
        LocalDaemons& daemons;
        const std::string& key;
        std::shared_ptr<Flight> flight;
        ~Landing() {
          {
            std::lock_guard lock(daemons.flights_mutex_);
            // The entry leaves the table before the channel closes, so a woken waiter that goes
            // round again cannot meet the ended flight. The comparison spares a newer flight under
            // the same key.
            if (auto it = daemons.flights_.find(key); it != daemons.flights_.end() && it->second == flight) {
              daemons.flights_.erase(it);
            }
          }
          flight->done->close();
        }
      } landing{*this, key, flight};
      co_return co_await runtime::on_strand(
          look_on_strand(std::move(viewer), std::move(credential), std::move(ports), machine, *flight));
    }
    {
      struct Waiting {
        LocalDaemons& daemons;
        Flight& flight;
        ~Waiting() {
          std::lock_guard lock(daemons.flights_mutex_);
          --flight.waiting;
        }
      } waiting{*this, *flight};
      co_await runtime::detail::wait_wake(flight->done);
    }
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
      co_return std::nullopt;
    }
    // The look under way answered for every machine it found: this one's
    // port is among its marks. A look dropped before it marked anything
    // leaves the ports to be asked again.
    if (flight->marked) co_return found_.get(machine_key(viewer, machine), clock_->now());
  }
}

std::size_t LocalDaemons::waiting_for_look(const clients::Viewer& viewer) {
  const std::string key = cache::key_bytes(viewer_key(viewer));
  std::lock_guard lock(flights_mutex_);
  const auto it = flights_.find(key);
  return it == flights_.end() ? 0 : it->second->waiting;
}

asio::awaitable<std::optional<Port>> LocalDaemons::look_on_strand(clients::Viewer viewer, std::string credential,
                                                                  std::vector<Port> ports, Uuid machine,
                                                                  Flight& flight) {
  std::vector<PortAnswer> finished;
  if (!ports.empty()) {
    const auto executor = co_await asio::this_coro::executor;
    using Task = decltype(asio::co_spawn(executor, ask_port(credential, 0), asio::deferred));
    std::vector<Task> tasks;
    tasks.reserve(ports.size());
    // Deferred tasks start when the group does, so the ports are asked at the same time and the
    // look takes about as long as its slowest port.
    for (Port port : ports) tasks.push_back(asio::co_spawn(executor, ask_port(credential, port), asio::deferred));
    auto [order, failures, answers] =
        co_await asio::experimental::make_parallel_group(std::move(tasks))
            .async_wait(asio::experimental::wait_for_all(), asio::as_tuple(asio::use_awaitable));
    // A dropped look stops here: its tasks were cancelled and no mark moves.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
      co_return std::nullopt;
    }
    for (std::size_t index : order) {
      if (failures[index]) continue;  // a task that ended abnormally
      if (answers[index].machine) finished.push_back(answers[index]);
    }
  }

  // One expiry serves the look and each port it found, so a found port does not outlast the look
  // that named it.
  const cache::Instant expires = clock_->now() + FOUND_FOR;
  std::vector<PortAnswer> result;
  for (const PortAnswer& pair : finished) {
    const cache::ViewerKey key = machine_key(viewer, *pair.machine);
    // A refusal binds to its port. A machine refused on 4000 that now answers on 4001 goes on, but
    // on 4000 it goes on only once its proof file has changed.
    if (refused_.get(key, clock_->now()) == pair.port && !refusal_lapsed(key, pair.port)) continue;
    // Two claims to one machine leave nothing to choose by, so both are skipped: answers A on
    // 4000, A on 4001 and B on 4002 can mark B alone.
    const auto claims = std::ranges::count_if(finished, [&](const PortAnswer& p) { return p.machine == pair.machine; });
    if (claims > 1) {
      log_text::warn(TARGET,
                     "two daemons on " TESSALINE_WORD_THIS_COMPUTER
                     " claim one machine, so neither is opened; cause: two tessalines share an "
                     "instance id; fix: stop the copy that should not run",
                     {{"machine", boost::uuids::to_string(*pair.machine)}, {"port", pair.port}});
      continue;
    }
    found_.insert(key, pair.port, expires);
    gone_.remove(key);
    result.push_back(pair);
  }
  // Set even when nothing was found, which keeps may_look from allowing a new look for each page.
  looked_.insert(viewer_key(viewer), cache::Mark{}, expires);
  // Must follow the inserts above, because a waiter that sees it reads found_ at once.
  flight.marked = true;

  std::string listed = "[";
  for (const PortAnswer& pair : result) {
    if (listed.size() > 1) listed += ", ";
    listed += boost::uuids::to_string(*pair.machine) + "@" + std::to_string(pair.port);
  }
  listed += "]";
  log_text::info(
      TARGET, "looked for Tessaline daemons on " TESSALINE_WORD_THIS_COMPUTER " (127.0.0.1)", {{"found", listed}});

  for (const PortAnswer& pair : result) {
    if (*pair.machine == machine) co_return pair.port;
  }
  co_return std::nullopt;
}

// An answer without a machine stands for a port that gave no usable name, whatever the cause, and
// look_on_strand drops it.
asio::awaitable<LocalDaemons::PortAnswer> LocalDaemons::ask_port(std::string credential, Port port) {
  const PortAnswer none{port, std::nullopt};
  const std::uint32_t uid = ::getuid();

  // Who listens, within its limit.
  auto looking = together::race(listeners_->listeners(port), clock_->sleep_until(clock_->now() + LOOKUP_LIMIT));
  auto looked = co_await std::move(looking);
  auto& [listening, slept] = looked.results;
  std::string cause;
  // first is the place of the racer that ended first, and 1 is the sleep. A sleep that ended false
  // was cancelled and did not run out, so no warning is written for it.
  if (looked.first == 1) {
    if (!*slept) co_return none;  // the look was dropped
    cause = "the listener lookup took over 3 s";
  } else if (!*listening) {
    cause = listening->error();
  }
  if (!cause.empty()) {
    log_text::warn(TARGET,
                   "could not tell who listens on this port, so it is not asked; cause: " + cause +
                       "; fix: none needed, the next page asks again",
                   {{"port", port}});
    co_return none;
  }
  // No request goes out to a port until its listeners are known to belong to this user.
  if (!listeners_are_ours(**listening, uid)) co_return none;

  // The capabilities probe: a daemon refuses the probe credential and
  // names its machine in the refusal.
  net::ClientRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/ui-data/v1/capabilities";
  request.headers.add("x-tessaline-token", std::move(credential), true);
  request.deadline = clock_->now() + REQUEST_LIMIT;
  auto answer = co_await client_.fetch(std::move(request), PROBE_ANSWER_LIMIT);
  // The probe credential is meant to be refused, so 401 is the one status whose body is read for
  // the machine's name.
  if (!answer || answer->status != 401) co_return none;
  const auto body = json::from_text<json::Value>(answer->body);
  if (!body) co_return none;
  const json::Value* error = body->find("error");
  const std::string* text = error != nullptr ? error->as_string() : nullptr;
  if (text == nullptr) co_return none;
  co_return PortAnswer{port, named_machine(*text)};
}

std::optional<std::string> LocalDaemons::kept_probe(const clients::Viewer& viewer) {
  return probes_.get(viewer_key(viewer), clock_->now());
}

asio::awaitable<bool> LocalDaemons::still_here(clients::Viewer viewer, Uuid machine, Port port) {
  co_return co_await runtime::on_strand(still_here_on_strand(std::move(viewer), machine, port));
}

// A recent connection is taken as enough, but for the same port only: a mark for 4000 does not
// answer for 4001. Otherwise one new connection decides, and its outcome moves the marks.
asio::awaitable<bool> LocalDaemons::still_here_on_strand(clients::Viewer viewer, Uuid machine, Port port) {
  const cache::ViewerKey key = machine_key(viewer, machine);
  if (answered_.get(key, clock_->now()) == port) co_return true;

  const std::optional<bool> connected = co_await connect_on_strand(port);
  // Dropped: no mark moves.
  if (!connected) co_return false;
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return false;
  if (*connected) {
    answered_.insert(key, port, clock_->now() + ANSWERED_FOR);
    co_return true;
  }
  // Both marks must go, or the dead port would still be handed out by found_ or vouched for by
  // answered_. The gone_ mark makes met_lately report the machine for a while.
  answered_.remove(key);
  found_.remove(key);
  gone_.insert(key, cache::Mark{}, clock_->now() + GONE_FOR);
  log_text::warn(TARGET,
                 "a Tessaline daemon on " TESSALINE_WORD_THIS_COMPUTER
                 " stopped answering, so this machine is reached through Morvane; cause: "
                 "127.0.0.1 refused or did not take a connection within 500 ms; fix: none needed, the next look "
                 "(within a minute) finds it here again once it answers",
                 {{"machine", boost::uuids::to_string(machine)}, {"port", port}});
  co_return false;
}

asio::awaitable<bool> LocalDaemons::takes_connections(Port port) {
  co_return (co_await runtime::on_strand(connect_on_strand(port))).value_or(false);
}

// True for a connection taken, false for one refused or too slow, and none for a dropped attempt,
// so that still_here does not count a drop as a dead daemon.
asio::awaitable<std::optional<bool>> LocalDaemons::connect_on_strand(Port port) {
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  const asio::ip::tcp::endpoint daemon(asio::ip::address_v4::loopback(), port);
  auto racing = together::race(socket.async_connect(daemon, asio::as_tuple(asio::use_awaitable)),
                               clock_->sleep_until(clock_->now() + CONNECT_LIMIT));
  auto raced = co_await std::move(racing);
  const auto& [reached, slept] = raced.results;
  if (raced.first == 1 && !*slept) co_return std::nullopt;  // dropped
  const bool connected = raced.first == 0 && !std::get<0>(*reached);
  boost::system::error_code ignored;
  socket.close(ignored);
  co_return connected;
}

// Without a file mark, or with an expired one, the refusal has not lapsed. The mark compared is
// the one prove_instance took before the failed proof.
bool LocalDaemons::refusal_lapsed(const cache::ViewerKey& key, Port port) {
  const auto judged = refused_files_.get(key, clock_->now());
  return judged && proof_file_mark(folder_, port) != *judged;
}

// Without a recent look, another may start at once. After one, a machine still found needs none,
// and an away machine gets one when its refusal has lapsed or its last proved port takes
// connections again. In that second case a true answer spends the machine's relook mark, so
// calling this just to inspect would hold back the real look.
asio::awaitable<bool> LocalDaemons::may_look(clients::Viewer viewer, Uuid machine) {
  if (!looked_.get(viewer_key(viewer), clock_->now())) co_return true;
  const cache::ViewerKey key = machine_key(viewer, machine);
  if (found_.get(key, clock_->now())) co_return false;
  if (relooked_.get(key, clock_->now())) co_return false;
  bool due = false;
  const auto refused = refused_.get(key, clock_->now());
  if (refused && refusal_lapsed(key, *refused)) {
    // When the last proved port is also the refused one, a connection tells nothing new, as the
    // program that failed may still hold it. Without any refusal the comparison holds and the port
    // is tried.
    due = true;
  } else if (const auto last = proved_.get(key, clock_->now()); last && last->port != refused) {
    // Its daemon went away: back once its port takes connections again.
    due = co_await takes_connections(last->port);
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return false;
  }
  if (!due) co_return false;
  // One look a second for an away machine, whoever asks.
  co_return relooked_.insert_new(key, cache::Mark{}, clock_->now() + RELOOK_EVERY);
}

bool LocalDaemons::met_lately(const clients::Viewer& viewer, const Uuid& machine) {
  const cache::ViewerKey key = machine_key(viewer, machine);
  const auto now = clock_->now();
  return gone_.get(key, now) || proved_.get(key, now);
}

// Returns the reason for a failure and none when the daemon has proved itself, so an empty result
// is the good one. It reads the secret from the port's proof file, sends only a nonce, and has the
// answer judged against the secret, machine, port and nonce.
asio::awaitable<std::optional<std::string>> LocalDaemons::challenge(Uuid machine, Port port) {
  if (!folder_) co_return "no proof folder could be named (neither TESSALINE_LOCAL_PROOF_DIR nor HOME is set)";
  auto read = read_secret(*folder_, port);
  if (std::holds_alternative<NoProofFile>(read)) {
    co_return "no proof file exists for port " + std::to_string(port) + " in " + *folder_;
  }
  if (auto* reason = std::get_if<std::string>(&read)) co_return std::move(*reason);
  Secret secret = std::get<Secret>(read);
  struct Forget {
    Secret& s;
    ~Forget() { s.fill(0); }
  } forget{secret};

  const auto nonce = draw_nonce();
  if (!nonce) co_return "no nonce could be drawn from the system's random source";

  net::ClientRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/api/local-proof?nonce=" + *nonce;
  request.deadline = clock_->now() + REQUEST_LIMIT;
  // Copied out before the request is moved and used again for the body, so headers and body share
  // one REQUEST_LIMIT.
  const auto deadline = request.deadline;
  auto response = co_await client_.send(std::move(request));
  if (!response) co_return "the proof request failed: " + response.error().describe();
  const unsigned status = response->status;
  // Read a little past the limit, so that the reason can tell the length of
  // an answer just over it; a longer one is cut off there.
  constexpr std::size_t READ_LIMIT = 65536;
  auto body = co_await response->body.read_all(READ_LIMIT, deadline);
  if (!body) {
    if (body.error().kind == net::ClientErrorKind::too_large) {
      co_return "the proof request answered HTTP " + std::to_string(status) + " (over " + std::to_string(READ_LIMIT) +
          " bytes)";
    }
    co_return "the proof answer could not be read: " + body.error().describe();
  }
  if (status != 200 || body->size() > PROOF_ANSWER_LIMIT) {
    co_return "the proof request answered HTTP " + std::to_string(status) + " (" + std::to_string(body->size()) +
        " bytes)";
  }
  co_return judge_answer(*body, secret, machine, port, *nonce);
}

asio::awaitable<bool> LocalDaemons::prove(clients::Viewer viewer, Uuid machine, Port port,
                                          std::optional<std::string> version) {
  co_return co_await prove_instance(std::move(viewer), machine, port, std::move(version)) != Proof::failed;
}

asio::awaitable<Proof> LocalDaemons::prove_instance(clients::Viewer viewer, Uuid machine, Port port,
                                                    std::optional<std::string> version) {
  // The file as it stands before it is read: a file written after this
  // mark was taken counts as new at the next look.
  const ProofFileMark file = proof_file_mark(folder_, port);
  auto failed = co_await challenge(machine, port);
  const cache::ViewerKey key = machine_key(viewer, machine);
  if (!failed) {
    // One proof at a time moves the last proof, so that of two proofs over
    // a new file only one tells of the new daemon.
    std::lock_guard lock(proved_mutex_);
    const auto last = proved_.get(key, clock_->now());
    proved_.insert(key, Proved{port, file}, clock_->now() + PROVED_FOR);
    // The first proof on record is not anew. After a proof on 4000, another there with the same
    // file is plain proved, while a new port or a rewritten file tells of another run of the
    // daemon.
    const bool anew = last && (last->port != port || last->file != file);
    co_return anew ? Proof::proved_anew : Proof::proved;
  }
  // A dropped proof changes no mark.
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
    co_return Proof::failed;
  }
  // The port leaves the marks that would hand it out again, and the refusal and its file mark get
  // the same lifetime. The file mark dates from before the read, so a file rewritten during the
  // proof already lifts the refusal at the next look.
  found_.remove(key);
  answered_.remove(key);
  refused_.insert(key, port, clock_->now() + REFUSED_FOR);
  refused_files_.insert(key, file, clock_->now() + REFUSED_FOR);
  const std::string message =
      "the program on this port did not prove it is this machine's Tessaline daemon, so it gets no pass and the "
      "machine is reached through Morvane; cause: " +
      *failed +
      "; fix: if this is the machine's own daemon, restart it as this macOS user so it writes a new proof file; "
      "otherwise stop the program that holds the port";
  if (version) {
    log_text::warn(
        TARGET, message, {{"machine", boost::uuids::to_string(machine)}, {"port", port}, {"version", *version}});
  } else {
    log_text::warn(TARGET, message, {{"machine", boost::uuids::to_string(machine)}, {"port", port}});
  }
  co_return Proof::failed;
}

}  // namespace tessaline_web::local
