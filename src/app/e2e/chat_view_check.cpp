// The chat view's navigation, new-window and capture handlers in a real
// WebKitGTK web view (run under a virtual display by chat_view_e2e.sh): a
// page served on loopback clicks links, moves itself to other addresses,
// opens windows, frames another site and asks for the microphone and the
// camera, from its own frame, from a frame of its origin and from a
// sandboxed frame (an opaque origin); the check follows what the handlers
// decided, what the page learned and what reached the launcher (`xdg-open`,
// a stub that writes each address it is given to the file named by argv[1]).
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
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform_linux/context_menu.hpp"
#include "platform_linux/webkit_shell.hpp"
#include "tessaline_desktop/app.hpp"
#include "tessaline_desktop/chat_view.hpp"
#include "test_support/eventually.hpp"

namespace {

using namespace tessaline_desktop;
using namespace std::chrono_literals;

constexpr auto LIMIT = 60s;

const std::string PAGE =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>check</title></head><body>"
    "<a id=\"out\" href=\"https://docs.example/x\">docs</a></body></html>";

// A page that frames another site, a page of its own origin and the same
// page sandboxed (an opaque origin); the two inner pages ask for the
// microphone and report what they got to `/report`.
const std::string FRAMES =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>frames</title></head><body>"
    "<iframe src=\"https://frame.example/f\"></iframe>"
    "<iframe src=\"/mic-inner?who=frame\"></iframe>"
    "<iframe sandbox=\"allow-scripts\" src=\"/mic-inner?who=opaque\"></iframe>"
    "</body></html>";

// One button over the whole view; each click opens the next window of the
// queue. A window opens only from a click: a script's own is blocked before
// any handler hears of it.
const std::string POPUPS =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>popups</title></head><body>"
    "<button id=\"pop\" style=\"position:fixed;left:0;top:0;width:100vw;height:100vh\">open</button><script>"
    "const queue = ['https://popup.example/w', '/same-window'];"
    "document.getElementById('pop').addEventListener('click', () => window.open(queue.shift()));"
    "</script></body></html>";

// Asks for the microphone and reports the outcome (an absolute address: a
// sandboxed frame has no origin of its own to resolve against).
std::string mic_inner(std::uint16_t port) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><script>"
         "const who = new URLSearchParams(location.search).get('who');"
         "const tell = r => fetch('http://127.0.0.1:" +
         std::to_string(port) +
         "/report?' + who + '-mic=' + r, {mode: 'no-cors'});"
         "try {"
         "  navigator.mediaDevices.getUserMedia({audio: true}).then("
         "    s => { s.getTracks().forEach(t => t.stop()); tell('granted'); },"
         "    e => tell(e.name));"
         "} catch (e) { tell('threw-' + e.name); }"
         "</script></body></html>";
}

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

  std::vector<std::string> navigations;  // "url allow|deny", " (frame)" for a frame's
  std::vector<std::string> new_windows;  // "url allow|deny"
  std::vector<std::string> captures;     // "kind allow|deny"
  std::vector<std::string> loads;        // finished loads
  std::vector<std::string> requests;     // paths the server was asked for
  std::vector<std::string> pane;         // addresses handed to the pane
  std::vector<std::string> themes;       // the window's theme changes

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
      std::string body = path == "/"                       ? PAGE
                         : path == "/frames"               ? FRAMES
                         : path == "/popups"               ? POPUPS
                         : path.starts_with("/mic-inner?") ? mic_inner(port_)
                                                           : "<!doctype html><title>ok</title>ok";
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

// Every address the launcher was given, once per launch.
std::multiset<std::string> launched(const std::string& file) {
  std::ifstream in(file);
  std::multiset<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

GtkWidget* find_web_view(GtkWidget* widget) {
  if (std::string_view(G_OBJECT_TYPE_NAME(widget)) == "WebKitWebView") return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    found = find_web_view(GTK_WIDGET(child->data));
  }
  g_list_free(children);
  return found;
}

// A press and release of the first button at (x, y) of the window's one web
// view, as the pointer would send them (main thread): the page sees a click
// made by the person.
bool click_view(double x, double y) {
  GtkWidget* view = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* window = windows; window != nullptr && view == nullptr; window = window->next) {
    view = find_web_view(GTK_WIDGET(window->data));
  }
  g_list_free(windows);
  GdkWindow* target = view != nullptr ? gtk_widget_get_window(view) : nullptr;
  if (target == nullptr) return false;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(target)));
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(target));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.button = 1;
    gdk_event_set_device(event, pointer);
    gtk_widget_event(view, event);
    gdk_event_free(event);
  }
  return true;
}

