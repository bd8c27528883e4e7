/*
 * Checks what a chat page may do to its window and what leaves the program, by playing page events
 * on a headless shell and reading back what it recorded. `Chat` wires a `ChatView` to the shell,
 * the pane and the title from `Window`; the navigation, new-window and capture tables build a
 * fresh one for each case, so the recorded lists hold that case alone. Steps posted to the main
 * loop run when a test calls `drain`, so effects that may be queued are read after it. The later
 * tests call `open_outside` and `open_in_browser` directly, then `SignInHook`, whose work is
 * posted from whatever thread calls it.
 */
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "tessaline_desktop/chat_view.hpp"
#include "tessaline_desktop/menu.hpp"
#include "tessaline_desktop/open_outside.hpp"
#include "tessaline_desktop/sign_in_hook.hpp"
#include "test_support/log_capture.hpp"
#include "window_support.hpp"

namespace {

using namespace window_test;
using platform::CaptureKind;
using platform::Decision;

// The base class is built first, so the shell, pane and title lookup exist when `chat` is
// constructed. `drawn` and `followed` are declared after `chat` and so are initialised after it:
// the two callbacks that touch them must not run inside the `ChatView` constructor, but only once
// a page event is played.
struct Chat : Window {
  Chat()
      : chat(shell, std::string(BASE), pane,
             ChatViewParts{.title = title_of(),
                           .page_drawn = [this] { ++drawn; },
                           .follow_page = [this](std::string_view path) { followed.emplace_back(path); },
                           .loaded = {},
                           .stand_in = {}}) {
    // The tests on finished loads look up the `sign-out` item in this menu and dereference the
    // result, so a menu holding that item has to be set before a load is played.
    shell.set_menu(build_menu(default_menu()).value(), nullptr);
    chat.install("main");
  }
  // Reduces the recorded pane steps to their addresses, in order, for comparison with a case's
  // list. A step with another action fails the test at once but its address is still added, as
  // `EXPECT_EQ` does not stop the function.
  std::vector<std::string> pane_follows() const {
    std::vector<std::string> out;
    for (const auto& step : pane.steps) {
      EXPECT_EQ(step.action, PaneAction::follow);
      out.push_back(step.address);
    }
    return out;
  }

