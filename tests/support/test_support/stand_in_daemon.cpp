/*
 * Runs a loopback HTTP daemon that puts a StandInMachine's contract behind a pass check, proves it
 * holds a secret, and can be told to misbehave. A request meets the fault layer first, then its
 * route; the contract routes and /api/info ask for a Bearer pass, the local proof does not.
 * Handlers and setters meet in one Shared, whose mutex guards the settings that change while
 * serving, while lifecycle_ guards the coming and going of the server itself. start() builds the
 * routes, then listens, then writes the proof file, because the file is named after the bound
 * port.
 */
#include "test_support/stand_in_daemon.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "net/layer.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "net/router.hpp"
#include "test_support/world_log.hpp"
#include "test_support/fake_talk.hpp"
#include "net/server.hpp"
#include "serve/bundle.hpp"
#include "serve/serve.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "json/writer.hpp"
#include "tessaline_ui_contract/request.hpp"
#include "test_support/stand_in_machine.hpp"
#include "web_text/hex.hpp"

namespace test_support {

namespace {

// The value of the query pair `name`, as sent; nothing when absent.
std::optional<std::string_view> query_pair(std::string_view query, std::string_view name) {
  // The first pair with a value sign wins. With name "nonce", the query "a=1&nonce=ab" drops "a=1"
  // and gives "ab"; "nonce=" gives an empty value, while a bare "nonce" counts as absent. Nothing
  // is percent-decoded.
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// Compares without stopping at the first difference.
bool same_pass(std::string_view given, std::string_view secret) {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so unequal lengths must be
  // turned away first. An empty secret matches nothing, not even an empty pass.
  if (given.size() != secret.size() || secret.empty()) return false;
  return CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

std::string json_object(std::initializer_list<std::pair<std::string_view, std::string_view>> texts) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  for (const auto& [key, value] : texts) {
    w.key(key);
    w.string(value);
  }
  w.end_object();
  return out;
}

}  // namespace

std::string_view fault_word(DaemonFault fault) {
  switch (fault) {
    case DaemonFault::none: return "none";
    case DaemonFault::silent: return "silent";
    case DaemonFault::slow: return "slow";
    case DaemonFault::refusing: return "refusing";
    case DaemonFault::gone: return "gone";
  }
  // Reached only by a value outside the enumerators; it reads as no fault.
  return "none";
}

// The inverse of fault_word, found by trying each fault in the list. A new enumerator must be
// added to this list as well as to the switch above, or its word is not recognised. The match is
// exact, case included.
std::optional<DaemonFault> fault_of_word(std::string_view word) {
  for (DaemonFault f :
       {DaemonFault::none, DaemonFault::silent, DaemonFault::slow, DaemonFault::refusing, DaemonFault::gone}) {
    if (fault_word(f) == word) return f;
  }
  return std::nullopt;
}

// HMAC-SHA256, keyed with the raw secret, over the label followed by machine, port and nonce, with
// a newline between these three. For machine "m", port 8080 and nonce "ab" the text after the
// label is "m\n8080\nab". Both sides must build the same bytes, so the order, the decimal port and
// the missing final newline all matter.
std::string local_proof(std::string_view secret, std::string_view machine, std::uint16_t port, std::string_view nonce) {
  std::string message(LOCAL_PROOF_LABEL);
  message += machine;
  message += '\n';
  message += std::to_string(port);
  message += '\n';
  message += nonce;
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int length = 0;
  HMAC(EVP_sha256(),
       secret.data(),
       static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(message.data()),
       message.size(),
       mac.data(),
       &length);
  // SHA-256 fills 32 bytes of the larger buffer, so `length` is 32 and the text has 64 hex digits.
  return web_text::lower_hex(mac.data(), length);
}

// Puts the secret in a file named after the port and returns its path, or says why it could not.
// The folder is made when absent, but not its parents.
std::expected<std::string, std::string> write_proof_file(const std::string& folder, std::uint16_t port,
                                                         std::string_view secret_hex) {
  struct stat info {};
  // lstat does not follow a link in the last part of the path, so a link to a folder ends up as
  // "not a folder" below.
  if (::lstat(folder.c_str(), &info) != 0) {
    // Only a missing folder leads to mkdir; with another error the test stops early, and errno
    // still holds lstat's reason for the message.
    if (errno != ENOENT || ::mkdir(folder.c_str(), 0700) != 0) {
      return std::unexpected("the proof folder " + folder + " could not be made: " + std::strerror(errno));
    }
  } else if (!S_ISDIR(info.st_mode)) {
    return std::unexpected("the proof folder " + folder + " is not a folder");
  } else if ((info.st_mode & 077) != 0 || info.st_uid != ::getuid()) {
    // The desktop reads no proof from such a folder; say so now rather than
    // let every proof fail later.
    return std::unexpected("the proof folder " + folder +
                           " must belong to this account and be closed to everyone else (mode 0700)");
  }
  const std::string path = folder + "/" + std::to_string(port);
  // The text goes to a neighbouring name first and is renamed over the final one, so a reader
  // finds either the former file or the whole new one. A leftover from an interrupted run is
  // removed first, since O_EXCL fails on a name that exists.
  const std::string temporary = path + ".new";
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("the proof file " + temporary + " could not be made: " + std::strerror(errno));
  const std::string text = std::string(secret_hex) + "\n";
  // A short write counts as a failure, and so does a failing close, so a cut-off secret is not
  // renamed into place.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return std::unexpected("the proof file " + path + " could not be written: " + std::strerror(errno));
  }
  return path;
}

// What the request handlers and the daemon object both use. The mutex covers the settings that can
// change while serving, the request count and the port; clock, machine_id, name, version and
// secret are set before listening and not changed afterwards. The handlers hold a plain pointer to
// this object, because it stores `handler` itself and a shared pointer inside would form a cycle;
// it must therefore outlive the requests being served.
struct StandInDaemon::Shared {
  mutable std::mutex mutex;
  std::vector<std::string> passes;
  PassCheck check;
  DaemonFault fault = DaemonFault::none;
  ProofAnswer proof_answer = ProofAnswer::right;
  bool names_machine = true;
  std::chrono::steady_clock::duration slow_delay{};
  std::shared_ptr<runtime::Clock> clock;
  std::string machine_id;
  std::string name;
  std::string version;
  std::string secret;  // 32 bytes
  std::uint16_t port = 0;
  std::size_t requests = 0;
  net::Handler handler;

