// The finishing of a module's answer: which machine failure is weighed,
// when the panel replaces the module's answer, and what every answer that
// stays goes through (the retry bootstrap for whole pages, the 10 MiB body
// cap, the secrets taken out of body and Location, the hosted headers).

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_run.hpp"
#include "runtime/clock.hpp"
#include "tessaline_web/parts/bootstrap.hpp"
#include "tessaline_web/host/finish.hpp"
#include "tessaline_web/session_objects/session_objects.hpp"

namespace {

namespace accounts = tessaline_web::accounts;
namespace observed = tessaline_web::observed;
namespace pages = tessaline_web::pages;
using tessaline_ui_contract::ErrorCode;
using tessaline_ui_contract::PortError;

PortError error_of(ErrorCode code, std::string human, std::string agent) {
  PortError e;
  e.code = code;
  e.lines.human = std::move(human);
  e.lines.agent = std::move(agent);
  return e;
}

const pages::Page& row_named(std::string_view name) {
  for (const auto& p : pages::PAGES) {
    if (p.name == name) return p;
  }
  throw std::runtime_error("no row");
}

TEST(Finishing, WhichFailureIsWeighed) {
  const observed::FailureEntry a{error_of(ErrorCode::offline, "a", "a;"), false};
  const observed::FailureEntry b{error_of(ErrorCode::not_found, "b", "b;"), true};
  struct Case {
    std::string name;
    std::optional<PortError> drawn;
    std::vector<observed::FailureEntry> failures;
    bool whole_page;
    std::optional<observed::FailureEntry> chosen;
  };
  const std::vector<Case> cases = {
      {"drawn and listed", b.error, {a, b}, true, b},
      {"drawn, listed twice: the first", a.error, {a, b, a}, false, a},
      {"drawn, the same code but other lines", error_of(ErrorCode::offline, "a", "other"), {a, b}, false, std::nullopt},
      {"nothing drawn, a fragment: the last", std::nullopt, {a, b}, false, b},
      {"nothing drawn, a whole page", std::nullopt, {a, b}, true, std::nullopt},
      {"nothing failed", std::nullopt, {}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    net::Response answer(200);
    if (c.drawn) answer.extensions().insert(*c.drawn);
    EXPECT_EQ(accounts::chosen_failure(answer, c.failures, c.whole_page), c.chosen) << c.name;
    EXPECT_FALSE(answer.extensions().contains<PortError>()) << c.name;
  }
}

TEST(Finishing, WhenThePanelReplacesTheAnswer) {
  const auto& session = row_named("session");
  const auto& prefs = row_named("prefs");
  struct Case {
    std::string name;
    const pages::Page* page;
    ErrorCode code;
    bool dropped;
    bool htmx;
    bool domain;
    bool panel;
    bool keep_own = false;  // the answer's own mark to keep it
  };
  const std::vector<Case> cases = {
      {"offline", &session, ErrorCode::offline, false, true, true, true},
      {"offline, an answer marked as its own", &session, ErrorCode::offline, false, true, false, false, true},
      {"unknown_op, dropped, marked", &session, ErrorCode::unknown_op, true, true, false, false, true},
      {"refused, page GET, marked", &session, ErrorCode::refused, false, false, false, false, true},
      {"unknown_op, htmx too", &session, ErrorCode::unknown_op, true, true, true, true},
      {"not_found that dropped the capabilities", &session, ErrorCode::not_found, true, true, true, true},
      {"refused, page GET without the mark", &session, ErrorCode::refused, false, false, false, true},
      {"refused, page GET with the mark", &session, ErrorCode::refused, false, false, true, false},
      {"not_found, htmx without the mark", &session, ErrorCode::not_found, false, true, false, false},
      {"prefs keeps its answer", &prefs, ErrorCode::offline, true, false, false, false},
  };
  for (const auto& c : cases) {
    const observed::FailureEntry entry{error_of(c.code, "h", "a;"), c.dropped};
    EXPECT_EQ(accounts::panel_instead(*c.page, entry, c.htmx, c.domain, c.keep_own), c.panel) << c.name;
  }
}

class FinishTest : public ::testing::Test {
 protected:
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::vector<std::string> secrets = {"cred-1", "pass-token-9", "", "link-secret"};
  net::Headers headers;

  std::shared_ptr<observed::ObservedPort> port() {
    observed::ObservedParts parts;
    parts.objects = tessaline_web::session_objects::SessionObjects::without_store(clock);
    parts.secrets = secrets;
    parts.clock = clock;
    return observed::ObservedPort::make(std::move(parts));
  }

  net::Response finish(net::Response answer, const pages::Page& page, std::string_view path) {
    accounts::FinishInputs in;
    in.page = &page;
    in.page_path = path;
    in.get = true;
    in.headers = &headers;
    in.port = port();
    in.secrets = secrets;
    in.panel = [](PortError, bool) -> boost::asio::awaitable<net::Response> { co_return net::Response(599); };
    return host_test::run(accounts::finish(std::move(answer), std::move(in)));
  }
};

TEST_F(FinishTest, BodyCapRedactionAndHeaders) {
  const auto& tags = row_named("tags");
  // Exactly 10 MiB is sent; one byte more is the too-large failure (a path
  // that is none of the row's whole pages, so no bootstrap adds to it).
  auto fits = finish(net::Response::text(200, std::string(accounts::MODULE_BODY_LIMIT, 'x')), tags, "tags/x");
  EXPECT_EQ(fits.status(), 200);
  EXPECT_EQ(fits.body().size(), accounts::MODULE_BODY_LIMIT);
  auto over = finish(net::Response::text(200, std::string(accounts::MODULE_BODY_LIMIT + 1, 'x')), tags, "tags/x");
  EXPECT_EQ(over.status(), 502);
  EXPECT_EQ(over.body(), "The machine's answer is too large. Try a smaller request.\n");

  // The secrets leave the body and the Location; the module's private mark
  // and its length go; the hosted headers come.
  auto moved = net::Response::redirect("/tessalines/x/tags?t=pass-token-9&c=cred-1", 303);
  moved.set_body("see pass-token-9 and link-secret and &quot;cred-1");
  moved.headers().set("x-tessaline-domain-answer", "1");
  moved.headers().set("content-length", "3");
  auto done = finish(std::move(moved), tags, "tags");
  EXPECT_EQ(done.status(), 303);
  EXPECT_EQ(done.header("location"), "/tessalines/x/tags?t=[redacted]&c=[redacted]");
  EXPECT_EQ(done.body(), "see [redacted] and [redacted] and &quot;[redacted]");
  EXPECT_FALSE(done.header("x-tessaline-domain-answer").has_value());
  auto kept = net::Response::html(200, R"(<div id="run-results"></div>)");
  kept.headers().set("x-tessaline-keep-answer", "1");
  EXPECT_FALSE(finish(std::move(kept), tags, "tags/x").header("x-tessaline-keep-answer").has_value());
  EXPECT_FALSE(done.header("content-length").has_value());
  EXPECT_EQ(done.header("cache-control"), "no-store");
  EXPECT_TRUE(done.header("content-security-policy").has_value());

  // A Location that is not plain text stays as it is.
  auto odd = net::Response::redirect("/x", 303);
  odd.headers().set("location", "/x\x80pass-token-9");
  EXPECT_EQ(finish(std::move(odd), tags, "tags").header("location"), "/x\x80pass-token-9");

  // htmx's redirect of a fragment answer is an address the browser
  // follows too: the same redaction, the same exception.
  struct Case {
    std::string value;
    std::string sent;
  };
  for (const Case& c : {Case{"/tessalines/x/chat?t=pass-token-9#cred-1", "/tessalines/x/chat?t=[redacted]#[redacted]"},
                        Case{"/x\x80pass-token-9", "/x\x80pass-token-9"}}) {
    net::Response fragment(204);
    fragment.headers().set("hx-redirect", c.value);
    EXPECT_EQ(finish(std::move(fragment), tags, "tags").header("hx-redirect"), c.sent) << c.value;
  }
}

TEST_F(FinishTest, WholePagesGetTheBootstrapUnlessAskedAsAPane) {
  const auto& chat = row_named("chat_view");
  const std::string page = "<html><body><p>chat</p></body></html>";
  auto whole = finish(net::Response::html(200, page), chat, "sessions/c1/chat");
  EXPECT_NE(whole.body().find(accounts::SHORT_SCRIPT), std::string::npos);
  EXPECT_EQ(whole.body().find(accounts::RETRY_MARKER), std::string::npos);
  // Not one of the row's whole pages, a failure status, or a pane: as it is.
  EXPECT_EQ(finish(net::Response::html(200, page), chat, "sessions/c1/copy").body(), page);
  EXPECT_EQ(finish(net::Response::html(404, page), chat, "sessions/c1/chat").body(), page);
  headers.add("x-tessaline-pane", "1");
  EXPECT_EQ(finish(net::Response::html(200, page), chat, "sessions/c1/chat").body(), page);
}

}  // namespace