  ChatView chat;
  int drawn = 0;
  std::vector<std::string> followed;
};

std::string open_address(std::string_view in, std::string_view url) {
  return fmt::format("tessaline-desktop://open?in={}&url={}", in, url);
}

// Each case plays one navigation and checks three results together: the decision, the addresses
// that reached the launcher and those handed to the pane. A denied navigation can still have an
// effect, since a link may be refused in the window and opened elsewhere.
TEST(ChatView, OnlyThisOriginNavigatesAndTheCustomAddressNeverLoads) {
  struct Case {
    std::string url;
    bool main_frame;
    Decision decision;
    std::vector<std::string> outside;  // reached the launcher
    std::vector<std::string> pane;     // handed to the pane's follow step
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:4321/tessalines/", true, Decision::allow, {}, {}},
      {"http://127.0.0.1:4321/_desktop/sign-in?x=1#top", true, Decision::allow, {}, {}},
      {"http://127.0.0.1:4321/a", false, Decision::allow, {}, {}},
      {"http://127.0.0.1:4322/", true, Decision::deny, {}, {}},
      {"http://localhost:4321/", true, Decision::deny, {}, {}},
      {"https://127.0.0.1:4321/", true, Decision::deny, {"https://127.0.0.1:4321/"}, {}},
      {"http://127.0.0.1:4321.evil.example/", true, Decision::deny, {}, {}},
      {"http://docs.example/", true, Decision::deny, {}, {}},
      {"https://docs.example/a?b=1", true, Decision::deny, {"https://docs.example/a?b=1"}, {}},
      {"HTTPS://Docs.Example/A", true, Decision::deny, {"https://docs.example/A"}, {}},
      {"https://docs.example/frame", false, Decision::deny, {}, {}},
      {"about:blank", true, Decision::deny, {}, {}},
      {"about:srcdoc", false, Decision::deny, {}, {}},
      {"javascript:alert(1)", true, Decision::deny, {}, {}},
      {"file:///etc/passwd", true, Decision::deny, {}, {}},
      {"data:text/html,<script>alert(1)</script>", true, Decision::deny, {}, {}},
      {"tessaline-shell://app/title-bar.html", true, Decision::deny, {}, {}},
      {"not an address", true, Decision::deny, {}, {}},
      // The link script's asks.
      {open_address("pane", "https%3A%2F%2Fdocs.example%2Fa%3Fb%3D1"),
       true,
       Decision::deny,
       {},
       {"https://docs.example/a?b=1"}},
      {open_address("outside", "https%3A%2F%2Fdocs.example%2Fa%3Fb%3D1"),
       true,
       Decision::deny,
       {"https://docs.example/a?b=1"},
       {}},
      {open_address("outside", "http%3A%2F%2Fplain.example%2F"), true, Decision::deny, {"http://plain.example/"}, {}},
      {open_address("pane", "http%3A%2F%2F127.0.0.1%3A4321%2Ftessalines%2F"),
       true,
       Decision::deny,
       {},
       {"http://127.0.0.1:4321/tessalines/"}},
      {open_address("outside", "ftp%3A%2F%2Ffiles.example%2F"), true, Decision::deny, {}, {}},
      {open_address("outside", "file%3A%2F%2F%2Fetc%2Fpasswd"), true, Decision::deny, {}, {}},
      {open_address("outside", "javascript%3Aalert(1)"), true, Decision::deny, {}, {}},
      {open_address("pane", "javascript%3Aalert(1)"), true, Decision::deny, {}, {}},
      {open_address("outside", "data%3Atext%2Fhtml%2Cx"), true, Decision::deny, {}, {}},
      {open_address("outside", "tessaline-desktop%3A%2F%2Fopen%3Fin%3Doutside%26url%3Dhttps%253A%252F%252Fa.example"),
       true,
       Decision::deny,
       {},
       {}},
      {open_address("outside", "tessaline-shell%3A%2F%2Fapp%2Fx"), true, Decision::deny, {}, {}},
      {open_address("Pane", "https%3A%2F%2Fdocs.example%2F"), true, Decision::deny, {}, {}},
      {open_address("window", "https%3A%2F%2Fdocs.example%2F"), true, Decision::deny, {}, {}},
      {"tessaline-desktop://open?in=outside", true, Decision::deny, {}, {}},
      {"tessaline-desktop://open?url=https%3A%2F%2Fdocs.example%2F", true, Decision::deny, {}, {}},
      {"tessaline-desktop://other?in=outside&url=https%3A%2F%2Fdocs.example%2F", true, Decision::deny, {}, {}},
      // The last `url` counts; `+` reads as a space.
      {"tessaline-desktop://open?in=outside&url=%%%&url=https%3A%2F%2Fsecond.example%2F",
       true,
       Decision::deny,
       {"https://second.example/"},
       {}},
      {"tessaline-desktop://open?in=pane&in=outside&url=https%3A%2F%2Fdocs.example%2F%3Fq%3Da+b",
       true,
       Decision::deny,
       {"https://docs.example/?q=a%20b"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + (c.main_frame ? "" : " (frame)"));
    Chat w;
    // A copy taken before the event, so that the check after a denial compares against the old
    // address and not against the view's current state.
    const auto before = w.shell.view("main")->url;
    EXPECT_EQ(w.shell.page_navigates("main", c.url, c.main_frame), c.decision);
    // Runs whatever the navigation queued before the lists are read. Without it, an opening or
    // pane step that is posted rather than made at once would escape the comparison, also in the
    // cases that expect nothing.
    w.shell.drain();
    EXPECT_EQ(w.shell.opened_outside(), c.outside);
    EXPECT_EQ(w.pane_follows(), c.pane);
    if (c.decision == Decision::deny) {
      EXPECT_EQ(w.shell.view("main")->url, before);
    }
  }
}

// A link is never a silent no-op: without a pane in this build, what the
// link script meant for it opens in the person's browser; beside a stand-in
// platform, a page sent to that platform's own http address (the previous
// interface, the sign-in page) opens there too, and no other http address.
// A build whose pane is not there: no step runs and no address is made.
class AbsentPane final : public PaneSteps {
 public:
  // With no pane present, the chat has to send a link meant for the pane to the launcher instead.
  // `later` drops its step, so a link still handed to this pane would show up as an address
  // missing from the launcher.
  bool present() const override { return false; }
  void later(PaneStep) override {}
  std::optional<std::string> address(std::string_view) const override { return std::nullopt; }
  void clear_store(std::function<void()> done) override {
    // Reports completion at once, as there is no store to clear, so that a caller waiting for
    // `done` is not left waiting. An empty function is accepted, because calling one would throw.
    if (done) done();
  }
};

TEST(ChatView, WithoutAPaneOrBesideAStandInLinksStillLeadSomewhere) {
  struct Case {
    std::string url;
    std::vector<std::string> outside;
  };
  const std::vector<Case> cases = {
      {open_address("pane", "https%3A%2F%2Fdocs.example%2Fa"), {"https://docs.example/a"}},
      {open_address("outside", "https%3A%2F%2Fdocs.example%2Fb"), {"https://docs.example/b"}},
      {open_address("pane", "javascript%3Aalert(1)"), {}},
      {"http://127.0.0.1:4100/northwind/tessaline/?list=1", {"http://127.0.0.1:4100/northwind/tessaline/?list=1"}},
      {"https://northwind.morvane.app/tessaline/?list=1", {"https://northwind.morvane.app/tessaline/?list=1"}},
      {"http://127.0.0.1:41001/northwind/tessaline/", {}},
      {"http://plain.example/", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    test_support::LogCapture logs;
    Window w;
    AbsentPane absent;
    // Built here rather than through `Chat`, which fixes the pane to the recording one and leaves
    // `stand_in` empty. `absent` is declared before `chat`, so it is destroyed after it. The two
    // page callbacks can stay empty because no load is played in this test.
    ChatView chat(w.shell,
                  std::string(BASE),
                  absent,
                  ChatViewParts{.title = w.title_of(),
                                .page_drawn = {},
                                .follow_page = {},
                                .loaded = {},
                                .stand_in = "http://127.0.0.1:4100"});
    chat.install("main");
    EXPECT_EQ(w.shell.page_navigates("main", c.url, true), Decision::deny);
    // Read without a `drain`, so this also checks that the launcher is reached during the
    // navigation call itself and not in a later step.
    EXPECT_EQ(w.shell.opened_outside(), c.outside);
    // A navigation no rule lets out is denied quietly: nothing claims it was
    // a sign-in page.
    EXPECT_EQ(logs.text().find("sign-in page"), std::string::npos) << logs.text();
  }
}

// An address sent out to the person's browser that did not open there (the
// opener could not start, or it ended without opening it: no program for
// such addresses) is not dropped: the chat shows the host's page that gives
// it to copy. One that opened leaves the chat where it was.
TEST(ChatView, AnAddressTheBrowserCouldNotOpenIsShownToCopy) {
  // `refuse_open` makes the opener fail to start, while `open_fails_later` lets it start and then
  // end with status 4. The two reach the chat by different routes and must both lead to the same
  // page.
  struct Case {
    std::string name;
    bool new_window;
    bool refuse_open;
    bool open_fails_later;
    bool shown;
    // What the log says of the failure: what failed to open, never "the
    // sign-in page" for a page the window left for.
    std::vector<std::string> logged;
  };
  const std::string address = "https://northwind.morvane.app/tessaline/?list=1";
  // The failed address travels as one query value, so its own `:`, `/`, `?` and `=` are
  // percent-encoded. Otherwise the `?list=1` at its end could be read as part of the outer
  // address.
  const std::string page =
      std::string(BASE) + "/_desktop/not-opened?address=https%3A%2F%2Fnorthwind.morvane.app%2Ftessaline%2F%3Flist%3D1";
  // The log wording depends on how the address left: a navigation names "a page of another site"
  // and a new window names "the link". The page to copy from is the same for both.
  const std::vector<Case> cases = {
      {"navigation, opened", false, false, false, false, {}},
      {"navigation, the opener ends without opening it",
       false,
       false,
       true,
       true,
       {"warning could not open the browser for a page of another site error=\"the opener ended with status 4\""}},
      {"navigation, the opener cannot start",
       false,
       true,
       false,
       true,
       {"warning could not open the browser for a page of another site error=\"could not start the opener\""}},
      {"new window, opened", true, false, false, false, {}},
      {"new window, the opener ends without opening it",
       true,
       false,
       true,
       true,
       {"warning could not open the link in the browser error=\"the opener ended with status 4\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture logs;
    Chat w;
    w.shell.refuse_open = c.refuse_open;
    w.shell.open_fails_later = c.open_fails_later;
    // Denying the request leaves the view as it was, so a change from this address can only come
    // from the chat loading the page that shows the failed one.
    const auto before = w.shell.view("main")->url;
    if (c.new_window) {
      EXPECT_EQ(w.shell.page_opens_window("main", address), Decision::deny);
    } else {
      EXPECT_EQ(w.shell.page_navigates("main", address, true), Decision::deny);
    }
    // The failure may be answered through a queued step, so the queue is emptied before the view's
    // address is read.
    w.shell.drain();
    EXPECT_EQ(w.shell.view("main")->url, c.shown ? page : before);
    // Compares the complete list of lines: an opening that worked must log nothing, and a failed
    // one must be reported once.
    EXPECT_EQ(logs.lines_of("tessaline_desktop"), c.logged);
  }
}

// The decision is the same in each case, and what varies is whether the address goes to the
// launcher. The rules differ from those for navigation: plain http goes out here, even to another
// port on this machine, while the chat's own pages and the link script's address open nothing. An
// empty address is refused like the rest.
TEST(ChatView, NewWindowsAreAlwaysRefused) {
  // Captured once around the whole table, unlike in the tests with a capture per case, so the
  // check at the end searches for one line instead of comparing the full list.
  test_support::LogCapture logs;
  struct Case {
    std::string url;
    std::vector<std::string> outside;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:4321/tessalines/", {}},
      {"https://docs.example/", {"https://docs.example/"}},
      {"http://plain.example/", {"http://plain.example/"}},
      {"http://127.0.0.1:4322/", {"http://127.0.0.1:4322/"}},
      {"mailto:someone@example.org", {}},
      {"javascript:alert(1)", {}},
      {"file:///etc/passwd", {}},
      {"tessaline-desktop://open?in=outside&url=https%3A%2F%2Fa.example%2F", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Chat w;
    EXPECT_EQ(w.shell.page_opens_window("main", c.url), Decision::deny);
    EXPECT_EQ(w.shell.opened_outside(), c.outside);
    // No new-window request may reach the pane, including the https ones that go to the launcher.
    EXPECT_TRUE(w.pane.steps.empty());
  }
  auto lines = logs.lines_of("tessaline_desktop");
  EXPECT_NE(std::ranges::find(lines, "warning refused to open a link that is not a web address scheme=mailto"),
            lines.end())
      << logs.text();
}

// Both the origin and the kind of capture have to pass: the chat's own page is still refused the
// camera and the display, and a microphone request from elsewhere is refused too.
TEST(ChatView, OnlyTheMicrophoneAndOnlyForTheHostsOwnPages) {
  struct Case {
    std::string origin;
    CaptureKind kind;
    Decision decision;
  };
  // The origin may come as a full page address or bare, with or without the final slash, and the
  // path plays no part. Scheme, host and port are compared, so https on the same port is another
  // origin. "null" is what browsers report for a page with an opaque origin; like the empty text,
  // it matches nothing.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:4321/tessalines/m/sessions/c/chat", CaptureKind::microphone, Decision::allow},
      {"http://127.0.0.1:4321", CaptureKind::microphone, Decision::allow},
      {"http://127.0.0.1:4321/", CaptureKind::camera, Decision::deny},
      {"http://127.0.0.1:4321/", CaptureKind::display, Decision::deny},
      {"http://127.0.0.1:4322/", CaptureKind::microphone, Decision::deny},
      {"https://127.0.0.1:4321/", CaptureKind::microphone, Decision::deny},
      {"http://localhost:4321/", CaptureKind::microphone, Decision::deny},
      {"https://docs.example/", CaptureKind::microphone, Decision::deny},
      {"null", CaptureKind::microphone, Decision::deny},
      {"", CaptureKind::microphone, Decision::deny},
      {"data:text/html,x", CaptureKind::microphone, Decision::deny},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    Chat w;
    EXPECT_EQ(w.shell.page_asks_capture({.view = "main", .origin = c.origin, .kind = c.kind}), c.decision);
  }
}

// `place_of` sorts a path by what follows /tessalines/. A well-formed machine id gives that
// machine, in lower case, so that 0123ABCD and 0123abcd name the same one. Any other text there
// falls back to the mount, as with the id whose last group has 11 digits instead of 12. Without
// the slash after /tessalines the path counts as outside.
TEST(ChatView, PlacesOfDrawnPages) {
  struct Case {
    std::string path;
    Place place;
  };
  const std::vector<Case> cases = {
      {"/tessalines/", {PlaceKind::mount, ""}},
      {"/tessalines/_moved", {PlaceKind::mount, ""}},
      {"/tessalines/0123ABCD-ABCD-4EF0-89AB-0123456789AB/sessions",
       {PlaceKind::machine, "0123abcd-abcd-4ef0-89ab-0123456789ab"}},
      {"/tessalines/0123abcd-abcd-4ef0-89ab-0123456789ab",
       {PlaceKind::machine, "0123abcd-abcd-4ef0-89ab-0123456789ab"}},
      {"/tessalines/0123abcd-abcd-4ef0-89ab-0123456789a/x", {PlaceKind::mount, ""}},
      {"/tessalines", {PlaceKind::outside, ""}},
      {"/_desktop/sign-in", {PlaceKind::outside, ""}},
      {"/", {PlaceKind::outside, ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(place_of(c.path), c.place) << c.path;
  }
}

// Plays one complete load for each case and checks the parts that must agree afterwards: the
// stored place, the menu item, the script sent to the bar, the window title, the pane's path and
// the log.
TEST(ChatView, AFinishedLoadTellsTheTitleBarTheMenuAndThePane) {
  const std::string known = "0123abcd-abcd-4ef0-89ab-0123456789ab";
  struct Case {
    std::string url;
    Place place;
    bool sign_out;
    int drawn;
    std::string shown;  // what the bar is sent after the lead
  };
  // `drawn` counts calls of `page_drawn`. It is 1 for the mount and for a machine whose name is
  // not in the list, and 0 for a known machine and for pages outside. The unknown machine gets the
  // general text "Tessaline" until a name is there to show. The id in the second address is in
  // upper case and still finds the name stored under the lower-case one.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:4321/tessalines/",
       {PlaceKind::mount, ""},
       true,
       1,
       R"("menu":true,"note":null,"text":"All machines")"},
      {"http://127.0.0.1:4321/tessalines/0123ABCD-ABCD-4EF0-89AB-0123456789AB/sessions?x=1",
       {PlaceKind::machine, known},
       true,
       0,
       R"("menu":true,"note":null,"text":"Build \"box\" </script>")"},
      {"http://127.0.0.1:4321/tessalines/99999999-abcd-4ef0-89ab-0123456789ab/",
       {PlaceKind::machine, "99999999-abcd-4ef0-89ab-0123456789ab"},
       true,
       1,
       R"("menu":true,"note":null,"text":"Tessaline")"},
      {"http://127.0.0.1:4321/_desktop/sign-in",
       {PlaceKind::outside, ""},
       false,
       0,
       R"("menu":false,"note":null,"text":"Tessaline")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    test_support::LogCapture logs;
    Chat w;
    // The title is made after the chat was built and the chat still finds it, so what `title_of`
    // handed over has to look it up at the time of use. The quotes and the closing tag in the
    // machine's name check that the bar's script carries it as a properly quoted value.
    w.make_title().with([&](TitleState& s) {
      s.machines = {{known, "Build \"box\" </script>"}};
      s.machines_read = std::chrono::steady_clock::now();
    });
    w.shell.page_loads("main", platform::PageLoad::started, c.url);
    // A load that has merely started must change nothing for the pane, since the page may yet fail
    // or lead elsewhere.
    EXPECT_TRUE(w.followed.empty());
    w.shell.page_loads("main", platform::PageLoad::finished, c.url);
    auto state = w.title->copy();
    EXPECT_EQ(state.place, c.place);
    EXPECT_EQ(find_item(w.shell.menu(), "sign-out")->enabled, c.sign_out);
    EXPECT_EQ(w.drawn, c.drawn);
    // Cuts the origin and the query off the address. Without a `?`, `find` returns `npos` and the
    // count becomes huge, which `substr` limits to the end of the text. The second case gives the
    // path up to /sessions, without ?x=1.
    auto path = c.url.substr(BASE.size(), c.url.find('?') - BASE.size());
    EXPECT_EQ(w.followed, std::vector<std::string>{path});
    auto scripts = w.bar_scripts();
    // Stops the case here when the count is wrong, because the next check indexes the first
    // script. One load must also give one update, not several.
    ASSERT_EQ(scripts.size(), 1u);
    // The `window.titleBar &&` in front makes the script do nothing, instead of raising an error,
    // in a bar page that has not defined its object yet.
    EXPECT_EQ(scripts[0], "window.titleBar && titleBar.show({\"lead\":16.0," + c.shown + "})");
    // The words are the window's title too.
    const std::map<std::string, std::string> titles = {
        {"All", "All machines"}, {"Build", "Build \"box\" </script>"}, {"Tessaline", "Tessaline"}};
    // The marker "text":" is 8 characters long, so `at` points to the first character of the text.
    // The word then runs to the next backslash, quote or space, giving "All", "Build" or
    // "Tessaline". Any other word makes `titles.at` throw, so a new case needs an entry in the
    // map.
    const auto at = c.shown.find("\"text\":\"") + 8;
    const auto word = c.shown.substr(at, c.shown.find_first_of("\\\" ", at) - at);
    EXPECT_EQ(w.shell.windows().at("main").title, titles.at(word));
    if (c.place.kind == PlaceKind::outside) {
      // A sign-in boundary: the known machines are forgotten, a read under way is stale.
      EXPECT_TRUE(state.machines.empty());
      EXPECT_FALSE(state.machines_read.has_value());
      EXPECT_EQ(state.generation, 1u);
    } else {
      EXPECT_EQ(state.machines.size(), 1u);
      EXPECT_EQ(state.generation, 0u);
    }
    // The first line logged for the load names the path alone, so the query of a page's address
    // stays out of this line.
    EXPECT_EQ(logs.lines_of("tessaline_desktop").front(), "info page drawn in the window page=" + path);
  }
}

// The first half has no title bar, the second has one but loads from another port. In both,
// `follow_page` gets the path, while the place, the bar, the menu and `page_drawn` are left alone.
TEST(ChatView, WithoutTheTitleBarOrOnAnotherOriginOnlyThePaneFollows) {
  Chat w;
  w.shell.page_loads("main", platform::PageLoad::finished, "http://127.0.0.1:4321/tessalines/");
  EXPECT_EQ(w.followed, std::vector<std::string>{"/tessalines/"});
  EXPECT_EQ(w.drawn, 0);
  // The load is from the chat's own origin, so the item would be enabled if a title existed. That
  // it stays off also shows that the menu starts with it disabled.
  EXPECT_FALSE(find_item(w.shell.menu(), "sign-out")->enabled);

  w.make_title();
  w.shell.page_loads("main", platform::PageLoad::finished, "http://127.0.0.1:9999/tessalines/");
  EXPECT_EQ(w.title->copy().place, Place{});
  EXPECT_TRUE(w.bar_scripts().empty());
  // The pane is given the path without its origin, so the page on port 9999 adds the same text a
  // second time.
  EXPECT_EQ(w.followed, (std::vector<std::string>{"/tessalines/", "/tessalines/"}));
}

// --- Opening outside ---

// What an opener told of its address (the headless shell's opener ends at
// once), or nothing when it told nothing.
template <class Open>
std::optional<bool> told(Open open) {
  std::optional<bool> answer;
  // The callback writes through a reference to a local variable, so the answer has to come before
  // `told` returns. A shell whose opener ends later cannot be used with this helper.
  open([&answer](bool opened) { answer = opened; });
  return answer;
}

// `open_outside` takes a parsed address and lets http and https through. A refusal logs the scheme
// alone, so the mail address in the mailto case does not appear in the log.
TEST(OpenOutside, OnlyWebAddressesReachTheLauncher) {
  struct Case {
    std::string address;
    std::string launched;  // "" when refused
    std::string log;
  };
  const std::vector<Case> cases = {
      {"https://docs.example/a", "https://docs.example/a", ""},
      {"http://plain.example/", "http://plain.example/", ""},
      {"mailto:someone@example.org", "", "warning refused to open a link that is not a web address scheme=mailto"},
      {"file:///etc/passwd", "", "warning refused to open a link that is not a web address scheme=file"},
      {"javascript:alert(1)", "", "warning refused to open a link that is not a web address scheme=javascript"},
      {"tessaline-desktop://open?in=outside&url=x",
       "",
       "warning refused to open a link that is not a web address scheme=tessaline-desktop"},
      {"tessaline-shell://app/title-bar.html",
       "",
       "warning refused to open a link that is not a web address scheme=tessaline-shell"},
      {"data:text/html,x", "", "warning refused to open a link that is not a web address scheme=data"},
      {"ftp://files.example/", "", "warning refused to open a link that is not a web address scheme=ftp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    test_support::LogCapture logs;
    Window w;
    // `value()` throws for an address that does not parse, so each entry in the table has to be
    // well formed even when it is meant to be refused.
    open_outside(w.shell, web_text::web_url::parse(c.address).value());
    EXPECT_EQ(w.shell.opened_outside(), c.launched.empty() ? std::vector<std::string>{} : std::vector{c.launched});
    auto lines = logs.lines_of("tessaline_desktop");
    EXPECT_EQ(lines, c.log.empty() ? std::vector<std::string>{} : std::vector{c.log});
  }
  // An opener that cannot start, and one that starts and ends without
  // opening anything (no program for the address), both say so.
  struct Failing {
    bool refuse_open;
    bool open_fails_later;
    std::string log;
  };
  for (const auto& c : std::vector<Failing>{
           {true, false, "warning could not open the link in the browser error=\"could not start the opener\""},
           {false, true, "warning could not open the link in the browser error=\"the opener ended with status 4\""},
       }) {
    SCOPED_TRACE(c.log);
    test_support::LogCapture logs;
    Window w;
    w.shell.refuse_open = c.refuse_open;
    w.shell.open_fails_later = c.open_fails_later;
    // The answer is asked for as well as the log, because the caller needs to hear of a failure:
    // it must be given, and be false, in both ways of failing.
    const auto opened = told([&](platform::Opened answer) {
      open_outside(w.shell, web_text::web_url::parse("https://docs.example/").value(), std::move(answer));
    });
    EXPECT_EQ(opened, std::optional<bool>(false));
    EXPECT_EQ(logs.lines_of("tessaline_desktop"), std::vector<std::string>{c.log});
  }
  // With neither failure set, the same call answers true, which shows that the false answers above
  // come from the flags.
  Window w;
  EXPECT_EQ(told([&](platform::Opened answer) {
              open_outside(w.shell, web_text::web_url::parse("https://docs.example/").value(), std::move(answer));
            }),
            std::optional<bool>(true));
}

TEST(OpenOutside, TheSignInOpenerTakesOnlyHttpsAsWritten) {
  struct Case {
    std::string address;
    bool launched;
  };
  const std::vector<Case> cases = {
      {"https://acme.morvane.example/auth/device?code=1", true},
      {"https://", true},
      {"HTTPS://acme.morvane.example/", false},
      {"http://acme.morvane.example/", false},
      {" https://acme.morvane.example/", false},
      {"javascript:alert(1)//https://", false},
      {"file:///etc/passwd", false},
      {"tessaline-desktop://open?in=outside&url=https%3A%2F%2Fa.example", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    test_support::LogCapture logs;
    Window w;
    EXPECT_EQ(told([&](platform::Opened answer) { open_in_browser(w.shell, c.address, {}, std::move(answer)); }),
              std::optional<bool>(c.launched));
    EXPECT_EQ(w.shell.opened_outside(), c.launched ? std::vector{c.address} : std::vector<std::string>{});
    EXPECT_EQ(logs.lines_of("tessaline_desktop"),
              c.launched ? std::vector<std::string>{}
                         : std::vector<std::string>{"warning refused to open a sign-in page that is not https"});
  }
}

// The web host calls the opener from its own threads and tells the person
// whether the page opened, so the opener starts the launcher where it is
// called, whether or not the main loop still runs, and answers once the
// launcher has ended: an opener that ends without opening the page
// (xdg-open with no program for it) answers false, as one that cannot start.
TEST(OpenOutside, TheSignInOpenerAnswersWhetherTheBrowserWasReached) {
  test_support::LogCapture logs;
  Window w;
  // Runs the opener on a thread of its own and joins it before reading `opened`, so the write is
  // finished and the references captured by the thread stay valid. The inner check tells "never
  // answered" apart from "answered false", which `value_or` would merge.
  const auto from_a_host_thread = [&](std::string address, std::string_view stand_in = {}) {
    std::optional<bool> opened;
    std::thread([&] {
      opened = told([&](platform::Opened answer) { open_in_browser(w.shell, address, stand_in, std::move(answer)); });
    }).join();
    EXPECT_TRUE(opened.has_value()) << address;
    return opened.value_or(false);
  };
  EXPECT_TRUE(from_a_host_thread("https://acme.morvane.example/approve"));
  EXPECT_EQ(w.shell.opened_outside(), std::vector<std::string>{"https://acme.morvane.example/approve"});
  // Beside a stand-in platform, its own http address opens; another does not.
  EXPECT_TRUE(from_a_host_thread("http://127.0.0.1:4100/acme/auth/device?code=1", "http://127.0.0.1:4100"));
  EXPECT_FALSE(from_a_host_thread("http://127.0.0.1:4101/acme/auth/device?code=1", "http://127.0.0.1:4100"));
  // Posting to the main loop fails from here to the end of the test. The next call must still open
  // the page, which it could not do if the launcher were started through a posted step.
  w.shell.refuse_posts = true;
  EXPECT_TRUE(from_a_host_thread("https://acme.morvane.example/loop-gone"));
  w.shell.open_fails_later = true;
  EXPECT_FALSE(from_a_host_thread("https://acme.morvane.example/no-handler"));
  // Cleared before the other failure is set, so that each false answer has one possible cause.
  w.shell.open_fails_later = false;
  w.shell.refuse_open = true;
  EXPECT_FALSE(from_a_host_thread("https://acme.morvane.example/again"));
  // The launcher's list holds what was started, not what worked: /no-handler is in it because its
  // opener ran and then failed, whereas /again is missing because its opener never started. The
  // refused port 4101 never got that far.
  EXPECT_EQ(w.shell.opened_outside(),
            (std::vector<std::string>{"https://acme.morvane.example/approve",
                                      "http://127.0.0.1:4100/acme/auth/device?code=1",
                                      "https://acme.morvane.example/loop-gone",
                                      "https://acme.morvane.example/no-handler"}));
  EXPECT_EQ(logs.lines_of("tessaline_desktop"),
            (std::vector<std::string>{
                "warning refused to open a sign-in page that is not https",
                "warning could not open the browser for the sign-in page error=\"the opener ended with status 4\"",
                "warning could not open the browser for the sign-in page error=\"could not start the opener\""}));
}

// --- The sign-in change hook ---

struct Hook : Window {
  // The process id in the folder's name keeps test programs running side by side apart. Two `Hook`
  // objects in one process would share the folder, and the second would empty it, so a test should
  // hold one at a time. As in `Chat`, the counters are initialised after `hook`, so its callbacks
  // must not run during construction.
  Hook()
      : folder(std::filesystem::temp_directory_path() / ("hook-" + std::to_string(::getpid()))),
        hook(shell, SignInHookParts{.agent = agent,
                                    .pane = &pane,
                                    .end_agent_loan = [this] { ++loans_ended; },
                                    .refresh_settings = [this] { ++refreshes; }}) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  ~Hook() { std::filesystem::remove_all(folder); }

  std::filesystem::path sites_file() const { return folder / "browser-agent-sites.json"; }
  // Stores a lasting permission under "morvane.example", the same key the tests later pass to
  // `list`. With another key, the list would be empty whether or not the hook had forgotten
  // anything.
  void keep_site(std::string site) {
    agent->sites.settle(pane::sites::Site{std::move(site)}, pane::sites::Answer::always_allow, 0, "morvane.example");
  }

  std::filesystem::path folder;
  SignInHook hook;
  int loans_ended = 0;
  int refreshes = 0;
};

TEST(SignInHook, ASignOutWhileAnAgentDrivesTakesThePaneBack) {
  test_support::LogCapture logs;
  Hook w;
  w.agent->sites.load(w.sites_file());
  w.keep_site("docs.example");
  // Gives the agent a running deadline, which is what makes it count as driving. The next test
  // leaves this out and expects no stop and no unmark step.
  w.agent->window.move_to(std::chrono::seconds(300));
  // Shared with the sender, which the gate takes over, so the test can still read the answers
  // after the sender has been moved away.
  auto answers = std::make_shared<std::vector<pane::sites::Answer>>();
  w.agent->gate.open("docs.example", std::make_unique<RecordingSender>(answers));

  std::thread([&] { w.hook(7); }).join();
  EXPECT_EQ(w.loans_ended, 0);  // nothing until the main thread runs the step
  w.shell.drain();

  EXPECT_EQ(*answers, std::vector<pane::sites::Answer>{pane::sites::Answer::stop});
  EXPECT_EQ(w.agent->stops.load(), 1u);
  EXPECT_EQ(w.agent->marked.load(), 1u);
  // The deadline set with 300 seconds is pulled in to 10 seconds from the clock's present time, so
  // the agent's hold ends soon without being cut to nothing.
  EXPECT_EQ(w.agent->window.ends(), w.clock->now() + std::chrono::seconds(10));
  EXPECT_EQ(w.pane.steps, std::vector<PaneStep>{pane_step(PaneAction::unmark)});
  EXPECT_EQ(w.loans_ended, 1);
  EXPECT_EQ(w.agent->sites.list("morvane.example"), std::vector<std::string>{});
  EXPECT_EQ(w.refreshes, 1);
  EXPECT_EQ(w.pane.clearings, 1);
  EXPECT_EQ(logs.lines_of("tessaline_desktop"),
            std::vector<std::string>{"info the app's sign-in changed generation=7"});
  EXPECT_EQ(logs.lines_of("tessaline_desktop::pane::morvane"),
            std::vector<std::string>{"info the app's sign-in changed: the browser pane ends what it holds of Morvane"});
  // This line is not among those of the two log targets compared above, so it is looked for in the
  // whole text.
  EXPECT_NE(logs.text().find(
                "info the app's sign-in changed: the sites the agent was always allowed to act on are forgotten"),
            std::string::npos);
}

TEST(SignInHook, ANewPersonWithoutADrivingAgentLeavesTheDeadlineAndStillClears) {
  test_support::LogCapture logs;
  // The constructor empties and creates the folder, so the sites file has to be written after it.
  // The stream there is a temporary that closes at the end of its statement, which puts the text
  // on disk before anything loads it.
  Hook w;
  // The sites were never loaded: they are emptied when they first load.
  std::ofstream(w.sites_file()) << R"({"allowed":["docs.example"]})";
  auto answers = std::make_shared<std::vector<pane::sites::Answer>>();
  w.agent->gate.open("docs.example", std::make_unique<RecordingSender>(answers));

  w.hook(1);
  w.hook(2);
  w.shell.drain();
  EXPECT_FALSE(w.agent->window.ends().has_value());
  EXPECT_EQ(w.agent->stops.load(), 0u);
  // Two sign-in changes give a single answer: the first stops the waiting request, and the second
  // finds none left at the gate. The other work is done once for each change, hence the counts of
  // 2 below.
  EXPECT_EQ(*answers, std::vector<pane::sites::Answer>{pane::sites::Answer::stop});  // the gate is stopped anyway
  EXPECT_TRUE(w.pane.steps.empty());
  EXPECT_EQ(w.loans_ended, 2);
  EXPECT_EQ(w.refreshes, 2);
  EXPECT_EQ(w.pane.clearings, 2);
  // Loads the file that still lists docs.example. The list comes out empty because the earlier
  // order to forget is kept until there is something loaded to apply it to.
  w.agent->sites.load(w.sites_file());
  EXPECT_EQ(w.agent->sites.list("morvane.example"), std::vector<std::string>{});
  EXPECT_EQ(logs.lines_of("tessaline_desktop"),
            (std::vector<std::string>{"info the app's sign-in changed generation=1",
                                      "info the app's sign-in changed generation=2"}));
}

TEST(SignInHook, NoMainThreadNoClearing) {
  test_support::LogCapture logs;
  Hook w;
  w.shell.refuse_posts = true;
  // When the step cannot be posted, the hook reports that and does not run the work itself on the
  // calling thread.
  w.hook(3);
  EXPECT_EQ(logs.lines_of("tessaline_desktop"),
            (std::vector<std::string>{"info the app's sign-in changed generation=3",
                                      "error could not reach the main thread to end the browser pane's Morvane sign-in "
                                      "error=\"the event loop is gone\""}));
  // The step itself refuses to run elsewhere than on the main thread.
  std::thread([&] { w.hook.end_sign_in(); }).join();
  EXPECT_EQ(logs.lines_of("tessaline_desktop::pane::morvane"),
            std::vector<std::string>{"error the browser pane's Morvane sign-in must be ended on the main thread"});
  // Covers both attempts, the post that failed and the direct call from another thread: neither
  // may have done part of the work.
  EXPECT_EQ(w.loans_ended, 0);
  EXPECT_EQ(w.pane.clearings, 0);
}

}  // namespace
