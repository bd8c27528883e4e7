// The phone API's records: the error body, machines, capabilities, session
// lists, approvals, the single-session answers and requests, and the
// summary-window query; with the rules by which the phone routes fill them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record_checks.hpp"
#include "refusal_checks.hpp"
#include "json/json.hpp"
#include "tessaline_ui_contract/ops/phone.hpp"

namespace {

namespace attention = tessaline_ui_contract::attention;
namespace slice = tessaline_ui_contract::ops::slice;
using namespace tessaline_ui_contract::ops::phone;
using json::ErrorKind;
using record_checks::check;
using refusal_checks::read_as;

// ---------------------------------------------------------------------------
// Error body

TEST(PhoneError, WrittenFormHoldsTheThreeTextsInOrder) {
  // The outer braces fill the record and the inner ones its single error member, so the texts go
  // in by position: code, human, agent. Swapping two of them would still compile, since all three
  // are given as plain texts.
  const PhoneError e{{"machine_offline", "Your machine is offline.", "machine_offline; cause: x; fix: y"}};
  // The comparison is on the exact text, so a renamed key, a changed key order or added white
  // space fails here even when the JSON would mean the same.
  EXPECT_EQ(json::to_text(e),
            R"({"error":{"code":"machine_offline","human":"Your machine is offline.",)"
            R"("agent":"machine_offline; cause: x; fix: y"}})");
  // Only the quotation mark, the backslash and control characters are escaped.
  const PhoneError escaped{{"bad_request", "Say \"hi\" \\ caf\xc3\xa9\n", "a\x01\x1f\t"}};
  EXPECT_EQ(json::to_text(escaped),
            "{\"error\":{\"code\":\"bad_request\",\"human\":\"Say \\\"hi\\\" \\\\ caf\xc3\xa9\\n\","
            "\"agent\":\"a\\u0001\\u001f\\t\"}}");

  // The caller hands in the status; the answer adds the JSON content type and uses the same text
  // as to_text for its body, so the HTTP form and the plain written form cannot drift apart.
  const auto answer = e.http_answer(503);
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.content_type, "application/json");
  EXPECT_EQ(answer.body, json::to_text(e));
}

// Reading is looser than writing: unknown keys are skipped at both levels, keys may come in
// another order, and either level may be an array that gives its fields by position.
TEST(PhoneError, ReadsADoorFailure) {
  // Each pair below holds a text to read and the text the record must then write. The golden text
  // stands on both sides once, which shows that the written form reads back to itself.
  const char* golden = R"({"error":{"code":"c","human":"h","agent":"a"}})";
  check<PhoneError>({
      {golden, golden},
      {R"({"request_id":"r-1","error":{"agent":"a","code":"c","human":"h","hint":[1]}})", golden},
      {R"([["c","h","a"]])", golden},
      {R"({"error":["c","h","a"]})", golden},
  });
}

// The table runs from a code text to its HTTP status. These rows take one code for each of seven
// statuses, then two texts that are in no row.
TEST(PhoneError, CodesAndTheirStatuses) {
  EXPECT_EQ(phone_error_status("bad_request"), 400);
  EXPECT_EQ(phone_error_status("cookie_refused"), 401);
  EXPECT_EQ(phone_error_status("needs_update"), 426);
  EXPECT_EQ(phone_error_status("machine_not_reachable"), 501);
  EXPECT_EQ(phone_error_status("machine_error"), 502);
  EXPECT_EQ(phone_error_status("offline_pass_expired"), 503);
  EXPECT_EQ(phone_error_status("machine_slow"), 504);
  // The lookup is exact: a capital letter or an empty text gives no status rather than a default
  // one, so the caller has to handle the empty optional.
  EXPECT_EQ(phone_error_status("Not_found"), std::nullopt);
  EXPECT_EQ(phone_error_status(""), std::nullopt);
  // A code listed twice could carry two statuses, and a lookup by code could not tell them apart.
  // Starting j at i + 1 compares each pair once and keeps a code from being compared with itself.
  for (std::size_t i = 0; i < PHONE_ERROR_CODES.size(); ++i) {
    for (std::size_t j = i + 1; j < PHONE_ERROR_CODES.size(); ++j) {
      EXPECT_NE(PHONE_ERROR_CODES[i].code, PHONE_ERROR_CODES[j].code);
    }
  }
}

// ---------------------------------------------------------------------------
// Machines and capabilities

TEST(PhoneMachines, AbsentNameAndHeartbeatAreNull) {
  // The first pair leaves out both optional facts and gets them back as explicit nulls, so a
  // reader of the written form finds the same five keys for a machine either way. The second shows
  // that v is kept as read, here 3, and not reset to 1. The third gives the list and the machine
  // by position.
  check<PhoneMachines>({
      {R"({"v":1,"machines":[{"id":"0b7e9a3c-5d1f-4c2a-9e8b-7f6a5d4c3b2a","online":false,"can_open":true}]})",
       R"({"v":1,"machines":[{"id":"0b7e9a3c-5d1f-4c2a-9e8b-7f6a5d4c3b2a","name":null,"online":false,)"
       R"("last_seen_at":null,"can_open":true}]})"},
      {R"({"machines":[],"v":3})", R"({"v":3,"machines":[]})"},
      {R"([1,[["m","Desk",true,"2025-05-01T10:00:00Z",false]]])",
       R"({"v":1,"machines":[{"id":"m","name":"Desk","online":true,"last_seen_at":"2025-05-01T10:00:00Z",)"
       R"("can_open":false}]})"},
  });
}

