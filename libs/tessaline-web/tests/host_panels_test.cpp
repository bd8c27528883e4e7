// The machine panels: the busy-machine sentences, the kind and status of a
// panel, the answers a route gives in its place (plain text, the family's
// JSON) and the three forms of its answer (the htmx fragment, the pane
// document, the whole page with the retry bootstrap).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host_run.hpp"
#include "page_rows.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_web/finishing/bootstrap.hpp"
#include "tessaline_web/finishing/panels.hpp"

namespace {

namespace finishing = tessaline_web::finishing;
namespace contract = tessaline_ui_contract;
using contract::ErrorCode;
using contract::PortError;

// Expected when the agent line names the viewer tail budget. The tests compare whole strings, so a
// changed word or space in the product text has to be changed here too.
const std::string VIEWER_SENTENCE =
    "You have read a lot of transcript from this machine in the last minute. Wait a minute, then open this page "
    "again.";
const std::string ORG_SENTENCE =
    "Your organisation has read a lot of transcript from this machine in the last minute. Wait a minute, then open "
    "this page again.";
// The general sentence: expected when the tail fold is busy, and also when a budget is named that
// is neither the viewer's nor the organisation's.
const std::string BUSY_SENTENCE =
    "This machine is busy reading transcripts right now. Wait a minute, then open this page again.";

// Only the human line may be rewritten. The error code and the agent line must come back as they
// went in, whichever row is run.
TEST(Panels, BusyLines) {
  struct Case {
    ErrorCode code;
    std::string agent;
    // The human line expected back. "as sent" is also the text each error goes in with, so it
    // marks the rows that must stay untouched.
    std::string human;
  };
  // The first four rows are refusals whose agent line starts with "live_request; cause: observe"
  // and ends with a retry part, so they get a busy sentence. Each of the last four breaks one
  // condition: no retry part, the code slow, "watch" in place of "observe", or a first word other
  // than "live_request".
  const std::vector<Case> cases = {
      {ErrorCode::refused, "live_request; cause: observe org tail budget; retry after 42", ORG_SENTENCE},
      {ErrorCode::refused, "live_request; cause: observe viewer tail budget; retry after 7", VIEWER_SENTENCE},
      {ErrorCode::refused, "live_request; cause: observe tail fold busy; retry", BUSY_SENTENCE},
      {ErrorCode::refused, "live_request; cause: observe other budget; retry after 3", BUSY_SENTENCE},
      {ErrorCode::refused, "live_request; cause: observe viewer tail budget", "as sent"},
      {ErrorCode::slow, "live_request; cause: observe org tail budget; retry after 42", "as sent"},
      {ErrorCode::refused, "live_request; cause: watch org tail budget; retry after 42", "as sent"},
      {ErrorCode::refused, "other; cause: observe org tail budget; retry after 42", "as sent"},
  };
  for (const auto& c : cases) {
    const auto out = finishing::busy_line(PortError{c.code, {"as sent", c.agent}});
    EXPECT_EQ(out.lines.human, c.human) << c.agent;
    EXPECT_EQ(out.lines.agent, c.agent);
    EXPECT_EQ(out.code, c.code);
  }
}

TEST(Panels, KindRetryAndStatus) {
  struct Case {
    ErrorCode code;
    bool needs_update;
    // A kind handed in by the caller. When present it wins over the one derived from the code and
    // from needs_update.
    std::optional<std::uint8_t> kind;
    // In the order kind, retries, status.
    finishing::PanelChoice expected;
  };
  // The retry flag follows the final kind: 0, 1 and 2 retry, 3, 4 and 5 do not. The status ignores
  // the given kind: refused with needs_update and kind 1 gives kind 1, retrying, yet still 426
  // from the needed update. Without a given kind, needs_update turns offline from kind 0 with 503
  // into kind 3 with 426.
  const std::vector<Case> cases = {
      {ErrorCode::offline, false, std::nullopt, {0, true, 503}},
      {ErrorCode::slow, false, std::nullopt, {1, true, 504}},
      {ErrorCode::unknown_op, false, std::nullopt, {3, false, 501}},
      {ErrorCode::refused, false, std::nullopt, {4, false, 403}},
      {ErrorCode::not_found, false, std::nullopt, {4, false, 404}},
      {ErrorCode::config, false, std::nullopt, {4, false, 500}},
      {ErrorCode::offline, true, std::nullopt, {3, false, 426}},
      {ErrorCode::offline, false, 2, {2, true, 503}},
      {ErrorCode::refused, true, 1, {1, true, 426}},
      {ErrorCode::refused, false, 5, {5, false, 403}},
  };
  for (const auto& c : cases) {
    const auto got = finishing::choose_panel(PortError{c.code, {"h", "a"}}, c.needs_update, c.kind);
    EXPECT_EQ(got.kind, c.expected.kind) << static_cast<int>(c.code);
    EXPECT_EQ(got.retries, c.expected.retries) << static_cast<int>(c.code);
    EXPECT_EQ(got.status, c.expected.status) << static_cast<int>(c.code);
  }
}

// Draws a panel for the page at index row of PAGES, which must be a valid index. The request path
// is the same for each row, so the headers alone pick the form of the answer.
net::Response draw(PortError error, std::size_t row, std::vector<std::pair<std::string, std::string>> headers,
                   bool needs_update = false, std::optional<std::string> version = std::nullopt) {
  net::Request request(net::Method::get, "/tessalines/m/sessions");
  for (auto& [name, value] : headers) request.headers().add(name, value);
  tessaline_ui::request::Frame frame;
  // Left empty, the version is shown as "unknown" in the panel's text.
  frame.machine_version = version;
  // run hands back a finished response, so the local request and frame are still alive while the
  // panel is drawn.
  return host_test::run(finishing::panel(
      std::move(error), tessaline_web::pages::PAGES[row], request, frame, {}, needs_update, std::nullopt));
}

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(Panels, TheRoutesOwnAnswerToAFailureBeforeTheModuleRuns) {
  // A route whose answers a page script reads answers a failure met before
  // its module runs in its own form: plain text with the panel's status,
  // or the family's JSON; every other route leaves it to the panel.
  struct Case {
    std::string name;
    std::string path;
    std::string method;
    PortError error;
    bool needs_update;
    // Handing in kind 2 must not change the route's own answer: it is still plain text with 503.
    std::optional<std::uint8_t> kind;
    std::optional<std::uint16_t> status;  // none: the panel answers
    // Compared as a prefix, and not looked at when no status is expected.
    std::string type;
    bool plain;  // the body is the failure's two lines
  };
  const auto offline = PortError::offline();
  const std::vector<Case> cases = {
      {"a preference post, offline",
       "preferences/enter-key",
       "POST",
       offline,
       false,
       std::nullopt,
       503,
       "text/plain; charset=utf-8",
       true},
      {"a preference post, an update needed",
       "preferences/cache-alert",
       "POST",
       PortError::unknown_op(),
       true,
       std::nullopt,
       426,
       "text/plain; charset=utf-8",
       true},
      {"a preference post, the registry unreachable",
       "preferences/enter-key",
       "POST",
       offline,
       false,
       std::uint8_t{2},
       503,
       "text/plain; charset=utf-8",
       true},
      {"the flow editor's API",
       "flows/f/_api/api/flow-agents",
       "GET",
       offline,
       false,
       std::nullopt,
       503,
       "application/json",
       false},
      {"a flow page", "flows/f/runs/r", "GET", offline, false, std::nullopt, std::nullopt, "", false},
      {"the Pin keeps its answers, not its early failures",
       "sessions/c1/_pin",
       "POST",
       offline,
       false,
       std::nullopt,
       std::nullopt,
       "",
       false},
      {"a session page", "sessions/c1/tags", "GET", offline, false, std::nullopt, std::nullopt, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The paths are relative to the machine, without the "/tessalines/" prefix and the machine's
    // identifier.
    const auto match = page_rows::match_of(c.path, c.method);
    // Asserted rather than expected, because both pointers are used just below.
    ASSERT_NE(match.page, nullptr);
    ASSERT_NE(match.route, nullptr);
    const auto answer = finishing::own_failure(*match.page, match.route, c.error, c.needs_update, c.kind);
    // Both must be present or both absent. Stopping here on a mismatch keeps the later read of the
    // expected status valid.
    ASSERT_EQ(answer.has_value(), c.status.has_value());
    if (!answer) continue;
    EXPECT_EQ(answer->status(), *c.status);
    EXPECT_TRUE(answer->header("content-type").value_or("").starts_with(c.type));
    if (c.plain) {
      // The human line, a blank line, then the agent line, with nothing after it.
      EXPECT_EQ(answer->body(), c.error.lines.human + "\n\n" + c.error.lines.agent);
    }
    EXPECT_EQ(answer->header("cache-control").value_or(""), "no-store");
    EXPECT_FALSE(has(answer->body(), "<script"));
  }
  // With no route found, nothing is the route's own.
  EXPECT_FALSE(finishing::own_failure(tessaline_web::pages::PAGES[11], nullptr, offline, false, std::nullopt));
}

TEST(Panels, NeedsUpdateHasTheTwoFactLines) {
  // The needed update decides the status: the same error without it gives 501.
  const auto answer = draw(PortError::unknown_op(), 14, {{"hx-request", "true"}}, true);
  EXPECT_EQ(answer.status(), 426);
  EXPECT_TRUE(has(answer.body(), "Owner: unknown. Needed release: R0 (Accounts contract v1)."));
  EXPECT_TRUE(has(answer.body(), "This machine runs Tessaline unknown."));
  const auto versioned = draw(PortError::unknown_op(), 14, {{"hx-request", "true"}}, true, "1.2.3");
  EXPECT_TRUE(has(versioned.body(), "This machine runs Tessaline 1.2.3."));
}

// The same offline failure is drawn three times with different headers, so only the form may
// differ while the status stays 503.
TEST(Panels, FragmentPaneAndWholePage) {
  // htmx: the panel body alone, no document, no bootstrap.
  const auto fragment = draw(PortError::offline(), 14, {{"hx-request", "true"}});
  EXPECT_EQ(fragment.status(), 503);
  EXPECT_FALSE(has(fragment.body(), "<html"));
  EXPECT_FALSE(has(fragment.body(), "<script nonce"));
  // Offline is a retrying failure, yet the fragment carries no retry marker.
  EXPECT_FALSE(has(fragment.body(), "data-hosted-retry"));

  // A pane: the pane document with its retry marker before the body.
  const auto pane = draw(PortError::offline(), 14, {{"x-tessaline-pane", "1"}});
  EXPECT_EQ(pane.status(), 503);
  EXPECT_TRUE(has(pane.body(), finishing::PANE_RETRY_MARKER));
  EXPECT_FALSE(has(pane.body(), "<script nonce"));

  // Any other value of that header: the whole page, bootstrapped, retrying.
  const auto page = draw(PortError::offline(), 14, {{"x-tessaline-pane", "yes"}});
  EXPECT_EQ(page.status(), 503);
  // Joined into one string, so the marker must stand directly before the script tag.
  EXPECT_TRUE(has(page.body(), std::string(finishing::RETRY_MARKER) + "<script nonce=\""));
  EXPECT_TRUE(has(page.body(), "</html>"));
  const auto csp = std::string(*page.header("content-security-policy"));
  // The searched text is 15 characters long, so this is the position of the nonce's first
  // character.
  const auto at = page.body().find("<script nonce=\"") + 15;
  // A browser runs the inline script only if the policy names the same nonce. The closing quote in
  // the searched text also fixes its length at 32 characters.
  EXPECT_TRUE(has(csp, "'nonce-" + page.body().substr(at, 32) + "'"));
  EXPECT_EQ(*page.header("cache-control"), "no-store");

  // A refusal does not retry: no marker, but the bootstrap still runs.
  const auto refused = draw(PortError{ErrorCode::refused, {"No.", "refused; cause: x; fix: y"}}, 14, {});
  EXPECT_EQ(refused.status(), 403);
  EXPECT_FALSE(has(refused.body(), finishing::RETRY_MARKER));
  EXPECT_TRUE(has(refused.body(), "<script nonce=\""));
}

}  // namespace