  // Whether a pass is accepted: by `check` when one is set, otherwise by the list in `passes`. The
  // two are not combined, so a listed pass means nothing while a check is set.
  bool takes(std::string_view pass) const {
    // The check runs with the lock let go: the world's asks the platform,
    // whose answers ask this daemon's fault in turn (the registry's
    // heartbeats); a request and an answer took the two locks in opposite
    // orders and deadlocked the world.
    PassCheck checking;
    {
      std::lock_guard lock(mutex);
      if (!check) {
        bool found = false;
        // same_pass stands before `|| found` so that it runs for each pass in the list; the other
        // way round, the loop would stop comparing after the first match.
        for (const std::string& p : passes) found = same_pass(pass, p) || found;
        return found;
      }
      // The copy also lets set_pass_check replace the check while this one is still running.
      checking = check;
    }
    return checking(pass);
  }

  // The refusal a daemon gives a credential it does not take: 401, and an
  // error text that names the machine it serves.
  net::Response refusal() const {
    bool names = true;
    {
      std::lock_guard lock(mutex);
      names = names_machine;
    }
    if (!names) return net::Response::json(401, json_object({{"error", "this credential is not a machine pass"}}));
    return net::Response::json(
        401, json_object({{"error", "this credential is not a machine pass for tessaline:" + machine_id}}));
  }

