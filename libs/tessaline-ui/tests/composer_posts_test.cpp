// The message box's posts (send, interrupt, cancel a waiting message, sleep
// time), the preference posts and the completion lists, against the
// scripted machine port: the one machine call each makes, the outcome words,
// the failure answers and the exact answers the page scripts read.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "json/record.hpp"
#include "net/response.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/pages/completions/completions.hpp"
#include "tessaline_ui/pages/composer_bar/composer_bar_routes.hpp"
#include "tessaline_ui/pages/pref_posts/pref_posts.hpp"
#include "tessaline_ui/pages/session/session.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/scripted_port.hpp"

namespace composer_posts_test {

namespace asio = boost::asio;
namespace routes = tessaline_ui::pages::composer_bar::routes;
namespace posts = tessaline_ui::pages::pref_posts;
namespace lists = tessaline_ui::pages::completions;
namespace contract = tessaline_ui_contract;
namespace sessions = contract::ops::sessions;
namespace machine = contract::ops::machine;
namespace link = contract::ops::link;
namespace live = contract::ops::live;
namespace store = contract::ops::store;
using contract::ErrorCode;
using contract::Op;
using contract::PortError;
using tessaline_ui::Answer;
using tessaline_ui::HeaderList;
using tessaline_ui::RequestTarget;
using tessaline_ui::request::Frame;

// The constant base is why the addresses expected in these tests begin with /m/x.
Frame base_frame() {
  Frame frame;
  frame.base = tessaline_ui::base::LinkBase::constant("/m/x");
  return frame;
}

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

std::string header(const Answer& answer, std::string_view name) {
  return std::string(answer.header(name).value_or("<none>"));
}

// A machine answer for channel c1. An empty `outcome` stands for a machine that left the field
// out, which a send must not take as success.
sessions::SessionAction action(std::optional<std::string> outcome) {
  sessions::SessionAction out;
  out.channel = "c1";
  out.outcome = std::move(outcome);
  return out;
}

// Builds a machine error from its two texts. The routes read the agent text by its shape, "reason;
// cause: ...; fix: ...": the first word picks the answer and the cause is shown as the
// explanation, so the punctuation in these strings matters.
PortError failure(ErrorCode code, std::string human, std::string agent) {
  return PortError{code, {std::move(human), std::move(agent)}};
}

// The header the page script sends when it wants an answer it can handle without leaving the chat.
// Without it the posts answer as for a plain form, with a redirect or a page.
HeaderList in_place() { return HeaderList{{"X-Tessaline-Composer", "in-place"}}; }

// Other tests edit this text by searching for "status":"running" and ,"resumable":true and by
// inserting before the closing brace. Keep those pieces spelled exactly so, and the brace as the
// last character.
constexpr std::string_view HEAD =
    R"({"channel":"c1","session":{"id":"s1","channel":"c1","status":"running","project_dir":"/w/c1","tags":[]},)"
    R"("fork":{"has_transcript":true,"suggested_fork_name":"c1-fork"},"family":[],"permissions":[],)"
    R"("cost":{"channel":"c1"},"context":{"channel":"c1"},"resumable":true})";
// The list of sessions for the rail on a failure page. It holds the same session as the head
// above.
constexpr std::string_view SUMMARY =
    R"({"sessions":[{"id":"s1","channel":"c1","status":"running","needs_you":false,"scheduled":false,"tags":[]}],)"
    R"("now":1772366400,"cache_ttl_secs":300,"cache_alert_lead_secs":60})";

// Shares one machine port among the posts under test. The members are built in the order written:
// the port needs `io` and `clock`, and the page state needs the port.
class ComposerPosts : public ::testing::Test {
 protected:
  asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<test_support::ScriptedPort> port =
      std::make_shared<test_support::ScriptedPort>(io.get_executor(), clock);
  routes::PageState state{base_frame(), port};

  // The reads of the session pages' first step, for a failure page.
  void page_reads() {
    // Queues three replies, used up by one failure page. A test with several failure pages calls
    // this once for each, and replies_left() at the end shows whether a page made all its reads.
    port->on<Op::PrefsRead>().answer(*json::from_text<contract::ops::slice::Prefs>("{}"));
    port->on<Op::SessionsSummary>().answer(*json::from_text<contract::ops::slice::SessionsSummary>(SUMMARY));
    port->on<Op::SessionsHead>().answer(*json::from_text<sessions::SessionHead>(HEAD));
  }

  // Runs one route to its end and returns its result. run() comes back when no work is left, so
  // the replies have to be queued before the call. An exception in the route leaves `out` empty
  // and is reported as a failure.
  template <class T>
  T run(asio::awaitable<T> work) {
    std::optional<T> out;
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T got) {
      if (!e) out = std::move(got);
    });
    // Lets a second call in the same test run: a context that has finished its work stays stopped
    // until it is restarted.
    io.restart();
    io.run();
    EXPECT_TRUE(out.has_value());
    return std::move(*out);
  }

  // Posts a form to channel c1 as the router would, with the target in its raw form because the
  // route reads the embed and focus marks from it.
  Answer send(const HeaderList& headers, routes::ComposerForm form, std::string_view target = "/sessions/c1/_prompt") {
    return run(routes::submit_prompt(state, headers, "c1", RequestTarget::parse(target), std::move(form))).answer;
  }
};

// ---- small rules -----------------------------------------------------------

TEST(ComposerRules, InPlaceHeader) {
  struct Row {
    HeaderList headers;
    bool in_place;
  };
  // The name and the value are both matched without regard to case, but the value must otherwise
  // be exact: an underscore, a trailing space or an accented letter does not count. When the
  // header comes twice, the first value decides, so "1" before "in-place" is a no.
  const std::vector<Row> rows = {
      {HeaderList{{"X-Tessaline-Composer", "in-place"}}, true},
      {HeaderList{{"x-tessaline-composer", "IN-PLACE"}}, true},
      {HeaderList{{"X-Tessaline-Composer", "In-Place"}}, true},
      {HeaderList{{"X-Tessaline-Composer", "in_place"}}, false},
      {HeaderList{{"X-Tessaline-Composer", "in-place "}}, false},
      {HeaderList{{"X-Tessaline-Composer", "in-pl\xC3\xA1"}}, false},
      {HeaderList{{"X-Tessaline-Composer", "1"}, {"X-Tessaline-Composer", "in-place"}}, false},
      {HeaderList{}, false},
  };
  for (const Row& row : rows) EXPECT_EQ(routes::wants_in_place(row.headers), row.in_place);
}

