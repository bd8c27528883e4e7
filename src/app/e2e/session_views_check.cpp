// Ten session pages at once in WebKitGTK (run under a virtual display by
// session_views_e2e.sh), as the application's windows hold them: ten web
// views of one web context, so one network session and its few HTTP/1.1
// connections to the host, each showing the chat page of the page host rig
// (the real router on the fakes). Every view must load and go live (its
// feed and its rail's watch open); then a prompt sent to the chat from the
// first view must show its reply as a row on all ten.
//
//   session_views_check BASE_URL CHAT_PATH
//
// Every wait ends on what it waits for; the limit only turns a hang into a
// failure, far beyond what a loaded machine needs. How long the views took
// to go live and to show the reply is measured and printed.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr int VIEWS = 10;
constexpr auto LIMIT = std::chrono::seconds(240);
constexpr guint LOOK_MS = 200;
// The reply the rig's machine writes to PROMPT ends with these words.
constexpr const char* PROMPT = "Please walk me through the tests you changed";
constexpr const char* REPLY_END = "the goal above tracks what is left.";

// What one view's page says of itself: "live" once its feed and its rail's
// watch are open on the page's sockets, "replied" once the reply's row is
// on screen, else its stream state.
constexpr const char* LOOK = R"JS(
  const root = document.getElementById('sse-root');
  const state = root ? root.getAttribute('data-sse-state') : 'none';
  const life = window.tessalineSseLifecycle;
  const socket = !!(life && window.TessalineEventSocket && life.source() instanceof window.TessalineEventSocket);
  const watching = !!(window.tessalineRail && window.tessalineRail.watching());
  const turns = document.getElementById('chat-turns');
  const replied = !!turns && turns.textContent.includes(REPLY_END) && turns.getClientRects().length > 0;
  if (replied) return 'replied';
  return state === 'live' && socket && watching ? 'live' : state + (socket ? ' socket' : '') + (watching ? ' watching' : '');
})()
)JS";

struct View {
  WebKitWebView* web = nullptr;
  // What the page last said of itself.
  std::string seen = "loading";
  // The last look that got no answer from the page, when the one after it
  // has not answered yet. WebKit answers "Unsupported result type" when the
  // script's value never came back: the look ran while the view's document
  // was being replaced (a load committing), so the view had not settled on
  // its page yet.
  std::string unanswered;
  bool asking = false;
};

struct Check {
  std::vector<View> views;
  std::string base;
  std::string look;
  bool prompted = false;
  int status = 1;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point live;  // when every view was live
  std::chrono::steady_clock::time_point deadline;
};

double seconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

void looked(GObject* source, GAsyncResult* result, gpointer data) {
  auto* view = static_cast<View*>(data);
  view->asking = false;
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    view->unanswered = std::string("the look got no answer: ") + (error ? error->message : "?");
    if (error) g_error_free(error);
    return;
  }
  view->unanswered.clear();
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    view->seen = text;
    g_free(text);
  }
  g_object_unref(value);
}

bool all(const Check& check, const std::string& word) {
  for (const View& view : check.views) {
    if (view.seen != word) return false;
  }
  return true;
}

gboolean tick(gpointer data) {
  auto* check = static_cast<Check*>(data);
  if (!check->prompted && all(*check, "live")) {
    // Sent from the first view, as the rig's message box would: the reply
    // reaches every view over its feed.
    gchar* text = g_uri_escape_string(PROMPT, nullptr, FALSE);
    const std::string send =
        std::string("fetch('/_rig/prompt?channel=api-client&text=") + text + "', { method: 'POST' })";
    g_free(text);
    webkit_web_view_evaluate_javascript(
        check->views.front().web, send.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    check->prompted = true;
    check->live = std::chrono::steady_clock::now();
  }
  if (check->prompted && all(*check, "replied")) {
    const auto now = std::chrono::steady_clock::now();
    std::printf(
        "the views went live %.1f s after loading began; the reply was on all of them %.1f s after it "
        "was asked for\n",
        seconds_between(check->started, check->live),
        seconds_between(check->live, now));
    check->status = 0;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  if (std::chrono::steady_clock::now() > check->deadline) {
    std::fprintf(
        stderr, "FAIL: not every view %s within the limit\n", check->prompted ? "showed the reply" : "went live");
    for (std::size_t i = 0; i < check->views.size(); ++i) {
      const View& view = check->views[i];
      const char* uri = webkit_web_view_get_uri(view.web);
      std::fprintf(stderr,
                   "  view %zu: %s%s%s (%s, %s, %.0f%% loaded)\n",
                   i + 1,
                   view.seen.c_str(),
                   view.unanswered.empty() ? "" : "; ",
                   view.unanswered.c_str(),
                   uri != nullptr ? uri : "no address",
                   webkit_web_view_is_loading(view.web) ? "loading" : "not loading",
                   100 * webkit_web_view_get_estimated_load_progress(view.web));
    }
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  for (View& view : check->views) {
    if (view.asking) continue;
    view.asking = true;
    webkit_web_view_evaluate_javascript(view.web, check->look.c_str(), -1, nullptr, nullptr, nullptr, looked, &view);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: session_views_check BASE_URL CHAT_PATH\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  Check check;
  check.base = argv[1];
  check.look = std::string("(() => { const REPLY_END = '") + REPLY_END + "';" + LOOK;
  check.started = std::chrono::steady_clock::now();
  check.deadline = check.started + LIMIT;
  check.views.resize(VIEWS);
  WebKitWebContext* context = webkit_web_context_get_default();
  const std::string address = check.base + argv[2];
  for (int i = 0; i < VIEWS; ++i) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
    auto* web = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web));
    gtk_widget_show_all(window);
    check.views[static_cast<std::size_t>(i)].web = web;
    webkit_web_view_load_uri(web, address.c_str());
  }
  g_timeout_add(LOOK_MS, tick, &check);
  gtk_main();
  if (check.status == 0) std::printf("all %d views went live and showed the reply\n", VIEWS);
  return check.status;
}
