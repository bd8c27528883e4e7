// A soak of the live path through the web host, as people's pages read it:
// many session pages' event streams (the pages' WebSockets on
// `{mount}/{id}/sessions/{channel}/events/stream`) open on one host over
// loopback for minutes, pages leaving and new ones opening all the while,
// past the point where the host's session upstream outgrows its frame
// limits and is rotated.
//
// Two processes, so that the host's memory and descriptors are its own:
// - the host (a child): the signed-in router of the page host rig behind
//   the desktop guard's stand-in, served on loopback on a runtime of two
//   threads, its machine reached over loopback through the machine client
//   (`HttpPort`) as a relayed machine is;
// - the pages and the machine (this process): a stand-in machine served by
//   the relay router (`RelayMachine`), which records a person's prompt in
//   the session's transcript at a steady pace and sends it to the open
//   streams as a daemon does, and the pages, each a WebSocket client that
//   reads the event stream's text as the page's script does.
// The prompts are large (8 KB, 4 a second by default), so that the
// upstream's 4 MiB of growth after its replay, about an hour of a busy
// agent's frames, comes in about two minutes.
//
// What it checks, and exits non-zero when broken:
// - every page, those there throughout and those that opened or left
//   mid-run alike, sees the session's events (at the machine's journal
//   positions one span apart) one after the other, each once, from where it opened to
//   where it left: nothing missed, nothing doubled, nothing reordered;
// - a page opened when the machine had written event P starts no later
//   than P (nothing lost at the join), and a page there at the end reaches
//   the last event;
// - when the upstream rotates, the page is told its live position is gone
//   ("stream_resume_gap") and its stream ends; it opens a fresh stream, as
//   the page does when it replays the transcript, and that stream is held
//   to the same rules; pages open their fresh streams within --reopen
//   seconds of the gap (a page opening its stream catches up on up to 1,000
//   rows, drawn as the page reads them: what the host holds for a page is
//   its outbox's bound, however many pages catch up at once). The
//   positions the fresh stream starts behind the last one the old stream
//   showed are reported (the transcript the page replays holds them);
// - no stream ends or fails otherwise, and once every page has closed the
//   host holds none of their connections.
// It prints the host's resident set (RSS), the growth per open page and its
// open file descriptors when idle, with every page open (start), every
// minute, at the end and once every page has closed.
//
//   host_soak [--readers=N] [--minutes=M] [--churn=K] [--rate=EVENTS_PER_S] [--text=BYTES]
//             [--reopen=S] [--rss-limit=MB]
//
// Not run by the test set (a run takes minutes); see README.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <spdlog/spdlog.h>

#include "net/client.hpp"
#include "net/server.hpp"
#include "net/websocket_client.hpp"
#include "page_host.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "test_support/relay_machine.hpp"
#include "test_support/stand_in_data.hpp"
#include "test_support/stand_in_machine.hpp"
#include "test_support/stand_in_machine_state.hpp"

namespace host_soak {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr std::size_t HOST_THREADS = 2;
constexpr std::size_t PAGE_THREADS = 2;
// The session the pages show, one of the sample machine's.
constexpr std::string_view CHANNEL = "api-client";
// The journal positions of two events in a row are this far apart.
constexpr std::uint64_t SPAN = test_support::JOURNAL_SPAN;

struct Options {
  std::size_t readers = 1000;
  double minutes = 3;
  std::size_t churn = 10;   // pages that leave (and open) each second
  double rate = 4;          // prompts a second
  std::size_t text = 8192;  // bytes of each prompt
  // The longest a page waits after a gap before it opens a fresh stream.
  double reopen_seconds = 30;
  // The run stops (and fails) when the host's RSS passes this.
  double rss_limit_mb = 4096;
};

// ---------------------------------------------------------------------------
// The host process

// Reads one line from `fd`; empty at the end of the pipe.
std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1) {
    if (c == '\n') return line;
    line.push_back(c);
  }
  return line;
}