TEST(ComposerRules, OutcomeWords) {
  EXPECT_EQ(routes::outcome_word(std::nullopt), "unknown");
  // These four words are known, and nothing else is. They are compared exactly, so a different
  // case, a trailing space or an empty text becomes "unknown", which the send then treats as not
  // confirmed.
  for (std::string_view word : {"sent", "held", "queued", "woken"}) {
    EXPECT_EQ(routes::outcome_word(std::string(word)), word);
  }
  for (std::string_view other : {"Sent", "SENT", "sent ", "", "delivered"}) {
    EXPECT_EQ(routes::outcome_word(std::string(other)), "unknown") << other;
  }
}

TEST(ComposerRules, MessagePage) {
  using State = link::PageState;
  // Reads the reason of a page that is not known. It must be given a page in that state: std::get
  // throws for any other.
  auto reason = [](const std::optional<link::MessagePage>& page) {
    return std::get<link::MessagePage::Unknown>(page->data).reason;
  };
  // A form without the field gives no page at all, whereas a blank field gives a page marked
  // "not_known". The two stay distinct in the request to the machine.
  EXPECT_FALSE(routes::message_page(std::nullopt).has_value());
  EXPECT_EQ(reason(routes::message_page(std::string("  "))), "not_known");
  EXPECT_EQ(reason(routes::message_page(std::string(""))), "not_known");
  EXPECT_EQ(reason(routes::message_page(std::string("{"))), "unreadable");
  // The object itself is fine, but text after it makes the whole value unreadable. Blanks and a
  // newline after it are allowed, as shown below.
  EXPECT_EQ(reason(routes::message_page(std::string(R"({"app":"a","address":"/x"} x)"))), "unreadable");
  // Over the bound as sent: not read at all, even when it is not JSON.
  EXPECT_EQ(reason(routes::message_page(std::string(16385, 'x'))), "too_large");
  // The object is 26 characters long, so the padding brings it to 16384, the largest size
  // accepted. The size is checked before the parse: 16385 characters that are not JSON report
  // "too_large" and not "unreadable".
  const std::string padded = R"({"app":"a","address":"/x"})" + std::string(16384 - 26, ' ');
  ASSERT_EQ(padded.size(), 16384u);
  EXPECT_EQ(routes::message_page(padded)->state(), State::seen);
  auto seen = routes::message_page(std::string(R"({"app":"a","address":"/x"})"
                                               "\n"));
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->state(), State::seen);
  EXPECT_EQ(std::get<link::MessagePage::Seen>(seen->data).context.address, "/x");
  // The array form is read by position, the app first and the address second.
  EXPECT_EQ(routes::message_page(std::string(R"(["a","/y"])"))->state(), State::seen);
}

TEST(ComposerRules, TitleAndWhy) {
  struct Row {
    std::string human;
    std::string agent;
    std::string title;
    std::string why;
  };
  // The title is the human text up to its first colon. The reason is the agent text after "cause:
  // " and before the last "; fix:", so of two fixes the first stays in it: "busy; fix: wait". An
  // agent text with no cause is used whole.
  const std::vector<Row> rows = {
      {"Not sent: the disk is full",
       "held_store; cause: the disk is full; fix: free space",
       "Not sent",
       "the disk is full"},
      {"Not sent: try later: really", "x; cause: other", "Not sent", "other"},
      {"Plain words", "prompt_refused; cause: busy; fix: wait; fix: again", "Plain words", "busy; fix: wait"},
      {"No cause here", "just a line", "No cause here", "just a line"},
  };
  for (const Row& row : rows) {
    auto [title, why] = routes::title_and_why(failure(ErrorCode::refused, row.human, row.agent));
    EXPECT_EQ(title, row.title) << row.human;
    EXPECT_EQ(why, row.why) << row.human;
  }
}

TEST(ComposerRules, BackToChatByExactPieces) {
  struct Row {
    std::string_view target;
    std::string_view location;
  };
  // Focus counts only together with embed, in either order; alone it leads to the plain chat. Each
  // query piece must match as a whole, so "embedded=1" is not embed, and other pieces such as x=2
  // are dropped from the new address.
  const Row rows[] = {
      {"/sessions/c%201/_prompt?focus=1&x=2&embed=1", "/m/x/sessions/c%201/focus#latest"},
      {"/sessions/c%201/_prompt?embed=1", "/m/x/sessions/c%201/chat?embed=1#latest"},
      {"/sessions/c%201/_prompt?embedded=1", "/m/x/sessions/c%201/chat#latest"},
      {"/sessions/c%201/_prompt?focus=1", "/m/x/sessions/c%201/chat#latest"},
      {"/sessions/c%201/_prompt", "/m/x/sessions/c%201/chat#latest"},
  };
  // The redirect gets its /m/x prefix from the request scope, which is why the call is made inside
  // one. The channel is passed decoded, as "c 1", and encoded again for the address.
  const auto ctx = routes::fragment_context(base_frame(), HeaderList{});
  for (const Row& row : rows) {
    const Answer answer = ctx.sync_scope([&] { return routes::back_to_chat("c 1", RequestTarget::parse(row.target)); });
    EXPECT_EQ(answer.status, 303);
    EXPECT_EQ(header(answer, "Location"), row.location) << row.target;
  }
}

TEST(ComposerRules, SleepValues) {
  // The empty value passes like "default" and "never". Whole seconds may carry a plus sign and go
  // up to the largest unsigned 64-bit number.
  for (std::string_view ok : {"", "default", "never", "0", "300", "+300", "18446744073709551615"}) {
    EXPECT_TRUE(routes::sleep_value_passes(ok)) << ok;
  }
  // One more than that largest number is refused, and so is any minus sign, "-0" included. The
  // words are matched by exact case, so "Never" fails. This check does not trim; blanks around a
  // value are removed before it is called.
  for (std::string_view bad :
       {"1.5", "-5", "-0", "+", "-", "soon", "123456789012345678901", "18446744073709551616", "++3", "3 0", "Never"}) {
    EXPECT_FALSE(routes::sleep_value_passes(bad)) << bad;
  }
}

