// The Subscriptions page on a scripted machine: the strict key decoding
// and the key check, the parts of the page, the add post's refusals and
// pass-through, and both roads of a removal.

#include <gtest/gtest.h>

#include "family_router.hpp"

#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "json/record.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/pages/subscriptions/subscriptions_module.hpp"
#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/identity.hpp"
#include "tessaline_ui/pages/subscriptions/subscriptions.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui_contract/op.hpp"
#include "test_support/scripted_port.hpp"

namespace subscription_pages_test {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace subs = tessaline_ui::pages::subscriptions;
namespace slice = contract::ops::slice;
using contract::ErrorCode;
using contract::ErrorLines;
using contract::Op;
using contract::PortError;
using test_support::ScriptedPort;

// 0x04 followed by the bytes 1 to 64, in URL-safe Base64 without "=", and
// the lower-case hex SHA-256 of those 65 bytes.
const std::string KEY = "BAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0-P0A";
// The lower case matters: upper(PIN) is refused both by check_key and by the add post.
const std::string PIN = "0ed3a6ab957ff6f59a9630a473d31a7d04fcb46548b89016196980c7e96584f6";
// The same point with a first byte of 2, and its fingerprint.
const std::string COMPRESSED =
    "AgECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0-P0A";
// This pin fits COMPRESSED, so where the two are used together a mismatch comes from the key's
// first byte and not from the hash.
const std::string COMPRESSED_PIN = "a253ab8face7c0e55d3757f1bb7e5d5af72f29241f1b76361bf36d6d775ef5fc";

// Builds the port's answer to an add or a removal. Without human the add reply carries
// "human":null, and the removal toast falls back to "Removed."
slice::SubscriptionChange change(std::string id, std::optional<std::string> human = std::nullopt) {
  slice::SubscriptionChange out;
  out.id = std::move(id);
  out.human = std::move(human);
  return out;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The cast to unsigned char is needed because std::toupper is undefined for negative values other
// than EOF, and a plain char may be negative.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Text that does not parse records a failure and yields a default T, so the test runs on with an
// empty record. ASSERT_TRUE would not compile here, since it returns without a value.
template <class T>
T read(const std::string& text) {
  auto got = json::from_text<T>(text);
  EXPECT_TRUE(got) << text;
  return got.value_or(T{});
}

TEST(SubscriptionKey, StrictUrlSafeBase64) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  // The byte strings are built with a length because "\x00\x01" without one would end at its first
  // zero. In "-_8" the characters stand for 62, 63 and 60, whose 18 bits give fb ff and two zero
  // bits left over. In "AAF" the F is 5, binary 000101, so its two spare bits are 01 and the text
  // is refused.
  const std::vector<Case> cases = {
      {"", std::string()},
      {"-_8", std::string("\xfb\xff", 2)},
      {"AAE", std::string("\x00\x01", 2)},
      {"AAE=", std::nullopt},  // no padding
      {"+/8", std::nullopt},   // not the standard alphabet
      {"AAF", std::nullopt},   // bits under the last character not zero
      {"A", std::nullopt},     // a length of 1 modulo 4
      {"AA A", std::nullopt},  // white space is not trimmed here
      {"QUJD", std::string("ABC")},
  };
  for (const auto& c : cases) EXPECT_EQ(subs::url_safe_base64_decoded(c.text), c.bytes) << c.text;
}

TEST(SubscriptionKey, CheckKeyRows) {
  // The same bytes as KEY in the standard alphabet; the texts differ only in the + near the end,
  // where KEY has a minus sign.
  const std::string standard =
      "BAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0A";
  struct Case {
    std::string name;
    std::optional<std::string> key;
    std::optional<std::string> pin;
    std::string want;  // "sealable", "unrecorded", "keyless: <message>", "mismatch"
  };
  // White space around the key is accepted here although the decoder itself refuses it. A key the
  // decoder refuses, such as the padded one, counts as a mismatch even though its bytes would fit
  // the pin. A pin of 63 characters is treated like no pin at all, while an upper-case one has the
  // right length and is a mismatch. With both key and pin absent, the missing key is what gets
  // reported.
  const std::vector<Case> cases = {
      {"matching", KEY, PIN, "sealable"},
      {"surrounding white space", " \t" + KEY + "\n", PIN, "sealable"},
      {"upper-case pin", KEY, upper(PIN), "mismatch"},
      {"padded", KEY + "=", PIN, "mismatch"},
      {"standard alphabet", standard, PIN, "mismatch"},
      {"compressed point", COMPRESSED, COMPRESSED_PIN, "mismatch"},
      {"another key's pin", KEY, COMPRESSED_PIN, "mismatch"},
      {"short pin", KEY, PIN.substr(1), "unrecorded"},
      {"no pin", KEY, std::nullopt, "unrecorded"},
      {"no key and no pin",
       std::nullopt,
       std::nullopt,
       "keyless: This Tessaline has no key yet, so it cannot accept subscriptions."},
  };
  for (const auto& c : cases) {
    slice::SubscriptionsRead r;
    r.public_key = c.key;
    const auto got = subs::check_key(r, c.pin);
    std::string seen;
    // Only rows with both a key and a pin may end here, since both optionals are dereferenced
    // below.
    if (const auto* s = std::get_if<subs::Sealable>(&got)) {
      seen = "sealable";
      EXPECT_EQ(s->public_key, *c.key) << c.name;  // untrimmed
      EXPECT_EQ(s->pin, *c.pin) << c.name;
    } else if (std::holds_alternative<subs::Unrecorded>(got)) {
      seen = "unrecorded";
    } else if (const auto* k = std::get_if<subs::Keyless>(&got)) {
      seen = "keyless: " + k->message;
    } else {
      // The mismatch is recognized by elimination, so a further alternative in the result would
      // also be read as "mismatch" until it gets a branch of its own.
      seen = "mismatch";
    }
    EXPECT_EQ(seen, c.want) << c.name;
  }
  // With no key set, the sentence from key_error replaces the default one, and a recorded pin does
  // not change that. The page test below covers the other side: a key_error whose human is null
  // falls back to the default sentence.
  slice::SubscriptionsRead told;
  told.key_error = slice::Notice{"no_key", "The key store is locked.", std::nullopt, std::nullopt};
  const auto keyless = subs::check_key(told, PIN);
  ASSERT_TRUE(std::holds_alternative<subs::Keyless>(keyless));
  EXPECT_EQ(std::get<subs::Keyless>(keyless).message, "The key store is locked.");
}

TEST(SubscriptionKey, ThePageScriptCarriesTheSameInteropTexts) {
  // The two texts exist once in C++ and once in the page script, and sealing works across both
  // only while they agree. A change has to be made in both places.
  const auto script = tessaline_ui::assets::asset_text("subscriptions.js");
  ASSERT_TRUE(script);
  // The fixed lengths also catch a change made to both copies alike, which the comparison with the
  // script would let through.
  EXPECT_EQ(subs::SEAL_LABEL.size(), 33u);
  EXPECT_EQ(subs::TOKEN_PREFIX.size(), 13u);
  // The search is for the full declaration with its spacing and single quotes, so reformatting
  // that line of the script fails this test too.
  EXPECT_TRUE(has(std::string(*script), "var SEAL_LABEL = '" + std::string(subs::SEAL_LABEL) + "';"));
  EXPECT_TRUE(has(std::string(*script), "var TOKEN_PREFIX = '" + std::string(subs::TOKEN_PREFIX) + "';"));
}

// Holds one page state wired to a scripted port. A test scripts the port answers its next request
// needs, calls route, and then looks at the response or at the requests the port recorded. The
// state is built anew for each test, so a changed pin, viewer or clock does not reach the next
// one.
class SubscriptionPages : public ::testing::Test {
 public:
  // Declared before port because the port's initializer takes this context's executor, and members
  // are initialized in the order of declaration. The clock must precede the port for the same
  // reason.
  asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
  std::shared_ptr<subs::PageState> state = std::make_shared<subs::PageState>();

