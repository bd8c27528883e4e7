// A page of about 1 MB from loopback loaded in a tab of the browser pane
// (the pane's web context, the page's navigation, load and state handlers,
// the bar told of the page as it loads) beside the same page in a bare
// WebKitGTK web view of the default context with no handlers, in the same
// process and window system, taking turns. Each load runs from the call that
// starts it to the view's load-finished signal; a query makes every address
// new, so nothing comes from a cache.
//
//   pane_page_bench.sh BENCH NODE PAGES   (starts Xvfb and the pages)
//   pane_page_bench PAGES_PORT [LOADS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "pane/agent.hpp"
#include "pane/pane.hpp"
#include "platform/window_buttons.hpp"
#include "platform_linux/webkit_shell.hpp"
#include "runtime/clock.hpp"
#include "tessaline_desktop/app_context.hpp"
#include "web_text/web_url.hpp"

namespace {

using namespace tessaline_desktop;
using Clock = std::chrono::steady_clock;

struct Run {
  std::string base;
  int loads = 20;
  int warm = 3;
  int turn = 0;
  bool pane_turn = true;
  Clock::time_point started;
  std::string waiting;  // the address whose load is timed
  std::vector<double> pane_ms;
  std::vector<double> bare_ms;
  GtkWidget* bare = nullptr;
  platform::WebKitShell* shell = nullptr;
};

Run* RUN = nullptr;

void next();

// Every web view's load-finished, the pane's pages and the bare view alike.
gboolean finished_hook(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
  const auto event = static_cast<WebKitLoadEvent>(g_value_get_enum(&values[1]));
  const char* uri = webkit_web_view_get_uri(view);
  if (event != WEBKIT_LOAD_FINISHED || uri == nullptr || RUN->waiting != uri) return TRUE;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - RUN->started).count();
  if (RUN->turn >= RUN->warm * 2) (RUN->pane_turn ? RUN->pane_ms : RUN->bare_ms).push_back(ms);
  RUN->waiting.clear();
  RUN->pane_turn = !RUN->pane_turn;
  ++RUN->turn;
  g_idle_add(
      [](gpointer) -> gboolean {
        next();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  return TRUE;
}

double page_median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void next() {
  if (RUN->turn >= (RUN->warm + RUN->loads) * 2) {
    const double pane = page_median(RUN->pane_ms);
    const double bare = page_median(RUN->bare_ms);
    std::printf("1 MB loopback page, %d loads each (median)\n", RUN->loads);
    std::printf("  pane tab        %8.1f ms\n", pane);
    std::printf("  bare WebKitGTK  %8.1f ms\n", bare);
    std::printf("  ratio pane/bare %8.2f\n", bare > 0 ? pane / bare : 0.0);
    RUN->shell->request_exit(0);
    return;
  }
  const std::string address = RUN->base + "/big?" + (RUN->pane_turn ? "p=" : "b=") + std::to_string(RUN->turn);
  RUN->waiting = address;
  RUN->started = Clock::now();
  if (RUN->pane_turn) {
    pane::go(*RUN->shell, *web_text::web_url::parse(address));
  } else {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(RUN->bare), address.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pane_page_bench PAGES_PORT [LOADS]\n");
    return 2;
  }
  Run run;
  run.base = std::string("http://127.0.0.1:") + argv[1];
  if (argc > 2) run.loads = std::max(1, std::atoi(argv[2]));
  RUN = &run;
  auto context = build_app_context(embedded_shell_files());
  auto pages = context ? shell_pages_of(*context) : std::unexpected(context.error());
  if (!pages) {
    std::fprintf(stderr, "pane_page_bench: %s\n", pages.error().c_str());
    return 1;
  }
  platform::WebKitShell shell("tessaline-pane-page-bench");
  run.shell = &shell;
  platform::SystemWindowButtons buttons;
  auto agent = std::make_shared<pane::agent::Agent>(std::make_shared<runtime::SystemClock>(), "morvane.test");
  int code = shell.run([&](platform::RunEvent& event) {
    if (event.kind != platform::RunEventKind::ready) return;
    shell.serve_shell_pages(std::move(*pages));
    platform::WindowSpec window;
    window.label = "main";
    window.title = "Tessaline";
    window.inner = {1200, 800};
    (void)shell.create_window(window);
    platform::WebViewSpec chat;
    chat.label = "main";
    chat.url = "about:blank";
    (void)shell.add_web_view("main", chat, platform::Rect{0, 0, 1200, 800});
    if (auto started = pane::init(shell,
                                  buttons,
                                  pane::Start{.window = "main",
                                              .chat_view = "main",
                                              .title_bar = "",
                                              .port = 1,
                                              .config_dir = std::nullopt,
                                              .agent = agent,
                                              .checks = nullptr});
        !started) {
      std::fprintf(stderr, "pane_page_bench: %s\n", started.error().c_str());
      shell.request_exit(1);
      return;
    }
    pane::toggle(shell);
    // The bare view: a window of its own, the same size as the pane's page.
    GtkWidget* bare_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(bare_window), 560, 700);
    run.bare = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(bare_window), run.bare);
    gtk_widget_show_all(bare_window);
    g_signal_add_emission_hook(
        g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, finished_hook, nullptr, nullptr);
    (void)shell.post([] { next(); });
  });
  pane::drop();
  return code;
}
