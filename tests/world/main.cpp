// tessaline_world: the stand-in world as a program. It starts the platform,
// the machine daemons and the control endpoint on 127.0.0.1, prints the
// settings that point the application at them, and runs until it is told to
// stop (Ctrl-C or SIGTERM).
//
//   tessaline_world [--data DIR] [--platform-port N] [--daemon-ports N,N,...]
//                   [--control-port N] [--proof-dir DIR] [--seed N]
//                   [--system-time] [--reply-step-ms N] [--reply-pace-ms N]
//                   [--seeded-reply-steps on|off] [--flow-step-ms N]
//                   [--approve-after-ms N] [--settings-file PATH]
//
// `--approve-after-ms` approves each device code for the organisation's
// first member that long after it was handed out, as a person would in a
// browser; without it only the control endpoint approves (what tests use).
// `--reply-pace-ms` makes the text of every reply take at least that long,
// so that a message sent while a turn runs is queued behind it.
// `--seeded-reply-steps off` gives every reply the machine's step, a slow
// reply's own step left aside, for a test that looks only at what replies
// end with (the world's control can change it per machine while it runs).
// `--flow-step-ms` sets the time each step of a flow run takes (a second
// unless given), for a test that lets the steps it watches go one at a
// time through the world's hold and has no use for the others' pace.
//
// The world's log goes to the standard error, one line per request its
// platform, daemons and control endpoint answered (with the status and the
// time it took) and per device code approved, each stamped with the
// world's time.
//
// Each option may also come from the environment: TESSALINE_WORLD_DATA,
// TESSALINE_WORLD_PLATFORM_PORT, TESSALINE_WORLD_DAEMON_PORTS,
// TESSALINE_WORLD_CONTROL_PORT, TESSALINE_WORLD_PROOF_DIR, TESSALINE_WORLD_SEED;
// an option given on the command line wins. Ports left out are picked by
// the system and printed. `--settings-file` also writes the settings to a
// file (mode 0600, put in place by a rename), for harnesses that start the
// world and read where it listens.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.hpp"
#include "test_support/spawned.hpp"
#include "test_support/world.hpp"
#include "web_text/integer.hpp"