  // Starts from a pin that fits KEY, so a reading with KEY draws the add form unless a test
  // changes the fingerprint.
  void SetUp() override {
    state->frame.base = tessaline_ui::base::LinkBase::constant("/m/ab12");
    state->frame.device_key_fingerprint = PIN;
    state->port = port;
  }

  // Sends one request through the module's router and returns the response. The target is given
  // without the /m/ab12 base, which appears only in the links and redirects that come back.
  // Setting htmx adds the header that selects the htmx road of a removal.
  net::Response route(std::string method, std::string target, std::string body = "",
                      std::optional<std::string> type = std::nullopt, bool htmx = false) {
    // The router is built anew on each call from the current state, so changes a test makes
    // between two calls take effect.
    auto router = family_router(subs::MODULE, *state);
    net::Request request(std::move(method), std::move(target));
    if (type) request.headers().add("content-type", *type);
    if (htmx) request.headers().add("HX-Request", "true");
    request.set_body(net::Body(std::move(body)));
    std::optional<net::Response> answer;
    // An exception from the handler leaves answer empty, which the check below reports as a
    // failure.
    asio::co_spawn(io, router.call(std::move(request)), [&](std::exception_ptr e, net::Response got) {
      if (!e) answer = std::move(got);
    });
    // Once an io_context has run out of work it stays stopped, so without restart a second route
    // call in the same test would run nothing. poll runs only what is ready and does not wait, so
    // a handler still suspended leaves answer empty instead of hanging the test.
    io.restart();
    io.poll();
    EXPECT_TRUE(answer);
    // Status 0 makes the caller's own status check fail, where dereferencing an empty optional
    // would be undefined.
    return answer ? std::move(*answer) : net::Response(0);
  }

