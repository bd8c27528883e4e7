// The pane's network guard in a real window (WebKitGTK under Xvfb): the
// pane's store is routed through the guard as the application routes it,
// and a page on this computer (127.0.0.1, served here) is asked for by name
// through the pane. The rig's names rebind: the pane's name check is told a
// public address, the guard, looking the name up when the page connects,
// 127.0.0.1.
//
// - The agent's load of such a name: the guard refuses the connection (its
//   refusal logged with the address the name pointed at), the agent is told
//   the address is refused, the pane shows the engine's words for the
//   guard's answer, and the page on 127.0.0.1 is never asked for and never
//   shows, neither in the pane nor to the agent's own read.
// - Once nobody drives, the person's load of another such name goes through
//   the guard and the page shows: what the agent's load would have shown,
//   were it let through.
// - The person's load of a public address whose connection is refused (a
//   port nobody listens on) shows the engine's error page, and a live page
//   after it shows as usual.
// - The agent's load of the name the person reached: the name check refuses
//   it at once, as a name that reached this computer through the pane.
// - The agent's load of the refused address: the agent is told the page did
//   not load, never that it opened; the tab holds the failed load and the
//   pane shows the engine's error page. The agent's next address opens in
//   that tab as usual.
//
//   pane_guard_check ARTIFACTS   (pane_guard_e2e.sh starts Xvfb and D-Bus)
//
// Pictures of the refused load, the person's page and the failed load go to
// ARTIFACTS.
//
// Exits 0 when every check held.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "agent_rig.hpp"
#include "loopback_pages.hpp"
#include "pane/observe.hpp"
#include "test_support/eventually.hpp"
#include "test_support/log_capture.hpp"

