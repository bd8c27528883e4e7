// The chat view's navigation and capture handlers in a real WebKitGTK web
// view (run under a virtual display by chat_view_e2e.sh): a page served on
// loopback clicks links, moves itself to other addresses and asks for the
// microphone and the camera; the check follows what the handlers decided,
// what the page learned and what reached the launcher (`xdg-open`, a stub
// that writes each address it is given to the file named by argv[1]).
//
// Every wait ends on what it waits for; the limits only turn a hang into a
// failure.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform_linux/webkit_shell.hpp"
#include "tessaline_desktop/app.hpp"
#include "tessaline_desktop/chat_view.hpp"

namespace {

using namespace tessaline_desktop;
using namespace std::chrono_literals;

constexpr auto LIMIT = 60s;

const std::string PAGE =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>check</title></head><body>"
    "<a id=\"out\" href=\"https://docs.example/x\">docs</a></body></html>";

// What happened, as the main thread and the server tell it.
class Record {
 public:
  void add(std::vector<std::string>& into, std::string item) {
    std::lock_guard lock(mutex_);
    into.push_back(std::move(item));
    changed_.notify_all();
  }
  // Waits until `done` holds (checked under the lock); false at the limit.
  bool wait(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, LIMIT, done);
  }
  template <typename F>
  auto read(F&& f) {
    std::lock_guard lock(mutex_);
    return f();
  }

  std::vector<std::string> navigations;  // "url allow|deny"
  std::vector<std::string> captures;     // "kind allow|deny"
  std::vector<std::string> loads;        // finished loads
  std::vector<std::string> requests;     // paths the server was asked for
  std::vector<std::string> pane;         // addresses handed to the pane

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

class LoopbackServer {
 public:
  explicit LoopbackServer(Record& record) : record_(record) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0) {
      return;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd readable{.fd = client, .events = POLLIN, .revents = 0};
        if (::poll(&readable, 1, 5000) <= 0) break;
        auto got = ::read(client, buffer, sizeof buffer);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      auto first = head.substr(0, head.find("\r\n"));
      auto path_start = first.find(' ');
      auto path_end = first.find(' ', path_start + 1);
      std::string path = path_start == std::string::npos ? "" : first.substr(path_start + 1, path_end - path_start - 1);
      record_.add(record_.requests, path);
      std::string body = path == "/" ? PAGE : "<!doctype html><title>ok</title>ok";
      std::string answer =
          "HTTP/1.1 200 OK\r\ncontent-type: text/html; charset=utf-8\r\ncache-control: no-store\r\n"
          "connection: close\r\ncontent-length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body;
      std::size_t sent = 0;
      while (sent < answer.size()) {
        auto wrote = ::write(client, answer.data() + sent, answer.size() - sent);
        if (wrote <= 0) break;
        sent += static_cast<std::size_t>(wrote);
      }
      ::close(client);
    }
  }

  Record& record_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class RecordingPane final : public PaneSteps {
 public:
  explicit RecordingPane(Record& record) : record_(record) {}
  void later(PaneStep step) override { record_.add(record_.pane, step.address); }
  std::optional<std::string> address(std::string_view) const override { return std::nullopt; }
  void clear_store(std::function<void()> done) override { done(); }

 private:
  Record& record_;
};

