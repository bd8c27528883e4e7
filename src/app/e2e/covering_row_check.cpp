// Machine rows styled to cover the window, on a session's chat page in
// WebKitGTK (run under a virtual display by session_views_e2e.sh against the
// page host rig, the real router on the fakes): once the page is live, the
// cases (tests/e2e/covering_rows.js, the same the Chromium test runs) land
// the rows where the stream lands rows and measure where each box is drawn.
// Prints what was measured; fails with the findings when a box covers more
// than the row that holds it.
//
//   covering_row_check BASE_URL CHAT_PATH CASES.js
//
// Every wait ends on what it waits for; the limit only turns a hang into a
// failure.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr auto LIMIT = std::chrono::seconds(90);
constexpr guint LOOK_MS = 200;

// "live" once the page's feed is open and its turns are drawn; then, once
// the cases ran, their findings and what they measured as JSON.
constexpr const char* LOOK = R"JS((() => {
  if (window.coveringFindings) {
    return JSON.stringify({ findings: window.coveringFindings, seen: window.coveringSeen });
  }
  const root = document.getElementById('sse-root');
  const live = root && root.getAttribute('data-sse-state') === 'live' && document.querySelector('#chat-turns .chat-turn');
  return live ? 'live' : 'waiting';
})())JS";

struct Check {
  WebKitWebView* web = nullptr;
  std::string cases;
  std::string seen = "loading";
  bool asking = false;
  bool started = false;
  int status = 1;
  std::chrono::steady_clock::time_point deadline;
};

void looked(GObject* source, GAsyncResult* result, gpointer data) {
  auto* check = static_cast<Check*>(data);
  check->asking = false;
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    check->seen = std::string("script failed: ") + (error ? error->message : "?");
    if (error) g_error_free(error);
    return;
  }
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    check->seen = text;
    g_free(text);
  }
  g_object_unref(value);
}

gboolean tick(gpointer data) {
  auto* check = static_cast<Check*>(data);
  if (!check->started && check->seen == "live") {
    const std::string run = check->cases + "\nwindow.tessalineCoveringRows();";
    webkit_web_view_evaluate_javascript(check->web, run.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    check->started = true;
  }
  if (check->started && check->seen.starts_with("{")) {
    std::printf("%s\n", check->seen.c_str());
    check->status = check->seen.starts_with(R"({"findings":[])") ? 0 : 1;
    if (check->status != 0) std::fprintf(stderr, "FAIL: a box covers more than its row: %s\n", check->seen.c_str());
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  if (std::chrono::steady_clock::now() > check->deadline) {
    std::fprintf(stderr,
                 "FAIL: the page %s within the limit (%s)\n",
                 check->started ? "gave no findings" : "did not go live",
                 check->seen.c_str());
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  if (!check->asking) {
    check->asking = true;
    webkit_web_view_evaluate_javascript(check->web, LOOK, -1, nullptr, nullptr, nullptr, looked, check);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: covering_row_check BASE_URL CHAT_PATH CASES.js\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  Check check;
  std::ifstream in(argv[3], std::ios::binary);
  check.cases.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (check.cases.empty()) {
    std::fprintf(stderr, "FAIL: no cases in %s\n", argv[3]);
    return 1;
  }
  check.deadline = std::chrono::steady_clock::now() + LIMIT;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 900);
  check.web = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(check.web));
  gtk_widget_show_all(window);
  const std::string address = std::string(argv[1]) + argv[2];
  webkit_web_view_load_uri(check.web, address.c_str());
  g_timeout_add(LOOK_MS, tick, &check);
  gtk_main();
  return check.status;
}
