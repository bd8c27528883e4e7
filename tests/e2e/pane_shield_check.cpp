// The pane's page-side controls in a real WebKitGTK view (run under Xvfb by
// pane_shield_e2e.sh), against pages served here on loopback addresses:
//
// - the rules that refuse this computer's addresses, with 127.0.0.2 counted
//   public: a page on 127.0.0.2 loads while its picture and frame on
//   127.0.0.1 are never asked for, and 127.0.0.1 itself does not load;
// - every frame reports its host from the agent's script world: nested,
//   cross-site, sandboxed and inline frames;
// - pointer lock: granted on a click, reported, given back by the page and
//   reported again; a lock still held is cleared by the next commit;
// - the capture states read and ended on the view.
//
// Exits 0 when everything held, 1 with the first failure on standard error.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "pane/agent_shell.hpp"
#include "pane/capture.hpp"
#include "pane/pane.hpp"
#include "pane/shield.hpp"
#include "platform_linux/webkit_shell.hpp"
#include "loopback_pages.hpp"
#include "test_support/eventually.hpp"

// A click of the first button at X, Y on the display (pane_shield_click.cpp,
// apart from the X headers' macros).
bool click_at(int x, int y);

namespace {

using namespace tessaline_desktop;
using namespace std::chrono_literals;
using e2e::Pages;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "FAIL: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

void check(bool held, const std::string& what) {
  if (!held) fail(what);
  std::printf("ok: %s\n", what.c_str());
  std::fflush(stdout);
}

// What the pane's page reported, kept in order.
struct Reports {
  std::mutex mutex;
  std::vector<platform::PaneReport> list;

  void add(const platform::PaneReport& report) {
    std::lock_guard lock(mutex);
    list.push_back(report);
  }
  std::vector<platform::PaneReport> all() {
    std::lock_guard lock(mutex);
    return list;
  }
  void clear() {
    std::lock_guard lock(mutex);
    list.clear();
  }
  bool has(platform::PaneReportKind kind, const std::string& host = {}, int depth = -1,
           const std::string& origin = "*") {
    return std::ranges::any_of(all(), [&](const platform::PaneReport& each) {
      return each.kind == kind && (host.empty() || each.host == host) &&
             (depth < 0 || each.depth == static_cast<unsigned>(depth)) && (origin == "*" || each.origin_host == origin);
    });
  }
};

constexpr std::string_view VIEW = "pane-page-1";

}  // namespace