std::set<std::string> launched(const std::string& file) {
  std::ifstream in(file);
  std::set<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

std::string_view word(platform::Decision decision) { return decision == platform::Decision::allow ? "allow" : "deny"; }

std::string_view word(platform::CaptureKind kind) {
  switch (kind) {
    case platform::CaptureKind::camera: return "camera";
    case platform::CaptureKind::microphone: return "microphone";
    case platform::CaptureKind::display: return "display";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: chat_view_check LAUNCHED_FILE\n");
    return 2;
  }
  const std::string launched_file = argv[1];
  Record record;
  LoopbackServer server(record);
  if (server.port() == 0) {
    std::fprintf(stderr, "FAIL: the loopback server could not listen\n");
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());

  platform::WebKitShell shell("io.tessaline.desktop.check",
                              platform::WebKitShell::Options{.mock_capture_devices = true});
  RecordingPane pane(record);
  std::unique_ptr<ChatView> chat;
  std::vector<std::string> failures;
  std::thread driver;

  auto check = [&](bool ok, std::string what) {
    if (!ok) failures.push_back(std::move(what));
  };
  auto run = [&](std::string script) {
    (void)shell.post([&shell, script = std::move(script)] { (void)shell.evaluate_script("main", script); });
  };
  auto has = [&](const std::vector<std::string>& list, const std::string& item) {
    return std::ranges::find(list, item) != list.end();
  };
  auto prefixed = [&](const std::vector<std::string>& list, std::string_view prefix) -> std::string {
    for (const auto& item : list)
      if (item.starts_with(prefix)) return item;
    return {};
  };

  auto drive = [&] {
    check(record.wait([&] { return has(record.loads, base + "/"); }), "the page never loaded");

    // A plain click on a link to another site: to the pane, the view stays.
    run("document.getElementById('out').click()");
    check(record.wait([&] { return has(record.pane, "https://docs.example/x"); }),
          "a plain click on another site's link did not reach the pane");

    // Refused asks and navigations, each waited for until the handler decided.
    const std::string file_ask =
        "tessaline-desktop://open?in=outside&url=" + std::string("file%3A%2F%2F%2Fetc%2Fpasswd");
    run("location.href = 'tessaline-desktop://open?in=outside&url=' + encodeURIComponent('file:///etc/passwd')");
    check(record.wait([&] { return has(record.navigations, file_ask + " deny"); }), "the file: ask was not refused");
    const std::string js_ask = "tessaline-desktop://open?in=outside&url=javascript%3Aalert(1)";
    run("location.href = 'tessaline-desktop://open?in=outside&url=' + encodeURIComponent('javascript:alert(1)')");
    check(record.wait([&] { return has(record.navigations, js_ask + " deny"); }),
          "the javascript: ask was not refused");
    run("location.href = 'http://other.example/'");
    check(record.wait([&] { return has(record.navigations, "http://other.example/ deny"); }),
          "plain http of another origin was not refused");
    run("location.href = 'https://other.example/page'");
    check(record.wait([&] { return has(record.navigations, "https://other.example/page deny"); }),
          "https of another origin was not refused");

    // A click with Control held: to the person's browser.
    run("document.getElementById('out').dispatchEvent(new MouseEvent('click', "
        "{bubbles: true, cancelable: true, composed: true, button: 0, ctrlKey: true}))");

    // The microphone is granted to this origin; the camera is not.
    run("navigator.mediaDevices.getUserMedia({audio: true}).then("
        "s => { s.getTracks().forEach(t => t.stop()); location.href = '/result?mic=granted'; },"
        "e => { location.href = '/result?mic=' + e.name; })");
    check(record.wait([&] { return !prefixed(record.loads, base + "/result?mic=").empty(); }),
          "the microphone request never settled");
    run("navigator.mediaDevices.getUserMedia({video: true}).then("
        "s => { s.getTracks().forEach(t => t.stop()); location.href = '/result?cam=granted'; },"
        "e => { location.href = '/result?cam=' + e.name; })");
    check(record.wait([&] { return !prefixed(record.loads, base + "/result?cam=").empty(); }),
          "the camera request never settled");

    // What reached the launcher: exactly the two https addresses.
    const std::set<std::string> expected{"https://docs.example/x", "https://other.example/page"};
    auto launched_now = [&] { return launched(launched_file) == expected; };
    for (auto deadline = std::chrono::steady_clock::now() + LIMIT;
         !launched_now() && std::chrono::steady_clock::now() < deadline;) {
      // The stub runs as its own process and tells nobody: its file is read
      // again every 100 ms until it holds the two addresses or the limit passes.
      std::this_thread::sleep_for(100ms);
    }
    check(launched_now(), "the launcher was given other addresses than the two https ones");

    record.read([&] {
      check(prefixed(record.requests, "/result?mic=") == "/result?mic=granted",
            "the page was not granted the microphone: " + prefixed(record.requests, "/result?mic="));
      check(prefixed(record.requests, "/result?cam=") == "/result?cam=NotAllowedError",
            "the camera was not refused: " + prefixed(record.requests, "/result?cam="));
      check(has(record.captures, "microphone allow"), "no microphone request reached the handler");
      check(has(record.captures, "camera deny"), "no camera request reached the handler");
      check(record.pane == std::vector<std::string>{"https://docs.example/x"}, "the pane was handed other addresses");
      for (const auto& load : record.loads) {
        check(load.starts_with(base + "/"), "the view loaded another origin: " + load);
      }
      return 0;
    });
    (void)shell.post([&shell] { shell.request_exit(0); });
  };

  int code = shell.run([&](platform::RunEvent& event) {
    if (event.kind != platform::RunEventKind::ready) return;
    platform::WindowSpec window;
    window.label = "main";
    window.title = "check";
    window.inner = {900, 700};
    (void)shell.create_window(window);
    chat = std::make_unique<ChatView>(
        shell,
        base,
        pane,
        ChatViewParts{.title = {}, .page_drawn = {}, .follow_page = {}, .loaded = [&](std::string_view url) {
                        record.add(record.loads, std::string(url));
                      }});
    shell.on_capture("main", [&](const platform::CaptureRequest& request) {
      auto decision = chat->capture(request);
      record.add(record.captures, std::string(word(request.kind)) + " " + std::string(word(decision)));
      return decision;
    });
    shell.on_navigation("main", [&](const platform::NavigationRequest& request) {
      auto decision = chat->navigation(request);
      record.add(record.navigations, request.url + " " + std::string(word(decision)));
      return decision;
    });
    shell.on_new_window("main", [&](const platform::NavigationRequest& request) { return chat->new_window(request); });
    shell.on_page_load(
        "main", [&](std::string_view, platform::PageLoad load, std::string_view url) { chat->page_load(load, url); });
    platform::WebViewSpec view;
    view.label = "main";
    view.url = base + "/";
    view.init_scripts = {std::string(LINK_SCRIPT), std::string(APP_MARK_SCRIPT)};
    if (auto added = shell.add_web_view("main", view, platform::Rect{0, 0, 900, 700}); !added) {
      failures.push_back("the web view could not be made: " + added.error());
      shell.request_exit(1);
      return;
    }
    driver = std::thread(drive);
  });
  if (driver.joinable()) driver.join();
  for (const auto& failure : failures) std::fprintf(stderr, "FAIL: %s\n", failure.c_str());
  if (failures.empty() && code == 0) {
    std::printf("the chat view's handlers held in WebKitGTK\n");
    return 0;
  }
  return 1;
}
