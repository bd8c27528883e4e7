// The kept session objects' records: object ids from session rows, the
// update's unchanged values, the stored state's JSON form and what it
// needs to read back, generations and revision texts.

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kept_fixture.hpp"

namespace kept_fixture::session_records_test {
using tessaline_ui_contract::ops::sessions::SessionRow;

// The channel is derived from the id, so a test can work out the expected value; created_at
// decides the generation part of the object id.
SessionRow listed_row(std::string id, std::optional<std::string> created_at) {
  SessionRow row;
  row.id = std::move(id);
  row.channel = "ch-" + row.id;
  row.created_at = std::move(created_at);
  return row;
}

TEST(SessionObjectRecords, ARowsObjectIdJoinsMachineSessionAndCreationMicroseconds) {
  struct Case {
    std::string id;
    std::optional<std::string> created_at;
    std::optional<std::string> tail;  // the id after "<machine>/"
  };
  // Creation times become microseconds since 1970, negative before it: half a second after gives
  // 500000, one second before gives -1000000. Offsets are taken out first, so 12:00+02:00 and
  // 10:00Z give one id, and digits past the microsecond are cut, so 1.9 becomes 1. A slash in a
  // session id is kept, but an empty id, a newline, 600 characters or a time that cannot be read
  // gives no update.
  const Case cases[] = {
      {"S", "1970-01-01T00:00:00.5Z", "S/500000"},
      {"S", "1969-12-31T23:59:59Z", "S/-1000000"},
      {"S", "2024-05-01T12:00:00+02:00", "S/1714557600000000"},
      {"S", "2024-05-01T10:00:00Z", "S/1714557600000000"},
      {"S", "1969-12-31T23:59:59.5Z", "S/-500000"},
      {"S", "2024-05-01T10:00:00.0000019Z", "S/1714557600000001"},
      {"S", "2026-12-01T11:00:00.5+01:00", "S/1796119200500000"},
      {"S", "1970-01-01T00:00:00.000001Z", "S/1"},
      {"a/b", "2024-05-01T10:00:00Z", "a/b/1714557600000000"},
      {"S", std::nullopt, std::nullopt},
      {"S", "yesterday", std::nullopt},
      {"S", "2024-05-01 10:00", std::nullopt},
      {"", "2024-05-01T10:00:00Z", std::nullopt},
      {"a\nb", "2024-05-01T10:00:00Z", std::nullopt},
      {std::string(600, 's'), "2024-05-01T10:00:00Z", std::nullopt},
  };
  // 1,700,000,000 seconds is 2023-11-14T22:13:20 in UTC, which the update must carry as at; the
  // row's creation time goes into the id instead.
  const auto now = std::chrono::system_clock::time_point{} + std::chrono::seconds(1'700'000'000);
  for (const Case& c : cases) {
    // Cuts the 600-character id down so that a failure message stays legible.
    SCOPED_TRACE(c.id.substr(0, 20) + " " + c.created_at.value_or("(none)"));
    const auto update = so::Update::row(id_of(MACHINE), listed_row(c.id, c.created_at), now);
    ASSERT_EQ(update.has_value(), c.tail.has_value());
    if (!update) continue;
    EXPECT_EQ(update->key.name_space(), "tessaline.session");
    EXPECT_EQ(update->key.id(), std::string(MACHINE) + "/" + *c.tail);
    EXPECT_EQ(update->session, c.id);
    EXPECT_EQ(update->channel, "ch-" + c.id);
    EXPECT_EQ(update->machine, id_of(MACHINE));
    EXPECT_EQ(update->at, "2023-11-14T22:13:20+00:00");
  }
}

TEST(SessionObjectRecords, ARowsUpdateCarriesItsFactsAndLeavesTheRestUnchanged) {
  SessionRow row = listed_row("s1", "2024-05-01T10:00:00Z");
  row.status = "running";
  row.last_reply_at = "2024-05-01T10:01:00Z";
  row.activity_at = "2024-05-01T10:02:00Z";
  row.needs_you = true;
  row.last_context_tokens = 4200;
  // 250,000 microseconds are a quarter of a second, written as .25 without trailing zeros.
  const auto now = std::chrono::system_clock::time_point{} + std::chrono::microseconds(1'700'000'000'250'000);
  auto update = *so::Update::row(id_of(MACHINE), row, now);
  EXPECT_EQ(update.at, "2023-11-14T22:13:20.25+00:00");
  EXPECT_EQ(update.status, std::optional<std::string>("running"));
  EXPECT_EQ(update.last_reply_at, row.last_reply_at);
  EXPECT_EQ(update.activity_at, row.activity_at);
  EXPECT_EQ(update.needs_you, std::optional<bool>(true));
  // The outer optional says whether the update touches the value, the inner one holds the new
  // value, which may be none.
  EXPECT_EQ(update.context_used, std::optional<std::optional<std::int64_t>>(4200));
  EXPECT_FALSE(update.context_window);
  EXPECT_FALSE(update.pending_approvals);
  EXPECT_FALSE(update.cost);
  EXPECT_FALSE(update.transcript);

  // Without the row's context tokens the stored value is left alone.
  row.last_context_tokens.reset();
  EXPECT_FALSE(so::Update::row(id_of(MACHINE), row, now)->context_used);

  // Clearing keeps what names the object and the sighting; twice is once.
  update.pending_approvals = 2;
  update.cost = KeptSession{}.cost;
  // Fills the outer optional with an empty inner one, so this is a change to no value, and clear
  // has to remove it too.
  update.context_window = std::optional<std::int64_t>();
  update.transcript.emplace();
  // clear works in place, so this copy keeps the fields that the expected update is built from.
  const so::Update before = update;
  update.clear();
  so::Update bare(before.key, before.session, before.channel, before.at, before.machine);
  EXPECT_EQ(update, bare);
  update.clear();
  EXPECT_EQ(update, bare);
}

TEST(SessionObjectRecords, ARemovalNamesTheStoredLifeAndChangesNothing) {
  so::State state = host_state("s9", "ch-9");
  // The status is set to show that a removal does not carry it over.
  state.kept.status = "done";
  const auto key = session_key(std::string(MACHINE) + "/s9/12");
  const auto removal = so::Update::removal(key, state);
  // removal is given no clock, so its time comes from the stored state and not from the moment of
  // removal.
  EXPECT_EQ(removal, so::Update(key, "s9", "ch-9", "2026-12-01T09:00:00Z", id_of(MACHINE)));
}

TEST(SessionObjectRecords, TheStoredStateIsOneObjectWithItsKeysInOrder) {
  so::State state = host_state("s1", "ch-1");
  state.readers.push_back(id_of(OTHER_MEMBER));
  // Keys stand in alphabetical order and unset values are written as null instead of being left
  // out.
  EXPECT_EQ(json::to_text(state.value()),
            R"({"activity_at":null,"channel":"ch-1","class":"customer","context":{"used":null,"window":null},)"
            R"("cost":{"total_usd":null,"turn_count":null},"last_reply_at":null,)"
            R"("machine":"0c0c0c0c-0000-4000-8000-000000000003","needs_you":null,"pending_approvals":null,)"
            R"("readers":["0b0b0b0b-0000-4000-8000-000000000002","0b0b0b0b-0000-4000-8000-0000000000b2"],)"
            R"("seen_at":"2026-12-01T09:00:00Z","session":"s1","status":null,"transcript":null,"v":1})");

  state.kept.cost.total_usd = 1.5;
  state.kept.context.used = 10;
  state.kept.transcript = std::vector<tessaline_ui_contract::session_object::KeptTurn>{{"user", "hi", std::nullopt}};
  state.kept.class_ = "morvane";
  EXPECT_EQ(so::State::read(state.value()), std::optional<so::State>(state));
}

TEST(SessionObjectRecords, AStateNeedsItsFourKeysOfTheirTypes) {
  const json::Value whole = host_state("s1", "ch-1").value();
  // Rebuilds the object without one key and, if given, appends a replacement. The whole state has
  // no source key, so in that case the call just adds one.
  auto without = [&](std::string_view key, std::optional<json::Value> replaced = std::nullopt) {
    std::vector<std::pair<std::string, json::Value>> members;
    for (const auto& m : *whole.as_object()) {
      if (m.key != key) members.emplace_back(m.key, m.value);
    }
    if (replaced) members.emplace_back(std::string(key), *replaced);
    return json::Value::object(std::move(members));
  };
  struct Case {
    const char* label;
    json::Value value;
    bool reads;
  };
  // v has to fit an unsigned 8-bit number, so 256 and -1 fail, and one reader that is no UUID
  // fails the whole state instead of being skipped. channel is needed as well, besides v, machine,
  // session and readers.
  const Case cases[] = {
      {"whole", whole, true},
      {"a machine's own keys beside it", without("source", json::Value("machine")), true},
      {"no v", without("v"), false},
      {"no machine", without("machine"), false},
      {"no session", without("session"), false},
      {"no readers", without("readers"), false},
      {"v over 8 bits", without("v", json::Value(256)), false},
      {"v negative", without("v", json::Value(-1)), false},
      {"machine not a UUID", without("machine", json::Value("m-1")), false},
      {"readers not a list", without("readers", json::Value("x")), false},
      {"a reader not a UUID", without("readers", json::Value(json::Value::Array{json::Value("x")})), false},
      {"no channel", without("channel"), false},
      {"not an object", json::Value("state"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(so::State::read(c.value).has_value(), c.reads) << c.label;
  }
}

TEST(SessionObjectRecords, GenerationsAndRevisionTexts) {
  struct Generation {
    const char* text;
    std::optional<std::int64_t> n;
  };
  // One optional sign and then nothing but decimal digits. Leading zeros are allowed, so 007 reads
  // as 7, and a number one past either end of the signed 64-bit range is refused instead of
  // wrapping round.
  const Generation generations[] = {
      {"12", 12},
      {"+12", 12},
      {"-12", -12},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"1a", std::nullopt},
      {" 1", std::nullopt},
      {"1.0", std::nullopt},
      {"+-1", std::nullopt},
  };
  for (const auto& g : generations) EXPECT_EQ(so::generation(g.text), g.n) << g.text;

  // Sixteen hex digits with leading zeros: 1234 is 4*256 + 13*16 + 2, hence 4d2. Negative numbers
  // show their two's complement bits, so -1 is all f and as text sorts after the positive ones.
  EXPECT_EQ(so::revision_text(1234), "00000000000004d2");
  EXPECT_EQ(so::revision_text(0), "0000000000000000");
  EXPECT_EQ(so::revision_text(-1), "ffffffffffffffff");
  EXPECT_EQ(so::revision_text(std::numeric_limits<std::int64_t>::min()), "8000000000000000");
}

}  // namespace kept_fixture::session_records_test
