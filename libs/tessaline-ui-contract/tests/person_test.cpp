// Person messages: the lines a person reads on the phone, their words, the
// folding of machine status words, permission lines, and the masked
// read-back that every line must survive.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record_checks.hpp"
#include "json/json.hpp"
#include "tessaline_ui_contract/masking.hpp"
#include "tessaline_ui_contract/ops/person.hpp"

namespace {

namespace hub = tessaline_ui_contract::ops::hub;
using namespace tessaline_ui_contract::ops::phone;
using json::ErrorKind;
using record_checks::check;
using record_checks::check_cases;
using tessaline_ui_contract::masked_copy;
using tessaline_ui_contract::REDACTED;
using tessaline_ui_contract::SecretMask;

// Sets the kind and leaves the other members at their defaults, which the first row of
// WrittenForms pins down: v is 1, truncated is false and each optional member is empty.
PersonMessage line_of(PersonKind kind) {
  PersonMessage line;
  line.kind = kind;
  return line;
}

// Pins the exact written text, so member order and the choice between leaving a key out and
// writing it are part of the contract. An empty optional member loses its key, while v, kind and
// truncated stay.
TEST(PersonMessage, WrittenForms) {
  PersonMessage status = line_of(PersonKind::status);
  status.status = PersonStatus::asleep;
  PersonMessage replayed = line_of(PersonKind::control);
  replayed.control = PersonControl::replay_complete;
  replayed.count = 12;
  PersonMessage advanced = line_of(PersonKind::control);
  // The control word comes from the hub's own boundary change through person_control_of, so this
  // row also covers the mapping of advance; OptionalWordsAndReferences covers reset and rebase.
  advanced.control = person_control_of(hub::BoundaryChange::advance);
  advanced.boundary = 40;
  advanced.position = 77;
  // Fills all fourteen members by position, so the initializer follows the declaration order. The
  // written order is the same, and the array form in ReadingRules counts its slots the same way.
  PersonMessage full{1,
                     "u-1",
                     5,
                     6,
                     "2025-01-02T03:04:05.678Z",
                     PersonKind::notice,
                     "Not delivered: hi",
                     true,
                     PersonStatus::working,
                     ApprovalRef{"r", "Bash", ApprovalState::resolved},
                     PersonControl::error,
                     3,
                     4,
                     "undelivered"};
  struct Row {
    PersonMessage line;
    const char* text;
  };
  // The two approval_line rows show how the id is built: "a:" plus the request id. "r1" gives
  // "a:r1" and an empty request id still gives "a:". An empty tool leaves its key out of the
  // reference.
  const Row rows[] = {
      // Only v and kind: truncated is written, false included.
      {line_of(PersonKind::agent), R"({"v":1,"kind":"agent","truncated":false})"},
      {status, R"({"v":1,"kind":"status","truncated":false,"status":"asleep"})"},
      {replayed, R"({"v":1,"kind":"control","truncated":false,"control":"replay_complete","count":12})"},
      {advanced, R"({"v":1,"position":77,"kind":"control","truncated":false,"control":"advance","boundary":40})"},
      {PersonMessage::approval_line("r1", {}, ApprovalState::pending),
       R"({"v":1,"id":"a:r1","kind":"approval","truncated":false,"approval":{"request_id":"r1","state":"pending"}})"},
      {PersonMessage::approval_line("", "Bash", ApprovalState::resolved),
       R"({"v":1,"id":"a:","kind":"approval","truncated":false,)"
       R"("approval":{"request_id":"","tool":"Bash","state":"resolved"}})"},
      {full,
       R"({"v":1,"id":"u-1","position":5,"index":6,"at":"2025-01-02T03:04:05.678Z","kind":"notice",)"
       R"("text":"Not delivered: hi","truncated":true,"status":"working",)"
       R"("approval":{"request_id":"r","tool":"Bash","state":"resolved"},"control":"error","count":3,"boundary":4,)"
       R"("code":"undelivered"})"},
  };
  for (const Row& row : rows) {
    // Compares bytes, not parsed values, so a reordered key fails here even though both reads
    // below would still accept it.
    EXPECT_EQ(json::to_text(row.line), row.text);
    EXPECT_EQ(json::from_text<PersonMessage>(row.text), row.line) << row.text;
    // Goes through the value tree instead of text. Both routes have to agree, since a record can
    // be read from an already parsed document as well.
    EXPECT_EQ(json::from_value<PersonMessage>(json::to_value(row.line)), row.line) << row.text;
  }
  // The permission line holds nothing but its id, kind and reference.
  PersonMessage expected = line_of(PersonKind::approval);
  // Built by hand next to approval_line, so that a member set there by mistake, such as a text or
  // a status, breaks the equality.
  expected.id = "a:r1";
  expected.approval = ApprovalRef{"r1", "Edit", ApprovalState::pending};
  EXPECT_EQ(PersonMessage::approval_line("r1", "Edit", ApprovalState::pending), expected);
}

TEST(PersonMessage, ReadingRules) {
  // Each pair is an input and the text it is written back as. Null counts as absent for the
  // optional members, an unknown key such as "future" is skipped, and an empty text stays, unlike
  // a null one. A word may also come as an object with one null member: {"agent":null} reads as
  // "agent". In the array form kind is slot 6, approval slot 10, control slot 11 and code slot 14.
  check<PersonMessage>({
      {R"({"kind":"you","v":1})", R"({"v":1,"kind":"you","truncated":false})"},
      {R"({"v":7,"kind":"you"})", R"({"v":7,"kind":"you","truncated":false})"},  // any version reads
      {R"({"v":1,"kind":"status","status":null,"control":null,"approval":null,"id":null,"text":null,"future":[1]})",
       R"({"v":1,"kind":"status","truncated":false})"},
      {R"({"v":1,"kind":{"agent":null},"text":""})", R"({"v":1,"kind":"agent","text":"","truncated":false})"},
      {R"({"v":1,"kind":"status","status":{"idle":null}})",
       R"({"v":1,"kind":"status","truncated":false,"status":"idle"})"},
      // The positional form reaches `kind`; the rest may be left off.
      {R"([1,null,null,null,null,"agent"])", R"({"v":1,"kind":"agent","truncated":false})"},
      {R"([1,"i",2,3,"t","you","hi",true,null,["r",null,"pending"]])",
       R"({"v":1,"id":"i","position":2,"index":3,"at":"t","kind":"you","text":"hi","truncated":true,)"
       R"("approval":{"request_id":"r","state":"pending"}})"},
      {R"([1,null,null,null,null,"control",null,false,null,null,"gap",null,null,"resume_gap"])",
       R"({"v":1,"kind":"control","truncated":false,"control":"gap","code":"resume_gap"})"},
  });
}

TEST(PersonMessage, RefusesWhatItsRulesRefuse) {
  // The kind of error separates a wrong shape from a wrong range: "1" or 1.5 is invalid_type,
  // while -1 or 4294967296, one past the largest 32-bit unsigned value, is invalid_value.
  // truncated may be absent but not null. A repeated key is refused even when its second value is
  // null. The array form takes 6 to 14 slots, so 5 and 15 both fail, and an approval array needs
  // exactly 3, with null holding the place of a missing tool.
  check_cases<PersonMessage>({
      {R"({"kind":"you","text":"hi","truncated":false})", ErrorKind::missing_field, "v"},
      {R"({"v":1})", ErrorKind::missing_field, "kind"},
      {R"({"v":1,"kind":"you","truncated":null})", ErrorKind::invalid_type},
      {R"({"v":1,"kind":"You"})", ErrorKind::unknown_variant},
      {R"({"v":1,"kind":"you","status":"Idle"})", ErrorKind::unknown_variant},
      {R"({"v":1,"kind":"control","control":"stop"})", ErrorKind::unknown_variant},
      {R"({"v":1,"kind":0})", ErrorKind::invalid_type},
      {R"({"v":1,"kind":{"you":1}})", ErrorKind::invalid_type},
      {R"({"v":"1","kind":"you"})", ErrorKind::invalid_type},
      {R"({"v":-1,"kind":"you"})", ErrorKind::invalid_value},
      {R"({"v":4294967296,"kind":"you"})", ErrorKind::invalid_value},
      {R"({"v":1,"kind":"you","index":1.5})", ErrorKind::invalid_type},
      {R"({"v":1,"kind":"you","position":-3})", ErrorKind::invalid_value},
      {R"({"v":1,"kind":"you","count":"3"})", ErrorKind::invalid_type},
      {R"({"v":1,"kind":"you","text":["hi"]})", ErrorKind::invalid_type},
      {R"({"v":1,"kind":"you","v":1})", ErrorKind::duplicate_field, "v"},
      {R"({"v":1,"kind":"you","code":"a","code":null})", ErrorKind::duplicate_field, "code"},
      {R"({"v":1,"kind":"approval","approval":{"request_id":"r"}})", ErrorKind::missing_field, "state"},
      {R"({"v":1,"kind":"approval","approval":{"state":"pending"}})", ErrorKind::missing_field, "request_id"},
      {R"({"v":1,"kind":"approval","approval":["r","pending"]})", ErrorKind::invalid_length},
      {R"({"v":1,"kind":"approval","approval":["r",null,"pending",1]})", ErrorKind::invalid_length},
      {R"([1,null,null,null,"agent"])", ErrorKind::invalid_length},
      {R"([1,null,null,null,null,"agent",null,false,null,null,null,null,null,null,null])", ErrorKind::invalid_length},
      {R"({"v":1,"kind":"you","text":"cut)", ErrorKind::syntax},
      {R"({"v":1,"kind":"you"},)", ErrorKind::trailing},
      {R"("you")", ErrorKind::invalid_type},
  });
}

TEST(PersonMessage, AListFailsWholeOnOneBadLine) {
  // Both lines here are valid, so the refusal below comes from the one missing "v" and not from
  // reading a list as such.
  auto good = json::from_text<std::vector<PersonMessage>>(R"([{"v":1,"kind":"you"},{"v":1,"kind":"agent"}])");
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->size(), 2u);
  EXPECT_FALSE(json::from_text<std::vector<PersonMessage>>(R"([{"v":1,"kind":"you"},{"kind":"agent"}])"));
  // A single record is not taken as a list of one; the outer value has to be an array.
  EXPECT_FALSE(json::from_text<std::vector<PersonMessage>>(R"({"v":1,"kind":"you"})"));
  // An empty list is a success with no lines, which a caller must keep apart from a failed read.
  EXPECT_TRUE(json::from_text<std::vector<PersonMessage>>("[]").has_value());
}