// The limit itself is outside: 120.9 seconds still counts as online and 121 seconds does not. A
// negative age counts as online too, so a machine whose clock runs ahead is not shown as offline.
TEST(PhoneMachines, OnlineForFewerThan121SecondsAfterTheLastHeartbeat) {
  using namespace std::chrono_literals;
  // A fixed moment stands in for the clock, so the rows near the limit give the same result
  // however slowly the test runs.
  const std::chrono::system_clock::time_point beat{std::chrono::seconds(1'746'000'000)};
  struct Row {
    // Empty stands for a machine that has sent no heartbeat; it is offline whatever the time is.
    std::optional<std::chrono::system_clock::time_point> last;
    std::chrono::system_clock::duration after;
    bool online;
  };
  // The ages are added to the beat to make the current time, so -30s puts the current time half a
  // minute before the heartbeat. The 120900ms row lies between the two whole seconds and would
  // catch a limit set at 120 seconds.
  const Row rows[] = {
      {beat, 0s, true},
      {beat, 120s, true},
      {beat, 120900ms, true},
      {beat, 121s, false},
      {beat, 3600s, false},
      {beat, -30s, true},  // a heartbeat from the future
      {std::nullopt, 0s, false},
  };
  // The age is printed in milliseconds because whole seconds would show the 120s and 120900ms rows
  // alike.
  for (const Row& row : rows) {
    EXPECT_EQ(heartbeat_online(row.last, beat + row.after), row.online)
        << std::chrono::duration_cast<std::chrono::milliseconds>(row.after).count() << " ms";
  }
}

// Builds what a machine reports about itself. The major version is optional so that a test can
// leave it out, and the fixed daemon version is the text that later appears under "version".
slice::Capabilities capabilities(std::optional<std::uint32_t> major, std::vector<std::string> ops) {
  slice::Capabilities c;
  c.contract_major = major;
  c.ops = std::move(ops);
  c.daemon_version = "0.42.1";
  return c;
}

// A feature is offered only when the contract's major version is 1 and the operation behind it is
// listed. The need for an update is then worked out from the same report, so the two answers
// belong together.
TEST(PhoneCapabilities, FeaturesRestOnOperationsOfContractOne) {
  // Ten operations for the ten features. The first is spelled with a dot and the others with a
  // slash; as names are matched byte for byte, that spelling matters.
  const std::vector<std::string> all = {"sessions.summary",
                                        "sessions/transcript",
                                        "sessions/event_full",
                                        "live/page_events",
                                        "live/prompt",
                                        "live/interrupt",
                                        "live/permissions",
                                        "live/answer",
                                        "sessions/watch",
                                        "sessions/seen"};
  // With the whole list present no update is needed, and human is written as null instead of being
  // left out.
  EXPECT_EQ(json::to_text(PhoneCapabilities::of("m", capabilities(1, all))),
            R"({"v":1,"machine":"m","version":"0.42.1","features":{"sessions":true,"transcript":true,)"
            R"("message":true,"events":true,"prompt":true,"stop":true,"approvals":true,"answer":true,)"
            R"("watch":true,"seen":true},"needs_update":false,"human":null})");

  // Without "live/prompt" the phone cannot work with the machine.
  const auto old = PhoneCapabilities::of(
      "m", capabilities(1, {"sessions.summary", "sessions/transcript", "live/page_events", "sessions/seen"}));
  // Four operations give four features: sessions, transcript, events and seen. They are still
  // reported as true although the machine needs an update, so a caller must look at needs_update
  // and not only at the features. The sentence for the person is filled in with it.
  EXPECT_EQ(json::to_text(old),
            R"({"v":1,"machine":"m","version":"0.42.1","features":{"sessions":true,"transcript":true,)"
            R"("message":false,"events":true,"prompt":false,"stop":false,"approvals":false,"answer":false,)"
            R"("watch":false,"seen":true},"needs_update":true,"human":"This machine needs a Tessaline update )"
            R"(before the app can show its sessions. Update Tessaline on the machine, then try again."})");

  // Another major version, or no operations, offers nothing.
  EXPECT_EQ(PhoneFeatures::of(capabilities(2, all)), PhoneFeatures{});
  // A missing major version is treated like a wrong one: the full list of operations does not
  // help, and the result equals a default-made PhoneFeatures.
  EXPECT_EQ(PhoneFeatures::of(capabilities(std::nullopt, all)), PhoneFeatures{});
  // The list of operations is itself optional. Resetting it tests a report that has no list, which
  // is a different state from the empty list set here first.
  slice::Capabilities none = capabilities(1, {});
  none.ops.reset();
  EXPECT_EQ(PhoneFeatures::of(none), PhoneFeatures{});
  // No list of operations means no prompt operation, so the machine is reported as needing an
  // update even though its major version is 1.
  EXPECT_TRUE(PhoneCapabilities::of("m", none).needs_update);
  // Names are compared byte for byte.
  EXPECT_FALSE(PhoneFeatures::of(capabilities(1, {"Sessions.summary"})).sessions);
}