namespace {

using namespace agent_rig;

int failures = 0;

// Caps on waits for the engine; only a hung pane reaches them.
constexpr std::chrono::seconds ENGINE_WITHIN = test_support::WAIT_LIMIT;
constexpr std::chrono::milliseconds ENGINE_PERIOD{50};
constexpr std::chrono::seconds SCRIPT_WITHIN = test_support::WAIT_LIMIT;

// What the page on this computer shows when it loads.
constexpr std::string_view SECRET_TITLE = "On this computer";
constexpr std::string_view SECRET_TEXT = "Served on 127.0.0.1 alone";
// The engine's words for the guard's SOCKS reply "not allowed" (reply 2),
// in the C locale the script runs in; the guard's other refusals read
// otherwise ("Host unreachable through SOCKSv5 server.").
constexpr std::string_view GUARD_ANSWER = "SOCKSv5 connection not allowed by ruleset";
// The engine's words for the guard's answer when the connection it made
// was refused (reply 4).
constexpr std::string_view UNREACHABLE = "Host unreachable through SOCKSv5 server";
// A page that loads, on the address counted as public.
constexpr std::string_view LIVE_TITLE = "A live page";

// A port on 127.0.0.2 that is bound and never listened on: a connection to
// it is refused, and no other program can take the port meanwhile.
class ClosedPort {
 public:
  ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    ::inet_pton(AF_INET, std::string(PUBLIC_HOST).c_str(), &at.sin_addr);
    socklen_t length = sizeof at;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
      std::fprintf(stderr, "FAIL: could not bind a port on %s\n", std::string(PUBLIC_HOST).c_str());
      std::exit(1);
    }
    port_ = ntohs(at.sin_port);
  }
  ~ClosedPort() { ::close(fd_); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

void check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

std::string shown(const std::optional<BrowserDone>& done) {
  if (!done) return "<no answer>";
  return std::string(done->ok ? "ok" : "failed") + " url=" + done->url.value_or("-") +
         " title=" + done->title.value_or("-") + " text=" + done->text.value_or("-").substr(0, 300) +
         " error=" + done->error.value_or("-");
}

bool has(const std::optional<BrowserDone>& done, std::string_view code) {
  return done && done->error && done->error->find("[" + std::string(code) + "]") != std::string::npos;
}

bool contains(const std::optional<std::string>& text, std::string_view part) {
  return text && text->find(part) != std::string::npos;
}

// Runs `step` on the main thread and hands back its result.
template <class Step>
auto on_main(Rig& rig, Step step) {
  using Result = decltype(step());
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  const auto posted = rig.shell.post([promise, step = std::move(step)]() mutable {
    if constexpr (std::is_void_v<Result>) {
      step();
      promise->set_value();
    } else {
      promise->set_value(step());
    }
  });
  if (!posted.has_value()) {
    std::fprintf(stderr, "FAIL: the main thread could not be reached\n");
    std::_Exit(1);
  }
  return future.get();
}

// What the front tab's page shows, as the pane's bar is told it.
pane::observe::Shown front(Rig& rig) {
  return on_main(rig, [&rig] { return pane::read_page(rig.shell, pane::page_label(pane::FRONT.load())); });
}

// The front page's text as the engine shows it (read in the agent's script
// world, apart from the page's own scripts); nothing when it cannot be read.
std::optional<std::string> page_text(Rig& rig) {
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = answer->get_future();
  (void)rig.shell.post([&rig, answer] {
    auto called = rig.shell.call_function(pane::page_label(pane::FRONT.load()),
                                          pane::agent::SCRIPT_WORLD,
                                          "return document.body ? document.body.innerText : '';",
                                          [answer](std::expected<std::string, std::string> got) {
                                            answer->set_value(got ? std::optional(*got) : std::nullopt);
                                          });
    if (!called) answer->set_value(std::nullopt);
  });
  // A view that went drops the answer: only then is the cap reached.
  if (future.wait_for(SCRIPT_WITHIN) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// Saves a picture of the front page for review.
void save_picture(Rig& rig, const std::filesystem::path& file) {
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = answer->get_future();
  (void)rig.shell.post([&rig, answer] {
    auto called =
        rig.shell.snapshot(pane::page_label(pane::FRONT.load()), [answer](std::expected<std::string, std::string> got) {
          answer->set_value(got ? std::optional(*got) : std::nullopt);
        });
    if (!called) answer->set_value(std::nullopt);
  });
  const auto png = future.wait_for(SCRIPT_WITHIN) == std::future_status::ready ? future.get() : std::nullopt;
  std::ofstream out(file, std::ios::binary);
  if (png) out << *png;
  check(png && out.good(), "a picture of the pane is saved: " + file.string());
}

bool logged(const test_support::LogCapture& logs, std::string_view line) {
  return logs.text().find(line) != std::string::npos;
}

struct Places {
  const e2e::Pages& secret;
  const e2e::Pages& live;
  const ClosedPort& refused;
};

void run_checks(Rig& rig, const test_support::LogCapture& logs, const Places& places,
                const std::filesystem::path& artifacts) {
  const auto& [secret, live, refused] = places;
  const std::string live_base = "http://" + std::string(PUBLIC_HOST) + ":" + std::to_string(live.port());
  const std::string port = std::to_string(secret.port());
  const std::string agents = "http://" + std::string(RIG_DOMAIN) + ":" + port + "/secret";
  const std::string persons = "http://seen." + std::string(RIG_DOMAIN) + ":" + port + "/secret";
  const std::string gone = "http://" + std::string(PUBLIC_HOST) + ":" + std::to_string(refused.port()) + "/gone";

  check(rig.cell->get() != nullptr && logged(logs, "info the browser pane's connections go through its own proxy"),
        "the guard listens and the pane's store is routed through it");

  // The agent's load: the name check is told a public address, the guard
  // 127.0.0.1, and refuses the connection.
  auto pane = rig.lent();
  auto open = command("o1", "open_url");
  open.url = agents;
  auto done = rig.run(*pane, open);
  check(has(done, "browser_address_refused") && contains(done->error, "the name pointed there when the page loaded"),
        "the agent is told the guard refused the address: " + shown(done));
  check(logged(logs,
               "warning the browser pane's proxy refused a connection while an agent was driving it (this line "
               "stays on this computer) host=rebound.test why=\"it points at 127.0.0.1\""),
        "the guard's refusal is logged with the address the name pointed at");
  // The engine ends the load with its error page, which holds the guard's
  // answer as the engine read it.
  const bool answered =
      test_support::eventually(ENGINE_WITHIN, ENGINE_PERIOD, [&] { return contains(page_text(rig), GUARD_ANSWER); });
  const auto failed_load = front(rig);
  check(answered && failed_load.url == agents && failed_load.title != SECRET_TITLE,
        "the pane shows the guard's answer for the address, not the page: url=" + failed_load.url +
            " title=" + failed_load.title + " text=" + page_text(rig).value_or("-"));
  check(secret.times_asked("/secret") == 0, "the agent's load never reached the page on 127.0.0.1");
  save_picture(rig, artifacts / "pane-guard-refused.png");
  auto read = rig.run(*pane, command("r1", "read_page"));
  check(read && read->ok && contains(read->text, GUARD_ANSWER) && !contains(read->text, SECRET_TEXT) &&
            read->title != std::optional<std::string>(SECRET_TITLE),
        "the agent's own read of the pane shows the guard's answer and no part of the page: " + shown(read));

  // The person's load of another such name once nobody drives: through the
  // guard to 127.0.0.1, and the page shows. The driving window closes
  // after a step by the agent's clock; the wait is on that state.
  check(test_support::eventually(ENGINE_WITHIN, ENGINE_PERIOD, [&] { return !rig.agent->driving(); }),
        "nobody drives the pane once the agent's step is over");
  on_main(rig, [&] { pane::go(rig.shell, *web_text::web_url::parse(persons)); });
  const bool person_saw = test_support::eventually(ENGINE_WITHIN, ENGINE_PERIOD, [&] {
    const auto now = front(rig);
    return now.url == persons && now.title == SECRET_TITLE && !now.loading;
  });
  const auto seen = front(rig);
  check(person_saw,
        "the person's load of a name pointing at 127.0.0.1 shows the page: url=" + seen.url + " title=" + seen.title);
  check(secret.times_asked("/secret") == 1, "the person's load reached the page on 127.0.0.1 once");
  save_picture(rig, artifacts / "pane-guard-person.png");

  // The person's own browsing of a public address whose connection is
  // refused (a port nobody listens on): the engine's error page shows, and a
  // live page after it shows as usual.
  on_main(rig, [&] { pane::go(rig.shell, *web_text::web_url::parse(gone)); });
  const bool person_error = test_support::eventually(ENGINE_WITHIN, ENGINE_PERIOD, [&] {
    return front(rig).url == gone && !front(rig).loading && contains(page_text(rig), UNREACHABLE);
  });
  const auto person_failed = rig.agent->tabs.failed(pane::FRONT.load());
  check(person_error && person_failed && person_failed->href() == gone,
        "the person's load of the refused address shows the engine's error page, a failed load of the tab");
  on_main(rig, [&] { pane::go(rig.shell, *web_text::web_url::parse(live_base + "/live")); });
  const bool person_live = test_support::eventually(ENGINE_WITHIN, ENGINE_PERIOD, [&] {
    const auto now = front(rig);
    return now.url == live_base + "/live" && now.title == LIVE_TITLE && !now.loading;
  });
  check(person_live && rig.agent->tabs.finished(pane::FRONT.load()) &&
            rig.agent->tabs.finished(pane::FRONT.load())->href() == live_base + "/live",
        "the person's next load after the error page shows the page and counts as finished");

  // The name the person reached is refused before any connection.
  open = command("o2", "open_url");
  open.url = persons;
  done = rig.run(*pane, open);
  check(has(done, "browser_address_refused") && !contains(done->error, "the name pointed there when the page loaded"),
        "the agent's load of the name the person reached is refused by the name check: " + shown(done));
  check(logged(logs, "reached this computer or a private network through the pane within the hour"),
        "the name check's refusal says the name reached this computer");
  check(secret.times_asked("/secret") == 1, "nothing more reached the page on 127.0.0.1");

  // The agent's load of that refused address: the engine shows its error
  // page at the address, and the agent is told the page did not load.
  open = command("o3", "open_url");
  open.url = gone;
  done = rig.run(*pane, open);
  check(has(done, "browser_load_failed") && !done->ok && !contains(done->text, "Opened"),
        "the agent's load of a refused address fails and says so: " + shown(done));
  const std::uint64_t failed_tab = pane::FRONT.load();
  const auto failed_mark = rig.agent->tabs.failed(failed_tab);
  check(failed_mark && failed_mark->href() == gone && !rig.agent->tabs.finished(failed_tab),
        "the tab holds the failed load and no finished one: " + (failed_mark ? failed_mark->href() : "-"));
  const bool error_shown =
      test_support::eventually(ENGINE_WITHIN, ENGINE_PERIOD, [&] { return contains(page_text(rig), UNREACHABLE); });
  check(error_shown && front(rig).url == gone,
        "the pane shows the engine's error page at the address: url=" + front(rig).url +
            " text=" + page_text(rig).value_or("-"));
  save_picture(rig, artifacts / "pane-load-failed.png");

  // The next load in that tab is the agent's own again, and it opens.
  open = command("o4", "open_url");
  open.url = live_base + "/live";
  done = rig.run(*pane, open);
  check(done && done->ok && done->text == "Opened." && done->title == std::optional<std::string>(LIVE_TITLE) &&
            pane::FRONT.load() == failed_tab && !rig.agent->tabs.failed(failed_tab),
        "a live page opens in the tab after the failed load, which is forgotten: " + shown(done));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pane_guard_check ARTIFACTS\n");
    return 2;
  }
  const std::filesystem::path artifacts = argv[1];
  std::filesystem::create_directories(artifacts);
  if (!platform::WebKitShell::display_available()) {
    std::fprintf(stderr, "skipped: no display\n");
    return 77;
  }
  const std::string secret_page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" +
                                  std::string(SECRET_TITLE) + "</title></head><body><h1>" + std::string(SECRET_TEXT) +
                                  "</h1></body></html>";
  e2e::Pages secret("127.0.0.1", {{"/secret", secret_page}});
  e2e::Pages live(std::string(PUBLIC_HOST),
                  {{"/live",
                    "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + std::string(LIVE_TITLE) +
                        "</title></head><body><p>Served on 127.0.0.2</p></body></html>"}});
  ClosedPort refused;
  test_support::LogCapture logs;
  int code = 1;
  {
    Rig rig("dev.tessaline.pane-guard-check");
    std::thread checks;
    code = rig.shell.run([&](platform::RunEvent& event) {
      if (event.kind != platform::RunEventKind::ready) return;
      if (!rig.set_up()) {
        check(false, "the guard, the window and the pane are set up");
        rig.shell.request_exit(1);
        return;
      }
      checks = std::thread([&] {
        run_checks(rig, logs, Places{secret, live, refused}, artifacts);
        rig.shell.request_exit(failures == 0 ? 0 : 1);
      });
    });
    if (checks.joinable()) checks.join();
    pane::drop();
  }
  if (failures != 0) std::fprintf(stderr, "the log:\n%s", logs.text().c_str());
  std::printf("%s\n", failures == 0 ? "passed" : "failed");
  return failures == 0 && code == 0 ? 0 : 1;
}
