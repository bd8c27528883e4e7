// The session head's markup: pills, view switch, action forms, tag chips,
// family strip, fork form and the head's own rules.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/record.hpp"
#include "tessaline_ui/pages/session_head/session_head.hpp"
#include "tessaline_ui/pages/session_views/session_views.hpp"
#include "tessaline_ui/request.hpp"

namespace session_head_test {

namespace session_head = tessaline_ui::pages::session_head;
namespace views = tessaline_ui::pages::session_views;
using tessaline_ui::HeaderList;
using tessaline_ui::pages::rail::Status;
using tessaline_ui::request::Context;
using tessaline_ui::request::Frame;

// The base is fixed at /m/x, and the links expected throughout these tests begin with it. Leaving
// out the system name is a case of its own: the head then says "Mac login", and it takes a value
// such as "linux" to change that.
Context context(std::optional<std::string> cache_alert = std::nullopt, std::optional<std::string> os = std::nullopt) {
  Frame frame;
  frame.base = tessaline_ui::base::LinkBase::constant("/m/x");
  frame.machine_os = std::move(os);
  tessaline_ui::request::Prefs prefs;
  prefs.cache_alert = std::move(cache_alert);
  return Context::make(frame, HeaderList{}, "/m/x/", prefs);
}

// Runs the renderer and turns its markup into a string while the context is still in scope,
// because links and preferences are looked up there. What leaves the scope is a plain string. The
// default context is a temporary that lives until the call ends, which is long enough for the
// reference.
template <class F>
std::string draw(F&& f, const Context& ctx = context()) {
  return ctx.sync_scope([&] { return f().str(); });
}

// A plain substring search, so the expected fragments depend on the exact order of attributes, on
// spacing and on escaping. Reordering attributes in a renderer breaks these tests even if a
// browser would show the same page.
bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The starting point for the head tests. Busy together with resumable is what makes the sleep
// control appear, so the cases without it each take one condition away. Cost is left unset on
// purpose, since the note "cost not shown" is expected from this head without any change.
session_head::Head base_head() {
  session_head::Head head;
  head.channel = "c1";
  head.status = Status::Busy;
  head.project_dir = "/w/app";
  head.fork.suggested_fork_name = "c1-fork";
  head.resumable = true;
  return head;
}

TEST(HeadPills, StatusCostAndMeter) {
  // The status named Running is shown to the user as "idle", while the CSS class keeps the name
  // "running". Anyone who changes the wording must leave the class alone.
  EXPECT_EQ(views::render_status_pill(Status::Running).str(),
            "<span class=\"status-pill status-pill--running\" title=\"Status: idle\"><span "
            "class=\"status-pill__dot\">\u25CF</span><span class=\"status-pill__label\">idle</span></span>");
  struct Cost {
    double usd;
    std::uint64_t turns;
    std::string text;
  };
  // The number of decimals depends on the size: four below a cent, three from 0.01 up to a dollar,
  // two from 1 upward. The pairs 0.0099 with 0.01 and 0.25 with 1 sit on either side of those
  // limits. One turn takes the singular, and zero turns give no pill even at a cost of 5 dollars.
  for (const auto& c : std::vector<Cost>{{0.0042, 7, "$0.0042 \u00B7 7 turns"},
                                         {0.25, 1, "$0.250 \u00B7 1 turn"},
                                         {12.3, 2, "$12.30 \u00B7 2 turns"},
                                         {0.01, 2, "$0.010 \u00B7 2 turns"},
                                         {0.0099, 2, "$0.0099 \u00B7 2 turns"},
                                         {1, 2, "$1.00 \u00B7 2 turns"},
                                         {5, 0, ""}}) {
    // An empty text stands for no markup whatsoever, not for an empty span.
    const std::string want = c.text.empty() ? "" : "<span class=\"cost-pill\">" + c.text + "</span>";
    EXPECT_EQ(views::render_cost_pill({c.usd, c.turns}).str(), want) << c.text;
  }
  EXPECT_EQ(views::render_ctx_meter(std::nullopt).str(), "");
  // 45600 of 200000 is 22.8 percent, which is the bar's width with one decimal. The text rounds to
  // whole thousands, so 45.6k reads as 46k, and bar and text may differ slightly.
  EXPECT_EQ(views::render_ctx_meter(views::ContextFact{45600, 200000, "m", true}).str(),
            "<span class=\"ctx-meter__track\" aria-hidden=\"true\" title=\"context after last turn: 46k / 200k\"><span "
            "class=\"ctx-meter__bar\" style=\"width:22.8%\"></span></span><span class=\"ctx-meter__text\">46k / 200k "
            "ctx</span>");
  // Just the beginning and the end of the dot are compared. The status is there twice, as the
  // title of a mark hidden from screen readers and as text meant for them.
  const std::string dot = views::head_status_dot(Status::Busy).str();
  EXPECT_TRUE(
      dot.starts_with("<span id=\"head-status-dot\" class=\"head-status-dot\"><span "
                      "class=\"head-status-dot__mark\" aria-hidden=\"true\" title=\"Status: busy\">"))
      << dot;
  EXPECT_TRUE(dot.ends_with("<span class=\"head-status-dot__sr\">Status: busy</span></span>")) << dot;
}

TEST(ViewSwitch, CurrentViewsAndTheCacheBeep) {
  struct Case {
    std::string view;
    std::optional<std::string> alert;
    std::vector<std::string> shows;
    std::vector<std::string> hides;
  };
  // The channel "a b" shows both encodings: %20 in a path and a plus sign in the query value of
  // like. The beep is on unless the preference says off. Spaces around the word are ignored, so "
  // off " turns it off, but capitals are not accepted, so "OFF" leaves it on. The hidden field
  // carries the state the button will switch to, not the current one. For settings, a view in the
  // folded menu, the menu button itself is marked active.
  const std::vector<Case> cases = {
      {"chat",
       std::nullopt,
       {"<a class=\"xkr-segmented__stop xkr-segmented__stop--active\" href=\"/m/x/sessions/a%20b/chat#latest\" "
        "aria-current=\"page\">Chat</a>",
        "<summary class=\"view-switch__more-btn\" aria-label=\"More session views\"><span "
        "class=\"view-switch__current\">Chat</span>\u22EF</summary>",
        "<a class=\"view-switch__link view-switch__link--active\" href=\"/m/x/sessions/a%20b/chat#latest\" "
        "aria-current=\"page\">Chat</a>",
        "href=\"/m/x/?new=1&amp;like=a+b\"",
        "<input type=\"hidden\" name=\"cache_alert\" value=\"off\">",
        ">Turn cache beep off</button>"},
       {"view-switch__more-btn--active", "href=\"/m/x/sessions/a%20b/changes#latest\""}},
      {"settings",
       " off ",
       {"<summary class=\"view-switch__more-btn view-switch__more-btn--active\" aria-label=\"More session "
        "views\">\u22EF</summary>",
        "<a class=\"view-switch__link view-switch__link--active\" href=\"/m/x/sessions/a%20b/settings\">Settings</a>",
        "value=\"/m/x/sessions/a%20b/settings\"",
        "<input type=\"hidden\" name=\"cache_alert\" value=\"on\">",
        ">Turn cache beep on</button>"},
       {"xkr-segmented__stop--active", "view-switch__current"}},
      {"voice",
       "OFF",
       {"view-switch__more-btn--active",
        "view-switch__link--active\" href=\"/m/x/sessions/a%20b/voice\">Voice",
        ">Turn cache beep off</button>"},
       {}},
  };
  for (const auto& c : cases) {
    // The alert preference travels in the context and not as an argument, so each case needs a
    // context of its own.
    const std::string got =
        draw([&] { return views::view_switch_with_folded("a b", c.view, markup::Markup()); }, context(c.alert));
    for (const auto& s : c.shows) EXPECT_TRUE(has(got, s)) << c.view << ": " << s << "\n" << got;
    for (const auto& s : c.hides) EXPECT_FALSE(has(got, s)) << c.view << ": " << s;
  }
}

TEST(HeadForms, PinAndTags) {
  // The form posts the opposite of the present state: a pinned session sends 0 and an unpinned one
  // sends 1. Title and aria-pressed describe the present state, while both titles are also carried
  // in data attributes.
  const std::string pinned = draw([] { return session_head::pin_form("c1", "chat", true, "b", "b--on"); });
  EXPECT_EQ(pinned,
            "<form class=\"head-pin\" method=\"post\" data-pin-form=\"\" action=\"/m/x/sessions/c1/_pin\"><input "
            "type=\"hidden\" name=\"back\" value=\"/m/x/sessions/c1/chat\"><input type=\"hidden\" name=\"pinned\" "
            "value=\"0\"><button type=\"submit\" class=\"b b--on\" data-pinned-class=\"b--on\" "
            "data-title-pinned=\"Pinned \u2014 activate to return this session to its status group\" "
            "data-title-unpinned=\"Pin to keep this session at the top of the rail\" aria-pressed=\"true\" "
            "title=\"Pinned \u2014 activate to return this session to its status group\">Pin</button></form>");
  const std::string unpinned = draw([] { return session_head::pin_form("c1", "chat", false, "b", "b--on"); });
  EXPECT_TRUE(has(unpinned, "name=\"pinned\" value=\"1\"><button type=\"submit\" class=\"b\" "));
  EXPECT_TRUE(has(unpinned, "aria-pressed=\"false\" title=\"Pin to keep"));

  // The first four tags are flow bookkeeping and get no chip, while "kind:flowers" does, so
  // "kind:flow" is matched whole and not as a prefix. The cap of 3 applies after that filter: five
  // tags go in, one is left, and no "more" link appears.
  const std::vector<std::string> flow = {"kind:flow", "flow:x", "flow_run:y", "flow_node:z", "kind:flowers"};
  const std::string one = draw([&] { return session_head::editable_tag_chips_capped("c1", "/back", flow, 3); });
  EXPECT_TRUE(has(one, ">kind:flowers<form"));
  // The search starts at the tag's name, which lies behind the opening of its own chip, so a hit
  // would mean another chip after it. If the name were absent this line would pass regardless,
  // which is why the check before it is needed.
  EXPECT_EQ(one.find("detail__chip detail__chip--tag", one.find("kind:flowers")), std::string::npos);
  EXPECT_FALSE(has(one, "more"));
  // Five tags against a cap of 3 leave 2 for the link, which leads to the tags view where the full
  // list can be edited.
  const std::vector<std::string> five = {"a", "b", "c", "d", "e\"<"};
  const std::string capped = draw([&] { return session_head::editable_tag_chips_capped("c1", "/back", five, 3); });
  EXPECT_TRUE(has(capped,
                  "<a class=\"detail__chip\" href=\"/m/x/sessions/c1/tags\" title=\"2 more tag(s) \u2014 "
                  "view and edit all\">+2 more</a>"));
  // The same tag ends up as text, as a form value, and in two attributes that wrap it in a
  // sentence. Each place needs both the quote and the angle bracket escaped, or the tag could
  // close the attribute or open an element.
  const std::vector<std::string> odd = {"e\"<"};
  const std::string escaped = draw([&] { return session_head::editable_tag_chips_capped("c1", "/back", odd, 3); });
  EXPECT_TRUE(has(escaped, ">e&quot;&lt;<form"));
  EXPECT_TRUE(has(escaped, "name=\"remove\" value=\"e&quot;&lt;\""));
  EXPECT_TRUE(has(escaped, "aria-label=\"Remove tag e&quot;&lt;\" title=\"Remove tag \u201Ce&quot;&lt;\u201D\""));
  // A name that is not accepted falls back to "chat" instead of failing, as "voice" does, while
  // "tags" is kept.
  EXPECT_EQ(session_head::rename_tab("voice"), "chat");
  EXPECT_EQ(session_head::rename_tab("Chat"), "chat");
  EXPECT_EQ(session_head::rename_tab("tags"), "tags");
}

TEST(FamilyStrip, CountsFoldsAndTheScript) {
  // One head grows through the test, and the lambdas hold it by reference, so each draw sees the
  // relatives added so far: none, then a parent, then children as well. The order of the steps
  // matters for that reason.
  session_head::Head head = base_head();
  EXPECT_EQ(draw([&] { return session_head::family_strip(head); }), "");
  head.started_by = session_head::Relative{"dad", false, false, Status::Running};
  const std::string parent_only = draw([&] { return session_head::family_strip(head); });
  EXPECT_TRUE(has(parent_only, "Started by"));
  // The data-kin marker and its script belong to the list of children. A strip with just a parent
  // has nothing to fold and must not load the script.
  EXPECT_FALSE(has(parent_only, "data-kin"));
  EXPECT_FALSE(has(parent_only, "kin.js"));
  // k4 both needs the user and is asleep, so it is counted in two places. The summary reads 1
  // needs you, 1 busy, 2 asleep and 1 closed, which adds up to five for four children.
  head.children = {{"k1", false, false, Status::Busy},
                   {"k2", false, false, Status::Sleeping},
                   {"k3", false, false, Status::Closed},
                   {"k4", false, true, Status::Sleeping}};
  const std::string kids = draw([&] { return session_head::family_strip(head); });
  EXPECT_TRUE(has(kids, "<nav class=\"detail__family\" aria-label=\"Related sessions\" data-kin=\"\">"));
  EXPECT_TRUE(has(kids,
                  "<span>4 child sessions</span><span class=\"detail__kin-part\">1 needs you</span><span "
                  "class=\"detail__kin-part\">1 busy</span><span class=\"detail__kin-part\">2 asleep</span><span "
                  "class=\"detail__kin-part\">1 closed</span>"));
  EXPECT_TRUE(has(kids, "href=\"/m/x/sessions/k4\" data-kin-needs=\"\">"));
  EXPECT_TRUE(has(kids, "href=\"/m/x/sessions/k2\" data-kin-rest=\"\">"));
  EXPECT_TRUE(has(kids, "<span class=\"detail__kin-state\">needs you</span>"));
  // The fold button counts the resting children alone, k2 and k3. k4 is asleep too but needs the
  // user, so it stays out of the fold; that is why this says 1 asleep where the summary says 2.
  EXPECT_TRUE(has(kids, ">1 asleep, 1 closed</button>"));
  // The value after v= is left open, so a change to the script does not break the test.
  EXPECT_TRUE(has(kids, "/m/x/static/islands/kin.js?v="));
}

TEST(DetailHead, TheHeadsOwnRules) {
  struct Case {
    const char* name;
    std::function<void(session_head::Head&)> change;
    std::string view;
    bool snapshot;
    std::vector<std::string> shows;
    std::vector<std::string> hides;
  };
  // Sleep is offered on the chat view to a resumable session that is not already asleep; three
  // cases each remove one of these conditions. The project line shows the last part of the folder
  // and keeps the full path in the title. A fork turn of 0 still gives a lineage chip, so the
  // presence of the number counts and not its truth value, and without a parent channel the chip
  // is a span and not a link.
  const std::vector<Case> cases = {
      {"snapshot",
       [](session_head::Head&) {},
       "chat",
       true,
       {"<div class=\"detail__head detail__head--snapshot\">"},
       {}},
      {"plain project line",
       [](session_head::Head&) {},
       "chat",
       false,
       {"<span class=\"detail__meta\" title=\"/w/app\">app</span>", "<div class=\"detail__head\">"},
       {}},
      {"worktree branch",
       [](session_head::Head& h) { h.worktree_branch = "feat"; },
       "chat",
       false,
       {"<span class=\"detail__meta\" title=\"/w/app \u00B7 feat\">app \u00B7 feat</span>"},
       {}},
      {"lineage without turn",
       [](session_head::Head& h) { h.parent_channel = "mum"; },
       "chat",
       false,
       {"<a class=\"detail__chip detail__chip--lineage\" href=\"/m/x/sessions/mum/chat\" title=\"Forked from "
        "mum\">\u21B3 mum</a>"},
       {}},
      {"turn zero without parent",
       [](session_head::Head& h) { h.fork_turn = 0; },
       "chat",
       false,
       {">\u21B3 #0</span>"},
       {}},
      {"flow run chip",
       [](session_head::Head& h) {
         // The chip's link is put together from two tags, the flow name and the run. With two flow
         // tags the first one is used, so abc appears in the path and zz does not.
         h.tags = {"flow:abc", "flow:zz", "flow_run:r9"};
       },
       "chat",
       false,
       {"<a class=\"detail__chip\" href=\"/m/x/flows/abc/runs/r9\" title=\"Opened by a flow run\">\u2933 flow run</a>"},
       {}},
      {"sleep offered on chat", [](session_head::Head&) {}, "chat", false, {"head-pin head-sleep"}, {}},
      {"no sleep on changes", [](session_head::Head&) {}, "changes", false, {}, {"head-sleep"}},
      {"no sleep without resumable",
       [](session_head::Head& h) { h.resumable.reset(); },
       "chat",
       false,
       {},
       {"head-sleep"}},
      {"no sleep asleep",
       [](session_head::Head& h) { h.status = Status::Sleeping; },
       "chat",
       false,
       {},
       {"head-sleep"}},
      {"no transcript: Cancel only",
       [](session_head::Head& h) { h.fork.no_transcript = true; },
       "chat",
       false,
       {"class=\"fork-form__blocked\""},
       {"form=\"fork-form-dialog\""}},
      {"no cost: the note",
       [](session_head::Head&) {},
       "chat",
       false,
       {"<span id=\"cost-pill\"><span class=\"ctx-meter__text\" title=\"Not shown for very long sessions\">cost not "
        "shown</span></span>"},
       {}},
      {"context not shown",
       [](session_head::Head& h) { h.context_not_shown = true; },
       "chat",
       false,
       {"context not shown"},
       {}},
      {"Mac login", [](session_head::Head&) {}, "chat", false, {"Mac login"}, {"Machine login"}},
  };
  for (const auto& c : cases) {
    // A fresh head for each case keeps one case's change from leaking into the next.
    session_head::Head head = base_head();
    c.change(head);
    const std::string got = draw([&] { return session_head::detail_head(head, std::nullopt, c.view, c.snapshot); });
    for (const auto& s : c.shows) EXPECT_TRUE(has(got, s)) << c.name << ": " << s;
    for (const auto& s : c.hides) EXPECT_FALSE(has(got, s)) << c.name << ": " << s;
  }
  const session_head::Head head = base_head();
  // The same head, drawn with a system name in the context. The login label follows the machine
  // and not the session.
  const std::string linux_head = draw([&] { return session_head::detail_head(head, std::nullopt, "chat", false); },
                                      context(std::nullopt, "linux"));
  EXPECT_TRUE(has(linux_head, "Machine login"));
  // Pin, Fork and Delete twice; one delete dialog.
  const std::string got = draw([&] { return session_head::detail_head(head, std::nullopt, "chat", false); });
  // Moves on by one character after each hit and not by the length of the part, so overlapping
  // matches would count too. The parts used here cannot overlap themselves.
  auto count = [&](std::string_view part) {
    std::size_t n = 0;
    for (auto at = got.find(part); at != std::string::npos; at = got.find(part, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("data-pin-form"), 2u);
  EXPECT_EQ(count("data-fork-dialog=\"fork-session-dialog\""), 2u);
  EXPECT_EQ(count("id=\"delete-session-dialog\""), 1u);
  // These ids must occur once in the page, because scripts, labels and htmx swaps find their
  // element by id and would take the first of two. Since some controls are drawn twice, an id
  // placed inside one of them would be repeated.
  for (std::string_view id : {"id=\"session-name\"",
                              "id=\"status-pill\"",
                              "id=\"cost-pill\"",
                              "id=\"head-status-dot\"",
                              "id=\"ctx-meter\"",
                              "id=\"head-account\"",
                              "id=\"fork-session-dialog\"",
                              "id=\"fork-form-dialog\"",
                              "id=\"permission-feedback\"",
                              "id=\"pending-permissions\""}) {
    EXPECT_EQ(count(id), 1u) << id;
  }
}

// A window that refuses new windows (the application's own) gets no control
// that asks for one: neither the name block's pop-out nor the menu's entry.
// A browser (the headless form) gets both.
TEST(DetailHead, TheNewWindowControlsOnlyWhereNewWindowsOpen) {
  const session_head::Head head = base_head();
  Frame frame;
  frame.base = tessaline_ui::base::LinkBase::constant("/m/x");
  // The refusal is announced by a request header, so it is a property of the request and not of
  // the session. The base is the same as in context(), which leaves the header as the difference
  // between the two cases.
  const Context window = Context::make(frame, HeaderList{{"x-tessaline-no-new-windows", "1"}}, "/m/x/", {});
  struct Case {
    const char* name;
    Context ctx;
    std::size_t controls;
  };
  for (const Case& c : {Case{"a browser", context(), 2}, Case{"the window", window, 0}}) {
    const std::string got = draw([&] { return session_head::detail_head(head, std::nullopt, "chat", false); }, c.ctx);
    // Counts the marker attribute, and the next check looks for the wording as well, so a control
    // that lost its attribute but kept its text would still be noticed.
    std::size_t n = 0;
    for (auto at = got.find("data-popout"); at != std::string::npos; at = got.find("data-popout", at + 1)) ++n;
    EXPECT_EQ(n, c.controls) << c.name;
    EXPECT_EQ(has(got, "in a new window"), c.controls > 0) << c.name;
    // The focus link beside it stays.
    EXPECT_TRUE(has(got, "data-focus-open")) << c.name;
  }
}

TEST(ForkForm, FactsTurnsAndTheTwoForms) {
  session_head::Head head = base_head();
  head.status = Status::Sleeping;
  head.worktree_branch = "feat";
  head.fork.transcript_bytes = 2048;
  // Each row holds a text, the first and last turn number, and the value the option submits. Equal
  // numbers read "Turn 3" and a range reads "Turns 4–6". The submitted value is separate from the
  // number shown: turn 3 sends 2.
  const std::vector<session_head::ForkTurn> turns = {{"first", 3, 3, 2}, {"second", 4, 6, -1}};
  session_head::ForkValues values;
  // Minus one is a real choice here and not a sign for "none", as it matches the value of the
  // second row and selects it.
  values.turn_index = -1;
  const std::string page =
      draw([&] { return session_head::fork_form("fork-form-page", head, values, "taken", true, turns); });
  // 2048 bytes are shown as 2 KB, so the unit is 1024 and a whole number gets no decimal.
  EXPECT_TRUE(has(page, "copied as it stands now (2 KB) unless you choose a turn below. "));
  EXPECT_TRUE(
      has(page, "<code>/w/app</code> \u2014 the BASE project directory. This session runs in a worktree (feat)"));
  EXPECT_TRUE(has(page, "c1 is asleep \u2014 if it still is when you submit, forking wakes it."));
  EXPECT_TRUE(has(page,
                  "<option value=\"\">Whole conversation</option><option value=\"2\">Turn 3 \u2014 first</option>"
                  "<option value=\"-1\" selected>Turns 4\u20136 \u2014 second</option>"));
  // The reader gets a general sentence first, and the specific message passed in, "taken", goes
  // under Details.
  EXPECT_TRUE(has(page,
                  "<p class=\"fork-form__error\" role=\"alert\">The fork could not be created.</p><details>"
                  "<summary>Details</summary><p>taken</p></details>"));
  EXPECT_TRUE(has(page, "<a class=\"fork-form__cancel\" href=\"/m/x/sessions/c1/chat\">Cancel</a>"));
  // An index that matches no row marks nothing as selected, not even the whole conversation. A
  // browser then shows the first option, which is that same entry.
  values.turn_index = 99;
  const std::string none = draw([&] { return session_head::fork_turn_picker("t", turns, values); });
  EXPECT_FALSE(has(none, "selected"));
  head.status = Status::Running;
  const std::string dialog =
      draw([&] { return session_head::fork_form("fork-form-dialog", head, {}, std::nullopt, false, {}); });
  // The dialog is drawn without turns and has htmx fetch the picker the first time the placeholder
  // comes into view, so a dialog that stays closed costs no request for it.
  EXPECT_TRUE(has(dialog, "hx-get=\"/m/x/sessions/c1/fork?picker=1\" hx-trigger=\"intersect once\""));
  EXPECT_FALSE(has(dialog, "This session</dt>"));
  // The dialog form has no buttons of its own. In the session head the submit button stands
  // outside the form and points to it by the id fork-form-dialog, so the two must keep the same
  // id.
  EXPECT_FALSE(has(dialog, "fork-form__actions"));
  // 1023 is the last size shown in bytes. 1572864 is 1.5 times 1024 times 1024, which gives one
  // decimal where 2048 above gave none.
  EXPECT_EQ(session_head::transcript_size(1023), "1023 B");
  EXPECT_EQ(session_head::transcript_size(1572864), "1.5 MB");
}

}  // namespace session_head_test
