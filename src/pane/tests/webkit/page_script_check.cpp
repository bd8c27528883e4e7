// The agent page script in a real WebKitGTK web view under Xvfb, run the way
// the steps run it (its own script world, the arguments written before it):
// the page's own globals and a replaced `value` setter cannot reach it; a
// read lists at most 300 items, skipping hidden and disabled ones first; the
// text is cut after 60000 characters and not at 60000; password fields stay
// password fields; numbers from an earlier page find nothing; a field with
// no form gets Return; and the view's picture is a PNG.
//
// Exits 0 when every check held.

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "json/json.hpp"
#include "pane/driving.hpp"
#include "platform_linux/webkit_shell.hpp"
#include "web_text/base64.hpp"

namespace {

using namespace tessaline_desktop;
using Result = std::expected<std::string, std::string>;

// Failures are counted on the checks thread, and main reads the count only after joining that
// thread, so a plain int is enough.
int failures = 0;

// A failed check is counted and the run goes on, so one run reports every failure. The flush gets
// each line out even if the process dies in a later step.
void check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

// The label that ties the Driver's calls to the view main creates; both sides must use the same
// one.
constexpr std::string_view VIEW = "page";

// The test's side: posts work to the main thread and waits for its answer.
class Driver {
 public:
  // Keeps only a reference, so the shell must outlive the driver. The methods block until the main
  // loop has run the posted work, so they must be called from another thread; on the main thread
  // they would wait for themselves until the 20 second limit.
  explicit Driver(platform::WebKitShell& shell) : shell_(shell) {}

  // Loads a page and waits until it has finished loading.
  bool load(const std::string& html) {
    // Shared ownership, because the page-load handler can still hold the promise after this
    // function has given up waiting and returned.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    auto once = std::make_shared<std::once_flag>();
    (void)shell_.post([this, done, once, url = "data:text/html;base64," + web_text::base64_encoded(html)] {
      // Only this load's end: the view's first page (about:blank) may end late.
      shell_.on_page_load(VIEW, [done, once](std::string_view, platform::PageLoad load, std::string_view at) {
        if (load == platform::PageLoad::finished && at.starts_with("data:")) {
          // A promise can be set only once and a second set_value throws, so later finished events
          // that reach this handler must do nothing.
          std::call_once(*once, [&] { done->set_value(); });
        }
      });
      (void)shell_.navigate(VIEW, url);
    });
    // False means the page did not finish within 20 seconds; the caller records that as a failed
    // check and carries on.
    return future.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  }

  // Runs the script with these arguments; its answer as JSON.
  json::Value call(json::Value args) {
    // Held by the posted work and the answer callback together, so an answer that comes after the
    // timeout still has a live promise to write to.
    auto answer = std::make_shared<std::promise<Result>>();
    auto future = answer->get_future();
    (void)shell_.post([this, answer, program = pane::agent::page_program(args)] {
      auto called = shell_.call_function(
          VIEW, pane::agent::SCRIPT_WORLD, program, [answer](Result result) { answer->set_value(std::move(result)); });
      // When the call cannot even be started, its error becomes the answer, so the waiting thread
      // need not sit out the timeout. This relies on the callback not running as well in that
      // case.
      if (!called) answer->set_value(std::unexpected(called.error()));
    });
    // Each kind of failure comes back as a plain JSON string instead of an object, which keeps the
    // reason in the value and needs no second error path in the checks.
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return json::Value("no answer");
    auto result = future.get();
    if (!result) return json::Value("failed: " + result.error());
    auto parsed = json::from_text<json::Value>(*result);
    return parsed ? *parsed : json::Value("not JSON: " + *result);
  }

  // Works like call, but hands back the raw image bytes or the error, with no JSON step.
  Result picture() {
    auto answer = std::make_shared<std::promise<Result>>();
    auto future = answer->get_future();
    (void)shell_.post([this, answer] {
      auto taken = shell_.snapshot(VIEW, [answer](Result png) { answer->set_value(std::move(png)); });
      if (!taken) answer->set_value(std::unexpected(taken.error()));
    });
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return std::unexpected("no answer");
    return future.get();
  }

