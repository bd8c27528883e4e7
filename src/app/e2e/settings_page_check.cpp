// The Settings page in a real WebKitGTK web view under Xvfb, against a
// stand-in `settings` command that records each call: three quick presses
// of Keep cookies send two writes (the first value, then the last); a
// failure text is split at its first blank line into the status line and
// the folded details; the Clear Data button's refusal shows the same way.
// The page's findings come back through its own command (the stand-in
// records them), read from its elements.
//
// Exits 0 when every check held.

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "platform_linux/webkit_shell.hpp"
#include "tessaline_desktop/app_context.hpp"
#include "tessaline_desktop/settings_window.hpp"
#include "tessaline_desktop/shell_commands.hpp"
#include "test_support/eventually.hpp"

namespace {

using namespace tessaline_desktop;

int failures = 0;

void check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
  if (!ok) ++failures;
}

// The page's elements, sent back as the value of a "report" call.
constexpr std::string_view REPORT =
    "window.__tessalineInvoke('settings', {action: 'report', value: JSON.stringify({"
    "said: document.getElementById('said').textContent,"
    "saidHidden: document.getElementById('said').hidden,"
    "bad: document.getElementById('said').classList.contains('bad'),"
    "code: document.getElementById('code').textContent,"
    "whyHidden: document.getElementById('why').hidden,"
    "keep: document.getElementById('keep').getAttribute('aria-checked')})})";

}  // namespace

int main() {
  platform::WebKitShell shell("dev.tessaline.settings-check");
  auto context = build_app_context(embedded_shell_files());
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return 1;
  }
  std::vector<std::string> writes;
  std::vector<std::string> reports;
  bool keep = true;
  int step = 0;

  auto state = [&keep] {
    return std::string(R"({"keep_cookies":)") + (keep ? "true" : "false") + R"(,"memory_store":false,"sites":[]})";
  };
  int states = 0;
  // Runs `then` on the main thread once `ready` holds there. A side thread
  // waits through the shared eventually, asking the main thread every 50 ms,
  // for two minutes at the most (a guard against a hang far beyond what a
  // loaded machine needs); then `then` runs anyway and its checks say what
  // failed.
  auto after = [&shell](std::function<bool()> ready, std::function<void()> then) {
    if (ready()) {
      then();
      return;
    }
    std::thread([&shell, ready = std::move(ready), then = std::move(then)] {
      test_support::eventually(std::chrono::minutes(2), std::chrono::milliseconds(50), [&shell, &ready] {
        auto answer = std::make_shared<std::promise<bool>>();
        auto held = answer->get_future();
        // A main thread that has gone (or drops the look) ends the wait.
        if (!shell.post([answer, &ready] { answer->set_value(ready()); })) return true;
        try {
          return held.get();
        } catch (const std::future_error&) {
          return true;
        }
      });
      (void)shell.post(then);
    }).detach();
  };

  const int code = shell.run([&](platform::RunEvent& event) {
    if (event.kind != platform::RunEventKind::ready) return;
    shell.serve_shell_pages(shell_pages_of(*context).value());
    shell.on_command(platform::CommandGrants{{"settings", {"settings"}}},
                     [&](const platform::CommandCall& call) -> platform::CommandReply {
                       auto args = json::from_text<json::Value>(call.payload).value_or(json::Value());
                       const auto* action = args.find("action");
                       const auto* value = args.find("value");
                       const std::string what = action && action->as_string() ? *action->as_string() : "";
                       const std::string text = value && value->as_string() ? *value->as_string() : "";
                       if (what == "keep-cookies") {
                         writes.push_back(text);
                         keep = text == "true";
                         return state();
                       }
                       if (what == "clear-data") {
                         return std::unexpected(std::string(
                             "A session's agent is using the browser. Press Stop in the browser, then clear its "
                             "data.\n\n[browser_in_use] press Stop in the browser's bar"));
                       }
                       if (what == "report") {
                         reports.push_back(text);
                         return std::string("null");
                       }
                       if (what == "state") {
                         ++states;
                         return state();
                       }
                       return std::string("null");
                     });
    shell.on_page_load(SETTINGS_VIEW, [&](std::string_view, platform::PageLoad load, std::string_view) {
      if (load != platform::PageLoad::finished || step++ != 0) return;
      // The page has read its state: its script runs.
      after([&] { return states > 0; },
            [&] {
              (void)shell.evaluate_script(
                  SETTINGS_VIEW, "const k = document.getElementById('keep'); k.click(); k.click(); k.click();");
              after([&] { return writes.size() >= 2; },
                    [&] {
                      check(writes == std::vector<std::string>{"false", "false"},
                            "three quick presses sent two writes, the first and the last: " +
                                std::to_string(writes.size()));
                      (void)shell.evaluate_script(SETTINGS_VIEW, "document.getElementById('clear').click();");
                      // The refusal is shown once the status line holds text.
                      (void)shell.evaluate_script(SETTINGS_VIEW,
                                                  "(function r() { if (document.getElementById('code').textContent) {" +
                                                      std::string(REPORT) + "; } else { setTimeout(r, 20); } })()");
                      after([&] { return reports.size() >= 1; },
                            [&] {
                              (void)shell.evaluate_script(SETTINGS_VIEW, "settingsPage.failed('No blank line here')");
                              (void)shell.evaluate_script(SETTINGS_VIEW, REPORT);
                              after(
                                  [&] { return reports.size() >= 2; },
                                  [&] {
                                    check(reports.size() == 2, "the page reported twice");
                                    if (reports.size() == 2) {
                                      auto first = json::from_text<json::Value>(reports[0]).value_or(json::Value());
                                      auto second = json::from_text<json::Value>(reports[1]).value_or(json::Value());
                                      auto text = [](const json::Value& v, const char* key) {
                                        const auto* found = v.find(key);
                                        return found && found->as_string() ? *found->as_string() : std::string("?");
                                      };
                                      auto flag = [](const json::Value& v, const char* key) {
                                        const auto* found = v.find(key);
                                        return found && found->as_bool() ? *found->as_bool() : false;
                                      };
                                      check(text(first, "said") ==
                                                    "A session's agent is using the browser. Press Stop in the "
                                                    "browser, then clear its "
                                                    "data." &&
                                                flag(first, "bad"),
                                            "Clear Data's refusal shows its sentence as the bad status line: " +
                                                text(first, "said"));
                                      check(text(first, "code") == "[browser_in_use] press Stop in the browser's bar" &&
                                                !flag(first, "whyHidden"),
                                            "its code and detail are under Details: " + text(first, "code"));
                                      check(text(first, "keep") == "false", "the switch shows the last value written");
                                      check(text(second, "said") == "No blank line here" && flag(second, "whyHidden"),
                                            "a failure without a blank line shows as the status line only");
                                    }
                                    shell.request_exit(failures == 0 ? 0 : 1);
                                  });
                            });
                    });
            });
    });
    settings_window(shell, SettingsWindowParts{}).open();
  });
  return code;
}