// ---- the send post ---------------------------------------------------------

TEST_F(ComposerPosts, SendAnswersByOutcomeAndHeader) {
  struct Row {
    std::optional<std::string> outcome;
    bool in_place;
    std::uint16_t status;
    std::string outcome_header;
    std::string body_or_location;
  };
  const std::string queued = "Your message is queued behind the running turn.";
  // In place, each known outcome has its own status, so the script can tell them apart: 204 for
  // sent, 202 for held or queued, 200 for woken. A plain post gets the same redirect for all of
  // them. An outcome that is missing or misspelled is a 409 in both modes, because the draft must
  // not be thrown away for a message that may not have gone.
  const std::vector<Row> rows = {
      {"sent", true, 204, "<none>", ""},
      {"held", true, 202, "held", queued},
      {"queued", true, 202, "queued", queued},
      {"woken", true, 200, "woken", "The session is awake."},
      {"sent", false, 303, "<none>", "/m/x/sessions/c1/chat#latest"},
      {"held", false, 303, "<none>", "/m/x/sessions/c1/chat#latest"},
      {"woken", false, 303, "<none>", "/m/x/sessions/c1/chat#latest"},
      {"Sent", true, 409, "<none>", "Your message was not confirmed as sent. Your draft is still here."},
      {std::nullopt, false, 409, "<none>", "Your message was not confirmed as sent. Your draft is still here."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.outcome.value_or("<none>") + (row.in_place ? " in place" : " plain"));
    port->on<Op::SessionsComposerSend>().answer(action(row.outcome));
    const Answer answer = send(row.in_place ? in_place() : HeaderList{}, routes::ComposerForm{"hello"});
    EXPECT_EQ(answer.status, row.status);
    EXPECT_EQ(header(answer, "x-tessaline-composer-outcome"), row.outcome_header);
    // A redirect carries no text, a 409 carries the toast, and the other answers carry plain words
    // or nothing at all.
    if (row.status == 303) {
      EXPECT_EQ(header(answer, "Location"), row.body_or_location);
      EXPECT_TRUE(answer.body.empty());
    } else if (row.status == 409) {
      EXPECT_TRUE(answer.body.starts_with(R"(<div data-toast="error" )")) << answer.body;
      EXPECT_TRUE(has(answer.body, row.body_or_location));
    } else {
      EXPECT_EQ(answer.body, row.body_or_location);
      if (!answer.body.empty()) {
        EXPECT_EQ(header(answer, "Content-Type"), "text/plain; charset=utf-8");
      }
    }
  }
  // One call for each row, so even an unconfirmed outcome does not lead to a second send, which
  // could deliver the message twice.
  EXPECT_EQ(port->requests<Op::SessionsComposerSend>().size(), rows.size());
}

// A held send names the held message's id, so the page can draw its card
// with Cancel at once: the newest held message with the sent words (as
// sent, trimmed). None when the list cannot be read, lacks the message, or
// names it with what a header cannot carry.
TEST_F(ComposerPosts, AHeldSendNamesTheHeldMessagesId) {
  using Held = std::vector<std::pair<std::string, std::string>>;  // id, content
  struct Row {
    std::string name;
    std::optional<Held> held;  // none: the read fails
    std::string id_header;
  };
  // Later entries of the list are newer, so the last match wins. When the newest match has an id
  // that cannot be used, no id is given at all; the older h0 with the same words is not offered,
  // since its Cancel would remove a different message.
  const std::vector<Row> rows = {
      {"the one held", Held{{"h1", "other"}, {"h2", "hello"}}, "h2"},
      {"the newest of two alike", Held{{"h1", "hello"}, {"h2", " hello\n"}}, "h2"},
      {"gone on already", Held{{"h1", "other"}}, "<none>"},
      {"an id a header cannot carry", Held{{"h1\r\nx: y", "hello"}}, "<none>"},
      // Its Cancel would post to another address.
      {"an id no address segment holds", Held{{"h0", "hello"}, {"..", "hello"}}, "<none>"},
      {"an id with a slash", Held{{"a/b", "hello"}}, "<none>"},
      {"the list unread", std::nullopt, "<none>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    port->on<Op::SessionsComposerSend>().answer(action("held"));
    if (row.held) {
      // The list starts present but empty. That is a different answer from a list the machine did
      // not send, and it lets the loop below add to it.
      live::LiveHeld answer{"c1", std::vector<live::HeldPromptFact>{}};
      for (const auto& [id, content] : *row.held)
        answer.prompts->push_back(live::HeldPromptFact{id, content, "", "held"});
      port->on<Op::LiveHeld>().answer(answer);
    } else {
      port->on<Op::LiveHeld>().fail(PortError::offline());
    }
    // The form text has blanks around it and one held message has a blank and a newline. Both
    // sides are trimmed before they are compared, so they still match.
    const Answer answer = send(in_place(), routes::ComposerForm{"  hello "});
    EXPECT_EQ(answer.status, 202);
    EXPECT_EQ(header(answer, "x-tessaline-held-id"), row.id_header);
    ASSERT_FALSE(port->requests<Op::LiveHeld>().empty());
    EXPECT_EQ(port->requests<Op::LiveHeld>().back().channel, "c1");
  }
}

TEST_F(ComposerPosts, SendBuildsOneRequestAndLogsTheOutcome) {
  test_support::LogCapture log;
  port->on<Op::SessionsComposerSend>().answer(action("queued"));
  // The fields in order are the message, model, effort, permission mode and page. The ideographic
  // space U+3000 in front checks that trimming covers Unicode blanks and not just ASCII ones.
  routes::ComposerForm form{
      "\u3000 hi there \n", std::string(""), std::nullopt, std::string("plan"), std::string("  ")};
  send(in_place(), std::move(form));
  const auto sent = port->requests<Op::SessionsComposerSend>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].channel, "c1");
  EXPECT_EQ(sent[0].message, "hi there");
  // An empty model is passed on as an empty text, while an effort that was not in the form stays
  // absent. The route must not fold one into the other.
  EXPECT_EQ(sent[0].model, std::optional<std::string>(""));
  EXPECT_FALSE(sent[0].effort.has_value());
  EXPECT_EQ(sent[0].permission_mode, std::optional<std::string>("plan"));
  EXPECT_FALSE(sent[0].images.has_value());
  ASSERT_TRUE(sent[0].page);
  EXPECT_EQ(std::get<link::MessagePage::Unknown>(sent[0].page->data).reason, "not_known");
  const auto lines = log.lines_of("tessaline_ui::pages::composer_bar::routes");
  // One send writes one log line, and it names the channel and the outcome but is not checked for
  // the message text.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(has(lines[0], "composer send outcome")) << lines[0];
  EXPECT_TRUE(has(lines[0], "channel=c1")) << lines[0];
  EXPECT_TRUE(has(lines[0], "outcome=queued")) << lines[0];
}