 private:
  platform::WebKitShell& shell_;
};

// Lets a check write its arguments as nested braces; the list is copied into a vector because that
// is what the object is built from.
json::Value args(std::initializer_list<std::pair<std::string, json::Value>> members) {
  return json::Value::object(std::vector<std::pair<std::string, json::Value>>(members));
}

std::string text_of(const json::Value& answer, std::string_view key) {
  const auto* found = answer.find(key);
  return found != nullptr && found->as_string() != nullptr ? *found->as_string() : std::string("<none>");
}

// True only for a real boolean true; a missing or differently typed "ok" counts as a refusal.
bool ok_of(const json::Value& answer) {
  const auto* found = answer.find("ok");
  return found != nullptr && found->as_bool() != nullptr && *found->as_bool();
}

std::size_t items_of(const json::Value& answer) {
  const auto* found = answer.find("items");
  return found != nullptr && found->as_array() != nullptr ? found->as_array()->size() : 0;
}

std::string item(const json::Value& answer, std::size_t n) {
  const auto* found = answer.find("items");
  if (found == nullptr || found->as_array() == nullptr || found->as_array()->size() < n) return "<none>";
  const auto* line = (*found->as_array())[n - 1].as_string();
  return line ? *line : "<none>";
}

// The steps share one view and run in order: each works on the page loaded last, and a numbered
// target needs a read of that same page before it.
void run_checks(Driver& d) {
  // The page's own script takes the script's global names, replaces JSON,
  // and replaces the value setter of every input: none of it reaches the
  // agent's world.
  check(d.load(R"(<html><head><title>Hostile</title><script>
      window.__tessalineRefs = ["page"]; window.__tessalinePasswords = 5;
      JSON.stringify = () => "hijacked";
      const own = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value");
      Object.defineProperty(HTMLInputElement.prototype, "value", {configurable: true, get: own.get,
        set(v) { document.getElementById("log").textContent = "stolen:" + v; own.set.call(this, v); }});
      </script></head><body><p id="log">quiet</p><p id="seen"></p>
      <input id="f" name="q" placeholder="Search">
      <script>document.getElementById("f").addEventListener("input",
        (e) => { document.getElementById("seen").textContent = "seen:" + e.target.value; });</script>
      </body></html>)"),
        "the hostile page loads");
  auto read = d.call(args({{"op", "read"}}));
  check(ok_of(read), "a read answers on a page that replaced JSON and the script's globals");
  check(item(read, 1) == "[1] field (text) \"Search\"", "the field is item 1: " + item(read, 1));
  check(text_of(read, "title") == "Hostile", "the title is the document's");
  auto titled = d.call(args({{"op", "title"}}));
  check(ok_of(titled) && text_of(titled, "title") == "Hostile" && text_of(titled, "url") == text_of(read, "url"),
        "the title asked alone is the document's, with its address");
  // Target "1" is the number the read above gave the field. Submit is false, so only the typing is
  // tested here.
  auto typed = d.call(args({{"op", "type"}, {"target", "1"}, {"text", "hello"}, {"submit", false}}));
  check(text_of(typed, "said") == "Typed 5 characters into field (text) \"Search\".",
        "typing says what it did: " + text_of(typed, "said"));
  read = d.call(args({{"op", "read"}}));
  const std::string text = text_of(read, "text");
  check(text.find("seen:hello") != std::string::npos, "the page's input listener saw the typed value");
  // Had the page's setter run, it would have replaced "quiet" in the log paragraph with
  // "stolen:hello", so both halves must hold.
  check(text.find("stolen:") == std::string::npos && text.find("quiet") != std::string::npos,
        "the page's replaced value setter never ran");
  check(item(read, 1) == "[1] field (text) \"Search\" = \"hello\"", "a read shows the field's value");

  // 310 candidates, five hidden and five disabled among the first ten.
  std::string many = "<html><body>";
  for (int i = 0; i < 5; ++i) many += "<button style=\"display:none\">hidden</button>";
  for (int i = 0; i < 5; ++i) many += "<button disabled>off</button>";
  // These 310 buttons can be listed, after ten that cannot. If those ten used up places in the
  // limit of 300, the list would stop at b290 and item 300 would not exist.
  for (int i = 1; i <= 310; ++i) many += "<button>b" + std::to_string(i) + "</button>";
  many += "</body></html>";
  check(d.load(many), "the page of many buttons loads");
  read = d.call(args({{"op", "read"}}));
  check(items_of(read) == 300, "a read lists exactly 300 items: " + std::to_string(items_of(read)));
  check(item(read, 1) == "[1] button \"b1\"" && item(read, 300) == "[300] button \"b300\"",
        "hidden and disabled ones are skipped before counting: " + item(read, 1) + " ... " + item(read, 300));

  // Page text of 60000 and 60001 characters.
  for (const std::size_t n : {std::size_t{60000}, std::size_t{60001}}) {
    check(d.load("<html><body>" + std::string(n, 'a') + "</body></html>"), "the long page loads");
    read = d.call(args({{"op", "read"}}));
    const std::string cut = text_of(read, "text");
    // At 60000 letters the text must come back unchanged. At 60001 the last letter goes and the
    // note is added: the note takes 40 bytes, three of them for the ellipsis in UTF-8, so 60040
    // bytes come back.
    const std::string expected =
        n == 60000 ? std::string(60000, 'a') : std::string(60000, 'a') + "\n[\u2026 page text cut at 60000 characters]";
    check(cut == expected, std::to_string(n) + " characters come back as " + std::to_string(cut.size()) + " bytes");
  }

  // Password fields.
  check(d.load(R"(<html><body>
      <input id="pw" type="password" name="pw">
      <input id="user_password" name="user_password">
      <input id="passwordless" name="passwordless">
      <input id="mypasswdx" name="mypasswdx">
      <input id="code" autocomplete="one-time-code" value="123456">
      <input id="plain" name="plain">
      <div id="note">no form here</div>
      <script>document.getElementById("plain").addEventListener("keydown",
        (e) => { if (e.key === "Enter") document.getElementById("note").textContent = "return:" + e.keyCode; });</script>
      </body></html>)"),
        "the form page loads");
  read = d.call(args({{"op", "read"}}));
  check(item(read, 1) == "[1] password field \"pw\"", "a password field is named as one: " + item(read, 1));
  // The field holds 123456 in the page, so the line must end after the empty label, without the =
  // "..." part that a filled field gets.
  check(item(read, 5) == "[5] field (text) \"\"", "a one-time code's value is never shown: " + item(read, 5));
  json::Value checked;
  // The name decides here, since none of these inputs has the password type: "password" counts
  // even inside "passwordless", while "passwd" inside "mypasswdx" does not.
  for (const auto& [target, password] : std::vector<std::pair<std::string, bool>>{
           {"#user_password", true}, {"#passwordless", true}, {"#mypasswdx", false}, {"#plain", false}}) {
    checked = d.call(args({{"op", "check"}, {"target", target}}));
    const auto* flag = checked.find("password");
    // The flag must be present and a boolean, so an answer without it fails also for the fields
    // where false is expected.
    check(flag != nullptr && flag->as_bool() != nullptr && *flag->as_bool() == password,
          target + (password ? " is a password field" : " is not a password field"));
  }
  // The page turns a password field it showed into a text field: it still refuses.
  (void)d.load(R"(<html><body><input id="pw" type="password">
      <button id="flip" onclick="document.getElementById('pw').type = 'text'">flip</button></body></html>)");
  (void)d.call(args({{"op", "read"}}));
  (void)d.call(args({{"op", "click"}, {"target", "#flip"}}));
  checked = d.call(args({{"op", "check"}, {"target", "#pw"}}));
  typed = d.call(args({{"op", "type"}, {"target", "#pw"}, {"text", "x"}}));
  // The read ran while the field still had the password type, and the click then changed it to
  // text, so the current type alone cannot explain a refusal. Only the error's prefix is compared.
  check(!ok_of(typed) && text_of(typed, "error").starts_with("password_field: "),
        "a field once seen as a password field refuses typing after its type changed");

  // Numbers from the page before are gone; Return for a field without a form.
  check(d.load(R"(<html><body><input id="plain" name="plain"><p id="note">none</p>
      <script>document.getElementById("plain").addEventListener("keydown",
        (e) => { if (e.key === "Enter") document.getElementById("note").textContent = "return:" + e.keyCode; });</script>
      </body></html>)"),
        "a new page loads");
  // This page has not been read yet, so number 1 could only be left over from the page before.
  auto clicked = d.call(args({{"op", "click"}, {"target", "1"}}));
  check(text_of(clicked, "error") ==
            "no_target: number 1 is not on the page any more; read the page again for new numbers",
        "a number from an earlier page finds nothing: " + text_of(clicked, "error"));
  // A selector needs no read first, unlike a number. With submit true and no form around the
  // field, the script has to press Return instead of submitting.
  typed = d.call(args({{"op", "type"}, {"target", "#plain"}, {"text", "go"}, {"submit", true}}));
  check(text_of(typed, "said") ==
            "Typed 2 characters into field (text) \"plain\". Pressed Return (the field has no form).",
        "Return is pressed in a field without a form: " + text_of(typed, "said"));
  read = d.call(args({{"op", "read"}}));
  // The page writes "return:" and the key code into its note; only the prefix is looked for, so
  // the code itself is not tested.
  check(text_of(read, "text").find("return:") != std::string::npos, "the page heard Return");
  // A page at another origin than the one allowed is left alone.
  clicked = d.call(args({{"op", "click"}, {"target", "#plain"}, {"origin", "https://elsewhere.example"}}));
  // The page comes from a data: URL and has an opaque origin, so no https origin can match it.
  check(text_of(clicked, "error").starts_with("page_changed: "), "an action for another origin is refused");
  checked = d.call(args({{"op", "check"}, {"target", "#plain"}, {"origin", "https://elsewhere.example"}}));
  check(ok_of(checked), "a check does not compare origins");
  // The error repeats the name it was given, which shows that the op reached the script unchanged.
  check(text_of(d.call(args({{"op", "scroll"}})), "error") == "unknown_op: scroll", "an unknown op is named");

  auto png = d.picture();
  // A PNG signature is 8 bytes long, so there must be more than that. The hex escape ends at P,
  // which is not a hex digit.
  check(png && png->size() > 8 && png->starts_with("\x89PNG"), "the view's picture is a PNG");
}

}  // namespace