// A page's context menu as the engine makes it, trimmed by the shell: the
// items left (by their stock actions, 0 for a separator) and whether the
// menu shows at all (main thread).
constexpr int SEPARATOR = 0;
std::pair<std::vector<int>, bool> trimmed(const std::vector<int>& made) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (int action : made) {
    webkit_context_menu_append(menu,
                               action == SEPARATOR ? webkit_context_menu_item_new_separator()
                                                   : webkit_context_menu_item_new_from_stock_action(
                                                         static_cast<WebKitContextMenuAction>(action)));
  }
  const bool shown = platform::trim_context_menu(menu);
  std::vector<int> left;
  for (GList* entry = webkit_context_menu_get_items(menu); entry != nullptr; entry = entry->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
    left.push_back(webkit_context_menu_item_is_separator(item) ? SEPARATOR
                                                               : webkit_context_menu_item_get_stock_action(item));
  }
  g_object_unref(menu);
  return {left, shown};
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
                              platform::WebKitShell::Options{
                                  .mock_capture_devices = true, .product = "Tessaline", .version = {}, .icon_png = {}});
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

    // The views' context menus keep what acts on the page and leave out the
    // engine's own navigation; a menu with nothing else is not shown.
    std::promise<std::vector<std::string>> menus_checked;
    (void)shell.post([&menus_checked] {
      enum : int {
        BACK = WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
        FORWARD = WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        STOP = WEBKIT_CONTEXT_MENU_ACTION_STOP,
        RELOAD = WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
        OPEN_LINK = WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
        COPY_LINK = WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
        CUT = WEBKIT_CONTEXT_MENU_ACTION_CUT,
        COPY = WEBKIT_CONTEXT_MENU_ACTION_COPY,
        PASTE = WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        SELECT_ALL = WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
      };
      struct Case {
        std::string what;
        std::vector<int> made;
        std::vector<int> left;
        bool shown;
      };
      const std::vector<Case> cases = {
          {"the page's empty space", {BACK, FORWARD, STOP, RELOAD}, {}, false},
          {"a link", {OPEN_LINK, COPY_LINK, SEPARATOR, BACK, FORWARD, RELOAD}, {OPEN_LINK, COPY_LINK}, true},
          {"a text field", {CUT, COPY, PASTE, SEPARATOR, SELECT_ALL}, {CUT, COPY, PASTE, SEPARATOR, SELECT_ALL}, true},
          {"separators left behind", {BACK, SEPARATOR, COPY, SEPARATOR, SEPARATOR, RELOAD, SEPARATOR}, {COPY}, true},
      };
      std::vector<std::string> wrong;
      for (const auto& c : cases) {
        auto [left, shown] = trimmed(c.made);
        if (left != c.left || shown != c.shown) {
          std::string got;
          // Appended piece by piece: g++ 12 at -O3 takes `" " + text` for an
          // overlapping copy (a false -Wrestrict), and the build keeps -Werror.
          for (int action : left) {
            got += ' ';
            got += std::to_string(action);
          }
          wrong.push_back(c.what + " (left:" + got + (shown ? ", shown)" : ", not shown)"));
        }
      }
      menus_checked.set_value(std::move(wrong));
    });
    auto wrong_menus = menus_checked.get_future();
    if (wrong_menus.wait_for(LIMIT) != std::future_status::ready) {
      check(false, "the context menus were never checked");
    } else {
      for (const auto& what : wrong_menus.get())
        check(false, "the context menu of " + what + " is not as it should be");
    }

    // The desktop turning dark tells the window (its handler places the
    // title bar's buttons again).
    (void)shell.post(
        [] { g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr); });
    check(record.wait([&] { return !record.themes.empty(); }), "the window was not told of the theme change");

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

    // New windows are never made: another origin's web address opens in the
    // person's browser, one of this origin opens nothing.
    run("location.href = '/popups'");
    check(record.wait([&] { return has(record.loads, base + "/popups"); }), "the page with windows never loaded");
    std::atomic<bool> clicked_nothing{false};
    auto click = [&] {
      (void)shell.post([&] {
        if (!click_view(200, 200)) clicked_nothing = true;
      });
    };
    click();
    check(record.wait([&] { return has(record.new_windows, "https://popup.example/w deny"); }),
          "the window of another origin was not refused");
    click();
    check(record.wait([&] { return has(record.new_windows, base + "/same-window deny"); }),
          "the window of this origin was not refused");
    check(!clicked_nothing, "the check found no web view to click");

    // Frames: another site's frame never loads, and its https address is
    // the frame's, so nothing opens in the person's browser. Of the two
    // frames that ask
    // for the microphone, only the one of this origin gets it; the sandboxed
    // one (an opaque origin) does not.
    run("location.href = '/frames'");
    check(record.wait([&] { return has(record.loads, base + "/frames"); }), "the page with frames never loaded");
    check(record.wait([&] { return !prefixed(record.navigations, "https://frame.example/f ").empty(); }),
          "the frame of another site never reached the navigation handler");
    check(record.wait([&] {
      return !prefixed(record.requests, "/report?frame-mic=").empty() &&
             !prefixed(record.requests, "/report?opaque-mic=").empty();
    }),
          "the frames' microphone requests never settled");

    // What reached the launcher: exactly these https addresses, each once.
    const std::multiset<std::string> expected{
        "https://docs.example/x", "https://other.example/page", "https://popup.example/w"};
    auto launched_now = [&] { return launched(launched_file) == expected; };
    // The stub runs as its own process and tells nobody: its file is read
    // again every 100 ms until it holds the addresses or the limit passes.
    check(test_support::eventually(LIMIT, 100ms, launched_now),
          "the launcher was given other addresses than the three https ones");

    record.read([&] {
      check(prefixed(record.requests, "/result?mic=") == "/result?mic=granted",
            "the page was not granted the microphone: " + prefixed(record.requests, "/result?mic="));
      check(prefixed(record.requests, "/result?cam=") == "/result?cam=NotAllowedError",
            "the camera was not refused: " + prefixed(record.requests, "/result?cam="));
      check(has(record.captures, "microphone allow"), "no microphone request reached the handler");
      check(has(record.captures, "camera deny"), "no camera request reached the handler");
      check(record.pane == std::vector<std::string>{"https://docs.example/x"}, "the pane was handed other addresses");
      check(prefixed(record.navigations, "https://frame.example/f ") == "https://frame.example/f deny (frame)",
            "another site's frame was not refused as a frame's load: " +
                prefixed(record.navigations, "https://frame.example/f "));
      check(prefixed(record.requests, "/report?frame-mic=") == "/report?frame-mic=granted",
            "the frame of this origin was not granted the microphone: " +
                prefixed(record.requests, "/report?frame-mic="));
      check(prefixed(record.requests, "/report?opaque-mic=") != "/report?opaque-mic=granted",
            "the sandboxed frame was granted the microphone");
      // The page's microphone, its camera, then the microphone of the frame
      // of its origin: the sandboxed frame's ask never reached the handler.
      check(record.captures == std::vector<std::string>{"microphone allow", "camera deny", "microphone allow"},
            "the capture handler was asked other than the page's two asks and its frame's");
      check(!has(record.requests, "/same-window"), "a refused window loaded a page");
      check(record.new_windows == std::vector<std::string>{"https://popup.example/w deny", base + "/same-window deny"},
            "the new-window handler was asked other than once for each window");
      for (const auto& load : record.loads) {
        check(load.starts_with(base + "/"), "the view loaded another origin: " + load);
      }
      return 0;
    });
    (void)shell.post([&shell] { shell.request_exit(0); });
  };

  int code = shell.run([&](platform::RunEvent& event) {
    if (event.kind != platform::RunEventKind::ready) return;
    shell.on_window_event("main", [&](const platform::WindowEvent& event) {
      if (event.kind == platform::WindowEventKind::theme_changed) record.add(record.themes, "theme");
    });
    platform::WindowSpec window;
    window.label = "main";
    window.title = "check";
    window.inner = {900, 700};
    (void)shell.create_window(window);
    chat = std::make_unique<ChatView>(
        shell,
        base,
        pane,
        ChatViewParts{.title = {},
                      .page_drawn = {},
                      .follow_page = {},
                      .loaded = [&](std::string_view url) { record.add(record.loads, std::string(url)); },
                      .stand_in = {}});
    shell.on_capture("main", [&](const platform::CaptureRequest& request) {
      auto decision = chat->capture(request);
      record.add(record.captures, std::string(word(request.kind)) + " " + std::string(word(decision)));
      return decision;
    });
    shell.on_navigation("main", [&](const platform::NavigationRequest& request) {
      auto decision = chat->navigation(request);
      record.add(record.navigations,
                 request.url + " " + std::string(word(decision)) + (request.main_frame ? "" : " (frame)"));
      return decision;
    });
    shell.on_new_window("main", [&](const platform::NavigationRequest& request) {
      auto decision = chat->new_window(request);
      record.add(record.new_windows, request.url + " " + std::string(word(decision)));
      return decision;
    });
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