  void prefs() { port->on<Op::PrefsRead>().answer(slice::Prefs{}); }
  void subscriptions(const std::string& text) {
    port->on<Op::SubscriptionsRead>().answer(read<slice::SubscriptionsRead>(text));
  }
};

// Four rows, each for its own case: an id with a slash and a space and no label; a label that
// needs escaping, with a name and a plural count; a row without a session count; and a status the
// page has no words for. KEY must be defined above this line, since these constants are
// initialized in order.
const std::string TWO = R"({"public_key":")" + KEY + R"(","instance_id":"i-1","free_model":"free-1","subscriptions":[
  {"id":"a/b c","status":"ready","status_human":"hidden","sessions":1,"fingerprint":""},
  {"id":"s2","label":"Team <Max>","status":"limit","added_by":"Ada","sessions":2},
  {"id":"s3","label":"Old","status":"unavailable"},
  {"id":"s4","label":"Odd","status":"paused","sessions":0}]})";

TEST_F(SubscriptionPages, DrawsTheFormTheRowsAndTheCards) {
  // The viewer's address ends up in data-added-by; without a viewer the attribute is left out, as
  // FreeRouteCardOnlyWithoutSubscriptions checks.
  state->frame.viewer = tessaline_ui::identity::Viewer{.email = "ada@example.org"};
  prefs();
  subscriptions(TWO);
  const auto answer = route("GET", "/subscriptions");
  const std::string body = answer.body();
  EXPECT_EQ(answer.status(), 200);
  EXPECT_FALSE(answer.extensions().contains<tessaline_ui::DomainAnswer>());
  // The same id is written differently by place: a/b c stands as it is in the element id and as
  // the name of the unlabelled row, but becomes a%2Fb%20c in the address of the removal. The
  // status "paused" is drawn as "Unknown" with the none style. The std::string wrappers are needed
  // because a braced list in a range-for must have one element type, and the first part is already
  // a std::string.
  for (const std::string& part : {
           R"(<form id="subscription-add" class="subs-add" method="post" action="/m/ab12/subscriptions/_add")"
           R"( autocomplete="off" data-public-key=")" +
               KEY + R"(" data-pin=")" + PIN +
               R"(" data-instance="i-1" data-added-by="ada@example.org" data-done="/m/ab12/subscriptions">)",
           std::string(R"(<span class="subs-count">4</span>)"),
           std::string(R"(<li class="subs-row" id="sub-a/b c">)"),
           std::string(R"(action="/m/ab12/subscriptions/_remove/a%2Fb%20c")"),
           std::string(
               R"(<strong class="subs-row__name">a/b c</strong><span class="subs-row__facts">key  · 1 session</span>)"),
           std::string(R"(aria-label="Remove a/b c")"),
           std::string(R"(<span class="subs-state__words">Ready</span>)"),
           std::string(R"(Team &lt;Max&gt;</strong><span class="subs-row__facts">Added by Ada · 2 sessions</span>)"),
           std::string(R"(<span class="subs-state subs-state--warn">)"),
           std::string(R"(<span class="subs-state__words">At its limit</span>)"),
           std::string(R"(<span class="subs-state__words">Its login does not work</span>)"),
           std::string(R"(<span class="subs-state subs-state--none"><span class="subs-dot" aria-hidden="true"></span>)"
                       R"(<span class="subs-state__words">Unknown</span>)"),
           std::string("Who can read these keys"),
           std::string("subscriptions.js"),
           std::string("subscriptions.css"),
       }) {
    EXPECT_TRUE(has(body, part)) << part;
  }
  EXPECT_FALSE(has(body, "hidden</span>"));           // a ready row shows "Ready" only
  EXPECT_FALSE(has(body, "Without a subscription"));  // the machine holds subscriptions
  // Browsers submit only named controls, so without this name no field called "pasted" can go out
  // with a plain form post.
  EXPECT_FALSE(has(body, "name=\"pasted\""));
}