int main() {
  if (!platform::WebKitShell::display_available()) {
    std::fprintf(stderr, "skipped: no display\n");
    return 77;
  }
  Pages local("127.0.0.1",
              {{"/cross", "<p>cross-site</p>"}, {"/pixel", ""}, {"/framed", "<p>framed</p>"}, {"/top", ""}});
  Pages sandboxed("127.0.0.3", {{"/sandboxed", "<p>sandboxed</p>"}});
  Pages public_pages("127.0.0.2", {});
  const std::string pub = "http://127.0.0.2:" + std::to_string(public_pages.port());
  const std::string mine = "http://127.0.0.1:" + std::to_string(local.port());
  public_pages.set("/frames",
                   "<title>frames</title><iframe src=\"/nest1\"></iframe>"
                   "<iframe src=\"" +
                       mine +
                       "/cross\"></iframe>"
                       "<iframe sandbox src=\"http://127.0.0.3:" +
                       std::to_string(sandboxed.port()) +
                       "/sandboxed\"></iframe>"
                       "<iframe srcdoc=\"<p>inline</p>\"></iframe>");
  public_pages.set("/nest1", "<iframe src=\"/nest2\"></iframe>");
  public_pages.set("/nest2", "<p>deep</p>");
  public_pages.set("/ruled",
                   "<title>ruled</title><img src=\"" + mine + "/pixel\"><iframe src=\"" + mine +
                       "/framed\"></iframe><img src=\"/ok.png\">");
  public_pages.set("/ok.png", "");
  public_pages.set("/redirecting", "<title>redirecting</title><img src=\"/away.png\">");
  public_pages.set("/away.png", "redirect:" + mine + "/redirected");
  local.set("/redirected", "");
  public_pages.set("/lock",
                   "<title>lock</title><style>html,body{margin:0;width:100%;height:100%}</style><body>"
                   "<script>document.body.addEventListener('click',function(){document.body.requestPointerLock();});"
                   "document.addEventListener('pointerlockchange',function(){"
                   "if(document.pointerLockElement){document.title='locked';"
                   "if(location.hash==='#release')document.exitPointerLock();}"
                   "else{document.title='unlocked';}});</script></body>");

  platform::WebKitShell shell("tessaline-pane-shield-check");
  Reports reports;
  std::atomic<int> finished{0};
  std::shared_ptr<pane::AgentShell> agent_shell;
  std::promise<void> ready;

  // The checks run on a thread of their own; every step on a view is posted
  // to the main thread and awaited.
  auto on_main = [&shell](auto step) {
    using Result = decltype(step());
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    if (!shell.post([promise, step = std::move(step)]() mutable {
          if constexpr (std::is_void_v<Result>) {
            step();
            promise->set_value();
          } else {
            promise->set_value(step());
          }
        })) {
      fail("the main thread could not be reached");
    }
    return future.get();
  };
  auto state = [&] { return on_main([&] { return shell.page_state(VIEW).value_or(platform::PageState{}); }); };
  auto load = [&](const std::string& url) {
    const int before = finished.load();
    on_main([&] { (void)shell.navigate(VIEW, url); });
    // The view names the address it was sent to as soon as the load starts,
    // and a finish counted since may be an earlier load's: the load is done
    // once the view shows that address and no longer loads.
    check(test_support::eventually([&] {
            const auto now = state();
            return finished.load() > before && now.url == url && !now.loading;
          }),
          url + " loaded");
  };
  auto click = [&] {
    auto frame = on_main([&] { return shell.window_frame("main").value_or(platform::Rect{}); });
    if (!click_at(static_cast<int>(frame.x) + 300, static_cast<int>(frame.y) + 200)) fail("no display for the click");
  };

  std::thread checks([&] {
    ready.get_future().wait();
    check(test_support::eventually([&] { return on_main([&] { return agent_shell->rules_ready(); }); }),
          "both rule lists compiled and the requests are watched");

    // Frames: nested, cross-site, sandboxed and inline, each reporting its host.
    load(pub + "/frames");
    check(test_support::eventually([&] { return reports.has(platform::PaneReportKind::frame, "127.0.0.2", 0); }),
          "the main frame reported its host");
    check(test_support::eventually([&] { return reports.has(platform::PaneReportKind::frame, "127.0.0.2", 2); }),
          "a frame two levels down reported its host and depth");
    check(test_support::eventually([&] { return reports.has(platform::PaneReportKind::frame, "127.0.0.1", 1); }),
          "the cross-site frame reported its host");
    check(test_support::eventually([&] { return reports.has(platform::PaneReportKind::frame, "127.0.0.3", 1, ""); }),
          "the sandboxed frame reported its host with an opaque origin");
    check(test_support::eventually([&] { return reports.has(platform::PaneReportKind::frame, "", 1, "127.0.0.2"); }),
          "the inline frame reported its parent's origin");
    check(reports.has(platform::PaneReportKind::request), "the page's requests were reported");
    auto hosts = std::make_shared<std::promise<std::optional<std::vector<std::string>>>>();
    auto listed = hosts->get_future();
    if (!agent_shell->frame_hosts(1, [hosts](auto got) { hosts->set_value(std::move(got)); })) fail("no frame hosts");
    check(listed.get() == std::optional(std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3"}),
          "the page's frame hosts are its frames' and its requests' hosts");
    check(pane::shield::LOCAL_AT.get().has_value(), "the request to 127.0.0.1 was noted as a local one");

    // The rules on: the front page confirms them through its process.
    pane::FRONT.store(1);
    auto held = std::make_shared<std::promise<bool>>();
    auto on = held->get_future();
    if (!agent_shell->hold_rules(1, [held](bool got) { held->set_value(got); })) fail("the rules job was not posted");
    check(on.get(), "the rules went on the page and the page confirmed them");
    load(pub + "/ruled");
    // The title may come after the load's end.
    check(test_support::eventually([&] { return state().title == "ruled"; }),
          "a page on 127.0.0.2 (counted public) loads under the rules");
    check(public_pages.was_asked("/ok.png"), "its picture on 127.0.0.2 loaded");
    check(!local.was_asked("/pixel") && !local.was_asked("/framed"),
          "its picture and frame on 127.0.0.1 were never asked for");
    on_main([&] { (void)shell.navigate(VIEW, mine + "/top"); });
    check(test_support::eventually([&] {
            auto now = state();
            return now.url == mine + "/top" && !now.loading;
          }),
          "the navigation to 127.0.0.1 ended");
    check(!local.was_asked("/top"), "a page on 127.0.0.1 is refused by the rules");
    on_main([&] { agent_shell->release_rules(1); });
    load(pub + "/ruled");
    check(test_support::eventually([&] { return local.was_asked("/pixel"); }),
          "with the rules off, 127.0.0.1 is reached again");
    // A redirection to this computer is noted as its new request is sent.
    pane::shield::LOCAL_AT.reset();
    load(pub + "/redirecting");
    check(local.was_asked("/redirected"), "the picture's redirection reached 127.0.0.1");
    check(pane::shield::LOCAL_AT.get().has_value(), "the redirection to 127.0.0.1 was noted as a local request");

    // Pointer lock: taken on a click, reported, given back by the page.
    reports.clear();
    load(pub + "/lock#release");
    click();
    check(test_support::eventually([&] { return reports.has(platform::PaneReportKind::pointer_locked); }),
          "pointer lock taken and reported");
    check(test_support::eventually([&] { return reports.has(platform::PaneReportKind::pointer_released); }),
          "pointer lock given back and reported");
    check(test_support::eventually([&] { return !agent_shell->pointer_held(); }), "no page holds the pointer");
    // A lock still held when the page goes: the commit clears the mark.
    load(pub + "/lock");
    reports.clear();
    click();
    check(test_support::eventually([&] { return state().title == "locked"; }), "pointer lock taken again");
    check(test_support::eventually([&] { return agent_shell->pointer_held(); }), "the page holds the pointer");
    load(pub + "/frames");
    check(!agent_shell->pointer_held(), "the next commit cleared the mark");

    // Capture: read and ended on the view.
    auto off = std::make_shared<std::promise<bool>>();
    auto is_off = off->get_future();
    if (!agent_shell->capture_off(1, [off](bool got) { off->set_value(got); })) fail("no capture check");
    check(is_off.get(), "a page that captures nothing reads as off");
    auto stopped = std::make_shared<std::promise<void>>();
    auto confirmed = stopped->get_future();
    if (!agent_shell->stop_capture(1, [stopped] { stopped->set_value(); })) fail("no capture stop");
    confirmed.get();
    check(true, "ending capture was confirmed");

    on_main([&] {
      agent_shell.reset();
      shell.request_exit(0);
    });
  });

  const int code = shell.run([&](platform::RunEvent& event) {
    if (event.kind != platform::RunEventKind::ready) return;
    platform::WindowSpec main;
    main.label = "main";
    main.title = "Pane shield check";
    main.inner = {800, 600};
    if (!shell.create_window(main)) fail("no window");
    (void)shell.move_window("main", 0, 0);
    agent_shell = std::make_shared<pane::AgentShell>(
        shell, pane::shield::Options{.platform_domain = "morvane.test", .counted_public = {"127.0.0.2"}});
    // The checks see every report too.
    shell.on_pane_reports([&shell, &reports](const platform::PaneReport& report) {
      reports.add(report);
      pane::shield::reported(shell, report);
      pane::pointer::reported(report);
    });
    shell.on_page_load(VIEW, [&finished](std::string_view, platform::PageLoad load, std::string_view) {
      if (load == platform::PageLoad::finished) finished.fetch_add(1);
    });
    platform::WebViewSpec page;
    page.label = std::string(VIEW);
    page.url = "about:blank";
    page.pane = true;
    if (!shell.add_web_view("main", page, platform::Rect{0, 0, 800, 600})) fail("no page view");
    ready.set_value();
  });
  checks.join();
  return code;
}