void write_line(int fd, const std::string& line) {
  const std::string out = line + "\n";
  std::size_t at = 0;
  while (at < out.size()) {
    const ssize_t n = ::write(fd, out.data() + at, out.size() - at);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

// The host: told the machine's port, bearer and key on `in`, answers its own
// port on `out`, and serves until `in` ends.
[[noreturn]] void host_main(int in, int out) {
  const std::string machine_line = read_line(in);
  char bearer[256] = {}, key[256] = {};
  unsigned port = 0;
  if (std::sscanf(machine_line.c_str(), "%u %255s %255s", &port, bearer, key) != 3) std::_Exit(3);
  spdlog::set_level(spdlog::level::err);
  int code = 0;
  {
    runtime::Runtime rt{HOST_THREADS};
    auto host = std::make_unique<bench_support::PageHost>(rt.executor(), 100'000'000);
    net::ClientOptions client;
    client.proxies = net::ProxySettings{};
    auto made = tessaline_ui_contract::http::HttpPort::with_client(
        std::make_shared<net::Client>(rt.executor(), client), "http://127.0.0.1:" + std::to_string(port), bearer, key);
    if (!made) std::_Exit(3);
    host->relay(std::make_shared<tessaline_ui_contract::http::HttpPort>(std::move(*made)));
    auto server = std::make_unique<net::Server>(rt.executor(), host->handler());
    const auto listened = server->listen("127.0.0.1");
    if (!listened) std::_Exit(3);
    server->start();
    write_line(out, std::to_string(*listened));
    read_line(in);  // the pages' side is done
    asio::co_spawn(rt.executor(), server->abort_and_close(), asio::use_future).wait();
    // The host stops as the application's does, its hub with it; what is
    // left on the runtime after that would keep the process from ending.
    asio::co_spawn(rt.executor(), host->stop_hub(), asio::use_future).wait();
    server.reset();
    host.reset();
    rt.shutdown();
  }
  std::_Exit(code);
}

// ---------------------------------------------------------------------------
// The pages' side

struct HostFigures {
  double rss_mb = 0;
  std::size_t fds = 0;
  // Of them, the host's ends of the pages' connections.
  std::size_t page_sockets = 0;
};

// The socket inodes of loopback TCP connections whose local port is `port`.
std::vector<std::string> sockets_on(std::uint16_t port) {
  std::vector<std::string> out;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(port));
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    // Listening sockets (state 0A) are not connections.
    if (local.ends_with(wanted) && state != "0A") out.push_back("socket:[" + inode + "]");
  }
  return out;
}

HostFigures host_figures(pid_t pid, std::uint16_t port) {
  HostFigures out;
  const auto pages = sockets_on(port);
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) out.rss_mb = std::stod(line.substr(6)) / 1024.0;
  }
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator();
       it.increment(error)) {
    ++out.fds;
    std::error_code unread;
    const auto target = std::filesystem::read_symlink(it->path(), unread).string();
    out.page_sockets += std::find(pages.begin(), pages.end(), target) != pages.end();
  }
  return out;
}

// One page's record, shared by its coroutine and the soak.
struct Reader {
  bool original = false;
  std::atomic<bool> leave{false};
  std::atomic<bool> done{false};
  // The last event position seen (0 before the first).
  std::atomic<std::uint64_t> last{0};
  std::atomic<std::uint64_t> events{0};
  std::atomic<std::uint64_t> streams{0};
  std::atomic<std::uint64_t> gaps{0};
  // Positions a fresh stream started behind the old one's last, summed.
  std::atomic<std::uint64_t> behind_gap{0};
  std::mutex fault_mutex;
  std::string fault;

  void broke(std::string why) {
    std::lock_guard lock(fault_mutex);
    if (fault.empty()) fault = std::move(why);
  }
  std::string fault_text() {
    std::lock_guard lock(fault_mutex);
    return fault;
  }
};