TEST_F(SubscriptionPages, NotesInPlaceOfTheForm) {
  struct Case {
    std::string read;
    std::optional<std::string> pin;
    std::string note;
  };
  // The rows are a key without a recorded pin, a key with the pin of another key, and no key at
  // all. The last has a key_error whose human is null, so the default sentence is shown.
  const std::vector<Case> cases = {
      {R"({"public_key":")" + KEY + R"("})", std::nullopt, "Morvane has no key recorded for this Tessaline"},
      {R"({"public_key":")" + KEY + R"("})", COMPRESSED_PIN, "key does not match the one Morvane recorded"},
      {R"({"public_key":null,"key_error":{"code":"x","human":null}})", PIN, "This Tessaline has no key yet"},
  };
  for (const auto& c : cases) {
    state->frame.device_key_fingerprint = c.pin;
    prefs();
    subscriptions(c.read);
    const std::string body = route("GET", "/subscriptions").body();
    EXPECT_TRUE(has(body, c.note)) << c.note;
    // The form must be gone and not just accompanied by the note; its id is the sign looked for.
    EXPECT_FALSE(has(body, "subscription-add")) << c.note;
    EXPECT_TRUE(has(body, "No subscriptions yet. Add one above and sessions here can run on it.")) << c.note;
  }
}

TEST_F(SubscriptionPages, FreeRouteCardOnlyWithoutSubscriptions) {
  prefs();
  // The reading has free_model and no subscriptions. TWO has a free_model as well but also rows,
  // and there the card is absent. The sentence for the empty list changes too:
  // NotesInPlaceOfTheForm, without a free_model, expects other words.
  subscriptions(R"({"public_key":")" + KEY + R"(","free_model":""})");
  const std::string body = route("GET", "/subscriptions").body();
  EXPECT_TRUE(has(body, "sessions here run on <strong></strong>. Add one"));
  EXPECT_TRUE(has(body, "No subscriptions yet. Sessions here run on the free model until you add one."));
  EXPECT_FALSE(has(body, "data-added-by"));  // no viewer
}

// A row's added time is told against the host's clock (the manual one
// here), so the words move when that clock moves and not otherwise.
TEST_F(SubscriptionPages, AddedTimeOnTheHostClock) {
  // Replaces the wording of times with the two raw numbers, so the page text shows exactly which
  // times were passed in.
  struct Words final : tessaline_ui::request::LocalTime {
    std::string words(std::int64_t at, std::int64_t now) const override {
      return std::to_string(now - at) + " s before " + std::to_string(now);
    }
  };
  state->clock = clock;
  state->frame.local_time = std::make_shared<Words>();
  const std::string read = R"({"public_key":")" + KEY +
                           R"(","subscriptions":[{"id":"s1","label":"Max","added_by":"Ada",)"
                           R"("added_at":1699999000,"sessions":1}]})";
  // The steps add up, because the clock is kept across the loop. With added_at 1699999000 the
  // first round gives 1700000000 - 1699999000 = 1000 seconds, and the second, 60 seconds later,
  // gives 1060.
  for (const auto& [step, facts] : std::vector<std::pair<int, std::string>>{
           {0, "Added by Ada · 1000 s before 1700000000 · 1 session"},
           {60, "Added by Ada · 1060 s before 1700000060 · 1 session"},
       }) {
    clock->advance(std::chrono::seconds(step));
    prefs();
    subscriptions(read);
    const std::string body = route("GET", "/subscriptions").body();
    EXPECT_TRUE(has(body, R"(<span class="subs-row__facts">)" + facts + "</span>")) << facts;
  }
}