// The nine other flags must be present. Seen alone may be absent, and it then reads as false and
// is written out as such.
TEST(PhoneCapabilities, SeenIsTheOnlyFeatureThatMayBeMissing) {
  // True and false are mixed on purpose: message, stop and answer are false, so a value stored in
  // a neighbouring field would usually change the written text.
  const char* nine = R"({"sessions":true,"transcript":true,"message":false,"events":true,"prompt":true,)"
                     R"("stop":false,"approvals":true,"answer":false,"watch":true})";
  // The same nine values with the tenth added, since the written form has all ten keys.
  const char* written = R"({"sessions":true,"transcript":true,"message":false,"events":true,"prompt":true,)"
                        R"("stop":false,"approvals":true,"answer":false,"watch":true,"seen":false})";
  // The array form follows the same rule: nine values are enough and the tenth becomes false.
  check<PhoneFeatures>({
      {nine, written},
      {"[true,true,false,true,true,false,true,false,true]", written},
  });
  // The joined strings are temporaries that live until the end of this whole statement, so the
  // pointers from c_str() stay valid during the call. Moving such a pointer into a variable first
  // would leave it dangling.
  check<PhoneCapabilities>({
      {(std::string(R"({"v":1,"machine":"m","features":)") + nine + R"(,"needs_update":false})").c_str(),
       (std::string(R"({"v":1,"machine":"m","version":null,"features":)") + written +
        R"(,"needs_update":false,"human":null})")
           .c_str()},
  });
}

// ---------------------------------------------------------------------------
// Session lists

TEST(PhoneSession, ARowThatDoesNotWaitWritesSevenKeys) {
  // Two kinds of absence meet here: status, model and the times are written as null, while reason
  // and rank are left out as keys when they hold nothing.
  const char* thin = R"({"channel":"c","status":null,"model":null,"last_reply_at":null,"needs_you":false,)"
                     R"("waiting_since":null,"unread":false})";
  // Only the channel is required. A null reason or rank counts as absent, so neither key comes
  // back. A status may be a plain word or an object with that word as its one key and null as its
  // value; both are written as the plain word.
  check<PhoneSession>({
      {R"({"channel":"c"})", thin},
      {R"(["c"])", thin},
      {R"({"channel":"c","reason":null,"rank":null,"status":null,"extra":{"a":[]}})", thin},
      {R"({"channel":"c","status":"idle","unread":true})",
       R"({"channel":"c","status":"idle","model":null,"last_reply_at":null,"needs_you":false,)"
       R"("waiting_since":null,"unread":true})"},
      {R"({"channel":"c","status":{"asleep":null}})",
       R"({"channel":"c","status":"asleep","model":null,"last_reply_at":null,"needs_you":false,)"
       R"("waiting_since":null,"unread":false})"},
  });
}

// Here reason and rank hold values, so two more keys appear, between needs_you and waiting_since.
TEST(PhoneSession, AWaitingRowCarriesItsReasonAndRank) {
  PhoneSession row;
  row.channel = "c";
  row.status = PersonStatus::working;
  row.model = "opus";
  row.last_reply_at = "2025-05-01T10:00:00Z";
  // This one call sets needs_you, reason, rank and unread together. Setting them by hand could
  // leave a row that waits without a reason. The time since when it waits is not an argument and
  // is set on its own below.
  row.set_standing(attention::Standing::approval, std::nullopt);
  row.waiting_since = "2025-05-01T10:01:00Z";
  const char* golden = R"({"channel":"c","status":"working","model":"opus","last_reply_at":"2025-05-01T10:00:00Z",)"
                       R"("needs_you":true,"reason":"approval","rank":0,"waiting_since":"2025-05-01T10:01:00Z",)"
                       R"("unread":false})";
  EXPECT_EQ(json::to_text(row), golden);
  // Reading the nine-key form and writing it again must give the same text, so reason and rank
  // survive the trip.
  check<PhoneSession>({{golden, golden}});
}

// Each row gives a standing and the text asked, then the four facts that must follow from them.
TEST(PhoneSession, StandingGivesTheWaitingFacts) {
  struct Row {
    attention::Standing standing;
    // The asked text is optional because only some standings have one; the approval, limit and
    // error rows get their rank without it.
    std::optional<std::string_view> ask;
    bool needs_you;
    std::optional<attention::NeedsReason> reason;
    std::optional<std::uint8_t> rank;
    bool unread;
  };
  using attention::NeedsReason;
  using attention::Standing;
  // For a decision the text changes the rank: paying an invoice gives 1, choosing a colour gives
  // 4. The question about a password stays at 4. Approval, limit and error have the fixed ranks 0,
  // 2 and 3. Only the standing "other" sets unread, and it does so without needing the person, so
  // reason and rank stay empty.
  const Row rows[] = {
      {Standing::approval, std::nullopt, true, NeedsReason::approval, 0, false},
      {Standing::decision, "Pay the $20 invoice now?", true, NeedsReason::decision, 1, false},
      {Standing::decision, "Which colour?", true, NeedsReason::decision, 4, false},
      {Standing::question, "Rotate the password?", true, NeedsReason::question, 4, false},
      {Standing::limit, std::nullopt, true, NeedsReason::limit, 2, false},
      {Standing::error, std::nullopt, true, NeedsReason::error, 3, false},
      {Standing::other, std::nullopt, false, std::nullopt, std::nullopt, true},
      {Standing::nothing, std::nullopt, false, std::nullopt, std::nullopt, false},
  };
  for (const Row& r : rows) {
    PhoneSession row;
    row.channel = "c";
    // Starting from true proves that set_standing also writes false; a version that only ever
    // switched the flag on would pass with a fresh row.
    row.unread = true;  // overwritten
    row.set_standing(r.standing, r.ask);
    // The number of the standing is added to each failure message because the loop runs the same
    // four checks for all rows.
    EXPECT_EQ(row.needs_you, r.needs_you) << int(r.standing);
    EXPECT_EQ(row.reason, r.reason) << int(r.standing);
    EXPECT_EQ(row.rank, r.rank) << int(r.standing);
    EXPECT_EQ(row.unread, r.unread) << int(r.standing);
  }
}