// The event-stream text of one stream, read as the page's script reads it:
// lines, and an event at each empty line.
struct EventText {
  std::string buffer;
  std::string name;
  std::optional<std::uint64_t> id;

  struct Event {
    std::string name;
    std::optional<std::uint64_t> id;
  };

  template <class OnEvent>
  void read(std::string_view text, OnEvent&& on_event) {
    buffer.append(text);
    std::size_t from = 0;
    for (;;) {
      const std::size_t end = buffer.find('\n', from);
      if (end == std::string::npos) break;
      std::string_view line(buffer.data() + from, end - from);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      from = end + 1;
      if (line.empty()) {
        on_event(Event{std::exchange(name, std::string()), std::exchange(id, std::nullopt)});
      } else if (line.starts_with("event:")) {
        name = std::string(line.substr(line.starts_with("event: ") ? 7 : 6));
      } else if (line.starts_with("id:")) {
        const auto value = line.substr(line.starts_with("id: ") ? 4 : 3);
        try {
          id = std::stoull(std::string(value));
        } catch (const std::exception&) {
          id = std::nullopt;
        }
      }
    }
    buffer.erase(0, from);
  }
};

struct Soak {
  Options options;
  pid_t host_pid = 0;
  int to_host = -1;
  std::uint16_t host_port = 0;
  runtime::Runtime rt{PAGE_THREADS};
  std::shared_ptr<runtime::Clock> clock = std::make_shared<runtime::SystemClock>();
  std::shared_ptr<test_support::StandInMachine> machine;
  std::unique_ptr<test_support::RelayMachine> relay;

  std::mutex readers_mutex;
  std::vector<std::shared_ptr<Reader>> present;
  std::vector<std::shared_ptr<Reader>> gone;
  // The position of the last event the machine wrote.
  std::atomic<std::uint64_t> written{0};
  std::atomic<std::uint64_t> prompts{0};
  // The position of the soak's first prompt: one row each from there on.
  std::uint64_t first_prompt = 0;
  // Set at the end: pages leave once they have seen it.
  std::atomic<std::uint64_t> final_position{0};
  // The last position written before the last prompt: once set, a page
  // that reads past it has read the last prompt (nothing else writes then).
  std::atomic<std::uint64_t> before_final{0};
  std::atomic<std::uint64_t> rotations_seen{0};
  std::string text_body;
  std::mutex random_mutex;
  std::mt19937 reopen_random{29};

  Soak(Options o, pid_t pid, int to, int from) : options(o), host_pid(pid), to_host(to) {
    auto text = test_support::read_data_file(test_support::sample_data_folder() + "/machine-laptop.json");
    if (!text) fail_start("no sample machine: " + text.error());
    auto seed = test_support::read_machine_seed(*text);
    if (!seed) fail_start("unreadable sample machine: " + seed.error());
    test_support::StandInOptions machine_options;
    machine_options.reply_step = std::chrono::milliseconds(0);
    machine = test_support::StandInMachine::create(rt.executor(), clock, std::move(*seed), machine_options);
    relay = test_support::RelayMachine::start(rt.executor(), machine);
    write_line(to_host, std::to_string(relay->port()) + " " + relay->bearer() + " " + relay->key());
    const std::string port_line = read_line(from);
    if (port_line.empty()) fail_start("the host did not start");
    host_port = static_cast<std::uint16_t>(std::stoul(port_line));
    text_body.assign(options.text, 'x');
    for (std::size_t i = 0; i < text_body.size(); i += 64) text_body[i] = ' ';
    const auto first = machine->emit_prompt(CHANNEL, "first");
    if (!first) fail_start("the sample machine has no session " + std::string(CHANNEL));
    written = first_prompt = test_support::event_position(first->index);
  }

  [[noreturn]] static void fail_start(const std::string& why) {
    std::fprintf(stderr, "host_soak: %s\n", why.c_str());
    std::_Exit(2);
  }