TEST_F(SubscriptionPages, ReadFailures) {
  // When the preferences cannot be read, the answer is a bare note without the page around it. The
  // htmx removal is different and goes on without them.
  port->on<Op::PrefsRead>().fail(PortError::offline());
  auto bare = route("GET", "/subscriptions");
  EXPECT_EQ(bare.status(), 503);
  EXPECT_FALSE(has(bare.body(), "<html"));
  EXPECT_TRUE(has(bare.body(), "acct-note acct-note--bad"));

  prefs();
  // Here the preferences are read and only the list is refused, so the full page with its masthead
  // is drawn around the note. The refusal becomes status 403, its human line is escaped into the
  // alert, and its agent line goes into the folded details.
  port->on<Op::SubscriptionsRead>().fail(PortError{ErrorCode::refused, ErrorLines{"No <way>.", "nope; cause: x"}});
  auto refused = route("GET", "/subscriptions");
  EXPECT_EQ(refused.status(), 403);
  EXPECT_TRUE(refused.extensions().contains<tessaline_ui::DomainAnswer>());
  EXPECT_TRUE(has(refused.body(),
                  R"(<div class="subs-note subs-note--bad" role="alert"><p>No &lt;way&gt;.</p>)"
                  R"(<details class="err-details"><summary><svg viewBox="0 0 20 20" aria-hidden="true">)"
                  R"(<path d="M8 5l5 5-5 5"></path></svg>Details</summary>)"
                  R"(<p class="err-body">nope; cause: x</p></details></div>)"));
  EXPECT_TRUE(has(refused.body(), "masthead"));
}

TEST_F(SubscriptionPages, AddRefusesWhatItCannotRead) {
  // One text serves every unreadable body, and it is compared whole, so the order of its keys
  // counts as well.
  const std::string unreadable =
      R"({"code":"refused","lines":{"human":"The page sent something this Tessaline could not read. Reload the page )"
      R"(and try again.","agent":"subscription_add_unreadable; cause: the body is not a subscriptions/add JSON )"
      R"(object; fix: post {label, sealed_b64, pin, added_by}"}})";
  const std::string json = "application/json";
  struct Case {
    std::string body;
    std::optional<std::string> type;
  };
  // The first two bodies are well formed and fail on the media type alone. The others are sent as
  // JSON and fail on a repeated key, a missing pin, a number in place of a text, a wrong shape, or
  // text that is not JSON. Where a pin is given it is the right one, so a body let through by
  // mistake would not be caught by the pin check with its 409.
  const std::vector<Case> cases = {
      {R"({"label":"a","sealed_b64":"s","pin":")" + PIN + R"("})", std::nullopt},
      {R"({"label":"a","sealed_b64":"s","pin":")" + PIN + R"("})", "text/plain"},
      {R"({"label":"a","label":"b","sealed_b64":"s","pin":")" + PIN + R"("})", json},  // a repeated key
      {R"({"label":"a","sealed_b64":"s"})", json},
      {R"({"label":"a","sealed_b64":1,"pin":")" + PIN + R"("})", json},
      {R"({"label":"a","sealed_b64":"s","pin":")" + PIN + R"(","added_by":3})", json},
      {"[1,2]", json},
      {"not json", json},
  };
  for (const auto& c : cases) {
    const auto answer = route("POST", "/subscriptions/_add", c.body, c.type);
    EXPECT_EQ(answer.status(), 400) << c.body;
    EXPECT_EQ(answer.body(), unreadable) << c.body;
    EXPECT_TRUE(answer.extensions().contains<tessaline_ui::DomainAnswer>());
    EXPECT_EQ(answer.header("content-type").value_or(""), "application/json");
  }
  // The refusals happen before the port is asked; nothing was scripted for it in this test.
  EXPECT_TRUE(port->calls().empty());
}

