// The Machines page: state lines as a table, the body for a failed, an empty
// and a listed organisation (chosen machine open, private, with server-drawn
// sessions) byte for byte, the reach notice, and the whole document's head.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/machines_page.hpp"
#include "tessaline_ui/request.hpp"
#include "platform_words/words.hpp"

namespace {

using namespace tessaline_ui;
using namespace tessaline_ui::states;
using markup::Literal;
using markup::Markup;

// Fills only the two links and the outcome. Notice, reach_src, pane and sessions keep their
// defaults, so a test that depends on one sets it on the returned view.
MachinesView view_of(std::variant<MachinesFailed, MachinesListed> outcome) {
  MachinesView v;
  v.list_href = "/tessalines/";
  v.connect_href = "/tessaline/?list=1";
  v.outcome = std::move(outcome);
  return v;
}

Machine row(std::string id, std::optional<std::string> name, Seen seen) {
  Machine m;
  m.id = std::move(id);
  // Reads m.id, not id: the parameter was moved from on the line above. For "m1" this gives
  // "/tessalines/m1/", the address the pane later uses as its data-src.
  m.href = "/tessalines/" + m.id + "/";
  m.name = std::move(name);
  m.seen = seen;
  return m;
}

// Head sources are set through a free function and outlast a single test, so each test installs
// fixed ones and puts the defaults back afterwards.
class MachinesPage : public ::testing::Test {
 protected:
  void SetUp() override {
    layout::HeadSources s;
    // Every asset gets the same version, so "ui.css" becomes "/t/static/ui.css?v=T" and whole
    // pages can be compared byte for byte.
    s.asset_href = [](std::string_view name) { return "/t/static/" + std::string(name) + "?v=T"; };
    s.os_mirror_href = [] { return std::string("/t/static/morvane-theme-os.css?v=OS"); };
    // The marker is absent from the string expected in TheDocumentsHeadInOrder, so a document that
    // drew it would fail there. The <LOOK> marker is expected, right before </head>.
    s.prefs_head = [] { return Markup(Literal("<PREFS>")); };
    s.look_head = [] { return Markup(Literal("<LOOK>")); };
    s.brand_meta_content = [] { return std::optional<std::string>(); };
    layout::set_head_sources(std::move(s));
  }
  void TearDown() override { layout::set_head_sources(layout::default_head_sources()); }

