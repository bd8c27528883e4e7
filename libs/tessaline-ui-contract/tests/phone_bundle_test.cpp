// The page bundle: its records' written and read forms, which operations a
// bundle carries, and the rules of the receiver (acceptance, wait, answers,
// the answer budget) and of the sender (which answers it may use).

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record_checks.hpp"
#include "refusal_checks.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "json/json.hpp"
#include "tessaline_ui_contract/op.hpp"
#include "tessaline_ui_contract/ops/phone.hpp"

namespace {

using namespace tessaline_ui_contract::ops::phone;
using json::ErrorKind;
using record_checks::check;
using refusal_checks::read_as;
using tessaline_ui_contract::Op;
using tessaline_ui_contract::PortError;

// ---------------------------------------------------------------------------
// Written and read forms

TEST(DoorBundle, WrittenForms) {
  // DoorRead::of turns an operation into its path and keeps the query beside it. An empty query is
  // still written, unlike an empty wait_ms.
  DoorBundle bundle{1, {DoorRead::of(Op::Capabilities, "")}, 15'000};
  EXPECT_EQ(json::to_text(bundle), R"({"v":1,"reads":[{"op":"capabilities","query":""}],"wait_ms":15000})");
  // Once reset, wait_ms disappears from the text instead of being written as null.
  bundle.wait_ms.reset();
  bundle.reads.push_back(DoorRead::of(Op::RecapSettingsRead, ""));
  // The query is carried as it is: + and & are neither decoded nor escaped, so a receiver sees the
  // same string the sender had.
  bundle.reads.push_back(DoorRead::of(Op::SessionsTranscript, "channel=a+b&before=40"));
  EXPECT_EQ(json::to_text(bundle),
            R"({"v":1,"reads":[{"op":"capabilities","query":""},{"op":"settings/recap/read","query":""},)"
            R"({"op":"sessions/transcript","query":"channel=a+b&before=40"}]})");

  // door_answer parses the body, so it travels as nested JSON and not as a quoted string. Its
  // members are written in key order, which is why contract_major comes before ops below.
  DoorBundleAnswer answer{
      1, {door_answer(DoorRead::of(Op::Capabilities, ""), 200, R"({"ops":["capabilities"],"contract_major":1})")}};
  EXPECT_EQ(json::to_text(answer),
            R"({"v":1,"answers":[{"op":"capabilities","query":"","status":200,)"
            R"("body":{"contract_major":1,"ops":["capabilities"]}}]})");
}

TEST(DoorBundle, ReadsTakeAnOptionalQuery) {
  const char* capabilities = R"({"op":"capabilities","query":""})";
  // Each pair is an input and the text it is written back as. A missing query, a null one and an
  // empty one all become "", so these reads compare equal afterwards. The array form may stop
  // after the op.
  check<DoorRead>({
      {R"({"op":"capabilities"})", capabilities},
      {R"({"query":null,"op":"capabilities"})", capabilities},
      {R"({"op":"capabilities","query":"","cache":true})", capabilities},
      {R"(["capabilities"])", capabilities},
      {R"(["sessions/head","channel=c"])", R"({"op":"sessions/head","query":"channel=c"})"},
      // The reader does not judge the operation.
      {R"({"op":"sessions.summary","query":"x"})", R"({"op":"sessions.summary","query":"x"})"},
  });
  // Version 2 and an empty list of reads pass here, because reading checks only the shape.
  // accept_bundle is what refuses both.
  check<DoorBundle>({
      {R"({"reads":[{"op":"capabilities"}],"v":1})", R"({"v":1,"reads":[{"op":"capabilities","query":""}]})"},
      {R"({"v":2,"reads":[],"wait_ms":null})", R"({"v":2,"reads":[]})"},
      {R"([1,[["capabilities",""]],2500])", R"({"v":1,"reads":[{"op":"capabilities","query":""}],"wait_ms":2500})"},
  });
}

TEST(DoorBundle, AnswersReadWithDefaultsAndWithoutNullMembers) {
  const char* bare = R"({"op":"capabilities","query":"","status":0})";
  // A null status reads as 0, the same as an absent one, and status is written even then. A null
  // body reads as no body, so a JSON null cannot travel as a body; door_answer sends it as text.
  // The array slots are op, query, status, body, text and missing, of which the first two are
  // required.
  check<DoorAnswer>({
      {R"({"op":"capabilities","query":""})", bare},
      {R"({"op":"capabilities","query":"","status":null,"body":null,"text":null,"missing":null})", bare},
      {R"({"op":"capabilities","query":"","future":{"a":1},"status":200,"text":""})",
       R"({"op":"capabilities","query":"","status":200,"text":""})"},
      {R"({"query":"","op":"capabilities","missing":"late","status":0})",
       R"({"op":"capabilities","query":"","status":0,"missing":"late"})"},
      {R"(["capabilities",""])", bare},
      {R"(["prefs/read","",404,{"code":"not_found","lines":{"human":"h","agent":"a"}}])",
       R"({"op":"prefs/read","query":"","status":404,"body":{"code":"not_found","lines":{"agent":"a","human":"h"}}})"},
      // The reader keeps what a sender then refuses to use.
      {R"({"op":"x","query":"q","status":65535,"body":1,"text":"t","missing":"soon"})",
       R"({"op":"x","query":"q","status":65535,"body":1,"text":"t","missing":"soon"})"},
  });
  // Any version reads here too, and the answers inside an array form may themselves be arrays,
  // down to a body that is an empty list.
  check<DoorBundleAnswer>({
      {R"({"answers":[],"v":1})", R"({"v":1,"answers":[]})"},
      {R"([9,[["a","b",200,[]]]])", R"({"v":9,"answers":[{"op":"a","query":"b","status":200,"body":[]}]})"},
  });
}

// ---------------------------------------------------------------------------
// Which operations a bundle carries

TEST(Bundles, NineteenGetReadsOfThePhoneRelay) {
  // These are operation names, not paths, and the two can differ: "settings/recap.read" here is
  // "settings/recap/read" in a bundle. The order is that of ALL_OPS, since the loop collects in
  // that order and the vectors are compared element by element.
  const std::vector<std::string_view> expected = {"capabilities",
                                                  "sessions.summary",
                                                  "accounts.read",
                                                  "prefs.read",
                                                  "sessions/info",
                                                  "sessions/recap",
                                                  "live/permissions",
                                                  "live/context",
                                                  "sessions/head",
                                                  "sessions/activity",
                                                  "sessions/prompts",
                                                  "settings/recap.read",
                                                  "sessions/fork_turns",
                                                  "sessions/create_facts",
                                                  "sessions/transcript",
                                                  "sessions/composer_facts",
                                                  "sessions/event_full",
                                                  "sessions/event_image",
                                                  "sessions/raw_window"};
  std::vector<std::string_view> carried;
  // Walks all operations instead of probing the listed ones, so an operation newly carried by
  // bundles() fails the test until the list is extended on purpose.
  for (Op op : tessaline_ui_contract::ALL_OPS) {
    if (!bundles(op)) continue;
    carried.push_back(tessaline_ui_contract::name(op));
    // A carried operation has to be a GET, because a bundle stands in for plain reads.
    EXPECT_TRUE(tessaline_ui_contract::is_get(op)) << tessaline_ui_contract::name(op);
  }
  EXPECT_EQ(carried, expected);

  EXPECT_TRUE(bundles(Op::RecapSettingsRead));
  EXPECT_EQ(DoorRead::of(Op::RecapSettingsRead, "").op, "settings/recap/read");
  // The exact list above already excludes these; here a failure prints the operation that slipped
  // in.
  for (Op op : {Op::LivePageEvents,
                Op::SessionsWatch,
                Op::SessionsSeen,
                Op::LivePrompt,
                Op::BrowserLink,
                Op::UsageReport,
                Op::LiveEvents}) {
    EXPECT_FALSE(bundles(op)) << tessaline_ui_contract::name(op);
  }
}

TEST(Bundles, AReadNamesItsOperationByPath) {
  // bundled_op is the way back from DoorRead::of: it takes the path found in a read and gives the
  // operation, or nothing.
  EXPECT_EQ(bundled_op("settings/recap/read"), Op::RecapSettingsRead);
  EXPECT_EQ(bundled_op("capabilities"), Op::Capabilities);
  EXPECT_EQ(bundled_op("sessions/raw_window"), Op::SessionsRawWindow);
  // The lookup is by exact path. A name that differs from its path, an extra slash at either end
  // and another case all find nothing, and so does the path of an operation that bundles() does
  // not carry.
  for (const char* op : {"settings/recap.read",
                         "sessions.summary",
                         "/capabilities",
                         "capabilities/",
                         "Capabilities",
                         "sessions/seen",
                         "live/page_events",
                         "",
                         "browser/link"}) {
    EXPECT_EQ(bundled_op(op), std::nullopt) << op;
  }
}

// ---------------------------------------------------------------------------
// The receiver

std::string bundle_of(std::size_t reads, std::uint32_t v = 1) {
  // Builds the text by hand, so it can also produce bundles outside the rules: zero reads, too
  // many, or another version. With 0 reads and version 1 the result is {"v":1,"reads":[]}.
  std::string body = "{\"v\":" + std::to_string(v) + ",\"reads\":[";
  for (std::size_t i = 0; i < reads; ++i) {
    if (i > 0) body += ",";
    // The index goes into the query, so reads can be told apart and their order checked: the
    // twelfth read has "channel=c11".
    body += R"({"op":"sessions/head","query":"channel=c)" + std::to_string(i) + R"("})";
  }
  return body + "]}";
}

TEST(AcceptBundle, RefusesTheBundleAsAWholeOutsideItsRules) {
  // Twelve is the largest count accepted and 13 is refused below; one is the smallest and 0 is
  // refused.
  auto twelve = accept_bundle(bundle_of(12));
  ASSERT_TRUE(twelve.has_value());
  EXPECT_EQ(twelve->reads.size(), 12u);
  EXPECT_EQ(twelve->reads[11].query, "channel=c11");
  EXPECT_TRUE(accept_bundle(bundle_of(1)).has_value());

  // A body of exactly 65,536 bytes is read; one more byte is not.
  std::string edge = bundle_of(1);
  // Trailing spaces are legal JSON whitespace, so the padding changes the size and nothing else.
  // The subtraction is unsigned and relies on a one-read bundle being shorter than the limit.
  edge.append(BUNDLE_BODY_LIMIT - edge.size(), ' ');
  EXPECT_TRUE(accept_bundle(edge).has_value());
  // Now one byte over, yet still well-formed JSON with one valid read, so its refusal in the loop
  // can come only from the size.
  edge.push_back(' ');

  // Mixes bodies that do not parse, such as a cut array or an empty string, with bodies that parse
  // but break a rule, such as version 0 or 13 reads. Nothing is accepted in part: one read without
  // its op refuses the bundle.
  for (const std::string& body : {bundle_of(0),
                                  bundle_of(13),
                                  bundle_of(1, 2),
                                  bundle_of(1, 0),
                                  edge,
                                  std::string(R"({"v":1,"reads":[{"query":"x"}]})"),
                                  std::string("[1,[]"),
                                  std::string(R"({"v":1,"reads":[{"op":"capabilities"}],"wait_ms":-1})"),
                                  std::string()}) {
    auto refused = accept_bundle(body);
    // Prints only the first 80 characters, since one of these bodies is over 65,536 bytes long.
    ASSERT_FALSE(refused.has_value()) << body.substr(0, 80);
    // One error covers all the causes, so the sender cannot tell a syntax error from a broken
    // rule.
    EXPECT_EQ(refused.error(), PortError::invalid_request());
  }
}

TEST(AcceptBundle, WaitsAtMostFifteenSeconds) {
  using std::chrono::milliseconds;
  struct Row {
    std::optional<std::uint64_t> wait_ms;
    milliseconds wait;
  };
  // An absent wait means the full 15 seconds, while 0 really means no wait, so the two must not be
  // merged. The largest 64-bit value checks that the cap comes before the conversion to
  // milliseconds: as a signed 64-bit count it would be -1 and slip under the cap.
  const Row rows[] = {{std::nullopt, milliseconds(15'000)},
                      {60'000, milliseconds(15'000)},
                      {15'000, milliseconds(15'000)},
                      {14'999, milliseconds(14'999)},
                      {2'500, milliseconds(2'500)},
                      {0, milliseconds(0)},
                      {UINT64_MAX, milliseconds(15'000)}};
  for (const Row& row : rows) {
    EXPECT_EQ(bundle_wait(DoorBundle{1, {}, row.wait_ms}), row.wait) << row.wait_ms.value_or(0);
  }
}

TEST(DoorAnswerOf, JsonDocumentsBecomeBodiesAndEverythingElseText) {
  const DoorRead read = DoorRead::of(Op::SessionsHead, "channel=c");
  struct Row {
    std::string body;
    const char* written;  // the answer as written
  };
  // A body becomes JSON only if it is one whole document, is not null and has no object with a
  // repeated key at any depth. The same key in two separate objects is fine, as in the last row.
  // Everything else goes out as text, the empty body included. Bytes that are not valid UTF-8 are
  // replaced one by one: \xff\xfe becomes two replacement characters of three bytes each.
  const Row rows[] = {
      {R"( {"b":1,"a":[true,null]} )",
       R"({"op":"sessions/head","query":"channel=c","status":200,"body":{"a":[true,null],"b":1}})"},
      {"\"text\"", R"({"op":"sessions/head","query":"channel=c","status":200,"body":"text"})"},
      {"", R"({"op":"sessions/head","query":"channel=c","status":200,"text":""})"},
      {"Bad Gateway", R"({"op":"sessions/head","query":"channel=c","status":200,"text":"Bad Gateway"})"},
      {R"({"a":1} {"b":2})", R"({"op":"sessions/head","query":"channel=c","status":200,"text":"{\"a\":1} {\"b\":2}"})"},
      {"caf\xc3\xa9 \xff\xfe ok",
       "{\"op\":\"sessions/head\",\"query\":\"channel=c\",\"status\":200,"
       "\"text\":\"caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd ok\"}"},
      // Kept as they came, where a body would change them.
      {"null", R"({"op":"sessions/head","query":"channel=c","status":200,"text":"null"})"},
      {R"({"a":1,"a":2})", R"({"op":"sessions/head","query":"channel=c","status":200,"text":"{\"a\":1,\"a\":2}"})"},
      {R"([{"x":{"k":1,"k":1}}])",
       R"({"op":"sessions/head","query":"channel=c","status":200,"text":"[{\"x\":{\"k\":1,\"k\":1}}]"})"},
      {R"({"a":{"k":1},"b":{"k":1}})",
       R"({"op":"sessions/head","query":"channel=c","status":200,"body":{"a":{"k":1},"b":{"k":1}}})"},
  };
  for (const Row& row : rows) {
    const DoorAnswer answer = door_answer(read, 200, row.body);
    EXPECT_EQ(json::to_text(answer), row.written) << row.body;
    // Reading the written form must give back the very same answer, so the replacement of bad
    // bytes has to happen in door_answer and not only while writing.
    EXPECT_EQ(json::from_text<DoorAnswer>(row.written), answer) << row.written;
  }
  // A late answer still names its op and query, so the sender can match it to its read. Status 0
  // lies outside the range that usable_answer takes.
  EXPECT_EQ(json::to_text(late_answer(read)),
            R"({"op":"sessions/head","query":"channel=c","status":0,"missing":"late"})");
}

// Answers whose text is `n` bytes of `fill`, for the budget.
DoorAnswer text_answer(const char* op, std::size_t n, char fill = 'a') {
  // Fills the members in order: op, query, status, body, text, missing. Only the text holds
  // content, so it alone decides the size.
  DoorAnswer a{op, "", 200, std::nullopt, std::string(n, fill), std::nullopt};
  return a;
}

TEST(FitAnswers, ALargeAnswerGoesMissingAndASmallerLaterOneMayStillFit) {
  // Answers are taken in order and a refused one spends nothing. After the first, 6,000,000 +
  // 5,000,000 is over the budget, so the second goes missing; 6,000,000 + 4,000,000 fits, so the
  // third stays.
  std::vector<DoorAnswer> answers = {text_answer("sessions/head", 6'000'000),
                                     text_answer("sessions/transcript", 5'000'000),
                                     text_answer("sessions/recap", 4'000'000)};
  fit_answers(answers);
  EXPECT_EQ(answers[0].text->size(), 6'000'000u);
  // The answer is emptied in place, not removed: op and query stay, the status drops from 200 to 0
  // and the content is gone. The list keeps its length and order.
  EXPECT_EQ(answers[1], (DoorAnswer{"sessions/transcript", "", 0, std::nullopt, std::nullopt, "too_large"}));
  EXPECT_EQ(json::to_text(answers[1]), R"({"op":"sessions/transcript","query":"","status":0,"missing":"too_large"})");
  EXPECT_EQ(answers[2].text->size(), 4'000'000u);
  EXPECT_EQ(answers[2].status, 200);
  // The cap applies to the whole written answer, keys and punctuation included, whereas the budget
  // counts contents.
  EXPECT_LE(json::to_text(DoorBundleAnswer{1, answers}).size(), BUNDLE_ANSWER_CAP);
}

TEST(FitAnswers, BodiesCountAsWrittenAndEveryAnswerWithinTheBudgetStays) {
  // A body of exactly the budget, written: a string of budget - 2 bytes and its quotes.
  DoorAnswer exact{
      "sessions/head", "", 200, json::Value(std::string(BUNDLE_ANSWER_BUDGET - 2, 'x')), std::nullopt, std::nullopt};
  // The first answer uses up the budget completely, so the other two show what may still follow
  // it: an empty text, and an answer that was already missing and has no content to count.
  std::vector<DoorAnswer> answers = {exact, text_answer("sessions/recap", 0), late_answer({"prefs/read", ""})};
  fit_answers(answers);
  EXPECT_TRUE(answers[0].body.has_value());
  EXPECT_EQ(answers[1].text, "");  // an empty text spends nothing and stays
  // The earlier reason is kept; fitting does not overwrite "late" with "too_large".
  EXPECT_EQ(answers[2].missing, "late");
  EXPECT_LE(json::to_text(DoorBundleAnswer{1, answers}).size(), BUNDLE_ANSWER_CAP);

  // The same full budget followed by a single byte of text: the later answer gives way, not the
  // one that already fitted.
  answers = {exact, text_answer("sessions/recap", 1)};
  fit_answers(answers);
  EXPECT_TRUE(answers[0].body.has_value());
  EXPECT_EQ(answers[1].missing, "too_large");
}

// A text counts as it is written: escapes included. A text of line feeds is
// written two bytes for each, control characters six.
TEST(FitAnswers, ATextCountsWithItsEscapes) {
  // A line feed is written as a backslash and an n, so half the budget in line feeds is written as
  // exactly the budget. This relies on the budget being even.
  const std::size_t half = BUNDLE_ANSWER_BUDGET / 2;
  std::vector<DoorAnswer> answers = {text_answer("sessions/head", half, '\n')};
  fit_answers(answers);
  ASSERT_TRUE(answers[0].text.has_value()) << "an escaped text of exactly the budget fits";
  // answer_size is the measure behind the budget, and it gives the written length, here twice the
  // length of the raw text.
  EXPECT_EQ(answer_size(answers[0]), BUNDLE_ANSWER_BUDGET);
  const std::string written = json::to_text(DoorBundleAnswer{1, answers});
  EXPECT_LE(written.size(), BUNDLE_ANSWER_CAP);

  // One more line feed: the raw text is half the budget, but written it is over.
  answers = {text_answer("sessions/head", half + 1, '\n')};
  // The text is now written as two bytes more than the budget, although its raw length is only
  // just over half of it.
  fit_answers(answers);
  EXPECT_EQ(answers[0].missing, "too_large");

  // Control characters: 2,000,000 raw bytes are 12,000,000 written, more than
  // a client takes for the whole answer.
  answers = {text_answer("sessions/head", 2'000'000, '\x01'), text_answer("sessions/recap", 1'000, '"')};
  fit_answers(answers);
  EXPECT_EQ(answers[0].missing, "too_large");
  // A quote is written as two bytes, so 1,000 of them count 2,000. The text stays because the
  // refused answer before it spent nothing.
  EXPECT_EQ(answer_size(answers[1]), 2'000u);
  EXPECT_TRUE(answers[1].text.has_value());

  // Each byte value counts as the writer writes it.
  for (int c = 0; c < 256; ++c) {
    // Covers each byte value, those from 128 up included. Three equal bytes of that range are
    // never valid UTF-8, so the count must also agree with what the writer does to bad bytes.
    const std::string one(3, static_cast<char>(c));
    const DoorAnswer a{"x", "", 200, std::nullopt, one, std::nullopt};
    std::string quoted;
    json::append_escaped(quoted, one);
    // append_escaped adds the surrounding quotes, which answer_size leaves out for a text; hence
    // the 2 taken off. A body that is a string does count its quotes.
    EXPECT_EQ(answer_size(a), quoted.size() - 2) << c;
  }
}

// Everything around the contents is kept within the 65,536 bytes left for
// it. A bundle body of 65,536 bytes can hold a query so long that its answer
// needs a few bytes more; the budget then gives way, so that the answer
// still fits what the client takes.
TEST(FitAnswers, TheWholeAnswerFitsWhateverTheQueriesTake) {
  const std::string head = R"({"v":1,"reads":[{"op":"sessions/transcript","query":")";
  const std::string tail = R"("}]})";
  // The query fills the body to exactly the limit: 65,536 less 53 bytes of head and 4 of tail
  // leaves 65,479. The letter q needs no escaping, so its written length is its raw length.
  const std::string query(BUNDLE_BODY_LIMIT - head.size() - tail.size(), 'q');
  auto bundle = accept_bundle(head + query + tail);
  ASSERT_TRUE(bundle.has_value());
  // A reference into the accepted bundle, so the bundle must outlive every use of the read below.
  const DoorRead& read = bundle->reads.at(0);

  // A content of the whole budget would take the answer over the cap.
  std::vector<DoorAnswer> answers = {door_answer(read, 200, std::string(BUNDLE_ANSWER_BUDGET, 'a'))};
  ASSERT_TRUE(answers[0].text.has_value());
  // Shows that the content budget alone would not be enough: this content is within it, yet the
  // written answer is already over the cap before fitting.
  EXPECT_GT(json::to_text(DoorBundleAnswer{1, answers}).size(), BUNDLE_ANSWER_CAP);
  fit_answers(answers);
  EXPECT_EQ(answers[0].missing, "too_large");
  EXPECT_LE(json::to_text(DoorBundleAnswer{1, answers}).size(), BUNDLE_ANSWER_CAP);

  // What is left after the longer of the answer's two forms is the budget.
  const DoorAnswer gone{read.op, read.query, 0, std::nullopt, std::nullopt, "too_large"};
  // With the long query, the answer in its missing form takes 65,571 bytes, 35 more than the
  // 65,536 set aside. The room left for content is the cap less that size.
  const std::size_t room = BUNDLE_ANSWER_CAP - json::to_text(DoorBundleAnswer{1, {gone}}).size();
  // Makes sure the cap, not the ordinary budget, is the tighter limit here; otherwise the two
  // checks that follow would test the wrong bound.
  ASSERT_LT(room, BUNDLE_ANSWER_BUDGET);
  // The missing form is 10 bytes longer than the text form with status 200, so a text of exactly
  // this size is written 10 bytes under the cap.
  answers = {door_answer(read, 200, std::string(room, 'a'))};
  fit_answers(answers);
  ASSERT_TRUE(answers[0].text.has_value());
  EXPECT_LE(json::to_text(DoorBundleAnswer{1, answers}).size(), BUNDLE_ANSWER_CAP);
  // One byte more is refused although its text form would still be under the cap, because the room
  // is reckoned from the longer form. That way an answer still fits after it has been turned into
  // a missing one.
  answers = {door_answer(read, 200, std::string(room + 1, 'a'))};
  fit_answers(answers);
  EXPECT_EQ(answers[0].missing, "too_large");
}

// ---------------------------------------------------------------------------
// The sender

TEST(UsableAnswer, OnlyAnAnswerThatStandsForItsReadsOwn) {
  const DoorRead read{"sessions/head", "channel=c"};
  const DoorAnswer good = door_answer(read, 200, R"({"channel":"c"})");
  struct Row {
    const char* what;
    DoorAnswer answer;
    bool usable;
  };
  // Copies the good answer and changes one thing, so each row built with it has a single reason
  // for its result.
  auto with = [&](auto change) {
    DoorAnswer a = good;
    change(a);
    return a;
  };
  // Usable means that op and query equal those of the read, the status is from 100 to 999, nothing
  // is marked missing, and body and text are not both set. Having neither is allowed. An error
  // status such as 502 is usable as well, since it is the read's own answer.
  const Row rows[] = {
      {"as answered", good, true},
      {"text", door_answer(read, 502, "Bad Gateway"), true},
      {"status 100", with([](DoorAnswer& a) { a.status = 100; }), true},
      {"status 999", with([](DoorAnswer& a) { a.status = 999; }), true},
      {"no body or text", with([](DoorAnswer& a) { a.body.reset(); }), true},
      {"status 99", with([](DoorAnswer& a) { a.status = 99; }), false},
      {"status 1000", with([](DoorAnswer& a) { a.status = 1000; }), false},
      {"status 0", with([](DoorAnswer& a) { a.status = 0; }), false},
      {"missing", late_answer(read), false},
      {"missing with a status", with([](DoorAnswer& a) { a.missing = "late"; }), false},
      {"another op", with([](DoorAnswer& a) { a.op = "sessions/info"; }), false},
      {"another query", with([](DoorAnswer& a) { a.query = "channel=d"; }), false},
      {"body and text", with([](DoorAnswer& a) { a.text = "x"; }), false},
  };
  for (const Row& row : rows) EXPECT_EQ(usable_answer(row.answer, read), row.usable) << row.what;

  // A body is written out as JSON again and a text is returned as it stands. A missing answer
  // gives an empty string, the same as a real empty text, so usable_answer has to be asked first.
  EXPECT_EQ(answer_bytes(good), R"({"channel":"c"})");
  EXPECT_EQ(answer_bytes(door_answer(read, 502, "Bad Gateway")), "Bad Gateway");
  EXPECT_EQ(answer_bytes(late_answer(read)), "");
}

// What a receiver answers, the sender gets back as the same status and bytes
// (the body's members in key order).
TEST(UsableAnswer, AnswersTravelThroughTheBundleUnchanged) {
  const DoorRead read = DoorRead::of(Op::PrefsRead, "");
  const PortError refusal = PortError::unknown_op();
  struct Row {
    std::string body;
    std::string back;  // the bytes the sender gets
  };
  // Only bodies that travel as JSON may change, and then only in member order: theme before
  // enter_sends comes back the other way round. A null document and one with a repeated key travel
  // as text, so their bytes come back as sent.
  const Row rows[] = {
      {R"({"enter_sends":true,"theme":"dark"})", R"({"enter_sends":true,"theme":"dark"})"},
      {R"({"theme":"dark","enter_sends":true})", R"({"enter_sends":true,"theme":"dark"})"},
      {json::to_text(refusal), json::to_text(json::to_value(refusal))},
      {"", ""},
      {"upstream timed out\n", "upstream timed out\n"},
      {"null", "null"},
      {R"({"a":1,"a":2})", R"({"a":1,"a":2})"},
  };
  for (const auto& [body, bytes] : rows) {
    // Status 207 differs from the usual 200, so a status that was replaced by a fixed value on the
    // way would show.
    std::vector<DoorAnswer> answers = {door_answer(read, 207, body)};
    fit_answers(answers);
    // Follows the order of a real exchange: answer, fit, write, read, then judge and unpack.
    auto back = json::from_text<DoorBundleAnswer>(json::to_text(DoorBundleAnswer{1, answers}));
    ASSERT_TRUE(back.has_value()) << body;
    ASSERT_EQ(back->answers.size(), 1u);
    // Stops before the bytes are looked at, because answer_bytes alone does not show whether an
    // answer may be used.
    ASSERT_TRUE(usable_answer(back->answers[0], read)) << body;
    EXPECT_EQ(back->answers[0].status, 207);
    EXPECT_EQ(answer_bytes(back->answers[0]), bytes);
  }
}

// ---------------------------------------------------------------------------
// Bad input

TEST(BundleRecords, BadInputIsRefusedByKind) {
  using refusal_checks::Refusal;
  // Each row names the record, its reader, the input and the expected kind, with the member where
  // one is to blame. An error inside a list names the inner member: a second read without its op
  // reports "op". The array forms take 1 to 2 slots for a read and 2 to 6 for an answer. A wait of
  // 18446744073709551616, one past the largest 64-bit value, and a status of 70000 have the right
  // type but the wrong range.
  refusal_checks::check_refusals({
      {"DoorRead", read_as<DoorRead>, R"({"query":"x"})", ErrorKind::missing_field, "op"},
      {"DoorRead", read_as<DoorRead>, R"({"op":"capabilities","op":"capabilities"})", ErrorKind::duplicate_field, "op"},
      {"DoorRead", read_as<DoorRead>, R"({"op":"capabilities","query":7})", ErrorKind::invalid_type},
      {"DoorRead", read_as<DoorRead>, R"([null])", ErrorKind::invalid_type},
      {"DoorRead", read_as<DoorRead>, R"([])", ErrorKind::invalid_length},
      {"DoorRead", read_as<DoorRead>, R"(["a","b","c"])", ErrorKind::invalid_length},
      {"DoorRead", read_as<DoorRead>, R"("capabilities")", ErrorKind::invalid_type},
      {"DoorBundle", read_as<DoorBundle>, R"({"reads":[]})", ErrorKind::missing_field, "v"},
      {"DoorBundle", read_as<DoorBundle>, R"({"v":1})", ErrorKind::missing_field, "reads"},
      {"DoorBundle", read_as<DoorBundle>, R"({"v":1,"reads":[],"wait_ms":2.5})", ErrorKind::invalid_type},
      {"DoorBundle", read_as<DoorBundle>, R"({"v":1,"reads":[],"wait_ms":"2500"})", ErrorKind::invalid_type},
      {"DoorBundle",
       read_as<DoorBundle>,
       R"({"v":1,"reads":[],"wait_ms":18446744073709551616})",
       ErrorKind::invalid_value},
      {"DoorBundle", read_as<DoorBundle>, R"({"v":1,"reads":{}})", ErrorKind::invalid_type},
      {"DoorBundle",
       read_as<DoorBundle>,
       R"({"v":1,"reads":[{"op":"a"},{"query":""}]})",
       ErrorKind::missing_field,
       "op"},
      {"DoorBundle", read_as<DoorBundle>, R"({"v":1,"reads":[]}{})", ErrorKind::trailing},
      {"DoorAnswer", read_as<DoorAnswer>, R"({"op":"a"})", ErrorKind::missing_field, "query"},
      {"DoorAnswer", read_as<DoorAnswer>, R"({"query":""})", ErrorKind::missing_field, "op"},
      {"DoorAnswer", read_as<DoorAnswer>, R"({"op":"a","query":"","op":"a"})", ErrorKind::duplicate_field, "op"},
      {"DoorAnswer", read_as<DoorAnswer>, R"({"op":"a","query":"","status":70000})", ErrorKind::invalid_value},
      {"DoorAnswer", read_as<DoorAnswer>, R"({"op":"a","query":"","status":"200"})", ErrorKind::invalid_type},
      {"DoorAnswer", read_as<DoorAnswer>, R"({"op":"a","query":"","text":{}})", ErrorKind::invalid_type},
      {"DoorAnswer", read_as<DoorAnswer>, R"({"op":"a","query":"","missing":false})", ErrorKind::invalid_type},
      {"DoorAnswer", read_as<DoorAnswer>, R"(["a"])", ErrorKind::invalid_length},
      {"DoorAnswer", read_as<DoorAnswer>, R"(["a","",200,null,null,null,null])", ErrorKind::invalid_length},
      {"DoorBundleAnswer", read_as<DoorBundleAnswer>, R"({"v":1})", ErrorKind::missing_field, "answers"},
      {"DoorBundleAnswer",
       read_as<DoorBundleAnswer>,
       R"({"v":1,"answers":[{"op":"a","query":"","status":200},{"op":"b","op":"b","query":""}]})",
       ErrorKind::duplicate_field,
       "op"},
      {"DoorBundleAnswer",
       read_as<DoorBundleAnswer>,
       R"({"v":1,"answers":[{"op":"a","query":""}]} ,)",
       ErrorKind::trailing},
      {"DoorBundleAnswer", read_as<DoorBundleAnswer>, R"({"v":1,"answers":[],"v":1})", ErrorKind::duplicate_field, "v"},
  });
}

// Each sample is one object whose closing brace is its last character, so no shorter beginning of
// it is a complete document.
TEST(BundleRecords, TextsCutShortAreRefused) {
  using refusal_checks::check_cut_short;
  // Holds a read in each form and ends in a number, so cuts can fall inside objects, arrays,
  // strings and digits.
  check_cut_short(
      "DoorBundle",
      read_as<DoorBundle>,
      R"({"v":1,"reads":[{"op":"capabilities","query":""},["sessions/head","channel=c"]],"wait_ms":15000})");
  // One answer of each sort: a body, a missing one and a text. The exponent and the escapes add
  // places where a cut splits a token in the middle.
  check_cut_short("DoorBundleAnswer",
                  read_as<DoorBundleAnswer>,
                  R"({"v":1,"answers":[{"op":"capabilities","query":"","status":200,"body":{"a":[1,-2.5e-3,"x\n"]}},)"
                  R"({"op":"sessions/head","query":"","status":0,"missing":"late"},)"
                  R"({"op":"prefs/read","query":"","status":502,"text":"Bad \"Gateway\""}]})");
}

}  // namespace