  net::WebSocketTarget target() const {
    net::WebSocketTarget out;
    out.port = host_port;
    out.target = std::string("/tessalines/") + bench_support::PageHost::MACHINE + "/sessions/" + std::string(CHANNEL) +
                 "/events/stream";
    out.headers.emplace_back("Origin", "http://127.0.0.1:" + std::to_string(host_port));
    return out;
  }

  // One page: opens the stream, checks every event position it is handed,
  // opens a fresh stream after a gap, and closes when told to leave (at its
  // next message) or once it has seen the final position.
  asio::awaitable<void> follow(std::shared_ptr<Reader> reader) {
    std::uint64_t before_gap = 0;  // the last position before a gap, 0 if none
    while (!reader->leave.load()) {
      // Nothing the machine wrote before the stream opened may be missing.
      const std::uint64_t written_at_open = written.load();
      auto opened = co_await net::WebSocketClient::connect(rt.executor(), target());
      if (!opened) {
        reader->broke("could not open: " + std::to_string(opened.error().status) + " " + opened.error().body);
        break;
      }
      reader->streams.fetch_add(1);
      net::WebSocketClient ws = std::move(*opened);
      EventText events;
      std::uint64_t stream_last = 0;
      bool gap = false;
      bool ended = false;
      std::string fault;
      const auto on_event = [&](const EventText::Event& e) {
        if (!fault.empty() || gap) return;
        if (e.name == "stream_resume_gap") {
          gap = true;
          return;
        }
        if (e.name == "stream_refused" || e.name == "stream_error") {
          fault = "the stream answered " + e.name;
          return;
        }
        // The events stand at whole journal spans; the ends of replays and
        // the status changes the machine tells lie between them. The
        // sample session's own rows before the soak's prompts are drawn as
        // the log folds them (a tool call into its reply), not one a row.
        if (!e.id || *e.id % SPAN != 0 || *e.id < first_prompt) return;
        const std::uint64_t at = *e.id;
        if (stream_last == 0) {
          if (at > written_at_open + SPAN) {
            fault = "opened after " + std::to_string(written_at_open) + " but started at " + std::to_string(at);
            return;
          }
          if (before_gap != 0 && at > before_gap + SPAN) reader->behind_gap.fetch_add((at - before_gap) / SPAN - 1);
        } else if (at != stream_last + SPAN) {
          fault = (at <= stream_last ? "doubled or reordered: " : "missed: ") + std::to_string(at) + " after " +
                  std::to_string(stream_last);
          return;
        }
        stream_last = at;
        reader->last = at;
        reader->events.fetch_add(1, std::memory_order_relaxed);
      };
      for (;;) {
        auto message = co_await ws.read();
        if (!message) {
          ended = true;
          break;
        }
        if (!message->binary) events.read(message->data, on_event);
        if (!fault.empty() || gap || reader->leave.load()) break;
        // The last prompt's position is stored only once the machine has
        // written it, which may be after the page read it: a page that
        // waited for the store would wait for its next message, the
        // stream's keep-alive.
        const std::uint64_t before = before_final.load();
        if (before != 0 && stream_last > before) {
          reader->leave = true;
          break;
        }
      }
      if (!fault.empty()) {
        reader->broke(fault);
        ws.drop();
        break;
      }
      if (gap) {
        reader->gaps.fetch_add(1);
        before_gap = stream_last;
        // The stream ends after the gap: read it to its end.
        while (co_await ws.read()) {
        }
        // The pages do not all open their fresh streams in the same instant.
        asio::steady_timer pause(rt.executor(), reopen_pause());
        co_await pause.async_wait(asio::use_awaitable);
        continue;
      }
      if (ended) {
        reader->broke("the stream ended at " + std::to_string(stream_last));
        break;
      }
      co_await ws.close();
    }
    reader->done = true;
  }