TEST(PhoneSessions, PagesAndTheirNextOffset) {
  // The version is kept as read, and both numbers may be absent. A total of 0 stays 0 and is not
  // turned into null, so "no sessions" and "total not known" remain different answers.
  check<PhoneSessions>({
      {R"({"v":1,"sessions":[{"channel":"a"}],"next_offset":1,"total":2})",
       R"({"v":1,"sessions":[{"channel":"a","status":null,"model":null,"last_reply_at":null,"needs_you":false,)"
       R"("waiting_since":null,"unread":false}],"next_offset":1,"total":2})"},
      {R"({"v":1,"sessions":[]})", R"({"v":1,"sessions":[],"next_offset":null,"total":null})"},
      {R"({"v":7,"sessions":[],"total":0})", R"({"v":7,"sessions":[],"next_offset":null,"total":0})"},
  });
  struct Page {
    std::uint64_t offset, rows, total;
    std::optional<std::uint64_t> next;
  };
  // The next offset is offset + rows, given only when the page had rows and the sum is below the
  // total. 40 + 20 = 60 is below 100, so 60 follows; 80 + 20 = 100 is the end. An empty page at 0
  // of 100 gives none, as its own offset would come back and the caller would ask for the same
  // page again. 120 + 5 already lies past the end.
  const Page pages[] = {
      {40, 20, 100, 60},
      {80, 20, 100, std::nullopt},
      {0, 0, 100, std::nullopt},
      {0, 0, 0, std::nullopt},
      {98, 1, 100, 99},
      {99, 1, 100, std::nullopt},
      {120, 5, 100, std::nullopt},
  };
  // The message shows a failing row as offset+rows/total, for example 98+1/100.
  for (const Page& p : pages) {
    EXPECT_EQ(next_page_offset(p.offset, p.rows, p.total), p.next) << p.offset << "+" << p.rows << "/" << p.total;
  }
}

// The caller supplies only the print; the version and the kind are filled in by of.
TEST(PhoneSessionsChanged, AlwaysTheSessionsChangedKind) {
  const auto changed = PhoneSessionsChanged::of("f3a9");
  EXPECT_EQ(json::to_text(changed), R"({"v":1,"kind":"sessions_changed","print":"f3a9"})");
  // On reading, keys may come in another order and the unknown x is dropped.
  check<PhoneSessionsChanged>(
      {{R"({"print":"p","kind":"sessions_changed","v":1,"x":0})", R"({"v":1,"kind":"sessions_changed","print":"p"})"}});
}

TEST(PhoneApprovals, AbsentFactsAreNullAndInputPassesThrough) {
  // All five optional facts are written as null, so unlike a session row an approval has the same
  // keys whether or not they are known.
  const char* thin = R"({"request_id":"r","tool":null,"display_name":null,"description":null,"input":null,)"
                     R"("created_at":null})";
  PhoneApproval only_id;
  only_id.request_id = "r";
  EXPECT_EQ(json::to_text(only_id), thin);
  // The input is kept as whatever JSON value arrived, an object or a bare string alike, with its
  // numbers still written as 1, 2.5 and -3. An input of null cannot be told from an absent one
  // afterwards.
  check<PhoneApproval>({
      {R"({"request_id":"r"})", thin},
      {R"(["r"])", thin},
      {R"({"request_id":"r","input":null})", thin},
      {R"({"request_id":"r","tool":"Bash","input":{"command":"ls -la","cwd":"/w","n":[1,2.5,-3]}})",
       R"({"request_id":"r","tool":"Bash","display_name":null,"description":null,)"
       R"("input":{"command":"ls -la","cwd":"/w","n":[1,2.5,-3]},"created_at":null})"},
      {R"({"request_id":"r","input":"just text"})",
       R"({"request_id":"r","tool":null,"display_name":null,"description":null,"input":"just text",)"
       R"("created_at":null})"},
  });
  // The thin form is reused inside the list, which ties the nested writing to the single record.
  // As above, the joined string lives only until this statement ends.
  check<PhoneApprovals>({
      {R"({"v":1,"channel":"c","can_answer":true,"approvals":[{"request_id":"r"}]})",
       (std::string(R"({"v":1,"channel":"c","can_answer":true,"approvals":[)") + thin + "]}").c_str()},
  });
}

// ---------------------------------------------------------------------------
// Single-session answers and requests

PersonMessage line(std::uint64_t index, const char* text) {
  PersonMessage m;
  m.id = "t:" + std::to_string(index);
  m.index = index;
  m.kind = PersonKind::agent;
  m.text = text;
  return m;
}

// A line with no index and no text, needed to test how lines without a place in the order are
// sorted.
PersonMessage status_line() {
  PersonMessage m;
  m.kind = PersonKind::status;
  return m;
}

