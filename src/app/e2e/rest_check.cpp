// A chat page at rest in WebKitGTK (run under a virtual display by
// session_views_e2e.sh against the page host rig on the studio's sessions):
// one web view drawn without GL compositing, as the application draws its
// own pages, shows the chat of an idle session beside a rail with busy
// sessions. Once the page has loaded and its busy dots show, no animation
// may run on it (a running animation has the engine wake the page and the
// window every frame), and while the dots beat on their own timer the page
// asks for no animation frame at all.
//
//   rest_check BASE_URL CHAT_PATH [OTHER_CHAT_PATH]   (the last one given is shown)
//
// Every wait ends on what it waits for (the page's load, its dots' beats);
// the limit only turns a hang into a failure.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr auto LIMIT = std::chrono::seconds(120);
constexpr guint LOOK_MS = 200;
// Beats seen before the page counts as at rest, and beats it is watched for.
constexpr int SETTLE_BEATS = 2;
constexpr int WATCHED_BEATS = 4;

// Before the page's own scripts: counts the animation frames it asks for
// and every change of a busy dot's classes (each beat dims or lights them).
constexpr const char* COUNTERS = R"JS(
  window.__frames = 0;
  window.__beats = 0;
  const ask = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = function (fn) { window.__frames++; return ask(fn); };
  new MutationObserver(function (changes) {
    for (const change of changes) {
      if (change.target.classList && change.target.classList.contains('rail-dot--inturn')) { window.__beats++; return; }
    }
  }).observe(document, { attributes: true, attributeFilter: ['class'], subtree: true });
)JS";

constexpr const char* LOOK = R"JS(JSON.stringify({
  ready: document.readyState === 'complete',
  busy: document.querySelectorAll('.rail-dot--inturn').length,
  beats: window.__beats,
  frames: window.__frames,
  animations: document.getAnimations().map((a) => a.animationName || a.id || 'an animation'),
}))JS";

struct Check {
  WebKitWebView* web = nullptr;
  std::string seen;
  bool asking = false;
  bool resting = false;
  int rest_beats = 0;
  int rest_frames = 0;
  int status = 1;
  std::chrono::steady_clock::time_point deadline;
};

// The integer after "name": in the look's JSON (its fields are fixed).
int field(const std::string& json, const std::string& name) {
  const auto at = json.find("\"" + name + "\":");
  return at == std::string::npos ? -1 : std::atoi(json.c_str() + at + name.size() + 3);
}

void finish(Check& check, int status, const std::string& words) {
  std::fprintf(status == 0 ? stdout : stderr,
               "%s%s\n  the page's last look: %s\n",
               status == 0 ? "" : "FAIL: ",
               words.c_str(),
               check.seen.c_str());
  check.status = status;
  gtk_main_quit();
}

void looked(GObject* source, GAsyncResult* result, gpointer data) {
  auto* check = static_cast<Check*>(data);
  check->asking = false;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  if (value == nullptr) return;  // the look ran while a document was being replaced
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    check->seen = text;
    g_free(text);
  }
  g_object_unref(value);
  const std::string& seen = check->seen;
  if (seen.find("\"ready\":true") == std::string::npos || field(seen, "busy") <= 0) return;
  if (seen.find("\"animations\":[]") == std::string::npos) {
    finish(*check, 1, "an animation runs on the page at rest");
    return;
  }
  const int beats = field(seen, "beats");
  const int frames = field(seen, "frames");
  if (!check->resting && beats >= SETTLE_BEATS) {
    check->resting = true;
    check->rest_beats = beats;
    check->rest_frames = frames;
  } else if (check->resting && frames != check->rest_frames) {
    finish(*check, 1, "the page at rest asked for animation frames");
  } else if (check->resting && beats >= check->rest_beats + WATCHED_BEATS) {
    finish(*check, 0, "the page rested: its busy dots beat with no animation and no animation frame");
  }
}

gboolean tick(gpointer data) {
  auto* check = static_cast<Check*>(data);
  if (std::chrono::steady_clock::now() > check->deadline) {
    finish(
        *check, 1, check->resting ? "the busy dots stopped beating" : "the page did not load with busy dots beating");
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
  if (argc < 3) {
    std::fprintf(stderr, "usage: rest_check BASE_URL CHAT_PATH [OTHER_CHAT_PATH]\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  Check check;
  check.deadline = std::chrono::steady_clock::now() + LIMIT;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* counters = webkit_user_script_new(
      COUNTERS, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, counters);
  webkit_user_script_unref(counters);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 860);
  check.web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(check.web),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(check.web));
  gtk_widget_show_all(window);
  const std::string address = std::string(argv[1]) + argv[argc - 1];
  webkit_web_view_load_uri(check.web, address.c_str());
  g_timeout_add(LOOK_MS, tick, &check);
  gtk_main();
  return check.status;
}