  // Takes exactly one authorization header; two are refused even if both hold a good pass. The
  // scheme is matched with its case, and "Bearer " is 7 characters, hence the substr(7).
  bool authorized(const net::Request& request) const {
    const auto values = request.headers().get_all("authorization");
    if (values.size() != 1 || !values.front().starts_with("Bearer ")) return false;
    return takes(values.front().substr(7));
  }
};

std::string StandInDaemon::root() const { return "http://127.0.0.1:" + std::to_string(port_); }
const std::string& StandInDaemon::machine_id() const { return shared_->machine_id; }

// Builds the daemon and returns it already serving, or says what failed. If the proof file cannot
// be written, the daemon is destroyed on return, and its destructor aborts the server that was
// already listening.
std::expected<std::unique_ptr<StandInDaemon>, std::string> StandInDaemon::start(asio::any_io_executor executor,
                                                                                std::shared_ptr<StandInMachine> machine,
                                                                                DaemonOptions options) {
  namespace serve = tessaline_ui_contract::serve;
  auto daemon = std::unique_ptr<StandInDaemon>(new StandInDaemon());
  daemon->executor_ = executor;
  daemon->machine_ = machine;
  auto shared = std::make_shared<Shared>();
  shared->passes = std::move(options.passes);
  shared->slow_delay = options.slow_delay;
  shared->clock = options.clock ? options.clock : std::make_shared<runtime::SystemClock>();
  shared->machine_id = machine->machine_id();
  shared->name = machine->name();
  shared->version = machine->version();
  // Each start draws a new secret, so a proof file from an earlier run does not verify this
  // daemon.
  std::array<unsigned char, 32> secret{};
  if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1) {
    return std::unexpected("no random bytes for the proof secret");
  }
  shared->secret.assign(reinterpret_cast<const char*>(secret.data()), secret.size());
  daemon->shared_ = shared;
  Shared* s = shared.get();

  // The contract, behind the pass check.
  net::Router contract = serve::serve_with_bundle(machine, shared->clock);
  // The check is a layer on the contract router alone, so the routes added to the outer router
  // below are not covered by it and must do their own checking.
  contract.layer([s](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
    if (!s->authorized(request)) co_return s->refusal();
    co_return co_await next(std::move(request));
  });