  std::chrono::milliseconds reopen_pause() {
    std::lock_guard lock(random_mutex);
    return std::chrono::milliseconds(
        std::uniform_int_distribution<int>(0, static_cast<int>(options.reopen_seconds * 1000))(reopen_random));
  }

  void join(bool original = false) {
    auto reader = std::make_shared<Reader>();
    reader->original = original;
    {
      std::lock_guard lock(readers_mutex);
      present.push_back(reader);
    }
    asio::co_spawn(rt.executor(), follow(reader), asio::detached);
  }

  void emit(std::string text) {
    const auto e = machine->emit_prompt(CHANNEL, std::move(text));
    if (!e) fail_start("the machine lost its session");
    written = test_support::event_position(e->index);
    prompts.fetch_add(1);
  }

  // The machine's side: prompts at their pace until `until`.
  void drive(Clock::time_point until) {
    const auto every = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options.rate));
    auto next = Clock::now();
    while (Clock::now() < until) {
      emit(std::to_string(prompts.load()) + " " + text_body);
      next += every;
      std::this_thread::sleep_until(next);
    }
  }

  HostFigures report(const char* when, double minute, const HostFigures* idle) {
    const HostFigures host = host_figures(host_pid, host_port);
    std::size_t here = 0, left = 0, streams = 0, gaps = 0;
    {
      std::lock_guard lock(readers_mutex);
      here = present.size();
      left = gone.size();
      for (auto* list : {&present, &gone}) {
        for (auto& r : *list) {
          streams += r->streams.load();
          gaps += r->gaps.load();
        }
      }
    }
    std::printf("%-6s %5.1f min  host RSS %7.1f MB", when, minute, host.rss_mb);
    if (idle && here > 0) std::printf(" (%6.1f KB a page)", (host.rss_mb - idle->rss_mb) * 1024.0 / here);
    std::printf(
        "  fds %5zu (page sockets %4zu)  pages %zu  left %zu  streams opened %zu  gaps %zu  prompts %llu  last "
        "position %llu\n",
        host.fds,
        host.page_sockets,
        here,
        left,
        streams,
        gaps,
        static_cast<unsigned long long>(prompts.load()),
        static_cast<unsigned long long>(written.load()));
    std::fflush(stdout);
    return host;
  }

  // Waits for `ready` to hold, or gives up after `limit`.
  template <class Ready>
  bool wait_for(Ready&& ready, std::chrono::seconds limit) {
    const auto by = Clock::now() + limit;
    while (Clock::now() < by) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready();
  }

  int run() {
    // The host idle: its machine reached once, by one page that opens and
    // leaves, so that what the first page costs is not counted per page.
    join();
    if (!wait_for([&] { return present.front()->last.load() != 0; }, std::chrono::seconds(60))) {
      fail_start("the first page never read the session" +
                 (present.front()->fault_text().empty() ? std::string() : ": " + present.front()->fault_text()));
    }
    present.front()->leave = true;
    emit("warm");
    wait_for([&] { return present.front()->done.load(); }, std::chrono::seconds(30));
    gone.push_back(present.front());
    present.clear();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const HostFigures idle = report("idle", 0, nullptr);

    for (std::size_t i = 0; i < options.readers; ++i) join(true);
    const bool in = wait_for(
        [&] {
          std::lock_guard lock(readers_mutex);
          return std::all_of(present.begin(), present.end(), [](auto& r) { return r->last.load() != 0 || r->done; });
        },
        std::chrono::seconds(120));
    if (!in) std::printf("not every page opened within 120 s\n");
    const HostFigures start = report("start", 0, &idle);

    const auto started = Clock::now();
    const auto until = started + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double, std::ratio<60>>(options.minutes));
    std::thread machine_side([&] { drive(until); });
    std::mt19937 random(113);
    int minutes_reported = 0;
    while (Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      if (const double rss = host_figures(host_pid, host_port).rss_mb; rss > options.rss_limit_mb) {
        std::printf("host_soak: the host's RSS reached %.1f MB, past the limit of %.0f MB: stopped\n",
                    rss,
                    options.rss_limit_mb);
        std::fflush(stdout);
        ::kill(host_pid, SIGKILL);
        std::_Exit(1);
      }
      {
        std::lock_guard lock(readers_mutex);
        for (std::size_t i = 0; i < options.churn && !present.empty(); ++i) {
          const std::size_t at = random() % present.size();
          present[at]->leave = true;
          gone.push_back(present[at]);
          present.erase(present.begin() + static_cast<std::ptrdiff_t>(at));
        }
      }
      for (std::size_t i = 0; i < options.churn; ++i) join();
      const auto minute = std::chrono::duration<double, std::ratio<60>>(Clock::now() - started).count();
      if (static_cast<int>(minute) > minutes_reported) {
        minutes_reported = static_cast<int>(minute);
        report("minute", minute, &idle);
      }
    }
    machine_side.join();
    report("end", std::chrono::duration<double, std::ratio<60>>(Clock::now() - started).count(), &idle);
    // The last prompt: every page still there reads up to it and leaves;
    // the pages that left earlier have met a message since and closed.
    before_final = written.load();
    emit("the end");
    final_position = written.load();
    const bool reached = wait_for(
        [&] {
          std::lock_guard lock(readers_mutex);
          for (auto* list : {&present, &gone}) {
            for (auto& r : *list) {
              if (!r->done.load() && (list == &gone || r->last.load() < final_position.load())) return false;
            }
          }
          return true;
        },
        std::chrono::seconds(120));
    if (!reached) std::printf("not every page reached the end within 120 s\n");
    const double minutes = std::chrono::duration<double, std::ratio<60>>(Clock::now() - started).count();
    wait_for(
        [&] {
          std::lock_guard lock(readers_mutex);
          return std::all_of(present.begin(), present.end(), [](auto& r) { return r->done.load(); });
        },
        std::chrono::seconds(60));
    // The host lets a page's connection go once it has answered its close:
    // read when none is left, or as they stand after 2 s.
    wait_for([&] { return host_figures(host_pid, host_port).page_sockets == 0; }, std::chrono::seconds(2));
    HostFigures closed = host_figures(host_pid, host_port);
    std::printf(
        "closed %5.1f min  host RSS %7.1f MB  fds %5zu (page sockets %zu; idle %zu, with every page open %zu)\n",
        minutes,
        closed.rss_mb,
        closed.fds,
        closed.page_sockets,
        idle.fds,
        start.fds);
    return verdict(closed.page_sockets);
  }

  // `held_sockets`: the pages' connections the host still holds once every
  // page has closed.
  int verdict(std::size_t held_sockets) {
    std::size_t broken = 0, short_of_end = 0, stayed = 0, not_done = 0;
    std::uint64_t streams = 0, gaps = 0, behind = 0, events = 0;
    std::size_t across_gap = 0;
    std::lock_guard lock(readers_mutex);
    const auto look = [&](Reader& r, bool stays) {
      streams += r.streams.load();
      gaps += r.gaps.load();
      behind += r.behind_gap.load();
      events += r.events.load();
      across_gap += r.gaps.load() != 0;
      not_done += !r.done.load();
      if (const std::string fault = r.fault_text(); !fault.empty()) {
        if (broken++ < 5) std::printf("page %s: %s\n", stays ? "there at the end" : "that left", fault.c_str());
        return;
      }
      if (stays && r.last.load() != final_position.load()) {
        if (short_of_end++ < 5) {
          std::printf("page stopped at %llu of %llu\n",
                      static_cast<unsigned long long>(r.last.load()),
                      static_cast<unsigned long long>(final_position.load()));
        }
      }
    };
    for (auto& r : present) {
      ++stayed;
      look(*r, true);
    }
    for (auto& r : gone) look(*r, false);
    std::printf(
        "pages there at the end %zu, left %zu, still running %zu; broken %zu, short of the end %zu; streams opened "
        "%llu, gaps %llu (pages across a rotation %zu), positions a fresh stream started behind the old one's last "
        "%llu; events checked %llu; last position %llu\n",
        stayed,
        gone.size(),
        not_done,
        broken,
        short_of_end,
        static_cast<unsigned long long>(streams),
        static_cast<unsigned long long>(gaps),
        across_gap,
        static_cast<unsigned long long>(behind),
        static_cast<unsigned long long>(events),
        static_cast<unsigned long long>(final_position.load()));
    if (held_sockets != 0) std::printf("the host still holds %zu page connections\n", held_sockets);
    const bool ok = broken == 0 && short_of_end == 0 && not_done == 0 && held_sockets == 0;
    std::printf("%s\n", ok ? "host_soak: held" : "host_soak: FAILED");
    std::fflush(stdout);
    return ok ? 0 : 1;
  }

  ~Soak() {
    {
      std::lock_guard lock(readers_mutex);
      for (auto& r : present) r->leave = true;
    }
    ::close(to_host);  // the host stops
    int status = 0;
    ::waitpid(host_pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("host_soak: the host did not exit cleanly\n");
    machine->close_streams();
    asio::co_spawn(rt.executor(), relay->stop(), asio::use_future).wait();
    // The machine's keep-alive ticker runs for as long as the machine
    // lives (it wakes every keep-alive period to look): released here, it
    // ends at its next wake, and the runtime runs out of work.
    relay.reset();
    machine.reset();
    rt.shutdown();
  }
};