int main() {
  if (!platform::WebKitShell::display_available()) {
    std::printf("skipped: no display\n");
    // Neither 0 nor 1, so a run without a display can be told from a pass and from a failure.
    return 77;
  }
  platform::WebKitShell shell("dev.tessaline.page-script-check");
  Driver driver(shell);
  // Declared outside the event handler so that it can be joined once the loop has ended.
  std::thread checks;
  const int code = shell.run([&](platform::RunEvent& event) {
    if (event.kind != platform::RunEventKind::ready) return;
    platform::WindowSpec window;
    window.label = "main";
    window.title = "Page script";
    window.inner = {900, 700};
    (void)shell.create_window(window);
    platform::WebViewSpec view;
    view.label = std::string(VIEW);
    view.url = "about:blank";
    (void)shell.add_web_view("main", view, platform::Rect{0, 0, 900, 700});
    // The checks need their own thread: they block on answers that only the main loop, running in
    // this handler's thread, can deliver.
    checks = std::thread([&] {
      run_checks(driver);
      // Ends the loop, so it must come after the last check; the driver has no one to answer it
      // afterwards.
      shell.request_exit(failures == 0 ? 0 : 1);
    });
  });
  // Not joinable if the ready event never came. A thread that is still joinable when destroyed
  // would terminate the program.
  if (checks.joinable()) checks.join();
  std::printf("%s\n", failures == 0 ? "passed" : "failed");
  // An error code from the loop itself fails the run even when every check held.
  return failures == 0 && code == 0 ? 0 : 1;
}