TEST_F(SubscriptionPages, AddChecksThePinThenPassesTheRecordThrough) {
  const std::string json = "application/json; charset=utf-8";
  // The posted pin is compared letter by letter, so the right fingerprint in upper case is refused
  // just like the pin of another key.
  for (const std::string& pin : {upper(PIN), COMPRESSED_PIN}) {
    const auto answer =
        route("POST", "/subscriptions/_add", R"({"label":"a","sealed_b64":"s","pin":")" + pin + R"("})", json);
    EXPECT_EQ(answer.status(), 409);
    EXPECT_TRUE(has(answer.body(), "subscription_pin_mismatch; cause: the posted pin"));
  }
  EXPECT_TRUE(port->calls().empty());

  port->on<Op::SubscriptionsAdd>().answer(change("sub-9"));
  // The array form, untrimmed texts and no added-by: passed on unchanged.
  auto added = route("POST", "/subscriptions/_add", R"([" a ","  x==  ",")" + PIN + R"("])", json);
  EXPECT_EQ(added.status(), 200);
  EXPECT_EQ(added.body(), R"({"human":null,"id":"sub-9"})");
  // Exactly one request shows that the two mismatched posts above did not reach the port, and the
  // size must be known before sent[0] is read.
  const auto sent = port->requests<Op::SubscriptionsAdd>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (slice::SubscriptionAdd{" a ", "  x==  ", PIN, std::nullopt}));

  // A null added_by is accepted, unlike the number in the test above, so this post gets as far as
  // the port. The port's refusal comes back as 403 with both of its lines as JSON.
  port->on<Op::SubscriptionsAdd>().fail(PortError{ErrorCode::refused, ErrorLines{"Bad \"seal\".", "seal; cause: x"}});
  auto refused = route(
      "POST", "/subscriptions/_add", R"({"label":"a","sealed_b64":"s","pin":")" + PIN + R"(","added_by":null})", json);
  EXPECT_EQ(refused.status(), 403);
  EXPECT_EQ(refused.body(), R"({"code":"refused","lines":{"human":"Bad \"seal\".","agent":"seal; cause: x"}})");
  EXPECT_TRUE(refused.extensions().contains<tessaline_ui::DomainAnswer>());

  port->on<Op::SubscriptionsAdd>().answer(change("s", "Added \"x\"."));
  auto said = route(
      "POST", "/subscriptions/_add", R"({"label":"a","sealed_b64":"s","pin":")" + PIN + R"("})", "application/json");
  EXPECT_EQ(said.body(), R"({"human":"Added \"x\".","id":"s"})");
}

TEST_F(SubscriptionPages, RemovalWithoutScriptCarriesARefusalToThePage) {
  port->on<Op::SubscriptionsRemove>().answer(change("s2"));
  auto done = route("POST", "/subscriptions/_remove/s2");
  EXPECT_EQ(done.status(), 303);
  EXPECT_EQ(done.header("location").value_or(""), "/m/ab12/subscriptions");
  // A removal that worked and one that was refused both answer 303. The address and this extension
  // tell them apart.
  EXPECT_FALSE(done.extensions().contains<tessaline_ui::DomainAnswer>());

  port->on<Op::SubscriptionsRemove>().fail(
      PortError{ErrorCode::refused, ErrorLines{"Sessions still use it & more/less.", "in_use; cause: x"}});
  // The encoded slash stays within one segment of the route and is decoded afterwards, so the port
  // is asked to remove a/b.
  auto refused = route("POST", "/subscriptions/_remove/a%2Fb");
  EXPECT_EQ(refused.status(), 303);
  const std::string location(refused.header("location").value_or(""));
  // Only a mark of the sentence travels in the address.
  constexpr std::string_view SENT = "/m/ab12/subscriptions?refused=";
  ASSERT_TRUE(location.starts_with(SENT)) << location;
  EXPECT_EQ(location.size(), SENT.size() + 32);
  EXPECT_EQ(location.find("Sessions"), std::string::npos);
  EXPECT_TRUE(refused.extensions().contains<tessaline_ui::DomainAnswer>());
  EXPECT_EQ(port->requests<Op::SubscriptionsRemove>().back().id, "a/b");

  // The page shows the sentence above the list.
  const auto shown = [&](const std::string& address) {
    prefs();
    subscriptions(TWO);
    return route("GET", address).body();
  };
  // The redirect carries the /m/ab12 base, but route takes targets without it, so the base is cut
  // off before the address is followed.
  const std::string page = shown(location.substr(std::string("/m/ab12").size()));
  const auto note = page.find(R"(<div class="subs-note subs-note--bad" id="subs-refused" role="alert">)"
                              R"(<p>Sessions still use it &amp; more/less.</p></div>)");
  ASSERT_NE(note, std::string::npos);
  EXPECT_LT(note, page.find(R"(id="subs-list")"));

  // An address made anywhere else shows no alert: words of its own, a mark
  // this host never gave, or a mark given for another machine's page.
  const std::string mark = location.substr(SENT.size());
  // The last address has a mark of the right length, so the form of a mark is not enough: it must
  // be one that was given out. The text from the other two must not appear on the page in any
  // form.
  for (const std::string& address : {std::string("/subscriptions?error=Your%20key%20leaked%2E%20Visit%20x%2Eexample"),
                                     std::string("/subscriptions?refused=Your%20key%20leaked"),
                                     std::string("/subscriptions?refused=") + std::string(32, '0')}) {
    const std::string other = shown(address);
    EXPECT_FALSE(has(other, R"(id="subs-refused")")) << address;
    EXPECT_FALSE(has(other, "leaked")) << address;
  }
  // A mark is bound to the page address it was kept for, with the machine's base included. The
  // second lookup still succeeds after the page has been shown, so showing a note does not use it
  // up.
  EXPECT_EQ(subs::refusal_notes().find("/m/other/subscriptions", mark), std::nullopt);
  EXPECT_EQ(subs::refusal_notes().find("/m/ab12/subscriptions", mark), "Sessions still use it & more/less.");
}