namespace {

std::optional<std::uint64_t> number(std::string_view text, std::uint64_t max) {
  if (text.size() > 19) return std::nullopt;
  const auto v = web_text::unsigned_decimal<std::uint64_t>(text);
  if (!v || *v > max) return std::nullopt;
  return v;
}

std::optional<std::vector<std::uint16_t>> ports(std::string_view text) {
  std::vector<std::uint16_t> out;
  while (!text.empty()) {
    const auto comma = text.find(',');
    auto port = number(text.substr(0, comma), 65535);
    if (!port) return std::nullopt;
    out.push_back(static_cast<std::uint16_t>(*port));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

bool write_settings(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".new";
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

constexpr std::string_view USAGE =
    "usage: tessaline_world [--data DIR] [--platform-port N] [--daemon-ports N,N,...] [--control-port N]\n"
    "                       [--proof-dir DIR] [--seed N] [--system-time] [--reply-step-ms N]\n"
    "                       [--reply-pace-ms N] [--seeded-reply-steps on|off] [--flow-step-ms N]\n"
    "                       [--approve-after-ms N] [--settings-file PATH]\n";

int usage(std::string_view problem) {
  std::cerr << "tessaline_world: " << problem << "\n" << USAGE;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  test_support::WorldOptions options;
  std::string settings_file;
  std::vector<std::pair<std::string, std::string>> given;
  for (const char* name : {"TESSALINE_WORLD_DATA",
                           "TESSALINE_WORLD_PLATFORM_PORT",
                           "TESSALINE_WORLD_DAEMON_PORTS",
                           "TESSALINE_WORLD_CONTROL_PORT",
                           "TESSALINE_WORLD_PROOF_DIR",
                           "TESSALINE_WORLD_SEED"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    static const std::vector<std::pair<std::string_view, std::string_view>> FLAG = {
        {"TESSALINE_WORLD_DATA", "--data"},
        {"TESSALINE_WORLD_PLATFORM_PORT", "--platform-port"},
        {"TESSALINE_WORLD_DAEMON_PORTS", "--daemon-ports"},
        {"TESSALINE_WORLD_CONTROL_PORT", "--control-port"},
        {"TESSALINE_WORLD_PROOF_DIR", "--proof-dir"},
        {"TESSALINE_WORLD_SEED", "--seed"}};
    for (const auto& [env, flag] : FLAG) {
      if (env == name) given.emplace_back(std::string(flag), value);
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--system-time") {
      given.emplace_back(flag, "");
      continue;
    }
    if (flag == "--help" || flag == "-h") {
      std::cout << "tessaline_world: the stand-in world (the platform and machine daemons on 127.0.0.1)\n" << USAGE;
      return 0;
    }
    if (i + 1 >= argc) return usage("missing value after " + flag);
    given.emplace_back(flag, argv[++i]);
  }
  for (const auto& [flag, value] : given) {
    if (flag == "--data") {
      options.data_folder = value;
    } else if (flag == "--platform-port" || flag == "--control-port") {
      auto port = number(value, 65535);
      if (!port) return usage(flag + " takes a port number");
      (flag == "--platform-port" ? options.platform_port : options.control_port) = static_cast<std::uint16_t>(*port);
    } else if (flag == "--daemon-ports") {
      auto list = ports(value);
      if (!list) return usage("--daemon-ports takes port numbers separated by commas");
      options.daemon_ports = std::move(*list);
    } else if (flag == "--proof-dir") {
      options.proof_folder = value;
    } else if (flag == "--seed") {
      auto seed = number(value, UINT64_MAX);
      if (!seed) return usage("--seed takes a whole number");
      options.machine.seed = *seed;
    } else if (flag == "--system-time") {
      options.system_time = true;
    } else if (flag == "--reply-step-ms") {
      auto ms = number(value, 60'000);
      if (!ms) return usage("--reply-step-ms takes milliseconds (at most 60000)");
      options.machine.reply_step = std::chrono::milliseconds(*ms);
    } else if (flag == "--reply-pace-ms") {
      auto ms = number(value, 600'000);
      if (!ms) return usage("--reply-pace-ms takes milliseconds (at most 600000)");
      options.machine.reply_pace = std::chrono::milliseconds(*ms);
    } else if (flag == "--seeded-reply-steps") {
      if (value != "on" && value != "off") return usage("--seeded-reply-steps takes on or off");
      options.machine.seeded_reply_steps = value == "on";
    } else if (flag == "--flow-step-ms") {
      auto ms = number(value, 60'000);
      if (!ms) return usage("--flow-step-ms takes milliseconds (at most 60000)");
      options.machine.flow_step = std::chrono::milliseconds(*ms);
    } else if (flag == "--approve-after-ms") {
      auto ms = number(value, 600'000);
      if (!ms) return usage("--approve-after-ms takes milliseconds (at most 600000)");
      options.approve_after = std::chrono::milliseconds(*ms);
    } else if (flag == "--settings-file") {
      settings_file = value;
    } else {
      return usage("unknown option " + flag);
    }
  }

  // Signals are taken by sigwait below, so every thread starts with them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // The log: whole lines on the standard error, never torn by another
  // thread's line.
  auto log_lock = std::make_shared<std::mutex>();
  options.log = [log_lock](std::string_view line) {
    std::string out(line);
    out.push_back('\n');
    std::lock_guard lock(*log_lock);
    std::cerr << out << std::flush;
  };

  runtime::Runtime rt(2);
  auto world = test_support::World::start(rt.executor(), options);
  if (!world) {
    std::cerr << "tessaline_world: the world could not start: " << world.error() << "\n";
    return 1;
  }
  const std::string settings = (*world)->settings();
  std::cout << settings << std::flush;
  if (!settings_file.empty() && !write_settings(settings_file, settings)) {
    std::cerr << "tessaline_world: the settings could not be written to " << settings_file << "\n";
    return 1;
  }

  int signal = 0;
  sigwait(&stop_signals, &signal);
  auto stopped = test_support::spawn_future(rt.executor(), (*world)->stop());
  // A stop ends what never ends on its own and cuts a fault's held requests
  // after 2 s a daemon, so it takes moments; the limit only turns a hang
  // into a failure a harness sees (the exit status).
  if (stopped.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // Its handlers still run on the runtime's threads and reach into the
    // world, so it can be neither freed nor left to the exit's destructors.
    std::cerr << "tessaline_world: the world did not stop within 30 s\n" << std::flush;
    std::_Exit(1);
  }
  // The runtime's threads end before the world goes: a handler that still
  // ran while the world was freed (a connection's last read, say) would
  // reach into freed memory. What is left queued is only destroyed.
  rt.stop();
  world->reset();
  return 0;
}