  net::Router router;
  router.mount(serve::CONTRACT_PREFIX, contract);
  // Answers without a pass: a caller that has read the proof file can compute the same HMAC and
  // compare. The ProofAnswer kinds each bend one thing in the answer and leave its status at 200.
  router.get("/api/local-proof", [s](net::Request request) -> asio::awaitable<net::Response> {
    const auto nonce = query_pair(request.query(), "nonce");
    const bool readable =
        nonce && nonce->size() == 32 && nonce->find_first_not_of("0123456789abcdef") == std::string_view::npos;
    if (!readable) {
      co_return net::Response::json(400, json_object({{"error", "nonce must be 32 lowercase hex digits"}}));
    }
    std::string secret;
    std::uint16_t port = 0;
    ProofAnswer kind = ProofAnswer::right;
    {
      // One lock for all three, so the answer is made from a consistent set of values; the hashing
      // happens after it is released.
      std::lock_guard lock(s->mutex);
      secret = s->secret;
      port = s->port;
      kind = s->proof_answer;
    }
    // The machine text is changed before the proof is computed, so in the upper_machine and
    // wrong_machine answers the proof still matches the machine named beside it. Only comparing
    // that name with the expected one shows the difference.
    std::string machine = s->machine_id;
    if (kind == ProofAnswer::upper_machine) {
      for (char& c : machine) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else if (kind == ProofAnswer::wrong_machine) {
      machine = "00000000-0000-4000-8000-00000000dead";
    }
    std::string proof = local_proof(secret, machine, port, *nonce);
    // Leaves 63 of the 64 digits, an odd count that cannot be decoded to whole bytes.
    if (kind == ProofAnswer::odd_hex) proof.pop_back();
    std::string body;
    json::Writer w(body);
    w.begin_object();
    w.key("machine");
    w.string(machine);
    w.key("port");
    // Only the JSON type changes; the proof covers the same decimal digits either way.
    if (kind == ProofAnswer::port_as_string) {
      w.string(std::to_string(port));
    } else {
      w.unsigned_integer(port);
    }
    w.key("proof");
    w.string(proof);
    // The padding alone is 4096 characters, so the whole body is longer than that.
    if (kind == ProofAnswer::oversized) {
      w.key("padding");
      w.string(std::string(4096, 'x'));
    }
    w.end_object();
    co_return net::Response::json(200, std::move(body));
  });
  router.get("/api/info", [s](net::Request request) -> asio::awaitable<net::Response> {
    if (!s->authorized(request)) co_return s->refusal();
    co_return net::Response::json(
        200, json_object({{"version", s->version}, {"machine", s->machine_id}, {"name", s->name}}));
  });
  if (options.talk) router.merge(options.talk->routes());
  // Faults stand in front of everything.
  router.layer([s](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
    DaemonFault fault;
    std::chrono::steady_clock::duration delay{};
    {
      std::lock_guard lock(s->mutex);
      // Counted before the fault is looked at, so requests that are held, refused or lacking a
      // pass are in the total too. Fault and delay are copied here, so a later change does not
      // touch a request already past this point.
      ++s->requests;
      fault = s->fault;
      delay = s->slow_delay;
    }
    if (fault == DaemonFault::silent) {
      // Held until the caller gives up, which cancels this wait.
      co_await s->clock->sleep_until(runtime::Clock::Instant::max());
      co_return net::Response::text(503, "silent");
    }
    // Comes before the pass check, so a good pass gets this answer as well.
    if (fault == DaemonFault::refusing) {
      const auto answer = tessaline_ui_contract::PortError{
          tessaline_ui_contract::ErrorCode::refused,
          tessaline_ui_contract::ErrorLines{
              "The machine refused this request.",
              "refused; cause: the daemon refuses every request (a fault of the stand-in world); fix: clear the "
              "fault"}}.http_answer();
      co_return net::Response::with_body(answer.status, answer.content_type, answer.body);
    }
    // A false result from sleep_for means the wait was cut short, and the request goes no further.
    // After a full wait it is handled as usual.
    if (fault == DaemonFault::slow && !co_await s->clock->sleep_for(delay)) {
      co_return net::Response::text(503, "cancelled");
    }
    co_return co_await next(std::move(request));
  });
  if (options.log) log_requests(router, shared->clock, machine->name(), options.log);
  // listen() gives this same handler to each server it makes, so passes, settings and the request
  // count carry over when the daemon comes back from `gone`.
  shared->handler = router.handler();

  daemon->port_ = options.port;
  if (auto listening = daemon->listen(); !listening) return std::unexpected(listening.error());
  {
    // The server is already running here, so a proof request may be reading the port at the same
    // moment.
    std::lock_guard lock(shared->mutex);
    shared->port = daemon->port_;
  }
  if (!options.proof_folder.empty()) {
    // The file carries the secret as 64 hex digits, but local_proof is keyed with the 32 raw
    // bytes; a reader has to decode the text before computing a proof.
    auto written =
        write_proof_file(options.proof_folder, daemon->port_, web_text::lower_hex(secret.data(), secret.size()));
    if (!written) return std::unexpected(written.error());
    // Set only after a successful write, so the destructor does not unlink a file this daemon did
    // not make.
    daemon->proof_file_ = std::move(*written);
  }
  return daemon;
}

// Makes a new server on port_ and starts it. Used by start() and again by set_fault(), which calls
// it with lifecycle_ held.
std::expected<void, std::string> StandInDaemon::listen() {
  net::ServerOptions options;
  options.body_limit = tessaline_ui_contract::REQUEST_BODY_LIMIT;
  // A stopping daemon's answers in flight take a moment each; what a fault
  // holds for good (a silent daemon's requests) is cut after this.
  options.drain_limit = std::chrono::seconds(2);
  auto server = std::make_unique<net::Server>(executor_, shared_->handler, options);
  auto bound = server->listen("127.0.0.1", port_);
  if (!bound) {
    return std::unexpected("127.0.0.1:" + std::to_string(port_) +
                           " could not be bound: " + std::string(net::describe(bound.error())));
  }
  server->start();
  // Keeps the port really bound, so a return from `gone` asks for the same one and root() and the
  // proof file stay true.
  port_ = *bound;
  // Stored only on success; after a failed bind server_ is left as it was.
  server_ = std::move(server);
  return {};
}

// A destructor cannot await, so the server is aborted rather than stopped; use stop() first for a
// gentler end.
StandInDaemon::~StandInDaemon() {
  std::lock_guard serving(lifecycle_);
  if (server_) server_->abort();
  if (!proof_file_.empty()) ::unlink(proof_file_.c_str());
}

// Counts from the next request on, but has no effect while a pass check is set.
void StandInDaemon::admit(std::string pass) {
  std::lock_guard lock(shared_->mutex);
  shared_->passes.push_back(std::move(pass));
}

// Replaces the list of passes as the judge; an empty check brings the list back.
void StandInDaemon::set_pass_check(PassCheck check) {
  std::lock_guard lock(shared_->mutex);
  shared_->check = std::move(check);
}

void StandInDaemon::set_proof_answer(ProofAnswer answer) {
  std::lock_guard lock(shared_->mutex);
  shared_->proof_answer = answer;
}

void StandInDaemon::set_names_machine(bool names) {
  std::lock_guard lock(shared_->mutex);
  shared_->names_machine = names;
}

std::size_t StandInDaemon::requests() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->requests;
}

