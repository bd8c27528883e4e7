// Kept-sessions panel and sharing section: golden markup of the list and
// single forms, the skipped sessions and their WARN lines, the status and
// needs words, the "as of" words across days, years and offsets, the kept
// conversation, and every branch of the sharing section.

#include <gtest/gtest.h>

#include <string>

#include "tarnel_ui/primitives/display.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/events/live_fragments.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/pages/chat_view/chat_turns.hpp"
#include "tessaline_ui/pages/states/kept_panels.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/states.hpp"
#include "test_support/log_capture.hpp"

namespace kept_panels_test {

using namespace tessaline_ui::states;
using tessaline_ui_contract::session_object::KeptSession;
using tessaline_ui_contract::session_object::KeptTurn;
using namespace markup::literals;

// Sessions and sharing facts are built by hand, rendered, and mostly compared as whole strings,
// which pins wording, attribute order and escaping together. Panels are drawn through in_scope,
// because their session links begin with the base held by the frame; the word helpers and the
// sharing section get what they need as arguments and run without a scope. The current time is
// passed in, so results don't depend on the machine's clock. The last argument of kept_panel picks
// the form: true for the list, false for the single session.
kept::Instant at(std::string_view text) { return tessaline_ui::events::parse_rfc3339(text)->instant; }

// The default seen_at is behind the 09:15 in the expected markup, so changing it breaks most panel
// tests. Tests that show a kept conversation replace class_ and add a transcript.
KeptSession session(std::string channel, std::optional<std::string> status, std::string seen = "2025-03-04T09:15:00Z") {
  KeptSession s;
  s.channel = std::move(channel);
  s.status = std::move(status);
  s.seen_at = std::move(seen);
  s.class_ = "other";
  return s;
}

// The base /m/ab set here is the prefix of the session links in the expected markup. The result of
// LinkBase::make is dereferenced unchecked, so the literal has to be a valid base.
template <class F>
void in_scope(F&& draw) {
  tessaline_ui::request::Frame frame;
  frame.base = *tessaline_ui::base::LinkBase::make("/m/ab");
  tessaline_ui::request::Context::make(frame, tessaline_ui::HeaderList{}, "/", {}).sync_scope(draw);
}

TEST(KeptPanel, AsOfWords) {
  struct Case {
    std::string seen, now;
    // Seconds east of UTC. No value means the zone is unknown, and the words then end in "UTC"; 0
    // is a known zone and gets no suffix.
    std::optional<std::int32_t> zone;
    std::string words;
  };
  // The words depend on calendar days in the chosen zone, not on hours passed. The same day, or a
  // later one, gives the time alone, the day before adds "yesterday", the same year gives day,
  // month and time, and an older year gives the full date without the time. At +02:00, 23:50Z on 3
  // March is 01:50 on 4 March, the same day as "now"; 21:50Z is 23:50 on the 3rd, so "yesterday".
  const Case cases[] = {
      {"2025-03-04T09:15:00Z", "2025-03-04T20:00:00Z", std::nullopt, "09:15 UTC"},
      {"2025-03-05T09:15:00Z", "2025-03-04T20:00:00Z", std::nullopt, "09:15 UTC"},  // later than now
      {"2025-03-03T23:40:00Z", "2025-03-04T00:10:00Z", std::nullopt, "yesterday 23:40 UTC"},
      {"2025-03-03T23:50:00Z", "2025-03-04T05:00:00Z", 7200, "01:50"},  // both dates move to +02:00
      {"2025-03-03T21:50:00Z", "2025-03-04T05:00:00Z", 7200, "yesterday 23:50"},
      {"2025-03-04T09:15:00Z", "2025-06-01T10:00:00Z", 0, "4 Mar, 09:15"},
      {"2023-12-28T09:15:00Z", "2025-01-01T10:00:00Z", std::nullopt, "28 Dec 2023 UTC"},
      {"2024-12-31T23:30:00Z", "2025-01-01T00:30:00Z", -3600, "22:30"},  // the same day at -01:00
      {"2024-12-30T10:00:00Z", "2025-01-01T10:00:00Z", 0, "30 Dec 2024"},
  };
  for (const auto& c : cases) EXPECT_EQ(kept::as_of_words(at(c.seen), c.zone, at(c.now)), c.words) << c.seen;
}

TEST(KeptPanel, NeedsWords) {
  struct Case {
    std::optional<std::uint64_t> pending;
    std::optional<bool> needs_you;
    std::optional<std::string> words;
  };
  // A count above zero wins over needs_you, as {2, true} shows. Zero and a missing count behave
  // alike: both leave the answer to needs_you, and without that there are no words at all.
  const Case cases[] = {
      {0, true, "Needs you"},
      {std::nullopt, true, "Needs you"},
      {1, false, "Wants approval"},
      {2, false, "Wants 2 approvals"},
      {2, true, "Wants 2 approvals"},
      {0, false, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = session("c", std::nullopt);
    s.pending_approvals = c.pending;
    s.needs_you = c.needs_you;
    EXPECT_EQ(kept::needs_words(s), c.words);
  }
}

TEST(KeptPanel, NothingTakenGivesAboveAndOneWarnEach) {
  // Made before anything is drawn, so that it is in place when the warnings are written.
  test_support::LogCapture log;
  const auto above = "<div class=\"st-panel\">down</div>"_html;
  in_scope([&] {
    // Neither seen_at is an RFC 3339 time, so both sessions are dropped and the list ends up
    // empty.
    const std::vector<KeptSession> kept{session("a", "busy", "yesterday"), session("b", "busy", "")};
    // With nothing left to show, the markup above comes back unchanged, without the st-frame
    // wrapper that the other forms put round it.
    EXPECT_EQ(kept::kept_panel(above, kept, std::nullopt, std::nullopt, at("2025-03-04T10:00:00Z"), true), above);
    // An empty list has the same result but logs nothing, so the two lines counted below belong to
    // the two skipped sessions.
    EXPECT_EQ(kept::kept_panel(above, {}, std::nullopt, std::nullopt, at("2025-03-04T10:00:00Z"), false), above);
  });
  const auto lines = log.lines_of("tessaline_ui::states::kept");
  // An ASSERT, because lines[0] is read next.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("kept session skipped: its seen_at is not an RFC 3339 time, so no \"As of\" can be drawn"),
            std::string::npos)
      << lines[0];
}

TEST(KeptPanel, ListForm) {
  // This name needs two kinds of escaping: percent-encoding in the link (w%20%3C1%3E) and HTML
  // escaping in the visible text.
  auto waiting = session("w <1>", "busy");
  // In the list, the approval words take the place of the status word, so this row says nothing of
  // "busy".
  waiting.pending_approvals = 2;
  // Covers the status words: "running" is shown as Idle and "historical" as Closed, while "paused"
  // has no word, so its row starts with a capital "As of". The session with the bad time is left
  // out, and the rest keep their order.
  const std::vector<KeptSession> kept{session("a b", "running"),
                                      waiting,
                                      session("p", "paused"),
                                      session("bad", "busy", "nope"),
                                      session("h", "historical")};
  in_scope([&] {
    EXPECT_EQ(
        kept::kept_panel("<p>above</p>"_html, kept, std::nullopt, std::nullopt, at("2025-03-04T10:00:00Z"), true).str(),
        "<div class=\"st-frame st-frame--kept\"><p>above</p>"
        R"(<section class="st-kept" aria-labelledby="st-kept-h"><h2 class="st-kept-h" id="st-kept-h">Sessions it showed last</h2><ul class="st-kept-list">)"
        R"(<li><a class="st-kept-row" href="/m/ab/sessions/a%20b"><span class="st-kept-row-name">a b</span><span class="st-kept-row-state"><span class="st-kept-word">Idle</span> · as of <time datetime="2025-03-04T09:15:00+00:00">09:15 UTC</time></span></a></li>)"
        R"(<li><a class="st-kept-row" href="/m/ab/sessions/w%20%3C1%3E"><span class="st-kept-row-name">w &lt;1&gt;</span><span class="st-kept-row-state"><span class="st-kept-needs">Wants 2 approvals</span> · as of <time datetime="2025-03-04T09:15:00+00:00">09:15 UTC</time></span></a></li>)"
        R"(<li><a class="st-kept-row" href="/m/ab/sessions/p"><span class="st-kept-row-name">p</span><span class="st-kept-row-state">As of <time datetime="2025-03-04T09:15:00+00:00">09:15 UTC</time></span></a></li>)"
        R"(<li><a class="st-kept-row" href="/m/ab/sessions/h"><span class="st-kept-row-name">h</span><span class="st-kept-row-state"><span class="st-kept-word">Closed</span> · as of <time datetime="2025-03-04T09:15:00+00:00">09:15 UTC</time></span></a></li>)"
        "</ul></section></div>");
  });
}

// Stops inside the open st-kept-state span, so each case has to begin with the separator and a
// word, or with the closing tag. The visible 11:15 is 09:15 UTC moved by the 7200 seconds the test
// passes; the datetime attribute stays at +00:00.
const std::string SINGLE_HEAD =
    R"(<div class="st-frame st-frame--kept"><section class="st-kept" aria-labelledby="st-kept-name"><div class="st-kept-head"><h2 class="detail__title st-kept-name" id="st-kept-name" title="c1">c1</h2><p class="st-kept-facts"><span class="st-kept-state">As of <time datetime="2025-03-04T09:15:00+00:00">11:15</time>)";

TEST(KeptPanel, SingleFormNotes) {
  struct Case {
    std::string name;
    // Applied to a fresh "running" session for each case, so no change carries over to the next.
    std::function<void(KeptSession&)> change;
    std::optional<std::string> machine;
    std::string facts_and_body;
  };
  // Without a machine name the note says "your machine"; with one, the name is escaped and used in
  // both places. The pill and the meter are made by calling their own renderers, so these cases
  // pin where they stand and not their inner markup.
  const Case cases[] = {
      {"plain",
       [](auto&) {},
       std::nullopt,
       R"(<span class="st-sep" aria-hidden="true"> · </span><span class="st-kept-word">idle</span></span></p></div>)"
       R"(<p class="st-kept-note">The chat lives on your machine, so it shows here again when your machine is back.</p>)"},
      {"waiting with cost and context",
       [](auto& s) {
         // In the single form the approval words follow "idle" instead of replacing it, and the
         // note mentions the waiting approval as well.
         s.pending_approvals = 1;
         s.cost = {0.5, 3};
         s.context = {170000, 200000};
       },
       "M <1>",
       R"(<span class="st-sep" aria-hidden="true"> · </span><span class="st-kept-word">idle</span></span><span class="st-kept-needs">Wants approval</span>)" +
           tessaline_ui::events::render_cost_pill({0.5, 3}).str() + "<span class=\"st-kept-ctx\">" +
           tessaline_ui::events::render_ctx_meter(
               tessaline_ui::events::ContextReading{170000, 200000, std::nullopt, true})
               .str() +
           "</span></p></div>"
           R"(<p class="st-kept-note">The chat and the approval it is waiting for live on M &lt;1&gt;. Both show here again when M &lt;1&gt; is back.</p>)"},
      {"a cost without its turn count is not drawn",
       [](auto& s) {
         // A paused session has no status word, so the state span closes right after the time.
         s.status = "paused";
         s.cost = {0.5, std::nullopt};
       },
       "M",
       R"(</span></p></div><p class="st-kept-note">The chat lives on M, so it shows here again when M is back.</p>)"},
      {"kept conversation, empty",
       [](auto& s) {
         s.class_ = "morvane";
         // An empty transcript is not the same as none: it is a kept conversation without
         // messages, and its note replaces the one about where the chat lives.
         s.transcript = std::vector<KeptTurn>{};
       },
       "M",
       R"(<span class="st-sep" aria-hidden="true"> · </span><span class="st-kept-word">idle</span></span></p></div>)"
       R"(<p class="st-kept-note">No messages were kept for this session.</p>)"},
  };
  in_scope([&] {
    for (const auto& c : cases) {
      auto s = session("c1", "running");
      c.change(s);
      EXPECT_EQ(kept::kept_panel({}, {s}, 7200, c.machine, at("2025-03-04T10:00:00Z"), false).str(),
                SINGLE_HEAD + c.facts_and_body + "</section></div>")
          << c.name;
    }
  });
}

TEST(KeptPanel, KeptConversationStartingWithAReply) {
  namespace message = tarnel_ui::primitives::message;
  auto s = session("c1", std::nullopt);
  s.class_ = "morvane";
  // The turns cover a reply with no prompt before it, a prompt with its own time, a reply of
  // blanks only, and a role that is neither user nor assistant.
  s.transcript = std::vector<KeptTurn>{{"assistant", "  Earlier <b>reply</b>  ", std::nullopt},
                                       {"user", "  Hi there  ", "2025-03-04T09:00:00Z"},
                                       {"assistant", " ", std::nullopt},
                                       {"tool", "Answer.", std::nullopt}};
  in_scope([&] {
    const std::string html =
        kept::kept_panel({}, {s}, std::nullopt, std::nullopt, at("2025-03-04T10:00:00Z"), false).str();
    const auto thread =
        html.find(R"(<div class="chat-turns xkr-thread st-kept-thread"><section class="turn-card chat-turn">)");
    // Stops the test here, since the substr below needs a real position.
    ASSERT_NE(thread, std::string::npos) << html;
    // The first card has no prompt: its reply comes first.
    const auto first_card = html.substr(thread, html.find("</section>", thread) - thread);
    EXPECT_EQ(first_card.find("You"), std::string::npos) << first_card;
    // The reply is trimmed, and its b tags are dropped with their text kept; they are neither
    // passed through nor shown as escaped text.
    EXPECT_NE(first_card.find("<p>Earlier reply</p>"), std::string::npos) << first_card;
    EXPECT_EQ(first_card.find("<b>"), std::string::npos) << first_card;
    // The second card: the prompt, trimmed, at 09:00 UTC, then one reply.
    message::Props you;
    // The expected prompt is built with the real message renderer, so this checks the values
    // handed to it: trimmed text, author, layout, role and time.
    you.author = "You";
    you.body = tessaline_ui::pages::chat_view::prompt_body(false, 0, std::string_view("Hi there"));
    you.layout = message::Layout::Chat;
    you.role = message::Role::User;
    // Comes from the turn's own time, not from the session's seen_at. The zone is unknown, hence
    // "UTC".
    you.timestamp = "09:00 UTC";
    EXPECT_NE(html.find(R"(<section class="turn-card chat-turn">)" + message::render(you).str()), std::string::npos)
        << html;
    // The text of the turn with the role "tool" must still reach the page.
    EXPECT_NE(html.find("Answer."), std::string::npos);
    // The closing note uses the session's seen_at, 09:15, which is later than the 09:00 of the
    // prompt. ends_with also proves that nothing follows the note.
    EXPECT_TRUE(html.ends_with(
        R"(</div><p class="st-kept-note st-kept-note--end">That is the conversation as of 09:15 UTC. Anything newer shows here when your machine is back.</p></section></div>)"))
        << html;
  });
}

// The trimmed name comes first, then the trimmed address, then a fixed phrase, so a label is never
// blank.
TEST(Sharing, Who) {
  EXPECT_EQ(sharing::who("  Ada ", "a@x"), "Ada");
  EXPECT_EQ(sharing::who(" ", " a@x "), "a@x");
  EXPECT_EQ(sharing::who("", ""), "A member");
}

const std::string OPEN =
    R"(<section class="st-share" aria-labelledby="st-share-h"><h3 class="st-share-title" id="st-share-h">Sharing</h3>)";
// The status line is drawn even with nothing to say. Screen readers announce changes to a live
// region that is already on the page, and may miss one that arrives together with its text.
const std::string DONE_EMPTY = R"(<p class="st-share-done" role="status" aria-live="polite"></p>)";

TEST(Sharing, Branches) {
  const sharing::SharedPerson ada{"m1", "Ada", "ada@x"};
  // A name of blanks only makes the address the label, and the quote in the id shows that the
  // hidden value and the option value are escaped.
  const sharing::SharedPerson blank{"m\"2", " ", "b@x"};
  // A person with a name gets two spans, name and address; one without gets the address once, in
  // the name span.
  const std::string ada_row =
      R"(<li class="st-share-row"><span class="st-share-who"><span class="st-share-name">Ada</span><span class="st-share-mail">ada@x</span></span>)"
      R"(<form method="post" action="/m/ab/_sharing?x=1&amp;y=2"><input type="hidden" name="op" value="stop"><input type="hidden" name="member" value="m1">)"
      R"(<button type="submit" class="xkr-btn xkr-btn--ghost xkr-btn--sm st-share-stop" aria-label="Stop sharing with Ada">Stop sharing</button></form></li>)";
  const std::string form_open =
      R"(<form class="st-share-add" method="post" action="/m/ab/_sharing?x=1&amp;y=2"><input type="hidden" name="op" value="share">)"
      R"(<label class="st-share-label" for="st-share-who">Share with</label><div class="xkr-native-select st-share-pick">)"
      R"(<select class="xkr-native-select__select" id="st-share-who" name="member" required><option value="" disabled selected>Choose a person</option>)";
  const std::string form_close =
      R"(</select><svg class="xkr-native-select__chevron" width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><path d="m6 9 6 6 6-6"></svg></div>)"
      R"(<button type="submit" class="xkr-btn xkr-btn--outline xkr-btn--md st-share-go">Share</button></form>)";
  // The first half of the pair is the visible line, escaped here by hand; the second goes to the
  // shared details block, whose own markup is not pinned.
  const std::string failure =
      R"(<div class="st-share-fail" role="alert"><p class="st-share-fail-line">Not saved &lt;x&gt;</p>)" +
      tessaline_ui::states::details("failed; cause: <y>", {}).str() + "</div>";
  // Passed in raw. The expected forms carry &amp; in the attribute, and the query must come
  // through whole.
  const std::string action = "/m/ab/_sharing?x=1&y=2";
  struct Case {
    std::string name;
    sharing::SharingFacts facts;
    std::string html;
  };
  // The last field marks a machine open to the whole org; it hides both lists and the form but
  // keeps the status and the failure. Otherwise the two lists act separately: people it is shared
  // with give rows or a note, and candidates give the form. With no candidates, the "nobody else"
  // note appears only if nobody has access yet. Candidates are drawn as given and in order: ada is
  // in both lists of the third case and still gets an option.
  const Case cases[] = {
      {"org wide ignores the lists but keeps status and failure",
       {action,
        {ada},
        {blank},
        "Saved.",
        std::pair<std::string, std::string>{"Not saved <x>", "failed; cause: <y>"},
        true},
       OPEN + R"(<p class="st-pane-note">Everyone in this org can open this machine.</p>)" +
           R"(<p class="st-share-done" role="status" aria-live="polite">Saved.</p>)" + failure + "</section>"},
      {"shared, nobody left",
       {action, {ada, blank}, {}, std::nullopt, std::nullopt, false},
       OPEN + R"(<ul class="st-share-list">)" + ada_row +
           R"(<li class="st-share-row"><span class="st-share-who"><span class="st-share-name">b@x</span></span>)"
           R"(<form method="post" action="/m/ab/_sharing?x=1&amp;y=2"><input type="hidden" name="op" value="stop"><input type="hidden" name="member" value="m&quot;2">)"
           R"(<button type="submit" class="xkr-btn xkr-btn--ghost xkr-btn--sm st-share-stop" aria-label="Stop sharing with b@x">Stop sharing</button></form></li></ul>)" +
           DONE_EMPTY + "</section>"},
      {"shared, with candidates",
       {action, {ada}, {blank, ada}, std::nullopt, std::nullopt, false},
       OPEN + R"(<ul class="st-share-list">)" + ada_row + "</ul>" + form_open +
           R"(<option value="m&quot;2">b@x</option><option value="m1">Ada (ada@x)</option>)" + form_close + DONE_EMPTY +
           "</section>"},
      {"not shared, nobody to share with",
       {action, {}, {}, std::nullopt, std::nullopt, false},
       OPEN +
           R"(<p class="st-pane-note">Not shared with anyone. Share it with a person to let them open it and use its sessions.</p>)"
           R"(<p class="st-pane-note">There is nobody else in this org to share it with yet.</p>)" +
           DONE_EMPTY + "</section>"},
      {"not shared, with a candidate",
       {action, {}, {ada}, std::nullopt, std::nullopt, false},
       OPEN +
           R"(<p class="st-pane-note">Not shared with anyone. Share it with a person to let them open it and use its sessions.</p>)" +
           form_open + R"(<option value="m1">Ada (ada@x)</option>)" + form_close + DONE_EMPTY + "</section>"},
  };
  for (const auto& c : cases) EXPECT_EQ(sharing::sharing(c.facts).str(), c.html) << c.name;
}

}  // namespace kept_panels_test