TEST_F(ComposerPosts, SendFailuresNeverRetry) {
  test_support::LogCapture log;
  // A blank message the machine refuses: the toast, marked as the page's own.
  port->on<Op::SessionsComposerSend>().fail(
      failure(ErrorCode::refused, "Type something.", "prompt_blank; cause: the message is blank"));
  const Answer blank = send(in_place(), routes::ComposerForm{"   "});
  EXPECT_EQ(blank.status, 400);
  EXPECT_TRUE(blank.domain_answer);
  EXPECT_TRUE(blank.body.starts_with(R"(<div data-toast="error" )"));
  EXPECT_TRUE(has(blank.body, "Type a message first."));
  EXPECT_EQ(port->requests<Op::SessionsComposerSend>().at(0).message, "");
  // An access refusal: the shared note at the error's own status.
  port->on<Op::SessionsComposerSend>().fail(
      failure(ErrorCode::refused, "You may not prompt here.", "live_prompt_capability; cause: no"));
  const Answer refused = send(in_place(), routes::ComposerForm{"x"});
  EXPECT_EQ(refused.status, 403);
  EXPECT_TRUE(has(refused.body, "You may not prompt here."));
  // Anything unrecognised: the shared note too.
  port->on<Op::SessionsComposerSend>().fail(failure(ErrorCode::offline, "Away.", "offline; cause: gone"));
  EXPECT_EQ(send(in_place(), routes::ComposerForm{"x"}).status, 503);
  // Three sends and three calls. A failure may arrive after the machine has already taken the
  // message, so the route leaves a second try to the user.
  EXPECT_EQ(port->requests<Op::SessionsComposerSend>().size(), 3u);
  EXPECT_EQ(port->replies_left(), 0u);
  const auto lines = log.lines_of("tessaline_ui::pages::composer_bar::routes");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(has(lines[0], "outcome=refused"));
}

TEST_F(ComposerPosts, SendFailurePages) {
  struct Row {
    std::string agent;
    std::uint16_t status;
    std::string what;
    std::string why;
    std::optional<std::string> details;
  };
  const std::string human = "Message not sent: the cause";
  // The first word of the agent text picks the row. For held_store the known sentence becomes the
  // reason and whatever follows it, trimmed, goes under the details, which are drawn even when
  // empty. A refusal after settings_applied gets a note that the settings were kept. For
  // folder_waiting the whole human text is the reason and the cause moves to the details. For
  // settings_wake_failed the page comes with status 200.
  const std::vector<Row> rows = {
      {"held_store; cause: Your message could not be saved and was not sent.  disk full ; fix: x",
       409,
       "Message not sent",
       "Your message could not be saved and was not sent.",
       "disk full"},
      {"held_store; cause: Your message could not be saved and was not sent. ",
       409,
       "Message not sent",
       "Your message could not be saved and was not sent.",
       ""},
      {"settings_busy; cause: the cause", 409, "Message not sent", "the cause", std::nullopt},
      {"prompt_refused; cause: the cause; settings_applied: true",
       409,
       "Message not sent",
       "the cause; settings_applied: true. Note: the setting changes riding this prompt WERE applied and persist "
       "for the next prompt \u2014 only the prompt itself was refused.",
       std::nullopt},
      {"prompt_refused; cause: the cause", 409, "Message not sent", "the cause", std::nullopt},
      {"folder_waiting; cause: trust the folder; fix: open it",
       409,
       "Your message was not sent",
       human,
       "trust the folder"},
      {"settings_wake_failed; cause: the cause", 200, "Message not sent", "the cause", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.agent);
    port->on<Op::SessionsComposerSend>().fail(failure(ErrorCode::refused, human, row.agent));
    // Each failure page draws the session around the message, so every round needs its own set of
    // three replies.
    page_reads();
    const Answer answer = send(in_place(), routes::ComposerForm{"x"});
    EXPECT_EQ(answer.status, row.status);
    EXPECT_TRUE(answer.domain_answer);
    EXPECT_TRUE(has(answer.body, R"(<p class="composer-error__what">)" + row.what + "</p>")) << answer.body;
    // The reason as drawn: escaped like every text from the machine.
    std::string why = row.why;
    EXPECT_TRUE(has(answer.body, R"(<p class="composer-error__why">)" + why + "</p>"));
    // An empty text and no value differ here: the first expects a details block with nothing in
    // it, the second expects no block.
    if (row.details) {
      EXPECT_TRUE(has(answer.body, R"(<p class="err-body">)" + *row.details + "</p>"));
    } else {
      EXPECT_FALSE(has(answer.body, "err-details"));
    }
  }
  EXPECT_EQ(port->replies_left(), 0u);
}