  // Runs draw inside a request context whose link base is "/t", for markup that needs a current
  // request.
  template <class F>
  static std::string drawn(F&& draw) {
    request::Frame frame;
    frame.base = base::LinkBase::constant("/t");
    const request::Context ctx = request::Context::make(frame, HeaderList{}, "/t/", {});
    // The markup is turned into a string inside the scope, so what leaves it no longer depends on
    // the request context.
    return ctx.sync_scope([&] { return draw().str(); });
  }
};

TEST_F(MachinesPage, StateLinesAsOneTable) {
  struct Case {
    Machine machine;
    bool current;
    std::string line;
  };
  // 7300 seconds is two hours and 100 seconds, and the line shows whole hours only: "2 hours ago".
  Machine named = row("m1", "Mia", Seen::ago(7300));
  named.owner = Owner::member();
  Machine reached = row("m2", "Box", Seen::online());
  reached.reach = Reach::waiting;
  // 59 seconds is one short of a minute, so the line says "just now" while the machine still
  // counts as offline. The "<" in the id and in the owner's name checks escaping in an attribute
  // and in text.
  Machine both = row("m<3", std::nullopt, Seen::ago(59));
  both.owner = Owner::named("Cal <C>");
  both.reach = Reach::this_mac;
  // The parts come in a fixed order: owner, reach, online or offline, count slot, last seen. The
  // count slot is drawn only for the current machine, and the st-state-line wrapper appears only
  // in the rows that have a reach.
  const std::vector<Case> cases = {
      {row("a", "A", Seen::ago(120)), false, "Offline \u00b7 last seen 2 minutes ago"},
      {row("a", "A", Seen::online()), false, "Online \u00b7 seen just now"},
      {row("a", "A", Seen::not_seen()), false, "Not seen yet"},
      {row("a", "A", Seen::not_seen()), true, R"(Not seen yet<span class="st-count" data-st-count></span>)"},
      {named, false, "Another member\u2019s private machine \u00b7 Offline \u00b7 last seen 2 hours ago"},
      {reached,
       true,
       R"(<span class="st-state-line"><span class="st-reach" data-st-reach="m2">Waiting for Morvane</span>)"
       " \u00b7 Online"
       R"(<span class="st-count" data-st-count></span>)"
       " \u00b7 seen just now</span>"},
      {both,
       false,
       "<span class=\"st-state-line\">Cal &lt;C&gt;\u2019s private machine \u00b7 "
       R"(<span class="st-reach" data-st-reach="m&lt;3">On )" TESSALINE_WORD_THIS_COMPUTER R"(</span>)"
       " \u00b7 Offline \u00b7 last seen just now</span>"},
  };
  // Four rows share the id "a", so on a failure the compared line, not the printed id, tells them
  // apart.
  for (const Case& c : cases) EXPECT_EQ(state_line(c.machine, c.current).str(), c.line) << c.machine.id;
}

// The h1's id is what the list's nav names in aria-labelledby, so the two must change together.
// The link's address is the connect_href set in view_of.
const std::string HEAD =
    R"(<div class="st-head"><h1 class="st-title" id="st-machines-h">Machines</h1>)"
    R"(<a class="xkr-btn xkr-btn--outline xkr-btn--md st-connect" href="/tessaline/?list=1">Connect a machine</a></div>)";

TEST_F(MachinesPage, FailedAndEmptyLists) {
  // The first string is the line shown to the reader; the second appears only through details().
  // Notice and reach_src are set below to prove that a failed list draws neither.
  MachinesView failed = view_of(MachinesFailed{"Could not load.", "registry_unavailable; x"});
  failed.notice = "ignored";
  failed.reach_src = "/tessalines/?reach=1";
  EXPECT_EQ(drawn([&] { return machines(failed); }),
            R"(<main class="st-machines st-machines--alone" id="main">)" + HEAD +
                R"(<div class="st-failed" role="alert"><p class="st-failed-line">Could not load.</p>)"
                R"(<a class="xkr-btn xkr-btn--outline xkr-btn--md" href="">Try again</a>)" +
                details("registry_unavailable; x", {}).str() + "</div></main>");

  // With reach_src alone, the notice box is drawn empty and followed by its script.
  MachinesView empty = view_of(MachinesListed{});
  empty.reach_src = "/tessalines/?reach=1";
  EXPECT_EQ(
      drawn([&] { return machines(empty); }),
      R"(<main class="st-machines st-machines--alone" id="main">)" + HEAD +
          R"(<div class="st-reach-notice" id="st-reach-notice" role="status" aria-live="polite"></div>)"
          R"(<script src="/t/static/islands/machine-reach.js?v=T" defer></script>)"
          R"(<p class="st-empty">No machines are connected to this org yet. Connect one to open its sessions here.</p></main>)");
  // With neither a reach_src nor a notice, nothing is drawn, not even the empty box. The next case
  // has a notice alone: the box holds the escaped text and no script follows.
  empty.reach_src.reset();
  EXPECT_EQ(reach_notice(empty).str(), "");
  empty.notice = "A <b> notice";
  EXPECT_EQ(
      drawn([&] { return reach_notice(empty); }),
      R"(<div class="st-reach-notice" id="st-reach-notice" role="status" aria-live="polite"><p>A &lt;b&gt; notice</p></div>)");
}

TEST_F(MachinesPage, ListedWithTheChosenMachinesPane) {
  Machine open = row("m1", "Mia's Mac", Seen::online());
  open.open = "/tessalines/m1/?open=1";
  open.reach = Reach::platform;
  // A name of blanks only counts as no name, so the row reads "Unnamed machine".
  Machine other = row("m2", " ", Seen::not_seen());
  MachinesView view = view_of(MachinesListed{{open, other}, "m1"});
  view.pane = true;
  const std::string chev_row = chevron("st-row-chev").str();
  // The same machine's state line is drawn twice: with the count slot in its row, without it in
  // the pane. A row links to ?machine=m1 to choose the machine, while the pane loads from the
  // machine's own href, with "_sharing" added for the share slot.
  const std::string expected =
      R"(<div class="st-machines" data-st-view="pane"><nav class="st-mlist" aria-labelledby="st-machines-h">)" + HEAD +
      R"(<ul class="st-list"><li><a class="st-row" href="/tessalines/?machine=m1" aria-current="page">)"
      R"(<span class="st-dot" aria-hidden="true"></span><span class="st-row-text"><span class="st-row-name">Mia's Mac</span>)"
      R"(<span class="st-row-state">)" +
      state_line(open, true).str() + "</span></span>" + chev_row +
      R"(</a></li><li><a class="st-row" href="/tessalines/?machine=m2"><span class="st-dot st-dot--neutral" aria-hidden="true"></span>)"
      R"(<span class="st-row-text"><span class="st-row-name">Unnamed machine</span><span class="st-row-state">Not seen yet</span></span>)" +
      chev_row + R"(</a></li></ul></nav><main class="st-mpane" id="main">)" +
      R"(<a class="xkr-btn xkr-btn--ghost xkr-btn--sm st-back" href="/tessalines/">)" + chevron("st-back-chev").str() +
      R"(Machines</a><div class="st-pane-head"><div class="st-pane-who"><h2 class="st-pane-title">Mia's Mac</h2>)"
      R"(<p class="st-pane-state"><span class="st-dot" aria-hidden="true"></span>)" +
      state_line(open, false).str() +
      R"(</p></div><a class="xkr-btn xkr-btn--primary xkr-btn--md st-open" href="/tessalines/m1/?open=1">Open sessions</a></div>)"
      R"(<div class="st-share-slot" id="st-share" data-src="/tessalines/m1/_sharing" hidden></div>)"
      R"(<div class="st-sessions" id="st-sessions" data-src="/tessalines/m1/" aria-live="polite" aria-busy="true">)"
      "<p class=\"st-pane-note\">Loading this machine\u2019s sessions\u2026</p></div></main></div>";
  EXPECT_EQ(drawn([&] { return machines(view); }), expected);
  // The pane's state line holds no count slot; only the chosen row's does.
  EXPECT_EQ(state_line(open, false).str().find("data-st-count"), std::string::npos);

  // Server-drawn sessions: no Open sessions button and no aria-busy.
  view.sessions = Markup(Literal("<ol>S</ol>"));
  // Only sessions has changed since the full comparison, so any difference comes from it.
  const std::string with_sessions = drawn([&] { return machines(view); });
  EXPECT_EQ(with_sessions.find("st-open"), std::string::npos);
  // The ">" straight after aria-live leaves no room for aria-busy, and the given list takes the
  // place of the loading note.
  EXPECT_NE(with_sessions.find(R"(data-src="/tessalines/m1/" aria-live="polite"><ol>S</ol></div>)"), std::string::npos);

  // A current that names nothing: the list view, no row marked, an empty pane.
  view.outcome = MachinesListed{{open, other}, "nope"};
  // view.pane is still true and sessions is still set, yet an id that matches no machine gives the
  // list view. The main element stays, but empty.
  const std::string none = drawn([&] { return machines(view); });
  EXPECT_NE(none.find(R"(data-st-view="list")"), std::string::npos);
  EXPECT_EQ(none.find("aria-current"), std::string::npos);
  EXPECT_NE(none.find(R"(<main class="st-mpane" id="main"></main></div>)"), std::string::npos);
}

TEST_F(MachinesPage, APrivateChosenMachineGetsTheNoteAlone) {
  Machine mine = row("m9", "Cal's Mac", Seen::ago(4000));
  mine.owner = Owner::member();
  // pane isn't set here, so the page reports the list view even though the chosen machine's pane
  // is filled in.
  MachinesView view = view_of(MachinesListed{{mine}, "m9"});
  const std::string page = drawn([&] { return machines(view); });
  EXPECT_NE(page.find(R"(data-st-view="list")"), std::string::npos);
  // The match starts at the closing tags of the pane's head, so it also proves that no button sits
  // between the state line and the note.
  EXPECT_NE(page.find("</p></div></div><div class=\"st-private\"><p class=\"st-private-line\">This is another "
                      "member\u2019s private machine.</p><p class=\"st-pane-note\">Ask its owner to share it with you, "
                      "then open it again. It is listed here because you can remove machines from this org.</p></div>"
                      "</main></div>"),
            std::string::npos)
      << page;
  // These are substring searches, so "st-share" also catches the class st-share-slot.
  for (std::string_view absent : {"st-share", "st-sessions", "st-open"}) {
    EXPECT_EQ(page.find(absent), std::string::npos) << absent;
  }
}

TEST_F(MachinesPage, TheDocumentsHeadInOrder) {
  const std::string doc = drawn([] { return document("Machines", Markup(Literal("<p>B</p>"))); });
  auto script = [](std::string_view n) { return "<script src=\"/t/static/" + std::string(n) + "?v=T\"></script>"; };
  // Deferred scripts run after the document is parsed; those from script() run at once, in the
  // order written. Hence two helpers, so that the expected string pins which kind each file is.
  auto deferred = [](std::string_view n) {
    return "<script src=\"/t/static/" + std::string(n) + "?v=T\" defer></script>";
  };
  auto sheet = [](std::string_view n) {
    return "<link rel=\"stylesheet\" href=\"/t/static/" + std::string(n) + "?v=T\">";
  };
  // Order matters as much as content: between rules of equal weight the later sheet wins, so
  // machines.css can override the sheets before it. The OS theme sheet carries "?v=OS" because its
  // address comes from os_mirror_href, not asset_href.
  const std::string expected =
      R"(<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">)" +
      script("boot.js") + R"(<meta name="tessaline-link-base" content="/t">)" + script("morvane-theme.js") +
      script("shell-pre-paint.js") + script("shell-receiver.js") + script("accent.js") +
      "<title>Machines \u00b7 Tessaline</title>" + sheet("tarnel-ui.css") + sheet("morvane-theme.css") +
      sheet("tokens.css") + sheet("tarnel-ui-bridge.css") + sheet("ui.css") + sheet("tessaline.css") +
      R"(<link rel="stylesheet" href="/t/static/morvane-theme-os.css?v=OS">)" + sheet("states.css") +
      sheet("machines.css") + deferred("htmx.min.js") + deferred("islands/machine-pane.js") +
      deferred("islands/machine-share.js") + "<LOOK></head>" +
      R"(<body class="st-body"><div class="shell st-page"><p>B</p></div></body></html>)";
  EXPECT_EQ(doc, expected);
  // The full comparison already rules these two out; the separate checks still fail if someone
  // adds them to the expected string.
  EXPECT_EQ(doc.find("hx-ext"), std::string::npos);
  EXPECT_EQ(doc.find("popout.js"), std::string::npos);
}

}  // namespace
