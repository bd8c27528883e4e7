// The browser bar's page in a real WebKitGTK web view (run under a virtual
// display by pane_bar_e2e.sh): the shell serves its built-in pages, a view
// labelled "pane-bar" loads pane-bar.html with a paused page clock and the
// cases (pane_bar_cases.js, given as argv[1]) as its first scripts, and the
// cases drive the page as the app and the person would. Every `pane`
// command the page sends is recorded here; the cases read them back
// through the test's own `probe` command, which also refuses the next
// command, takes screenshots into argv[2] and ends the run with the cases'
// findings.
//
// Every wait ends on what it waits for; the limit only turns a hang into a
// failure.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "platform_linux/webkit_shell.hpp"
#include "tessaline_desktop/app_context.hpp"

namespace {

using namespace tessaline_desktop;

constexpr int LIMIT_SECONDS = 120;

// The page clock: timers run only when the cases move it forward, in the
// order of their times; the real timer stays reachable for waits on the page.
constexpr std::string_view CLOCK_SCRIPT = R"JS((function () {
  const timers = new Map();
  let now = 0;
  let next = 1;
  window.__realSetTimeout = window.setTimeout.bind(window);
  window.setTimeout = function (fn, ms) {
    const id = next++;
    timers.set(id, { at: now + Math.max(0, Number(ms) || 0), fn: fn });
    return id;
  };
  window.clearTimeout = function (id) { timers.delete(id); };
  window.__clock = {
    now: function () { return now; },
    tick: function (ms) {
      const end = now + ms;
      for (;;) {
        let first = null;
        for (const [id, t] of timers) {
          if (t.at <= end && (first === null || t.at < first[1].at)) first = [id, t];
        }
        if (first === null) break;
        timers.delete(first[0]);
        now = first[1].at;
        first[1].fn();
      }
      now = end;
    },
  };
})();)JS";

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string text_of(const json::Value& value, std::string_view key) {
  const json::Value* found = value.find(key);
  if (found == nullptr || found->as_string() == nullptr) return {};
  return *found->as_string();
}