// The failure page draws the session's head, whose Sleep control needs
// `resumable` while the session is live: a head without it is the
// missing-facts refusal, a resting one without it still gets the page.
TEST_F(ComposerPosts, AFailurePageNeedsTheFactsOfItsHead) {
  struct Row {
    std::string name;
    std::string status;
    bool resumable;
    std::uint16_t answered;
    std::string shows;
  };
  // The post fails in the same way in each row, with a reason that normally gives a 409 page. What
  // changes the answer to 403 is only the head: a live session, running or busy, without
  // `resumable`.
  const std::vector<Row> rows = {
      {"running without resumable", "running", false, 403, "missing_facts; cause: sessions/head returned"},
      {"busy without resumable", "busy", false, 403, "This machine sent an incomplete session record"},
      {"sleeping without resumable", "sleeping", false, 409, R"(<p class="composer-error__what">Message not sent</p>)"},
      {"running and resumable", "running", true, 409, R"(<p class="composer-error__why">the cause</p>)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string head(HEAD);
    // 18 is the length of "status":"running" with its quotes, and 17 below is that of
    // ,"resumable":true with its comma. The comma has to go as well, or the text would no longer
    // be valid JSON.
    head.replace(head.find(R"("status":"running")"), 18, R"("status":")" + row.status + "\"");
    if (!row.resumable) head.replace(head.find(R"(,"resumable":true)"), 17, "");
    port->on<Op::SessionsComposerSend>().fail(
        failure(ErrorCode::refused, "Message not sent: the cause", "settings_busy; cause: the cause"));
    // Queued by hand and not through page_reads(), because the head differs from row to row.
    port->on<Op::PrefsRead>().answer(*json::from_text<contract::ops::slice::Prefs>("{}"));
    port->on<Op::SessionsSummary>().answer(*json::from_text<contract::ops::slice::SessionsSummary>(SUMMARY));
    port->on<Op::SessionsHead>().answer(*json::from_text<sessions::SessionHead>(head));
    const Answer answer = send(in_place(), routes::ComposerForm{"x"});
    EXPECT_EQ(answer.status, row.answered) << answer.body;
    EXPECT_TRUE(has(answer.body, row.shows)) << answer.body;
  }
  EXPECT_EQ(port->replies_left(), 0u);
}

TEST_F(ComposerPosts, NotFoundIsTheMissingPageWhateverTheReason) {
  // The code not_found is looked at before the reason: held_store would otherwise give the 409
  // page for a message that could not be saved.
  port->on<Op::SessionsComposerSend>().fail(failure(ErrorCode::not_found, "Gone.", "held_store; cause: x"));
  page_reads();
  const Answer answer = send(in_place(), routes::ComposerForm{"x"});
  EXPECT_EQ(answer.status, 404);
  EXPECT_TRUE(answer.domain_answer);
  EXPECT_TRUE(has(answer.body, "Session not found"));
}

// A post that finds its session renamed on the machine goes on to the chat
// under the new name, never to the post's own address (POST only: a GET
// gets 405). A send in place is the exception: the page script would take a
// landing on a chat as the message sent and empty the box, so it hears that
// nothing was sent and keeps the draft.
TEST_F(ComposerPosts, PostsThatMeetARenamedSessionGoToItsChatUnderTheNewName) {
  std::string renamed(HEAD);
  // Puts the new name in front of the closing brace, which is the last character of the head.
  renamed.insert(renamed.size() - 1, R"(,"renamed_to":"c2")");
  // The new name is learned from the head, and the head is read only after the post has failed. So
  // each case queues the failure first and then these reads.
  const auto renamed_since = [&] {
    port->on<Op::PrefsRead>().answer(*json::from_text<contract::ops::slice::Prefs>("{}"));
    port->on<Op::SessionsSummary>().answer(*json::from_text<contract::ops::slice::SessionsSummary>(SUMMARY));
    port->on<Op::SessionsHead>().answer(*json::from_text<sessions::SessionHead>(renamed));
  };
  const PortError gone = failure(ErrorCode::not_found, "Gone.", "not_found; cause: no session c1");

  port->on<Op::SessionsComposerSend>().fail(gone);
  renamed_since();
  // The embed mark is carried over to the new address, so a chat shown inside another page stays
  // that way. This redirect has no #latest, unlike the one after a send that worked.
  const Answer plain = send(HeaderList{}, routes::ComposerForm{"x"}, "/sessions/c1/_prompt?embed=1");
  EXPECT_EQ(plain.status, 303);
  EXPECT_EQ(header(plain, "Location"), "/m/x/sessions/c2/chat?embed=1");

  port->on<Op::SessionsComposerSend>().fail(gone);
  renamed_since();
  const Answer in_place_send = send(in_place(), routes::ComposerForm{"x"});
  EXPECT_EQ(in_place_send.status, 409);
  EXPECT_EQ(header(in_place_send, "Location"), "<none>");
  EXPECT_TRUE(in_place_send.domain_answer);
  EXPECT_TRUE(has(in_place_send.body,
                  R"(<div class="xkr-toast__title">This session has a new name, so your message was not sent.)"))
      << in_place_send.body;

  port->on<Op::SessionsInterrupt>().fail(gone);
  renamed_since();
  // An interrupt without the in-place header simply follows the session to its new name. Nothing
  // is stopped there, as the port was asked for one interrupt and that one failed.
  auto stopped =
      run(routes::submit_interrupt(state, HeaderList{}, "c1", RequestTarget::parse("/sessions/c1/_interrupt")));
  EXPECT_EQ(stopped.answer.status, 303);
  EXPECT_EQ(header(stopped.answer, "Location"), "/m/x/sessions/c2/chat");

  port->on<Op::LiveHeldCancel>().fail(gone);
  renamed_since();
  auto cancelled = run(
      routes::cancel_held(state, HeaderList{}, "c1", "h9", RequestTarget::parse("/sessions/c1/_queued/h9/_cancel")));
  EXPECT_EQ(cancelled.answer.status, 303);
  EXPECT_EQ(header(cancelled.answer, "Location"), "/m/x/sessions/c2/chat");

  // A cancel in place is told the message stayed: its 303 would read as
  // a cancel that went.
  port->on<Op::LiveHeldCancel>().fail(gone);
  renamed_since();
  auto in_place_cancel =
      run(routes::cancel_held(state, in_place(), "c1", "h9", RequestTarget::parse("/sessions/c1/_queued/h9/_cancel")));
  EXPECT_EQ(in_place_cancel.answer.status, 409);
  EXPECT_EQ(header(in_place_cancel.answer, "Location"), "<none>");
  EXPECT_TRUE(in_place_cancel.answer.domain_answer);
  EXPECT_TRUE(has(in_place_cancel.answer.body,
                  R"(<div class="xkr-toast__title">This session has a new name, so the queued message was not )"
                  R"(cancelled. Open it under its new name and cancel it there.</div>)"))
      << in_place_cancel.answer.body;
  EXPECT_EQ(port->replies_left(), 0u);
}

// ---- interrupt and cancel ----------------------------------------------------