// The two cursors treat absence differently: before is written as null, while since disappears
// from the text altogether.
TEST(PhoneTranscript, BeforeIsNullAtIndexZeroAndSinceIsLeftOutForEarlierWindows) {
  // The members go in by position: version, channel, status, messages, before, since. With no
  // running turn the given status, idle, is used as it is. The first line has index 0, so nothing
  // can lie before it and before_for gives no value.
  PhoneTranscript first{1,
                        "c",
                        PhoneTranscript::status_for(false, PersonStatus::idle),
                        {line(0, "hi")},
                        PhoneTranscript::before_for(0),
                        2};
  const char* first_golden =
      R"({"v":1,"channel":"c","status":"idle","messages":[{"v":1,"id":"t:0","index":0,"kind":"agent",)"
      R"("text":"hi","truncated":false}],"before":null,"since":2})";
  // The message inside carries its own version and its truncated flag although line() sets
  // neither; both come from the defaults.
  EXPECT_EQ(json::to_text(first), first_golden);

  // An earlier window, asked for with `before`: no `since`, whatever the count.
  PhoneTranscript earlier{1,
                          "c",
                          PhoneTranscript::status_for(true, std::nullopt),
                          {line(40, "x")},
                          PhoneTranscript::before_for(40),
                          std::nullopt};
  const char* earlier_golden =
      R"({"v":1,"channel":"c","status":"working","messages":[{"v":1,"id":"t:40","index":40,"kind":"agent",)"
      R"("text":"x","truncated":false}],"before":40})";
  // The running turn gives the status working even though no status word was passed, and the first
  // index, 40, is handed back as the cursor for the window before it.
  EXPECT_EQ(json::to_text(earlier), earlier_golden);

  // An unknown status word with no running turn is null.
  PhoneTranscript unknown{1, "c", PhoneTranscript::status_for(false, std::nullopt), {}, std::nullopt, std::nullopt};
  // With no messages and no cursors the list is still written as an empty array, and before as
  // null; only since is missing.
  const char* unknown_golden = R"({"v":1,"channel":"c","status":null,"messages":[],"before":null})";
  EXPECT_EQ(json::to_text(unknown), unknown_golden);

  // A null since reads as absent, so it is not written back. The array form may stop after the
  // messages: four values are enough, and both cursors are then empty.
  check<PhoneTranscript>({
      {first_golden, first_golden},
      {earlier_golden, earlier_golden},
      {unknown_golden, unknown_golden},
      {R"({"v":1,"channel":"c","messages":[],"since":null})", unknown_golden},
      {R"([1,"c",null,[]])", unknown_golden},
  });
  // A window without a first index has no earlier cursor either.
  EXPECT_EQ(PhoneTranscript::before_for(std::nullopt), std::nullopt);
}

TEST(PhoneTranscript, LinesOrderByIndexWithUnindexedLinesFirst) {
  // Two lines share index 7 so that the test also fixes how ties are settled: "b" stands before
  // "c" here and must do so afterwards.
  std::vector<PersonMessage> lines = {line(7, "b"), status_line(), line(3, "a"), line(7, "c")};
  PhoneTranscript::order_lines(lines);
  // A fatal check, because the lines below index into the vector and would read past its end if a
  // line had been lost.
  ASSERT_EQ(lines.size(), 4u);
  // The line without an index moves from second place to the front, ahead of index 3.
  EXPECT_EQ(lines[0].index, std::nullopt);
  EXPECT_EQ(lines[1].text, "a");
  EXPECT_EQ(lines[2].text, "b");
  EXPECT_EQ(lines[3].text, "c");
}

TEST(PhoneAnswers, WrittenAndReadBack) {
  // An answer made with of has accepted set to true; the caller chooses only the outcome, and
  // leaving it out gives a null instead of a missing key.
  EXPECT_EQ(json::to_text(PhoneAccepted::of(std::nullopt)), R"({"v":1,"accepted":true,"outcome":null})");
  EXPECT_EQ(json::to_text(PhoneAccepted::of("queued")), R"({"v":1,"accepted":true,"outcome":"queued"})");
  check<PhoneAccepted>({{R"({"v":1,"accepted":true})", R"({"v":1,"accepted":true,"outcome":null})"}});
  // The time is carried as text: its milliseconds and its +02:00 offset come back unchanged and
  // are not converted to UTC.
  check<PhoneSeen>({
      {R"({"v":1,"channel":"c"})", R"({"v":1,"channel":"c","seen_at":null})"},
      {R"({"v":1,"channel":"c","seen_at":"2025-05-01T10:00:00.123+02:00"})",
       R"({"v":1,"channel":"c","seen_at":"2025-05-01T10:00:00.123+02:00"})"},
  });
  // The list of capabilities may be empty but not absent, and its order is kept. The unknown key
  // "pass" is read over and does not reappear in the written text.
  check<PhoneAccess>({
      {R"({"v":1,"machine":"m","capabilities":[],"expires_at":"2025-05-01T11:00:00Z"})",
       R"({"v":1,"machine":"m","capabilities":[],"expires_at":"2025-05-01T11:00:00Z"})"},
      {R"({"expires_at":"e","capabilities":["read","prompt"],"machine":"m","v":1,"pass":"x"})",
       R"({"v":1,"machine":"m","capabilities":["read","prompt"],"expires_at":"e"})"},
  });
  // The nested message may leave out truncated; it reads as false and is then written out.
  check<PhoneMessageFull>({
      {R"({"v":1,"channel":"c","message":{"v":1,"kind":"you","text":"run the tests"}})",
       R"({"v":1,"channel":"c","message":{"v":1,"kind":"you","text":"run the tests","truncated":false}})"},
  });
}