TEST(PersonWords, OptionalWordsAndReferences) {
  using OptionalStatus = std::optional<PersonStatus>;
  // Two layers are at work: the read result says whether the text was accepted, and the optional
  // inside says whether a word was given. Null is therefore a successful read of an empty status,
  // not an error.
  EXPECT_EQ(json::from_text<OptionalStatus>("null").value(), OptionalStatus());
  EXPECT_EQ(json::from_text<OptionalStatus>(R"("working")").value(), PersonStatus::working);
  EXPECT_EQ(json::from_text<OptionalStatus>(R"({"asleep":null})").value(), PersonStatus::asleep);
  // Being optional does not soften the words: an unknown one fails instead of turning into an
  // empty status. "sleeping" is a machine word that only person_status_from_machine folds to
  // asleep.
  EXPECT_FALSE(json::from_text<OptionalStatus>(R"("sleeping")"));
  // Without the optional around it, a status has no reading for null.
  EXPECT_FALSE(json::from_text<PersonStatus>("null"));
  EXPECT_FALSE(json::from_text<PersonStatus>("1"));
  EXPECT_EQ(json::from_text<ApprovalState>(R"("resolved")"), ApprovalState::resolved);
  EXPECT_EQ(json::from_text<PersonControl>(R"("rebase")"), PersonControl::rebase);
  EXPECT_EQ(json::from_text<PersonKind>(R"("control")"), PersonKind::control);
  // A status written for records that always carry the key: null when unknown.
  EXPECT_EQ(json::to_text(std::optional<PersonStatus>()), "null");
  EXPECT_EQ(json::to_text(std::optional<PersonStatus>(PersonStatus::idle)), R"("idle")");

  using OptionalRef = std::optional<ApprovalRef>;
  EXPECT_EQ(json::from_text<OptionalRef>("null").value(), OptionalRef());
  // Keys may come in any order, a null tool equals no tool, and the unknown key "x" is skipped.
  EXPECT_EQ(json::from_text<OptionalRef>(R"({"state":"pending","tool":null,"x":1,"request_id":"r"})").value(),
            (ApprovalRef{"r", {}, ApprovalState::pending}));
  EXPECT_EQ(json::from_text<OptionalRef>(R"(["r","Bash","resolved"])").value(),
            (ApprovalRef{"r", "Bash", ApprovalState::resolved}));
  // An unknown state spoils the whole reference; only null itself gives an empty one.
  EXPECT_FALSE(json::from_text<OptionalRef>(R"({"request_id":"r","state":"done"})"));

  EXPECT_EQ(person_control_of(hub::BoundaryChange::reset), PersonControl::reset);
  EXPECT_EQ(person_control_of(hub::BoundaryChange::rebase), PersonControl::rebase);
}