TEST_F(ComposerPosts, InterruptAndCancelLeadBackOrFail) {
  // The outcome of an interrupt is not examined: any answer that is not an error leads back to the
  // chat. The query has embed and focus in the opposite order to the earlier test and still leads
  // to the focus page.
  port->on<Op::SessionsInterrupt>().answer(action("whatever"));
  auto done =
      run(routes::submit_interrupt(state, HeaderList{}, "c1", RequestTarget::parse("/x?embed=1&focus=1"))).answer;
  EXPECT_EQ(done.status, 303);
  EXPECT_EQ(header(done, "Location"), "/m/x/sessions/c1/focus#latest");
  EXPECT_EQ(port->requests<Op::SessionsInterrupt>().at(0).channel, "c1");

  // A failed interrupt is a full page with status 200, and its title is the page's own "Interrupt
  // failed", while the reason is taken from the machine's cause.
  port->on<Op::SessionsInterrupt>().fail(failure(ErrorCode::refused, "No.", "interrupt_failed; cause: not running"));
  page_reads();
  auto failed = run(routes::submit_interrupt(state, HeaderList{}, "c1", RequestTarget::parse("/x"))).answer;
  EXPECT_EQ(failed.status, 200);
  EXPECT_TRUE(has(failed.body, R"(<p class="composer-error__what">Interrupt failed</p>)"));
  EXPECT_TRUE(has(failed.body, R"(<p class="composer-error__why">not running</p>)"));

  // An answer without an outcome is enough for a cancel, unlike for a send. The held id "h 9"
  // reaches the machine just as it was given, with its blank.
  port->on<Op::LiveHeldCancel>().answer(action(std::nullopt));
  auto cancelled = run(routes::cancel_held(state, HeaderList{}, "c1", "h 9", RequestTarget::parse("/x"))).answer;
  EXPECT_EQ(cancelled.status, 303);
  EXPECT_EQ(header(cancelled, "Location"), "/m/x/sessions/c1/chat#latest");
  EXPECT_EQ(port->requests<Op::LiveHeldCancel>().at(0), (sessions::HeldCancelRequest{"c1", "h 9"}));

  // In place, a cancel that went answers 204 and leaves the chat as it is;
  // a failure answers as it does for a plain post.
  port->on<Op::LiveHeldCancel>().answer(action("cancelled"));
  auto kept = run(routes::cancel_held(state, in_place(), "c1", "h9", RequestTarget::parse("/x"))).answer;
  EXPECT_EQ(kept.status, 204);
  EXPECT_EQ(header(kept, "Location"), "<none>");
  EXPECT_EQ(kept.body, "");

  // The header changes the answer to a cancel that worked and to a renamed session, but not this
  // one. The reason shown is the machine's human sentence, not the short cause "delivered".
  for (const HeaderList& headers : {HeaderList{}, in_place()}) {
    port->on<Op::LiveHeldCancel>().fail(
        failure(ErrorCode::refused, "That message was already delivered.", "held_not_waiting; cause: delivered"));
    page_reads();
    auto late = run(routes::cancel_held(state, headers, "c1", "h9", RequestTarget::parse("/x"))).answer;
    EXPECT_EQ(late.status, 409);
    EXPECT_TRUE(has(late.body, R"(<p class="composer-error__what">Not cancelled</p>)"));
    EXPECT_TRUE(has(late.body, R"(<p class="composer-error__why">That message was already delivered.</p>)"));
  }

  // The same 409 as above although the error code is different, because the reason decides. Here
  // the machine could not do the work, so the page uses its own advice and puts the cause under
  // the details.
  port->on<Op::LiveHeldCancel>().fail(failure(ErrorCode::config, "Broken.", "held_store; cause: the disk"));
  page_reads();
  auto other = run(routes::cancel_held(state, HeaderList{}, "c1", "h9", RequestTarget::parse("/x"))).answer;
  EXPECT_EQ(other.status, 409);
  EXPECT_TRUE(has(other.body, "Not cancelled. Try cancelling again."));
  EXPECT_TRUE(has(other.body, "Check the session before sending another message."));
  EXPECT_TRUE(has(other.body, R"(<p class="err-body">the disk</p>)"));

  // An access refusal is answered by the shared note at 403. No page reads are queued, and the
  // last check shows that none of the earlier ones were left over.
  port->on<Op::LiveHeldCancel>().fail(failure(ErrorCode::refused, "Admins only.", "admin_required; cause: x"));
  auto refused = run(routes::cancel_held(state, HeaderList{}, "c1", "h9", RequestTarget::parse("/x"))).answer;
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(port->replies_left(), 0u);
}

// ---- the sleep time ------------------------------------------------------------

TEST_F(ComposerPosts, SleepValueIsCheckedBeforeAnyCall) {
  // The value is trimmed, then quoted with its inner quote escaped by a backslash, and then
  // escaped for HTML. So 1"<5 appears as &quot;1\&quot;&lt;5&quot;.
  auto answer = run(routes::sleep_after(state, HeaderList{}, "c1", routes::SleepAfterForm{" 1\"<5 "})).answer;
  EXPECT_EQ(answer.status, 400);
  EXPECT_FALSE(answer.domain_answer);
  EXPECT_TRUE(answer.body.starts_with(R"(<div data-toast="error" )"));
  EXPECT_TRUE(has(answer.body, "That sleep time was not saved. Pick one from the list."));
  EXPECT_TRUE(has(answer.body,
                  R"(<p class="err-body">sleep_after must be &quot;default&quot;, &quot;never&quot; or )"
                  R"(whole seconds (0 = never); got &quot;1\&quot;&lt;5&quot;</p>)"))
      << answer.body;
  // The value is refused before the port is used, so a bad form costs no machine call and changes
  // nothing.
  EXPECT_TRUE(port->calls().empty());
}