// These are bodies the phone sends, so only reading is checked, by comparing whole records.
TEST(PhoneRequests, PromptAndAnswerBodies) {
  // Empty and blank contents are read without complaint and are not trimmed. Reading settles only
  // that the text is there and is a string; a route that wants a non-empty prompt has to check
  // that itself.
  EXPECT_EQ(json::from_text<PhonePrompt>(R"({"content":""})"), PhonePrompt{""});
  EXPECT_EQ(json::from_text<PhonePrompt>(R"({"content":"  ","v":1})"), PhonePrompt{"  "});
  // The message is optional for both behaviours, and a null one gives the same record as an absent
  // one.
  EXPECT_EQ(json::from_text<PhoneAnswer>(R"({"behavior":"deny"})"), (PhoneAnswer{PhoneBehavior::deny, {}}));
  EXPECT_EQ(json::from_text<PhoneAnswer>(R"({"message":"use main","behavior":"allow"})"),
            (PhoneAnswer{PhoneBehavior::allow, "use main"}));
  EXPECT_EQ(json::from_text<PhoneAnswer>(R"({"behavior":"allow","message":null})"),
            (PhoneAnswer{PhoneBehavior::allow, {}}));
  auto unknown = json::from_text<PhoneAnswer>(R"({"behavior":"maybe"})");
  // A fatal check, since the error read below exists only when reading has failed.
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind, ErrorKind::unknown_variant);
  // The message must name the accepted words, so that the sender of a wrong one can see what would
  // have been taken.
  EXPECT_NE(unknown.error().message.find("allow"), std::string::npos) << unknown.error().message;
  EXPECT_NE(unknown.error().message.find("deny"), std::string::npos) << unknown.error().message;
}

TEST(SummaryWindowQuery, FirstWindowAndOpenGroups) {
  // The query text is percent-decoded first and split into groups later: %2C becomes a comma in
  // open, and open_groups then cuts at it.
  auto q = json::from_query<SummaryWindowQuery>("window=first&open=needs%2Cpinned");
  ASSERT_TRUE(q.has_value()) << q.error().to_string();
  EXPECT_TRUE(q->first_window());
  EXPECT_EQ(q->sel, std::nullopt);
  EXPECT_EQ(q->open, "needs,pinned");
  EXPECT_EQ(q->open_groups(), (std::vector<std::string>{"needs", "pinned"}));

  // A plus sign decodes to a space and the unknown key k is ignored. An open with nothing after
  // the equals sign gives no groups, not one group with an empty name.
  q = json::from_query<SummaryWindowQuery>("sel=a+b&window=rest&k=key&open=");
  ASSERT_TRUE(q.has_value());
  EXPECT_FALSE(q->first_window());
  EXPECT_EQ(q->sel, "a b");
  EXPECT_EQ(q->open_groups(), std::vector<std::string>{});
  // Empty pieces between, before and after the commas are dropped, so stray commas in a hand-made
  // query do no harm.
  const SummaryWindowQuery scattered{"first", {}, ",a,,b,"};
  EXPECT_EQ(scattered.open_groups(), (std::vector<std::string>{"a", "b"}));
  // "First" is not the first window: words are compared as they stand.
  EXPECT_FALSE(json::from_query<SummaryWindowQuery>("window=First")->first_window());
}

// ---------------------------------------------------------------------------
// Bad input: every phone record refuses what it must, by kind.

