// An agent drives the browser pane of a real window (WebKitGTK under Xvfb)
// through `AgentPane::run`, against loopback pages: it opens a form, reads
// it, types and submits; a click asks the person first; a password field
// refuses typing; a redirect lands where it leads; a window the page opens
// becomes a tab; a picture comes back as PNG; a page holding the pointer
// refuses the command; and with the application's own page jobs, which are
// not ready yet, the runner refuses before touching anything. Each done
// record is checked.
//
//   agent_pane_check PAGES_PORT   (agent_pane_e2e.sh starts Xvfb and the pages)
//
// Exits 0 when every check held.

#include <cstdio>
#include <string>
#include <thread>

#include "agent_rig.hpp"
#include "test_support/eventually.hpp"
#include "web_text/base64.hpp"

namespace {

using namespace agent_rig;

int failures = 0;

// Caps on waits for the engine and the bar; only a hung pane reaches them.
constexpr std::chrono::seconds QUESTION_WITHIN = test_support::WAIT_LIMIT;
constexpr std::chrono::seconds ENGINE_WITHIN = test_support::WAIT_LIMIT;
constexpr std::chrono::milliseconds ENGINE_PERIOD{50};

void check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

std::string shown(const std::optional<BrowserDone>& done) {
  if (!done) return "<no answer>";
  return std::string(done->ok ? "ok" : "failed") + " url=" + done->url.value_or("-") +
         " title=" + done->title.value_or("-") + " text=" + done->text.value_or("-").substr(0, 200) +
         " error=" + done->error.value_or("-");
}

bool has(const std::optional<BrowserDone>& done, std::string_view code) {
  return done && done->error && done->error->find("[" + std::string(code) + "]") != std::string::npos;
}

void run_checks(Rig& rig, const std::string& base) {
  auto pane = rig.lent();

  auto open = [&](std::string id, std::string path) {
    auto c = command(std::move(id), "open_url");
    c.url = base + path;
    return rig.run(*pane, c);
  };

  auto done = open("o1", "/form");
  check(done && done->ok && done->id == "o1" && done->url == base + "/form" && done->title == "Form" &&
            done->text == "Opened.",
        "opening the form: " + shown(done));

  done = rig.run(*pane, command("r1", "read_page"));
  check(done && done->ok && done->text && done->text->find("[1] field (text) \"Search words\"") != std::string::npos &&
            done->text->find("[2] button \"Search\"") != std::string::npos,
        "reading the form lists its field and button: " + shown(done));

  // A click asks the person about the site first.
  auto typing = command("t1", "type");
  typing.target = "1";
  typing.text = "hello";
  typing.submit = true;
  // The answer waits for the bar to show the question (the pane's own
  // event), with a cap that only a hung pane reaches.
  std::thread answer([&, asked = rig.seam->questions() + 1] {
    auto id = rig.seam->question(asked, QUESTION_WITHIN);
    check(id.has_value(), "typing on the site asks the person");
    if (id) rig.agent->gate.answer(*id, pane::sites::Answer::allow_once);
  });
  done = rig.run(*pane, typing);
  answer.join();
  check(done && done->ok &&
            done->text == "Typed 5 characters into field (text) \"Search words\". Submitted its form." && done->url &&
            done->url->find("/result?q=hello") != std::string::npos,
        "typing and submitting lands on the result: " + shown(done));

  done = rig.run(*pane, command("r2", "read_page"));
  check(done && done->ok && done->text && done->text->find("You searched for hello") != std::string::npos,
        "the result page reads back: " + shown(done));

  done = open("o2", "/login");
  check(done && done->ok, "opening the sign-in page: " + shown(done));
  auto secret = command("t2", "type");
  secret.target = "input[type=password]";
  secret.text = "hunter2";
  done = rig.run(*pane, secret);
  check(has(done, "browser_password_field"), "a password field refuses typing: " + shown(done));

  done = open("o3", "/redirect");
  check(done && done->ok && done->url == base + "/form", "a redirect lands where it leads: " + shown(done));

  done = open("o4", "/opener");
  const auto tabs_before = pane::PAGES.get().size();
  auto click = command("c1", "click");
  click.target = "button";
  std::thread allow([&, asked = rig.seam->questions() + 1] {
    auto id = rig.seam->question(asked, QUESTION_WITHIN);
    check(id.has_value(), "clicking on the site asks the person");
    if (id) rig.agent->gate.answer(*id, pane::sites::Answer::always_allow);
  });
  done = rig.run(*pane, click);
  allow.join();
  check(done && done->ok && done->text == "Pressed button \"Open a window\".",
        "the page's button is pressed: " + shown(done));
  // The engine opens the page's window on its own time: the pane's page list
  // is polled, capped well beyond a loaded machine's pace.
  check(
      test_support::eventually(ENGINE_WITHIN, ENGINE_PERIOD, [&] { return pane::PAGES.get().size() != tabs_before; }) &&
          pane::PAGES.get().size() == tabs_before + 1,
      "the window the page opened is a tab");
  // The new tab is in front; its page finishes loading before the picture.
  check(test_support::eventually(
            ENGINE_WITHIN, ENGINE_PERIOD, [&] { return rig.agent->tabs.finished(pane::FRONT.load()).has_value(); }),
        "the new tab's page finished loading");

  done = rig.run(*pane, command("s1", "screenshot"));
  const auto png =
      done && done->png_base64 ? web_text::base64_decoded(*done->png_base64) : std::unexpected(web_text::Base64Fault{});
  check(done && done->ok && png && png->starts_with("\x89PNG") && done->text &&
            done->text->starts_with("A picture of the browser pane's page ("),
        "a picture comes back as PNG: " + shown(done));

  rig.seam->pointer = true;
  done = open("o5", "/pointer");
  check(has(done, "browser_pointer_held"), "a page holding the pointer refuses the command: " + shown(done));
  rig.seam->pointer = false;

  // The application's own page jobs count 127.0.0.2 as this computer's: the
  // page, which loaded from there, is refused.
  auto own = rig.lent(false);
  done = rig.run(*own, command("r3", "read_page"));
  check(has(done, "browser_private_page"),
        "the application's own page jobs refuse a page loaded from this computer: " + shown(done));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: agent_pane_check PAGES_PORT\n");
    return 2;
  }
  const std::string base = "http://" + std::string(PUBLIC_HOST) + ":" + argv[1];
  Rig rig("dev.tessaline.agent-check");
  std::thread checks;
  const int code = rig.shell.run([&](platform::RunEvent& event) {
    if (event.kind != platform::RunEventKind::ready) return;
    if (!rig.set_up()) {
      check(false, "the window and the pane are set up");
      rig.shell.request_exit(1);
      return;
    }
    checks = std::thread([&] {
      run_checks(rig, base);
      rig.shell.request_exit(failures == 0 ? 0 : 1);
    });
  });
  if (checks.joinable()) checks.join();
  pane::drop();
  std::printf("%s\n", failures == 0 ? "passed" : "failed");
  return failures == 0 && code == 0 ? 0 : 1;
}
