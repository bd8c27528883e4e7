// Shared answers: the error note and toast byte for byte, the HTML answer
// of a contract failure, the event frame, the page's own address, the parts
// of a failure, and the redirect of a renamed session.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tessaline_ui/accounts.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/net_answer.hpp"
#include "tessaline_ui/pages/flows/flows.hpp"

namespace {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
using namespace tessaline_ui;
using contract::ErrorCode;
using contract::PortError;
using contract::ops::sessions::SessionHead;

constexpr std::string_view CHEVRON = R"(<svg viewBox="0 0 20 20" aria-hidden="true"><path d="M8 5l5 5-5 5"/></svg>)";

// The agent line comes first in these arguments, while ErrorLines takes the human line first.
PortError error(ErrorCode code, std::string agent, std::string human = "Something failed.") {
  return PortError{code, contract::ErrorLines{std::move(human), std::move(agent)}};
}

// The context is returned without being entered: a caller runs code in it with sync_scope or hands
// it to a coroutine. base_text must be a valid base, since the result of make is not checked.
request::Context context_under(std::string_view base_text) {
  request::Frame frame;
  frame.base = *base::LinkBase::make(base_text);
  return request::Context::make(frame, HeaderList{}, "/", {});
}

TEST(ErrorNote, Golden) {
  // The human line goes into the span and the agent line into the folded details, both escaped.
  // Empty lines still draw both elements, as the second case shows.
  EXPECT_EQ(accounts::error_markup("A <b>", "x; cause: y").view(),
            std::string(R"(<div class="acct-note acct-note--bad" role="alert"><span>A &lt;b&gt;</span>)") +
                R"(<details class="err-details"><summary>)" + std::string(CHEVRON) +
                R"(Details</summary><p class="err-body">x; cause: y</p></details></div>)");
  EXPECT_EQ(accounts::error_markup("", "").view(),
            std::string(R"(<div class="acct-note acct-note--bad" role="alert"><span></span>)") +
                R"(<details class="err-details"><summary>)" + std::string(CHEVRON) +
                R"(Details</summary><p class="err-body"></p></details></div>)");
}

TEST(ErrorToast, Golden) {
  const std::string head =
      R"(<div data-toast="error" class="xkr-toast xkr-toast--danger" role="alert" aria-live="assertive" )"
      R"(data-xkr="toast" data-duration="10000"><div class="xkr-toast__title">)";
  const std::string close =
      "<button type=\"button\" class=\"xkr-toast__close\" aria-label=\"Dismiss\">\xC3\x97</button></div>";
  // Without an agent line the details are left out altogether, whereas the note draws them even
  // for an empty one.
  EXPECT_EQ(accounts::error_toast("Can't \"save\"", std::nullopt).view(),
            head + "Can't &quot;save&quot;</div>" + close);
  EXPECT_EQ(accounts::error_toast("Failed", "a<b").view(),
            head + "Failed</div><details class=\"err-details\"><summary>" + std::string(CHEVRON) +
                "Details</summary><p class=\"err-body\">a&lt;b</p></details>" + close);
}

TEST(PortErrorAnswer, StatusByCodeAndTheNoteAsBody) {
  const std::pair<ErrorCode, std::uint16_t> rows[] = {
      {ErrorCode::config, 500},
      {ErrorCode::offline, 503},
      {ErrorCode::slow, 504},
      {ErrorCode::refused, 403},
      {ErrorCode::not_found, 404},
      {ErrorCode::unknown_op, 501},
  };
  for (auto [code, status] : rows) {
    PortError e = error(code, "why; cause: c; fix: f", "Sorry <now>.");
    EXPECT_EQ(accounts::error_status(e), status);
    Answer answer = accounts::port_error(e);
    EXPECT_EQ(answer.status, status);
    EXPECT_EQ(answer.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(answer.body, accounts::error_markup("Sorry <now>.", "why; cause: c; fix: f").str());

    Answer refused = answers::refusal(e);
    EXPECT_EQ(refused.status, status);
    EXPECT_EQ(refused.body, answer.body);
  }
}

TEST(SseFrame, CompactJson) {
  // Members come out sorted by key, not in the order given. The line break is written as a
  // backslash and "n", because a raw one would split the data over two lines of the event stream.
  auto frame = pages::flows::SseFrame::make("rail_changed", json::Value::object({{"n", 1}, {"b", "line\nbreak"}}));
  EXPECT_EQ(frame.event, "rail_changed");
  EXPECT_EQ(frame.data, R"({"b":"line\nbreak","n":1})");
  EXPECT_EQ(frame.id, std::nullopt);
}

TEST(Answers, DomainMark) {
  Answer answer = Answer::html(200, markup::escape("x"));
  EXPECT_FALSE(answer.domain_answer);
  // Copied before the move below, since answer is not to be read after it.
  const auto headers = answer.headers;
  Answer marked = answers::domain(std::move(answer));
  EXPECT_TRUE(marked.domain_answer);
  EXPECT_EQ(marked.headers, headers);
  EXPECT_EQ(marked.status, 200);
  EXPECT_EQ(marked.body, "x");

  // On the server's response the mark is an extension, never a header, and
  // only a marked answer carries it.
  for (const bool mark : {false, true}) {
    Answer one = Answer::html(404, markup::escape("gone"));
    if (mark) one = answers::domain(std::move(one));
    const net::Response sent = to_response(std::move(one));
    EXPECT_EQ(sent.extensions().contains<DomainAnswer>(), mark) << mark;
    EXPECT_EQ(sent.status(), 404) << mark;
    EXPECT_EQ(sent.body(), "gone") << mark;
    // Comparing the full list of names, rather than looking one up, catches any header the mark
    // might add.
    std::vector<std::string> names;
    for (const auto& field : sent.headers()) names.push_back(field.name);
    EXPECT_EQ(names, std::vector<std::string>{"content-type"}) << mark;
  }
}

TEST(Answers, Here) {
  // Leading slashes shrink to one and an empty path becomes "/": "//x//y" gives "/x//y" under the
  // base, and "?q=1" gives "/?q=1". An inner double slash and a bare "?" are kept.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"/sessions/x/tags?tab=1", "/m/ab12/sessions/x/tags?tab=1"},
      {"/", "/m/ab12/"},
      {"", "/m/ab12/"},
      {"/x?", "/m/ab12/x?"},
      {"//x//y", "/m/ab12/x//y"},
      {"?q=1", "/m/ab12/?q=1"},
  };
  for (auto [target, want] : rows) EXPECT_EQ(answers::here("/m/ab12", RequestTarget::parse(target)), want) << target;
}

TEST(Answers, CodeAndCause) {
  // The code is the trimmed text before the first ";" of the agent line, not the ErrorCode: an
  // empty line gives an empty code even for offline.
  EXPECT_EQ(answers::code_of(error(ErrorCode::offline, "  offline ; cause: x")), "offline");
  EXPECT_EQ(answers::code_of(error(ErrorCode::offline, "offline")), "offline");
  EXPECT_EQ(answers::code_of(error(ErrorCode::offline, "")), "");
  // The cause runs from "; cause: " to the last "; fix: ", so an earlier "; fix: " stays part of
  // it. It is not trimmed: of two spaces after "cause:", one belongs to the marker and one is
  // kept. Without the marker the whole line is returned.
  EXPECT_EQ(answers::cause_of(error(ErrorCode::config, "a; cause: b; fix: c; fix: d")), "b; fix: c");
  EXPECT_EQ(answers::cause_of(error(ErrorCode::config, "x; cause: disk full; fix: free space")), "disk full");
  EXPECT_EQ(answers::cause_of(error(ErrorCode::config, "x; cause:  spaced ")), " spaced ");
  EXPECT_EQ(answers::cause_of(error(ErrorCode::config, "no cause here")), "no cause here");
}

TEST(Answers, AccessRefusal) {
  // Two things must hold: the ErrorCode is refused, and the leading word is one that stands for
  // missing access. "invalid_request" fails by its word, and "refused" under not_found fails by
  // its code.
  EXPECT_TRUE(answers::is_access_refusal(error(ErrorCode::refused, "refused; cause: x")));
  EXPECT_TRUE(answers::is_access_refusal(error(ErrorCode::refused, "admin_required; cause: x")));
  EXPECT_TRUE(answers::is_access_refusal(error(ErrorCode::refused, " live_prompt_capability ")));
  EXPECT_FALSE(answers::is_access_refusal(error(ErrorCode::refused, "invalid_request; cause: x")));
  EXPECT_FALSE(answers::is_access_refusal(error(ErrorCode::not_found, "refused; cause: x")));
}

TEST(Answers, RenamedLocation) {
  struct Row {
    std::string_view target, new_channel, want;
  };
  // The step after "/sessions/" is replaced by its place, not by comparing it with the old name:
  // the first row passes "old" and still replaces all of "old-name". What follows is kept, query
  // included. A target without a session step, such as "/recap/old", leads to the new session's
  // root.
  const Row rows[] = {
      {"/sessions/old-name/activity?at=info", "new name", "/m/ab12/sessions/new%20name/activity?at=info"},
      {"/sessions/old", "new", "/m/ab12/sessions/new"},
      {"/sessions/old?", "new", "/m/ab12/sessions/new?"},
      {"/sessions/old/chat/", "n", "/m/ab12/sessions/n/chat/"},
      {"/recap/old", "new", "/m/ab12/sessions/new"},
      {"/sessions/", "new", "/m/ab12/sessions/new"},
      {"", "new", "/m/ab12/sessions/new"},
      // The new name stays one segment whatever it holds.
      {"/sessions/old/info", "a/b?c#d", "/m/ab12/sessions/a%2Fb%3Fc%23d/info"},
      {"/sessions/old/info", "..", "/m/ab12/sessions/%2E%2E%00/info"},
  };
  // renamed_location takes no base, so the prefix of each wanted address comes from this scope.
  context_under("/m/ab12").sync_scope([&] {
    for (const Row& row : rows) {
      EXPECT_EQ(answers::renamed_location("old", row.new_channel, RequestTarget::parse(row.target)), row.want)
          << row.target;
    }
    Answer redirect = answers::renamed_redirect("old", "new", RequestTarget::parse("/sessions/old/tags"));
    // A 303 has the browser follow with GET even after a POST.
    EXPECT_EQ(redirect.status, 303);
    EXPECT_EQ(redirect.header("location"), "/m/ab12/sessions/new/tags");
    EXPECT_TRUE(redirect.body.empty());
  });
}

// A machine port answering one session head.
struct HeadPort {
  contract::Result<SessionHead> answer;
  std::vector<std::string> asked;