// The fold is many to one, and it returns an empty optional for a word it does not know, so a
// caller can tell "unknown" from any of the three statuses.
TEST(PersonStatus, FoldsMachineStatusWords) {
  struct Row {
    const char* word;
    std::optional<PersonStatus> status;
  };
  // The match is exact: no trimming and no change of case, so "busy " and "RUNNING" are unknown
  // although "busy" and "running" are not. Note that "running" folds to idle, not to working.
  const Row rows[] = {
      {"busy", PersonStatus::working},
      {"working", PersonStatus::working},
      {"starting", PersonStatus::working},
      {"requesting", PersonStatus::working},
      {"compacting", PersonStatus::working},
      {"idle", PersonStatus::idle},
      {"running", PersonStatus::idle},
      {"observing", PersonStatus::idle},
      {"historical", PersonStatus::idle},
      {"closed", PersonStatus::asleep},
      {"asleep", PersonStatus::asleep},
      {"sleeping", PersonStatus::asleep},
      {"Busy", std::nullopt},
      {"busy ", std::nullopt},
      {" idle", std::nullopt},
      {"", std::nullopt},
      {"paused", std::nullopt},
      {"RUNNING", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(person_status_from_machine(row.word), row.status) << row.word;
}

// The event streams and phone routes write a line, mask the credentials in
// the text and read it back; the line must come back equal, with every
// occurrence of a credential in its texts replaced.
TEST(PersonMessage, MaskedReadBack) {
  // The characters / + and = change under percent-encoding, so the token has several spellings.
  // The text below holds it raw, with upper-case hex (%2F) and with lower-case hex (%2f), and the
  // mask has to find all three.
  const std::string token = "tok/en+1=";
  const std::string key = "k\"ey\\";  // characters JSON escapes
  // The credentials stand in the id, the text and both strings of the approval, as a whole value
  // in some places and as part of a longer one in others. The code holds none and must come
  // through untouched.
  PersonMessage line{1,
                     token,
                     9,
                     {},
                     "2025-01-01T00:00:00Z",
                     PersonKind::agent,
                     "use " + token + " then " + key + " and ?k=tok%2Fen%2B1%3D or tok%2fen%2b1%3d\n\"done\"",
                     false,
                     {},
                     ApprovalRef{"r-" + token, key, ApprovalState::pending},
                     {},
                     {},
                     {},
                     "c"};
  const SecretMask mask(REDACTED, {token, key});

  // Unmasked, the written text reads back to the same line.
  EXPECT_EQ(json::from_text<PersonMessage>(json::to_text(line)), line);

  // Starts from a copy, so the members not changed below, such as position, time and the approval
  // state, are required to survive masking as they were.
  PersonMessage expected = line;
  expected.id = "[redacted]";
  expected.text = "use [redacted] then [redacted] and ?k=[redacted] or [redacted]\n\"done\"";
  // Only the credential inside a string is replaced: "r-" stays in front of the request id, while
  // the tool, which is the key and nothing else, becomes the bare replacement.
  expected.approval = ApprovalRef{"r-[redacted]", "[redacted]", ApprovalState::pending};
  auto masked = masked_copy(line, mask);
  ASSERT_TRUE(masked.has_value()) << masked.error().to_string();
  EXPECT_EQ(*masked, expected);
  // All three spellings of the token begin with "tok", so this one search also catches a
  // percent-encoded leftover.
  EXPECT_EQ(json::to_text(*masked).find("tok"), std::string::npos);

  // Masking the written text as plain text finds the escaped key too.
  const std::string plain = mask.text(json::to_text(line));
  // The literal stands for the characters k\"ey, the way the key looks once JSON has escaped its
  // quote.
  EXPECT_EQ(plain.find("k\\\"ey"), std::string::npos) << plain;
  // The masked text must still be valid JSON. The key ends in a backslash, written as two;
  // replacing just one of them would leave a stray backslash that escapes the next character and
  // spoils the string.
  EXPECT_EQ(json::from_text<PersonMessage>(plain), expected);

  // A line without credentials comes back unchanged.
  EXPECT_EQ(masked_copy(line_of(PersonKind::you), mask), line_of(PersonKind::you));
}

}  // namespace