bool option(std::string_view arg, std::string_view name, double& out) {
  if (!arg.starts_with(name)) return false;
  out = std::stod(std::string(arg.substr(name.size())));
  return true;
}

}  // namespace
}  // namespace host_soak

int main(int argc, char** argv) {
  host_soak::Options options;
  for (int i = 1; i < argc; ++i) {
    double value = 0;
    const std::string_view arg = argv[i];
    if (host_soak::option(arg, "--readers=", value)) {
      options.readers = static_cast<std::size_t>(value);
    } else if (host_soak::option(arg, "--minutes=", value)) {
      options.minutes = value;
    } else if (host_soak::option(arg, "--churn=", value)) {
      options.churn = static_cast<std::size_t>(value);
    } else if (host_soak::option(arg, "--rate=", value) && value > 0) {
      options.rate = value;
    } else if (host_soak::option(arg, "--text=", value)) {
      options.text = static_cast<std::size_t>(value);
    } else if (host_soak::option(arg, "--reopen=", value)) {
      options.reopen_seconds = value;
    } else if (host_soak::option(arg, "--rss-limit=", value)) {
      options.rss_limit_mb = value;
    } else {
      std::fprintf(stderr,
                   "usage: host_soak [--readers=N] [--minutes=M] [--churn=K] [--rate=EVENTS_PER_S] [--text=BYTES] "
                   "[--reopen=S] [--rss-limit=MB]\n");
      return 2;
    }
  }
  std::printf(
      "host_soak: %zu pages of one session through the host for %.1f minutes, %zu leaving and opening each "
      "second, %.1f prompts of %zu bytes a second\n",
      options.readers,
      options.minutes,
      options.churn,
      options.rate,
      options.text);
  std::fflush(stdout);
  // The host is forked before either side starts a thread.
  int to_host[2], from_host[2];
  if (::pipe(to_host) != 0 || ::pipe(from_host) != 0) return 2;
  const pid_t pid = ::fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    ::close(to_host[1]);
    ::close(from_host[0]);
    host_soak::host_main(to_host[0], from_host[1]);
  }
  ::close(to_host[0]);
  ::close(from_host[1]);
  spdlog::set_level(spdlog::level::warn);
  int code = 0;
  {
    host_soak::Soak soak(options, pid, to_host[1], from_host[0]);
    code = soak.run();
  }
  return code;
}