TEST_F(ComposerPosts, SleepAnswers) {
  machine::SessionSettingsWrite saved{"c1", std::string("ok"), std::string("Sleeps after 5 min.")};
  port->on<Op::SessionsSleepAfter>().answer(saved);
  // The value is checked in its trimmed form but sent as it was typed, blanks included, as the
  // request below shows. The toast repeats the sentence that the machine returned.
  auto ok = run(routes::sleep_after(state, HeaderList{}, "c1", routes::SleepAfterForm{" 300 "})).answer;
  EXPECT_EQ(ok.status, 200);
  EXPECT_TRUE(ok.body.starts_with(R"(<div data-toast="success" )"));
  EXPECT_TRUE(has(ok.body, "Sleeps after 5 min."));
  EXPECT_EQ(port->requests<Op::SessionsSleepAfter>().at(0), (machine::SessionSleepAfterRequest{"c1", " 300 "}));

  // The write went through, but the machine sent no sentence to show, and the page does not invent
  // one: it reports an incomplete answer with 403. The empty value in the form is accepted as a
  // choice.
  port->on<Op::SessionsSleepAfter>().answer(machine::SessionSettingsWrite{"c1", std::string("ok"), std::nullopt});
  auto thin = run(routes::sleep_after(state, HeaderList{}, "c1", routes::SleepAfterForm{""})).answer;
  EXPECT_EQ(thin.status, 403);
  EXPECT_TRUE(has(thin.body, "This machine sent an incomplete conversation"));

  // A session that is gone and a setting that could not be stored are answered in the page's own
  // words and marked as domain answers. A plain refusal, the last case, gets the shared note and
  // is not marked.
  port->on<Op::SessionsSleepAfter>().fail(failure(ErrorCode::not_found, "Gone.", "not_found; cause: x"));
  auto gone = run(routes::sleep_after(state, HeaderList{}, "c1", routes::SleepAfterForm{"never"})).answer;
  EXPECT_EQ(gone.status, 404);
  EXPECT_TRUE(gone.domain_answer);
  EXPECT_TRUE(has(gone.body, "This session no longer exists, so its sleep time was not saved."));

  port->on<Op::SessionsSleepAfter>().fail(failure(ErrorCode::config, "Broken.", "db; cause: locked; fix: wait"));
  auto broken = run(routes::sleep_after(state, HeaderList{}, "c1", routes::SleepAfterForm{"default"})).answer;
  EXPECT_EQ(broken.status, 500);
  EXPECT_TRUE(broken.domain_answer);
  EXPECT_TRUE(has(broken.body, "The sleep time was not saved. Try again."));
  // The cause without the fix that followed it: "locked", not "locked; fix: wait".
  EXPECT_TRUE(has(broken.body, R"(<p class="err-body">locked</p>)"));

  port->on<Op::SessionsSleepAfter>().fail(failure(ErrorCode::refused, "No.", "refused; cause: x"));
  auto refused = run(routes::sleep_after(state, HeaderList{}, "c1", routes::SleepAfterForm{"0"})).answer;
  EXPECT_EQ(refused.status, 403);
  EXPECT_FALSE(refused.domain_answer);
  // Five posts that passed the value check and five calls, so no failure was tried again.
  EXPECT_EQ(port->requests<Op::SessionsSleepAfter>().size(), 5u);
}

// ---- the preference posts ----------------------------------------------------

class PrefPosts : public ComposerPosts {
 protected:
  // Built after the base class, so the port already exists when it is shared here. The tests
  // therefore queue replies and read requests through the same `port` as the composer tests.
  posts::PageState prefs{port, base_frame()};

  // The two helpers take the same form, a value and an optional address to return to. The route
  // called decides which preference the value is for.
  Answer enter(const HeaderList& headers, posts::PrefForm form) {
    return run(posts::set_enter_key(prefs, headers, std::move(form)));
  }
  Answer alert(const HeaderList& headers, posts::PrefForm form) {
    return run(posts::set_cache_alert(prefs, headers, std::move(form)));
  }
};

TEST_F(PrefPosts, SavedInPlaceOrLedBack) {
  port->on<Op::PrefsWrite>().answer({});
  // The value is trimmed before it is checked and stored. The write names the Enter key and leaves
  // the other preference absent, so saving one choice does not touch the other.
  const Answer saved = enter(HeaderList{{"X-Tessaline-Pref", "in-place"}}, {std::string(" mod "), std::nullopt});
  EXPECT_EQ(saved.status, 204);
  EXPECT_TRUE(saved.body.empty());
  EXPECT_EQ(port->requests<Op::PrefsWrite>().at(0),
            (contract::ops::slice::WritePrefs{std::string("mod"), std::nullopt}));

  // The header's value in capitals is not the in-place request.
  port->on<Op::PrefsWrite>().answer({});
  // The return address is trimmed too and is used as it stands, with no mount added in front of
  // it.
  const Answer led = enter(HeaderList{{"X-Tessaline-Pref", "IN-PLACE"}}, {std::string("alt"), std::string(" /m/x/a ")});
  EXPECT_EQ(led.status, 303);
  EXPECT_EQ(header(led, "Location"), "/m/x/a");

  port->on<Op::PrefsWrite>().answer({});
  // Without a return address the browser goes to the settings page, at the section for the
  // preference that was changed.
  const Answer beep = alert(HeaderList{}, {std::string("on"), std::nullopt});
  EXPECT_EQ(beep.status, 303);
  EXPECT_EQ(header(beep, "Location"), "/m/x/settings#cache-alert");
  EXPECT_EQ(port->requests<Op::PrefsWrite>().at(2),
            (contract::ops::slice::WritePrefs{std::nullopt, std::string("on")}));
}

TEST_F(PrefPosts, RefusalsWriteNothing) {
  struct Row {
    bool enter_key;
    posts::PrefForm form;
    std::string body;
  };
  // A value must match in case, and a missing one is reported as an empty text. In the messages
  // the value is quoted with quotes, backslashes and newlines escaped, so it stays on one line. In
  // the last two rows the value itself is fine, but the return address is not a path on this
  // origin, and then the choice is not saved either.
  const std::vector<Row> rows = {
      {true,
       {std::string("Mod"), std::nullopt},
       "That Enter-key choice is not one this page offers. Pick one of the three and try again.\n\n"
       "unknown enter_key \"Mod\": send enter_key=enter, enter_key=mod or enter_key=alt"},
      {true,
       {std::nullopt, std::nullopt},
       "That Enter-key choice is not one this page offers. Pick one of the three and try again.\n\n"
       "unknown enter_key \"\": send enter_key=enter, enter_key=mod or enter_key=alt"},
      {false,
       {std::string("yes\"\\\n"), std::nullopt},
       "That cache-warning choice is not one this page offers. Pick On or Off and try again.\n\n"
       "unknown cache_alert \"yes\\\"\\\\\\n\": send cache_alert=on or cache_alert=off"},
      {false,
       {std::string("off"), std::string("//evil.example/")},
       "Your choice was not saved because the page asked to go somewhere it may not. Open Settings and choose "
       "again.\n\nreturn_to is not a local path: it begins with '//' or '/\\', which leaves this origin; send a "
       "same-origin path such as /ui/settings"},
      {true,
       {std::string("enter"), std::string("settings")},
       "Your choice was not saved because the page asked to go somewhere it may not. Open Settings and choose "
       "again.\n\nreturn_to is not a local path: it does not begin with '/'; send a same-origin path such as "
       "/ui/settings"},
  };
  for (const Row& row : rows) {
    const Answer answer = row.enter_key ? enter(HeaderList{}, row.form) : alert(HeaderList{}, row.form);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, row.body);
    EXPECT_EQ(header(answer, "Content-Type"), "text/plain; charset=utf-8");
  }
  // Both the value and the return address are checked before the write, so after all the rows the
  // port has not been called once.
  EXPECT_TRUE(port->calls().empty());
}