  // The target is taken by value so that it lives in the coroutine's frame; the body starts only
  // when awaited, and a reference could dangle by then. answer is copied out and stays available
  // for further calls.
  asio::awaitable<contract::Result<SessionHead>> sessions_head(contract::ops::sessions::SessionTarget target) {
    asked.push_back(target.channel);
    co_return answer;
  }
};

// Drives the coroutine to its end on an io_context of its own. run() returns once no work is left,
// so result is filled before it is read, and nothing refers to port any longer.
std::optional<Answer> run_not_found_or_renamed(HeadPort& port, std::string channel, std::string_view target) {
  asio::io_context io;
  std::optional<Answer> result;
  bool done = false;
  asio::co_spawn(
      io,
      answers::not_found_or_renamed(port, context_under("/m/ab12"), std::move(channel), RequestTarget::parse(target)),
      [&](std::exception_ptr e, std::optional<Answer> answer) {
        EXPECT_FALSE(e);
        result = std::move(answer);
        done = true;
      });
  io.run();
  // Tells a coroutine that finished with no answer from one that never finished, as both leave
  // result empty.
  EXPECT_TRUE(done);
  // The request scope entered for the coroutine must not stay set on this thread afterwards.
  EXPECT_FALSE(request::in_scope());
  return result;
}

TEST(Answers, NotFoundOrRenamed) {
  SessionHead renamed;
  renamed.channel = "old";
  renamed.renamed_to = "new one";
  HeadPort port{renamed, {}};
  auto answer = run_not_found_or_renamed(port, "old", "/sessions/old/activity?at=1");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 303);
  EXPECT_EQ(answer->header("location"), "/m/ab12/sessions/new%20one/activity?at=1");
  EXPECT_EQ(port.asked, std::vector<std::string>{"old"});

  SessionHead not_renamed;
  not_renamed.channel = "old";
  HeadPort plain{not_renamed, {}};
  EXPECT_EQ(run_not_found_or_renamed(plain, "old", "/sessions/old"), std::nullopt);

  // A failed lookup gives no redirect and no error of its own.
  HeadPort failing{std::unexpected(PortError::offline()), {}};
  EXPECT_EQ(run_not_found_or_renamed(failing, "old", "/sessions/old"), std::nullopt);

  // A head that names the page's own session, or no name, would send the
  // page back to itself or to the list: no redirect.
  SessionHead same = renamed;
  same.renamed_to = "old";
  HeadPort loop{same, {}};
  EXPECT_EQ(run_not_found_or_renamed(loop, "old", "/sessions/old"), std::nullopt);
  SessionHead empty = renamed;
  // Set but empty, unlike not_renamed above, where renamed_to is never assigned; both end without
  // a redirect.
  empty.renamed_to = "";
  HeadPort blank{empty, {}};
  EXPECT_EQ(run_not_found_or_renamed(blank, "old", "/sessions/old"), std::nullopt);
}

}  // namespace
