// What a machine's very large event leaves in the reader's memory: a
// session stream read through the machine client (`HttpPort`) from a
// stand-in machine over loopback, whose third line is one event of N MB
// (past the stream's line limit of 10 MiB, so the stream fails, as it does
// in the application). A line between that limit and the read buffer's
// bound (20 MiB) is read whole before it is refused: 15 MB by default; a
// longer one (50 MB) is refused as soon as the bound is reached. The
// resident set (RSS) before the stream, and after it has failed and
// everything it held has been let go, on a runtime of as many threads as
// the application's; once as the C library's allocator is left alone (the
// reference: it keeps the freed blocks of a large buffer for later) and
// once with the application's setting (`return_large_blocks`: blocks of
// 1 MiB and more go back to the system when freed). Each run is a process
// of its own, forked before any thread starts.
//
//   big_event_memory [--megabytes=N] [--threads=N]

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "net/client.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_desktop/memory.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "tessaline_ui_contract/ops/live_events.hpp"
#include "test_support/fake_machine.hpp"

namespace {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;

double resident_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

// Opens the session's stream and reads it until it fails; false when it
// did not open.
asio::awaitable<bool> read_stream(const contract::http::HttpPort& port) {
  contract::ops::live::LiveResume resume;
  resume.channel = "c1";
  resume.after = 0;
  resume.pieces = true;
  auto opened = co_await port.live_events(std::move(resume));
  if (!opened) co_return false;
  for (;;) {
    auto frame = co_await opened->next_frame();
    if (!frame || !*frame) co_return true;
  }
}

// One run in this process: answers the RSS before and after, in MB, through
// the pipe `out`.
int run(bool returned, std::size_t megabytes, std::size_t threads, int out) {
  if (returned) tessaline_desktop::return_large_blocks();
  double before = 0;
  double after = 0;
  {
    runtime::Runtime rt{threads};
    auto clock = std::make_shared<runtime::SystemClock>();
    before = resident_mb();
    {
      test_support::FakeMachine machine{clock};
      net::ClientOptions options;
      options.proxies = net::ProxySettings{};
      options.clock = clock;
      auto port = contract::http::HttpPort::with_client(
          std::make_shared<net::Client>(rt.executor(), options), machine.root(), "bench-token", "bench-key");
      if (!port) return 2;
      const std::string hello = R"({"kind":"hello","data":{"channel":"c1","turn":1}})"
                                "\n";
      std::string event = R"({"kind":"event","data":{"position":100,"event":")";
      event.append(megabytes * 1024 * 1024, 'x');
      event += "\"}}\n";
      const std::string first = R"({"kind":"event","data":{"position":50,"event":"first"}})"
                                "\n";
      machine.push(test_support::MachineAnswer::ndjson({{hello, {}}, {first, {}}, {std::move(event), {}}}, true));
      const bool failed_as_expected = asio::co_spawn(rt.executor(), read_stream(*port), asio::use_future).get();
      if (!failed_as_expected) std::fprintf(stderr, "big_event_memory: the stream did not open\n");
    }
    after = resident_mb();
    rt.shutdown();
  }
  const std::string line = std::to_string(before) + " " + std::to_string(after) + "\n";
  return ::write(out, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 2;
}

bool option(std::string_view arg, std::string_view name, std::size_t& value) {
  if (!arg.starts_with(name)) return false;
  value = std::strtoull(std::string(arg.substr(name.size())).c_str(), nullptr, 10);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t megabytes = 15;
  std::size_t threads = std::thread::hardware_concurrency();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!option(arg, "--megabytes=", megabytes) && !option(arg, "--threads=", threads)) {
      std::fprintf(stderr, "usage: big_event_memory [--megabytes=N] [--threads=N]\n");
      return 2;
    }
  }
  std::printf(
      "big_event_memory: one event of %zu MB on a session stream, a runtime of %zu threads\n", megabytes, threads);
  double growth[2] = {0, 0};
  for (const bool returned : {false, true}) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return 2;
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0) return 2;
    if (pid == 0) {
      ::close(pipe_ends[0]);
      std::_Exit(run(returned, megabytes, threads, pipe_ends[1]));
    }
    ::close(pipe_ends[1]);
    char text[128] = {};
    const ssize_t n = ::read(pipe_ends[0], text, sizeof text - 1);
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    double before = 0;
    double after = 0;
    if (n <= 0 || std::sscanf(text, "%lf %lf", &before, &after) != 2 || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "big_event_memory: a run failed\n");
      return 1;
    }
    growth[returned] = after - before;
    std::printf("%-28s RSS %7.1f MB before, %7.1f MB after the event was let go: %+7.1f MB\n",
                returned ? "large blocks returned:" : "the allocator as it is:",
                before,
                after,
                after - before);
  }
  if (growth[1] > 0) std::printf("kept after the event, the reference to this: %.1fx\n", growth[0] / growth[1]);
  return 0;
}