TEST_F(PrefPosts, FailedWriteIsNotSaved) {
  // The answer is the human text, an empty line and the agent text, at the status of the error. A
  // 204 here would have the script show a choice that was not stored.
  port->on<Op::PrefsWrite>().fail(failure(ErrorCode::offline, "The machine is away.", "offline; cause: no answer"));
  const Answer answer = enter(HeaderList{{"X-Tessaline-Pref", "in-place"}}, {std::string("enter"), std::nullopt});
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.body, "The machine is away.\n\noffline; cause: no answer");
  EXPECT_EQ(port->calls().size(), 1u);
}

// ---- completions --------------------------------------------------------------

class CompletionLists : public ComposerPosts {
 protected:
  lists::PageState lists_state{port, base_frame()};

  Answer ask(std::optional<std::string> channel) { return run(lists::completions(lists_state, std::move(channel))); }
  // Checked for good answers and failures alike. What is offered depends on who asks, so a shared
  // cache must not keep it, and the content type stays JSON for the script that reads it.
  static void is_private(const Answer& answer) {
    EXPECT_EQ(header(answer, "Cache-Control"), "private, no-store");
    EXPECT_EQ(header(answer, "Vary"), "Cookie");
    EXPECT_EQ(header(answer, "Content-Type"), "application/json");
  }
};

TEST_F(CompletionLists, ListsPassThroughInOrder) {
  // The order of both lists is the machine's: "zeta" stays in front of "alpha". Fields that are
  // not there are written as null and not left out, so the script finds each key.
  store::StoreCompletions answer;
  answer.commands = std::vector<store::StoreCompletion>{{"review", std::nullopt}, {"a\"b", std::string("Does <b>")}};
  answer.sessions = std::vector<std::string>{"zeta", "alpha"};
  port->on<Op::CompletionsRead>().answer(answer);
  const Answer got = ask(std::string(" c1 "));
  EXPECT_EQ(got.status, 200);
  is_private(got);
  // Only JSON escaping is applied: the quote in the name gets a backslash, and <b> is passed on as
  // text. Whoever draws it must escape it for HTML.
  EXPECT_EQ(got.body,
            R"({"commands":[{"desc":null,"name":"review"},{"desc":"Does <b>","name":"a\"b"}],)"
            R"("commands_known":null,"sessions":["zeta","alpha"]})");
  EXPECT_EQ(port->requests<Op::CompletionsRead>().at(0).channel, std::optional<std::string>("c1"));

  port->on<Op::CompletionsRead>().answer({});
  // A channel of blanks is treated as no channel, and the request then leaves it out.
  const Answer empty = ask(std::string("   "));
  EXPECT_EQ(empty.body, R"({"commands":null,"commands_known":null,"sessions":null})");
  EXPECT_FALSE(port->requests<Op::CompletionsRead>().at(1).channel.has_value());
}

TEST_F(CompletionLists, FailuresAreJsonToo) {
  port->on<Op::CompletionsRead>().fail(failure(ErrorCode::not_found, "No such session.", "not_found; cause: x"));
  // When a channel was named, not_found is answered as "session_not_found" in the page's words.
  // The name is quoted in the details and the whole is then written as JSON, so its inner quote is
  // escaped twice and comes out as \\\" in the body.
  const Answer hidden = ask(std::string("se\"cret"));
  EXPECT_EQ(hidden.status, 404);
  is_private(hidden);
  EXPECT_EQ(hidden.body,
            R"({"error":{"code":"session_not_found","message":"This session is not one you can see, so there is )"
            R"(nothing to offer for it.","details":"no visible session named \"se\\\"cret\"; list the ones you can )"
            R"(see at /m/x/"}})");

  port->on<Op::CompletionsRead>().fail(failure(ErrorCode::not_found, "No such thing.", "not_found; cause: y"));
  // With no channel there is no session to speak of, so the same error code keeps the machine's
  // own two texts.
  const Answer bare = ask(std::nullopt);
  EXPECT_EQ(bare.status, 404);
  EXPECT_EQ(bare.body, R"({"error":{"code":"not_found","message":"No such thing.","details":"not_found; cause: y"}})");

  // Other failures keep their own code and status, here 504 for a slow machine, in the same JSON
  // shape.
  port->on<Op::CompletionsRead>().fail(failure(ErrorCode::slow, "Too slow.", "slow; cause: z"));
  const Answer slow = ask(std::nullopt);
  EXPECT_EQ(slow.status, 504);
  is_private(slow);
  EXPECT_TRUE(has(slow.body, R"("code":"slow")"));
}

}  // namespace composer_posts_test

namespace composer_posts_test {

// A page answer that names its own type, in any spelling, keeps only that
// type on the way out.
TEST(ComposerAnswersOut, OwnContentTypeIsNotDoubled) {
  // Header names do not depend on case, so each spelling must be recognised as the content type.
  // Otherwise the default type would be added beside it and the response would carry two.
  for (std::string_view name : {"Content-Type", "content-type", "CONTENT-TYPE"}) {
    Answer answer;
    answer.status = 202;
    answer.headers.emplace_back(std::string(name), "text/plain; charset=utf-8");
    answer.body = "queued";
    const net::Response out = tessaline_ui::pages::session_head::to_response({std::move(answer), std::nullopt});
    const auto types = out.headers().get_all("content-type");
    ASSERT_EQ(types.size(), 1u) << name;
    EXPECT_EQ(types[0], "text/plain; charset=utf-8");
  }
}

}  // namespace composer_posts_test
