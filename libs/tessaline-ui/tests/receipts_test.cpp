// Permission receipts and the refusal, stop and notice readers: who answered,
// the label's exact markup, the receipt rows, and the readers' conditions.

#include <gtest/gtest.h>

#include <string>

#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/events/receipts.hpp"
#include "tessaline_ui/events/refusals.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace {

using namespace tessaline_ui::events;
using json::Value;

// Feeds JSON events and plain texts to the readers of permission receipts, refusals, stops and
// notices, and checks the values and markup they give. Most tests are tables: a row holds an input
// and its expected results, and SCOPED_TRACE names the row that failed. parse() turns a row's text
// into the JSON value the readers take. Permission labels also depend on the Environment in force,
// which supplies the time offset and a fallback viewer, so they are drawn inside its scope.
Value parse(std::string_view text) {
  auto value = json::value_of_text(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : Value();
}

// Draws with no viewer in the environment and times shown at UTC.
std::string label(std::string_view receipt, std::optional<std::uint64_t> seq = std::nullopt,
                  std::optional<std::string> viewer = std::nullopt) {
  Environment at_utc;
  // A fixed offset keeps expected times such as 14:05 independent of the host's time zone.
  at_utc.utc_offset_seconds = 0;
  return at_utc.scope([&] { return permission_label(parse(receipt), seq, viewer).str(); });
}

TEST(PermissionPrincipal, FromTheReceiptAndItsLabel) {
  // The parsed principal and its label are checked apart, because the principal keeps a field as
  // it was received while the label trims it or passes over it.
  struct Case {
    std::string receipt;
    std::optional<std::string> viewer;
    PermissionPrincipal principal;
    std::string label;
  };
  // A who that is a member id, "auto" or a UUID fills the id; other text becomes the name, such as
  // the UUID that lacks its last group. The two generic operator phrases fill nothing. A principal
  // takes precedence over who even when it can't be read, so the string principal beside "auto"
  // yields nobody. As a list it needs three entries, and a numeric id discards the name beside it.
  // The j delimiter is needed where the text itself contains a parenthesis followed by a quote.
  const Case cases[] = {
      {R"({"who":"member:42"})", "member:42", {"member:42", {}, {}}, "you"},
      {R"({"who":"member:42"})", "member:7", {"member:42", {}, {}}, "another operator"},
      {R"({"who":"auto"})", "auto", {"auto", {}, {}}, "auto"},
      {R"({"who":"Night Shift"})", {}, {{}, "Night Shift", {}}, "Night Shift"},
      {R"({"who":"browser operator"})", {}, {}, "another operator"},
      {R"j({"who":"operator (identity unavailable)"})j", {}, {}, "another operator"},
      {R"({"who":"member:"})", {}, {"member:", {}, {}}, "another operator"},
      {R"({"who":"{6F9619FF-8B86-D011-B42D-00CF4FC964FF}"})",
       {},
       {"{6F9619FF-8B86-D011-B42D-00CF4FC964FF}", {}, {}},
       "another operator"},
      {R"({"who":"6f9619ff8b86d011b42d00cf4fc964ff"})",
       {},
       {"6f9619ff8b86d011b42d00cf4fc964ff", {}, {}},
       "another operator"},
      {R"({"who":"6f9619ff-8b86-d011-b42d"})", {}, {{}, "6f9619ff-8b86-d011-b42d", {}}, "6f9619ff-8b86-d011-b42d"},
      {R"({"principal":{"id":"member:7","name":"  "}})", "member:8", {"member:7", "  ", {}}, "another operator"},
      {R"({"principal":{"id":"member:7","name":"  ","email":" a@b.c "}})", {}, {"member:7", "  ", " a@b.c "}, "a@b.c"},
      {R"({"principal":"Night Shift","who":"auto"})", {}, {}, "another operator"},
      {R"({"principal":{"name":"Night Shift","email":"x@y.z"},"who":"auto"})",
       {},
       {{}, "Night Shift", "x@y.z"},
       "Night Shift"},
      {R"({"principal":["member:1",null,"e@x.y"]})", {}, {"member:1", {}, "e@x.y"}, "e@x.y"},
      {R"({"principal":["member:1",null]})", {}, {}, "another operator"},
      {R"({"principal":{"id":5,"name":"N"}})", {}, {}, "another operator"},
      {R"({"principal":{"id":""}})", "", {"", {}, {}}, "another operator"},
      {R"([1,2])", {}, {}, "another operator"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.receipt);
    const PermissionPrincipal principal = PermissionPrincipal::from_receipt(parse(c.receipt));
    EXPECT_EQ(principal, c.principal);
    EXPECT_EQ(principal.label(c.viewer), c.label);
  }
}

TEST(PermissionLabel, ExactMarkup) {
  struct Case {
    std::string receipt;
    std::optional<std::uint64_t> seq;
    std::optional<std::string> viewer;
    std::string html;
  };
  // The sequence attribute appears when a number is passed. An id goes into the principal
  // attribute, a bare name into the name attribute, and with neither both are left out. The reason
  // attribute is filled even on an allowed receipt, whose visible text doesn't mention it. The
  // pieces with the middle dot are ordinary literals, since a raw string would keep the hex
  // escapes as typed.
  const Case cases[] = {
      {R"({"who":"member:42","outcome":"allowed","timestamp":"2026-03-01T14:05:09Z","request_id":"r1",)"
       R"("tool_use_id":"t1"})",
       7,
       "member:42",
       R"(<span class="event__permission log-receipt__text" data-seq="7" data-permission-principal="member:42")"
       R"( data-permission-action="allowed" data-permission-reason="No reason was provided.")"
       " data-permission-time=\" \xC2\xB7 14:05\" data-permission-request=\"r1\" data-tool-permission=\"t1\">"
       "allowed by you \xC2\xB7 14:05</span>"},
      // No readable time: the text has none and the attribute is empty.
      {R"({"who":"member:42","outcome":"allowed","ts":"yesterday"})",
       {},
       "member:42",
       R"(<span class="event__permission log-receipt__text" data-permission-principal="member:42")"
       R"( data-permission-action="allowed" data-permission-reason="No reason was provided.")"
       R"( data-permission-time="" data-permission-request="" data-tool-permission="">allowed by you</span>)"},
      // A denial never shows its time, yet carries it; the reason keeps its spaces.
      {R"({"who":"Night <Shift>","outcome":"denied","reason":"  Not on this repository. ","ts":"2026-03-01T09:30:00Z"})",
       {},
       {},
       R"(<span class="event__permission log-receipt__text" data-permission-name="Night &lt;Shift&gt;")"
       R"( data-permission-action="denied" data-permission-reason="  Not on this repository. ")"
       " data-permission-time=\" \xC2\xB7 09:30\" data-permission-request=\"\" data-tool-permission=\"\">"
       "denied by Night &lt;Shift&gt;:   Not on this repository. </span>"},
      // "approved" is not "allowed"; a blank reason is the default.
      {R"({"outcome":"approved","reason":"   "})",
       {},
       {},
       R"(<span class="event__permission log-receipt__text" data-permission-action="denied")"
       R"( data-permission-reason="No reason was provided." data-permission-time="" data-permission-request="")"
       R"( data-tool-permission="">denied by another operator: No reason was provided.</span>)"},
      {R"("not an object")",
       {},
       {},
       R"(<span class="event__permission log-receipt__text" data-permission-action="denied")"
       R"( data-permission-reason="No reason was provided." data-permission-time="" data-permission-request="")"
       R"( data-tool-permission="">denied by another operator: No reason was provided.</span>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.receipt);
    EXPECT_EQ(label(c.receipt, c.seq, c.viewer), c.html);
  }
}

TEST(PermissionLabel, TheViewerComesFromTheEnvironmentWhenNoneIsGiven) {
  // Here permission_label gets the receipt alone, so "you" can come only from the environment's
  // viewer. The receipt has no outcome, which reads as a denial.
  Environment env;
  env.viewer = "member:9";
  const std::string html = env.scope([] { return permission_label(parse(R"({"who":"member:9"})")).str(); });
  EXPECT_NE(html.find(">denied by you: No reason was provided.</span>"), std::string::npos) << html;
}

TEST(ReceiptText, NormalizeAndTheUndeliveredRow) {
  // Zero-width characters are removed and each run of white space becomes one space, so the two
  // line breaks between b and c leave a single space.
  EXPECT_EQ(normalize_receipt_text(" a\u200B b\n\nc "), "a b c");
  // The soft hyphen, word joiner and byte order mark vanish, the ideographic space turns into a
  // plain one, and the no-break space at the end is trimmed.
  EXPECT_EQ(normalize_receipt_text("\u00ADx\u2060\uFEFF\u3000y\u00A0"), "x y");
  EXPECT_EQ(normalize_receipt_text(" \t\u200B "), "");

  const std::string open =
      R"(<li class="log-receipt log-receipt--undelivered" data-undelivered-receipt="1"><span class="log-receipt__mark">)"
      R"(not delivered</span><span class="log-receipt__text">)";
  // An empty prompt gets the placeholder without quotation marks or a closing full stop.
  EXPECT_EQ(undelivered_receipt_row("", "", "").str(), open + "(empty prompt)</span></li>");
  // The second argument holds just a zero-width space between blanks, so it normalizes to nothing
  // and no dash is drawn; the third follows after a full stop.
  EXPECT_EQ(undelivered_receipt_row(" fix <it>\n now ", " \u200B ", "Try again").str(),
            open + "\u201Cfix &lt;it&gt; now\u201D. Try again</span></li>");
  EXPECT_EQ(undelivered_receipt_row("hi", "Machine asleep", "").str(),
            open + "\u201Chi\u201D \u2014 Machine asleep</span></li>");
  // 130 characters, two bytes each: the first 120 characters are kept, whole.
  std::string long_prompt;
  // The loop makes 260 bytes. A cut counted in bytes would keep 60 characters; counted in
  // characters it keeps 120, which is the 240 bytes compared below. No ellipsis is added.
  for (int i = 0; i < 130; ++i) long_prompt += "\u00E9";
  const std::string row = undelivered_receipt_row(long_prompt, "", "").str();
  EXPECT_EQ(row, open + "\u201C" + long_prompt.substr(0, 240) + "\u201D</span></li>");
}

TEST(ReceiptText, InSummaryAndTheReceiptEvent) {
  const ::markup::Markup row = undelivered_receipt_row("x", "", "");
  // The outer li becomes a span and the rest is unchanged, because HTML gives li a place in lists,
  // not inside a summary.
  EXPECT_EQ(receipt_in_summary(row).str(),
            R"(<span class="log-receipt log-receipt--undelivered" data-undelivered-receipt="1"><span )"
            R"(class="log-receipt__mark">not delivered</span><span class="log-receipt__text">)"
            "\u201Cx\u201D</span></span>");
  // Both type and subtype have to match, and the same words in an array don't count.
  EXPECT_TRUE(permission_receipt_event(parse(R"({"type":"system","subtype":"permission_decision"})")));
  EXPECT_FALSE(permission_receipt_event(parse(R"({"type":"system","subtype":"turn_duration"})")));
  EXPECT_FALSE(permission_receipt_event(parse(R"({"type":"user","subtype":"permission_decision"})")));
  EXPECT_FALSE(permission_receipt_event(parse(R"(["system","permission_decision"])")));
}

TEST(Refusals, MessagesAndTheirRow) {
  // Either spelling of the flag is enough: the snake case one is false here and the camel case one
  // decides.
  EXPECT_TRUE(
      is_refusal_message(parse(R"({"type":"assistant","is_api_error_message":false,"isApiErrorMessage":true})")));
  EXPECT_TRUE(is_refusal_message(parse(R"({"type":"assistant","is_api_error_message":true})")));
  EXPECT_FALSE(is_refusal_message(parse(R"({"type":"user","is_api_error_message":true})")));
  // The flag has to be a JSON boolean; the string "true" is not accepted.
  EXPECT_FALSE(is_refusal_message(parse(R"({"type":"assistant","isApiErrorMessage":"true"})")));

  // Content given as a bare string yields nothing, since the text is gathered from a list of
  // blocks.
  EXPECT_EQ(refusal_text(parse(R"({"message":{"content":"Credit balance is too low"}})")), "");
  // The block texts are joined with one space, and the number between them is skipped.
  EXPECT_EQ(refusal_text(parse(R"({"message":{"content":[{"text":"Credit balance"},5,{"text":"is too low"}]}})")),
            "Credit balance is too low");

  const std::string open =
      R"(<li class="log-receipt log-receipt--refused" data-refused-turn="1"><span class="log-receipt__mark">)"
      R"(not answered</span><span class="log-receipt__text">)";
  // Text that is blank after normalizing is replaced by a fixed sentence.
  EXPECT_EQ(refusal_notice_row(" \n ").str(), open + "The account refused this message.</span></li>");
  EXPECT_EQ(refusal_notice_row(" Usage\n\nlimit <3 ").str(), open + "Usage limit &lt;3</span></li>");
}

TEST(Refusals, ResultsAndNotices) {
  struct Case {
    std::string event;
    bool refused;
    bool stopped;
    bool account;
  };
  // A refused result needs is_error as a true boolean plus either a status that isn't null or the
  // terminal reason api_error. A stopped result needs the interrupted subtype or the interrupted
  // flag, so the subtype wins over a false flag. An account notice is a system event whose subtype
  // starts with "account_", the bare prefix included, or equals codex_fallback in full.
  const Case cases[] = {
      {R"({"type":"result","is_error":true,"api_error_status":429})", true, false, false},
      {R"({"type":"result","is_error":true,"api_error_status":null})", false, false, false},
      {R"({"type":"result","is_error":true,"terminal_reason":"api_error"})", true, false, false},
      {R"({"type":"result","is_error":"true","api_error_status":429})", false, false, false},
      {R"({"type":"result","subtype":"interrupted","interrupted":false})", false, true, false},
      {R"({"type":"result","interrupted":true})", false, true, false},
      {R"({"type":"system","subtype":"interrupted"})", false, false, false},
      {R"({"type":"system","subtype":"account_"})", false, false, true},
      {R"({"type":"system","subtype":"account"})", false, false, false},
      {R"({"type":"system","subtype":"codex_fallback"})", false, false, true},
      {R"({"type":"system","subtype":"codex_fallback_x"})", false, false, false},
      {R"({"type":"user","subtype":"account_switched"})", false, false, false},
      {R"(null)", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    const Value event = parse(c.event);
    // The three readers are run on every row, which also shows that a match for one doesn't set
    // off another.
    EXPECT_EQ(is_refused_result(event), c.refused);
    EXPECT_EQ(is_stopped_result(event), c.stopped);
    EXPECT_EQ(is_account_notice(event), c.account);
  }
}

TEST(Refusals, ChildNotices) {
  struct Case {
    std::string text;
    std::optional<std::string> summary;
  };
  // The notice must open the text, with nothing but blanks before it, and its tag needs a space
  // after the tag name, a name attribute and the closing bracket. Attributes may come in either
  // order. A missing or unknown outcome counts as an error, so "lost" and no outcome read alike.
  const Case cases[] = {
      {R"(  <tessaline-child name="ui" outcome="done">report)", "Child session ui finished its turn"},
      {R"(<tessaline-child name="ui">)", "Child session ui ended its turn with an error"},
      {R"(<tessaline-child outcome="waiting_for_input" name="b">)", "Child session b is waiting for input"},
      {R"(<tessaline-child name="b" outcome="interrupted">)", "Child session b was interrupted"},
      {R"(<tessaline-child name="b" outcome="lost">)", "Child session b ended its turn with an error"},
      {R"(<tessaline-childname="ui">)", std::nullopt},
      {R"(<tessaline-child outcome="done">)", std::nullopt},
      {R"(<tessaline-child name="ui")", std::nullopt},
      {R"(x <tessaline-child name="ui">)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(child_notice_summary(c.text), c.summary);
  }
}

TEST(Refusals, OperatorDenials) {
  const std::string object = R"({"denied_by":"operator","tool_use_id":"t1","request_id":"r1"})";
  // Two spaces and a line break stand between the reason and the block, to show that the reason is
  // trimmed.
  const std::string text =
      "The operator declined this tool call: Not here.  \n<tessaline-permission>" + object + "</tessaline-permission>";
  const auto denial = operator_denial(text, "t1");
  // This has to be an ASSERT, as the next lines dereference the result.
  ASSERT_TRUE(denial);
  EXPECT_EQ(denial->first, "Not here.");
  EXPECT_EQ(denial->second, parse(object));
  EXPECT_EQ(operator_denial_reason(text, "t1"), "Not here.");

  // The last block is the one read.
  const std::string two =
      "The operator declined this tool call: A\n<tessaline-permission>{}</tessaline-permission>"
      "<tessaline-permission>" +
      object + "</tessaline-permission>";
  // The reason runs up to the last opening tag, so the earlier block stays in it as plain text.
  EXPECT_EQ(operator_denial_reason(two, "t1"), "A\n<tessaline-permission>{}</tessaline-permission>");

  // Each object breaks one condition: another tool call's id, a denial not made by the operator,
  // an empty request id, no request id, and a block that isn't JSON.
  const std::string refused[] = {
      R"({"denied_by":"operator","tool_use_id":"t2","request_id":"r1"})",
      R"({"denied_by":"rule","tool_use_id":"t1","request_id":"r1"})",
      R"({"denied_by":"operator","tool_use_id":"t1","request_id":""})",
      R"({"denied_by":"operator","tool_use_id":"t1"})",
      R"(not json)",
  };
  for (const std::string& o : refused) {
    SCOPED_TRACE(o);
    EXPECT_EQ(
        operator_denial("The operator declined this tool call: x<tessaline-permission>" + o + "</tessaline-permission>",
                        "t1"),
        std::nullopt);
  }
  // The block alone is not enough: the text has to carry the operator's sentence too.
  EXPECT_EQ(operator_denial("<tessaline-permission>" + object + "</tessaline-permission>", "t1"), std::nullopt);
  // Without its closing tag the block is not read.
  EXPECT_EQ(operator_denial("The operator declined this tool call: x<tessaline-permission>" + object, "t1"),
            std::nullopt);
}

}  // namespace