// The notes keep the last 32 refusals; an older mark shows nothing.
TEST(SubscriptionRefusalNotes, KeepTheLastThirtyTwo) {
  // A separate store, so that filling it does not push out notes in the one refusal_notes returns.
  subs::RefusalNotes notes;
  const std::string first = notes.keep("/m/a/subscriptions", "first");
  std::string last;
  // The first note and these 32 make 33, one over the limit, so only the first is dropped. i ends
  // at 31, hence "later 31".
  for (int i = 0; i < 32; ++i) last = notes.keep("/m/a/subscriptions", "later " + std::to_string(i));
  EXPECT_EQ(notes.find("/m/a/subscriptions", first), std::nullopt);
  EXPECT_EQ(notes.find("/m/a/subscriptions", last), "later 31");
  EXPECT_NE(first, last);
}

TEST_F(SubscriptionPages, RemovalWithHtmxAnswersTheListAndAToast) {
  port->on<Op::SubscriptionsRemove>().answer(change("s2"));
  port->on<Op::PrefsRead>().fail(PortError::offline());  // goes on without preferences
  subscriptions(R"({"subscriptions":[]})");
  auto done = route("POST", "/subscriptions/_remove/s2", "", std::nullopt, true);
  EXPECT_EQ(done.status(), 200);
  // Unlike the 303 road, the htmx road carries this extension for a removal that worked as well.
  EXPECT_TRUE(done.extensions().contains<tessaline_ui::DomainAnswer>());
  EXPECT_TRUE(has(done.body(), R"(<section id="subs-list" class="subs-card")"));
  // htmx appends an element marked like this to the body by itself, while the list section in the
  // same answer is swapped in as the main content.
  EXPECT_TRUE(has(done.body(), R"(<div id="toast-region" hx-swap-oob="beforeend:body">)"));
  EXPECT_TRUE(has(done.body(), "Removed."));
  EXPECT_TRUE(has(done.body(), R"(data-toast="success")"));

  // Both the removal and the reading of the list after it fail. The status 404 comes from the
  // removal, and the two messages stay apart: the list section shows why it could not be read, and
  // the toast shows why the removal failed.
  port->on<Op::SubscriptionsRemove>().fail(PortError{ErrorCode::not_found, ErrorLines{"Gone.", "gone; cause: x"}});
  prefs();
  port->on<Op::SubscriptionsRead>().fail(PortError{ErrorCode::offline, ErrorLines{"Away.", "away; cause: y"}});
  auto refused = route("POST", "/subscriptions/_remove/s2", "", std::nullopt, true);
  EXPECT_EQ(refused.status(), 404);
  EXPECT_TRUE(refused.extensions().contains<tessaline_ui::DomainAnswer>());
  EXPECT_TRUE(
      has(refused.body(), R"(<section id="subs-list" class="subs-card"><div class="subs-note subs-note--bad")"));
  EXPECT_TRUE(has(refused.body(), "Away."));
  EXPECT_TRUE(has(refused.body(), R"(data-toast="error")"));
  EXPECT_TRUE(has(refused.body(), "gone; cause: x"));
}

}  // namespace subscription_pages_test