TEST(PhoneRecords, BadInputIsRefusedByKind) {
  using refusal_checks::query_as;
  using refusal_checks::Refusal;
  // Used in a body whose closing brace is left off: the long string itself is complete, so the
  // error can only be found after all 100,000 characters have been read.
  const std::string long_text(100'000, 'x');
  std::string deep;
  // The brackets are balanced, 200 opened and 200 closed, so the text is well-formed JSON and only
  // its depth can be the ground for refusal.
  for (int i = 0; i < 200; ++i) deep += "[";
  for (int i = 0; i < 200; ++i) deep += "]";
  // A row names the record, the reader, the input and the expected kind, with the field name where
  // one matters. A number of the right type that does not fit gives invalid_value: -1 and
  // 4294967296, one more than 32 bits hold, for v, and 256 for rank. A number in another form,
  // such as 1.0, gives invalid_type. Too few or too many array values give invalid_length.
  refusal_checks::check_refusals({
      // The error body.
      {"PhoneError", read_as<PhoneError>, R"({"error":{"code":"c","human":"h"}})", ErrorKind::missing_field, "agent"},
      {"PhoneError",
       read_as<PhoneError>,
       R"({"error":{"code":"c","human":"h","agent":"a"},"error":{}})",
       ErrorKind::duplicate_field,
       "error"},
      {"PhoneError", read_as<PhoneError>, R"({"error":"not_found"})", ErrorKind::invalid_type},
      {"PhoneError",
       read_as<PhoneError>,
       R"({"Error":{"code":"c","human":"h","agent":"a"}})",
       ErrorKind::missing_field,
       "error"},
      {"PhoneError", read_as<PhoneError>, R"({"error":{"code":404,"human":"h","agent":"a"}})", ErrorKind::invalid_type},
      {"PhoneError", read_as<PhoneError>, R"({"error":["c","h"]})", ErrorKind::invalid_length},
      {"PhoneError", read_as<PhoneError>, R"({"error":{"code":"c","human":"h","agent":"a"}} x)", ErrorKind::trailing},
      {"PhoneError",
       read_as<PhoneError>,
       R"({"error":{"code":"c","human":"h","agent":null}})",
       ErrorKind::invalid_type},
      // Machines and capabilities.
      {"PhoneMachines", read_as<PhoneMachines>, R"({"machines":[]})", ErrorKind::missing_field, "v"},
      {"PhoneMachines", read_as<PhoneMachines>, R"({"v":-1,"machines":[]})", ErrorKind::invalid_value},
      {"PhoneMachines", read_as<PhoneMachines>, R"({"v":4294967296,"machines":[]})", ErrorKind::invalid_value},
      {"PhoneMachines", read_as<PhoneMachines>, R"({"v":1.0,"machines":[]})", ErrorKind::invalid_type},
      {"PhoneMachines", read_as<PhoneMachines>, R"({"v":1,"machines":null})", ErrorKind::invalid_type},
      {"PhoneMachine", read_as<PhoneMachine>, R"({"id":"m","online":true})", ErrorKind::missing_field, "can_open"},
      {"PhoneMachine", read_as<PhoneMachine>, R"(["m",null,"yes",null,true])", ErrorKind::invalid_type},
      {"PhoneMachine", read_as<PhoneMachine>, R"(["m",null,true,null])", ErrorKind::invalid_length},
      {"PhoneFeatures",
       read_as<PhoneFeatures>,
       R"({"sessions":true,"transcript":true,"message":true,"events":true,"stop":true,"approvals":true,)"
       R"("answer":true,"watch":true})",
       ErrorKind::missing_field,
       "prompt"},
      {"PhoneFeatures",
       read_as<PhoneFeatures>,
       "[true,true,true,true,true,true,true,true,true,null]",
       ErrorKind::invalid_type},
      {"PhoneCapabilities",
       read_as<PhoneCapabilities>,
       R"({"v":1,"machine":"m","needs_update":true})",
       ErrorKind::missing_field,
       "features"},
      // Session lists.
      {"PhoneSession", read_as<PhoneSession>, "{}", ErrorKind::missing_field, "channel"},
      {"PhoneSession",
       read_as<PhoneSession>,
       R"({"channel":"c","channel":"d"})",
       ErrorKind::duplicate_field,
       "channel"},
      {"PhoneSession", read_as<PhoneSession>, R"({"channel":"c","status":"busy"})", ErrorKind::unknown_variant},
      {"PhoneSession", read_as<PhoneSession>, R"({"channel":"c","status":"Idle"})", ErrorKind::unknown_variant},
      {"PhoneSession", read_as<PhoneSession>, R"({"channel":"c","reason":"waiting"})", ErrorKind::unknown_variant},
      {"PhoneSession", read_as<PhoneSession>, R"({"channel":"c","rank":256})", ErrorKind::invalid_value},
      {"PhoneSession", read_as<PhoneSession>, R"({"channel":"c","needs_you":null})", ErrorKind::invalid_type},
      {"PhoneSession", read_as<PhoneSession>, R"({"channel":"c","unread":"false"})", ErrorKind::invalid_type},
      {"PhoneSession",
       read_as<PhoneSession>,
       R"(["c",null,null,null,false,null,null,null,false,null])",
       ErrorKind::invalid_length},
      {"PhoneSessions", read_as<PhoneSessions>, R"({"sessions":[],"total":0})", ErrorKind::missing_field, "v"},
      {"PhoneSessions",
       read_as<PhoneSessions>,
       R"({"v":1,"sessions":[{"channel":"a"},{}]})",
       ErrorKind::missing_field,
       "channel"},
      {"PhoneSessions", read_as<PhoneSessions>, R"({"v":1,"sessions":[],"next_offset":-20})", ErrorKind::invalid_value},
      {"PhoneSessions", read_as<PhoneSessions>, R"({"v":1,"sessions":[],"total":"100"})", ErrorKind::invalid_type},
      {"PhoneSessionsChanged",
       read_as<PhoneSessionsChanged>,
       R"({"v":1,"kind":"sessions_changed"})",
       ErrorKind::missing_field,
       "print"},
      {"PhoneApprovals",
       read_as<PhoneApprovals>,
       R"({"v":1,"channel":"c","approvals":[]})",
       ErrorKind::missing_field,
       "can_answer"},
      {"PhoneApproval", read_as<PhoneApproval>, R"({"tool":"Bash"})", ErrorKind::missing_field, "request_id"},
      {"PhoneApproval", read_as<PhoneApproval>, R"({"request_id":"r","input":)" + deep + "}", ErrorKind::depth_limit},
      // Single-session answers and requests.
      {"PhoneTranscript", read_as<PhoneTranscript>, R"({"v":1,"channel":"c"})", ErrorKind::missing_field, "messages"},
      {"PhoneTranscript",
       read_as<PhoneTranscript>,
       R"({"v":1,"channel":"c","messages":[{"v":1,"kind":"you"},{"v":1}]})",
       ErrorKind::missing_field,
       "kind"},
      {"PhoneTranscript",
       read_as<PhoneTranscript>,
       R"({"v":1,"channel":"c","messages":[],"before":1.5})",
       ErrorKind::invalid_type},
      {"PhoneTranscript",
       read_as<PhoneTranscript>,
       R"({"v":1,"channel":"c","messages":[],"status":"asleep "})",
       ErrorKind::unknown_variant},
      {"PhoneMessageFull",
       read_as<PhoneMessageFull>,
       R"({"v":1,"channel":"c","message":null})",
       ErrorKind::invalid_type},
      {"PhoneAccepted", read_as<PhoneAccepted>, R"({"v":1,"accepted":"true"})", ErrorKind::invalid_type},
      {"PhoneSeen", read_as<PhoneSeen>, R"({"v":1})", ErrorKind::missing_field, "channel"},
      {"PhoneAccess",
       read_as<PhoneAccess>,
       R"({"v":1,"machine":"m","expires_at":"e"})",
       ErrorKind::missing_field,
       "capabilities"},
      {"PhoneAccess",
       read_as<PhoneAccess>,
       R"({"v":1,"machine":"m","capabilities":["a",7],"expires_at":"e"})",
       ErrorKind::invalid_type},
      {"PhoneAccess",
       read_as<PhoneAccess>,
       R"({"v":1,"machine":"m","capabilities":null,"expires_at":"e"})",
       ErrorKind::invalid_type},
      {"PhonePrompt", read_as<PhonePrompt>, "{}", ErrorKind::missing_field, "content"},
      {"PhonePrompt", read_as<PhonePrompt>, R"({"content":["hi"]})", ErrorKind::invalid_type},
      {"PhonePrompt", read_as<PhonePrompt>, R"({"content":"a","content":"b"})", ErrorKind::duplicate_field, "content"},
      {"PhonePrompt", read_as<PhonePrompt>, R"({"content":")" + long_text + R"(")", ErrorKind::syntax},
      {"PhonePrompt", read_as<PhonePrompt>, "{\"content\":\"a\xff\"}", ErrorKind::syntax},
      {"PhoneAnswer", read_as<PhoneAnswer>, R"({"message":"x"})", ErrorKind::missing_field, "behavior"},
      {"PhoneAnswer", read_as<PhoneAnswer>, R"({"behavior":"Allow"})", ErrorKind::unknown_variant},
      {"PhoneAnswer", read_as<PhoneAnswer>, R"({"behavior":true})", ErrorKind::invalid_type},
      {"PhoneAnswer", read_as<PhoneAnswer>, R"({"behavior":"deny","message":1})", ErrorKind::invalid_type},
      {"SummaryWindowQuery", query_as<SummaryWindowQuery>, "sel=a", ErrorKind::missing_field, "window"},
      {"SummaryWindowQuery", query_as<SummaryWindowQuery>, "", ErrorKind::missing_field, "window"},
      {"SummaryWindowQuery",
       query_as<SummaryWindowQuery>,
       "window=first&window=first",
       ErrorKind::duplicate_field,
       "window"},
      {"SummaryWindowQuery",
       query_as<SummaryWindowQuery>,
       "window=first&open=a&open=b",
       ErrorKind::duplicate_field,
       "open"},
  });
}

// Each sample is one JSON object, so its closing brace is its last character and no shorter
// beginning of it is a complete text.
TEST(PhoneRecords, TextsCutShortAreRefused) {
  using refusal_checks::check_cut_short;
  check_cut_short("PhoneError", read_as<PhoneError>, R"({"error":{"code":"c","human":"h","agent":"a"}})");
  check_cut_short("PhoneMachines",
                  read_as<PhoneMachines>,
                  R"({"v":1,"machines":[{"id":"m","name":null,"online":true,"last_seen_at":"t","can_open":false}]})");
  // The features stand as an array of nine, the shortest accepted form, which lets the cuts also
  // fall inside a nested array.
  check_cut_short("PhoneCapabilities",
                  read_as<PhoneCapabilities>,
                  R"({"v":1,"machine":"m","version":"1.2","features":[true,true,true,true,true,true,true,true,true],)"
                  R"("needs_update":false,"human":null})");
  // The version has two digits so that a cut can fall inside it: 1 is a valid number by itself,
  // and the text must still be refused for what is missing after it.
  check_cut_short("PhoneSessions",
                  read_as<PhoneSessions>,
                  R"({"v":12,"sessions":[{"channel":"c","status":"idle","needs_you":true,"reason":"limit","rank":2}],)"
                  R"("next_offset":20,"total":100})");
  // The number 1.5e3 offers cuts after the point and after the exponent letter, where the number
  // itself is unfinished.
  check_cut_short("PhoneApprovals",
                  read_as<PhoneApprovals>,
                  R"({"v":1,"channel":"c","can_answer":false,"approvals":[{"request_id":"r","input":{"a":[1.5e3]}}]})");
  // The text ends in two numbers. Cut after the 4 of 41, it has all its required fields and a
  // readable number, and lacks only the rest of the object.
  check_cut_short("PhoneTranscript",
                  read_as<PhoneTranscript>,
                  R"({"v":1,"channel":"c","status":"working","messages":[{"v":1,"kind":"you","truncated":true}],)"
                  R"("before":40,"since":41})");
  check_cut_short(
      "PhoneAccess", read_as<PhoneAccess>, R"({"v":1,"machine":"m","capabilities":["a"],"expires_at":"e"})");
  // The message is optional, so a cut just before it leaves all that is required. Having the
  // needed fields must not be enough while the object is still open.
  check_cut_short("PhoneAnswer", read_as<PhoneAnswer>, R"({"behavior":"allow","message":"ok"})");
}

}  // namespace