DaemonFault StandInDaemon::fault() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->fault;
}

// Requests already waiting keep the delay they started with.
void StandInDaemon::set_slow_delay(std::chrono::steady_clock::duration delay) {
  std::lock_guard lock(shared_->mutex);
  shared_->slow_delay = delay;
}

// Changes the fault, and opens or closes the port when the change crosses `gone`. From `slow` to
// `refusing` only the value changes; from `slow` to `gone` the server is taken down; from `gone`
// to `none` a new one listens. Setting `gone` twice does nothing the second time.
asio::awaitable<std::expected<void, std::string>> StandInDaemon::set_fault(DaemonFault fault) {
  std::unique_ptr<net::Server> closing;
  {
    std::lock_guard serving(lifecycle_);
    DaemonFault before;
    {
      std::lock_guard lock(shared_->mutex);
      before = shared_->fault;
      // Set before listen() below, so the first request on a reopened port already meets the new
      // fault.
      shared_->fault = fault;
    }
    if (fault == DaemonFault::gone && before != DaemonFault::gone) {
      // Moving the server out leaves server_ null for as long as the daemon is gone, which stop()
      // and the destructor both test for.
      closing = std::move(server_);
    } else if (fault != DaemonFault::gone && before == DaemonFault::gone) {
      if (auto listening = listen(); !listening) {
        std::lock_guard lock(shared_->mutex);
        // The port could not be had again, so the daemon is still gone; putting the fault back
        // lets a later call try once more.
        shared_->fault = DaemonFault::gone;
        co_return listening;
      }
    }
  }
  // Closed outside the lock, which is never held across a wait.
  if (closing) co_await closing->abort_and_close();
  co_return std::expected<void, std::string>{};
}

// Stops the server without changing the fault or emptying server_; a daemon that is gone has no
// server, and the call returns at once. lifecycle_ is held only to read the pointer, not across
// the wait.
asio::awaitable<void> StandInDaemon::stop() {
  net::Server* server = nullptr;
  {
    std::lock_guard serving(lifecycle_);
    server = server_.get();
  }
  if (server != nullptr) co_await server->stop();
}

}  // namespace test_support