// Draws the check's window (its web view's last frame included) into a PNG.
bool save_screen(const std::string& path) {
  GList* windows = gtk_window_list_toplevels();
  bool saved = false;
  for (GList* each = windows; each != nullptr && !saved; each = each->next) {
    GtkWidget* window = GTK_WIDGET(each->data);
    if (!gtk_widget_get_visible(window)) continue;
    const int width = gtk_widget_get_allocated_width(window);
    const int height = gtk_widget_get_allocated_height(window);
    if (width < 100 || height < 100) continue;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cairo = cairo_create(surface);
    gtk_widget_draw(window, cairo);
    cairo_destroy(cairo);
    saved = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
  }
  g_list_free(windows);
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pane_bar_check CASES.js ARTIFACTS_DIR\n");
    return 2;
  }
  const std::string cases = read_file(argv[1]);
  const std::string artifacts = argv[2];
  if (cases.empty()) {
    std::fprintf(stderr, "FAIL: no cases in %s\n", argv[1]);
    return 1;
  }
  auto context = build_app_context(embedded_shell_files());
  if (!context) {
    std::fprintf(stderr, "FAIL: %s\n", context.error().c_str());
    return 1;
  }
  auto pages = shell_pages_of(*context);
  if (!pages) {
    std::fprintf(stderr, "FAIL: %s\n", pages.error().c_str());
    return 1;
  }

  platform::WebKitShell shell("tessaline-pane-bar-check");
  std::string sent = "[";  // the pane commands since the cases last looked
  std::optional<std::string> refuse;
  std::vector<std::string> failures;
  std::vector<std::string> shots;  // the screenshots saved
  int passed = 0;
  bool finished = false;

  auto probe = [&](const json::Value& asked) -> platform::CommandReply {
    if (const json::Value* take = asked.find("take"); take != nullptr) {
      std::string out = sent + "]";
      // One character assigned: g++ 12 at -O3 takes the literal's copy for
      // an overlapping one (a false -Wrestrict), and the build keeps -Werror.
      sent.assign(1, '[');
      return out;
    }
    if (auto text = text_of(asked, "refuse"); !text.empty()) {
      refuse = text;
      return "null";
    }
    if (auto name = text_of(asked, "shot"); !name.empty()) {
      // The view shows the page's new frame a few turns of the loop after
      // the page drew it: the screen is read a moment later, and the cases
      // ask until it has been.
      struct Shot {
        std::string path;
        std::vector<std::string>* failures;
        std::vector<std::string>* taken;
        std::string name;
      };
      g_timeout_add(
          400,
          [](gpointer data) -> gboolean {
            auto* shot = static_cast<Shot*>(data);
            if (!save_screen(shot->path)) shot->failures->push_back("no screenshot " + shot->path);
            shot->taken->push_back(shot->name);
            delete shot;
            return G_SOURCE_REMOVE;
          },
          new Shot{artifacts + "/" + name + ".png", &failures, &shots, name});
      return "null";
    }
    if (auto name = text_of(asked, "taken"); !name.empty()) {
      return std::ranges::find(shots, name) != shots.end() ? "true" : "false";
    }
    if (asked.find("focus") != nullptr) {
      (void)shell.front_window("main");
      (void)shell.focus("pane-bar");
      return "null";
    }
    if (const json::Value* done = asked.find("done"); done != nullptr) {
      if (const json::Value* list = done->find("failures"); list != nullptr && list->as_array() != nullptr) {
        for (const auto& each : *list->as_array()) {
          if (each.as_string() != nullptr) failures.push_back(*each.as_string());
        }
      }
      if (const json::Value* count = done->find("passed"); count != nullptr && count->as_i64()) {
        passed = static_cast<int>(*count->as_i64());
      }
      finished = true;
      (void)shell.post([&shell] { shell.request_exit(0); });
      return "null";
    }
    return std::unexpected(std::string("the check has no such probe"));
  };

  int code = shell.run([&](platform::RunEvent& event) {
    if (event.kind != platform::RunEventKind::ready) return;
    shell.serve_shell_pages(std::move(*pages));
    shell.on_command(platform::CommandGrants{{"pane", {"pane-bar"}}, {"probe", {"pane-bar"}}},
                     [&](const platform::CommandCall& call) -> platform::CommandReply {
                       auto asked = json::from_text<json::Value>(call.payload);
                       if (!asked) return std::unexpected(std::string("unreadable arguments"));
                       if (call.command == "probe") return probe(*asked);
                       if (refuse) {
                         auto said = std::move(*refuse);
                         refuse.reset();
                         return std::unexpected(said);
                       }
                       std::string entry = R"({"action":)";
                       json::append_escaped(entry, text_of(*asked, "action"));
                       if (const json::Value* address = asked->find("address"); address != nullptr) {
                         entry += R"(,"address":)";
                         json::append_escaped(entry, address->as_string() != nullptr ? *address->as_string() : "?");
                       }
                       entry += "}";
                       if (sent.size() > 1) sent += ",";
                       sent += entry;
                       return "null";
                     });
    platform::WindowSpec window;
    window.label = "main";
    window.title = "Browser";
    window.inner = {700, 400};
    (void)shell.create_window(window);
    platform::WebViewSpec view;
    view.label = "pane-bar";
    view.url = "tessaline-shell://app/pane-bar.html";
    view.init_scripts = {std::string(CLOCK_SCRIPT), cases};
    if (auto added = shell.add_web_view("main", view, platform::Rect{0, 0, 700, 400}); !added) {
      failures.push_back("the bar's view could not be made: " + added.error());
      shell.request_exit(1);
      return;
    }
    g_timeout_add_seconds(
        LIMIT_SECONDS,
        [](gpointer data) -> gboolean {
          static_cast<platform::WebKitShell*>(data)->request_exit(3);
          return G_SOURCE_REMOVE;
        },
        &shell);
  });
  if (!finished) failures.push_back("the cases did not finish (exit " + std::to_string(code) + ")");
  for (const auto& failure : failures) std::fprintf(stderr, "FAIL: %s\n", failure.c_str());
  std::printf("%d passed, %zu failed\n", passed, failures.size());
  return failures.empty() ? 0 : 1;
}
