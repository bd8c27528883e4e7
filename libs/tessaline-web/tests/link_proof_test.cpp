// Link proofs and identities against values computed here with OpenSSL's
// HMAC over the documented layout; the expiry window's edges; the origin
// judgement; the refusals told to a page.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "json/secret_mask.hpp"
#include "net/request.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_web/clients/failure.hpp"
#include "tessaline_web/clients/records.hpp"
#include "tessaline_web/link/layers.hpp"
#include "tessaline_web/link/answers.hpp"
#include "tessaline_web/link/proof.hpp"
#include "platform_words/words.hpp"

namespace {

namespace link = tessaline_web::link;
using tessaline_web::clients::Failure;

// The secret is used as these 64 characters, not as the 32 bytes they spell: reference_mac appends
// it as text before hashing.
constexpr const char* PROOF_SECRET = "0f1ea523e31d01c0254141b42fe3715125d047544f0ceb58c39d1500dff5a33a";
// Lower case with hyphens matters here. This text goes straight into the reference MAC, while the
// code under test gets the parsed id and has to write it back in the same form for the MACs to
// agree.
constexpr const char* PROOF_ORG = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
constexpr const char* PROOF_MEMBER = "bbbbbbbb-cccc-4ddd-8eee-ffffffffffff";
// In whole seconds. The fixed texts in FixedVectors hold 1800000300, which is this value plus 300,
// so changing it means making those texts again.
constexpr std::uint64_t MADE_AT = 1'800'000'000;

// A different fingerprint plays the part of another credential for the same member. Both ids are
// dereferenced without a check, so the constants above have to stay parseable.
link::ProofSubject subject(std::string fingerprint = std::string(64, 'a')) {
  return {std::move(fingerprint),
          *tessaline_web::clients::parse_any_uuid(PROOF_ORG),
          *tessaline_web::clients::parse_any_uuid(PROOF_MEMBER)};
}

// HMAC-SHA256 keyed by SHA-256("tessaline page link v1 k." 00 secret) over
// every part followed by a zero byte, written out here on its own.
std::string reference_mac(std::string_view secret, std::vector<std::string> parts, std::size_t bytes = 32) {
  std::string keyed = "tessaline page link v1 k.";
  // Pushed on its own because a zero inside the literal would end the text when the string is
  // built from a character pointer.
  keyed.push_back('\0');
  keyed += secret;
  unsigned char key[32];
  // Hashing brings a secret of whatever length to the 32 bytes given to the HMAC below.
  SHA256(reinterpret_cast<const unsigned char*>(keyed.data()), keyed.size(), key);
  std::string message;
  // The zero after each part keeps the borders in the MAC: "ab","c" becomes ab0c0 and "a","bc"
  // becomes a0bc0 (0 for the zero byte), where plain joining would give abc for both. The last
  // part gets one too.
  for (const auto& part : parts) message += part + std::string(1, '\0');
  unsigned char out[32];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key, 32, reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &size);
  std::string text;
  // Two hex digits and the terminator that snprintf writes.
  char digits[3];
  // Takes the leading bytes, so 16 gives the first half of the MAC as 32 digits. The count may not
  // go above 32, the size of the buffer.
  for (std::size_t i = 0; i < bytes; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", out[i]);
    text += digits;
  }
  return text;
}

TEST(LinkProof, ProofAndIdentityMatchTheLayoutComputedIndependently) {
  const auto who = subject();
  // A minted proof lives 300 seconds. The expiry stands in the proof as plain text and again as
  // the last part under the MAC, so altering the visible number breaks the match.
  const std::string expiry = std::to_string(MADE_AT + 300);
  EXPECT_EQ(link::mint_proof(PROOF_SECRET, who, MADE_AT),
            "v1." + expiry + "." +
                reference_mac(PROOF_SECRET, {"proof", PROOF_ORG, PROOF_MEMBER, std::string(64, 'a'), expiry}));
  // The identity has no expiry among its parts, so it stays the same for as long as secret and
  // sign-in do. Its own first word keeps its MAC input apart from that of a proof.
  EXPECT_EQ(link::identity(PROOF_SECRET, who),
            reference_mac(PROOF_SECRET, {"identity", PROOF_ORG, PROOF_MEMBER, std::string(64, 'a')}, 16));
  EXPECT_EQ(link::identity(PROOF_SECRET, who).size(), 32u);
  // Two joins of one sign-in within a second agree; another credential or
  // another secret (a restart) gives another identity.
  EXPECT_EQ(link::mint_proof(PROOF_SECRET, who, MADE_AT), link::mint_proof(PROOF_SECRET, who, MADE_AT));
  // The fingerprint is the one part that differs here, so the same member with a renewed
  // credential counts as a new identity.
  EXPECT_NE(link::identity(PROOF_SECRET, who), link::identity(PROOF_SECRET, subject(std::string(64, 'b'))));
  EXPECT_NE(link::identity(PROOF_SECRET, who), link::identity(std::string(64, '1'), who));
}

// The same values written out as fixed texts, made outside any C++ with the
// OpenSSL command line tool:
//   KEY=$(printf 'tessaline page link v1 k.\0%s' "$SECRET" | openssl dgst -sha256 -r | cut -d' ' -f1)
//   printf 'proof\0%s\0%s\0%s\0%s\0' "$ORG" "$MEMBER" "$FINGERPRINT" 1800000300 |
//     openssl dgst -sha256 -mac HMAC -macopt hexkey:$KEY
// (and "identity" with the first three parts), so that a mistake shared by
// the code and the reference above would still show.
TEST(LinkProof, FixedVectors) {
  const auto who = subject();
  // These texts hang on all the constants at the top and on the default fingerprint; a change to
  // one of them calls for new texts from the commands above.
  EXPECT_EQ(link::mint_proof(PROOF_SECRET, who, MADE_AT),
            "v1.1800000300.01336ea956a754af531f980338f972225d5bba24c49c49fa7762409d66efd681");
  EXPECT_EQ(link::identity(PROOF_SECRET, who), "019323b55cf26ae52ab0063feaa2c31d");
  // An expiry 360 s ahead of the checking clock, the furthest accepted.
  EXPECT_TRUE(link::check_proof(
      PROOF_SECRET, who, "v1.1800000360.251dfe8b560bc9e926730ebbe3cef01ba4de8d4b459febad3ef402aafdd2ff67", MADE_AT));
  // The same text seen by a clock one second behind lies 361 seconds ahead and is refused,
  // although its MAC still matches.
  EXPECT_FALSE(link::check_proof(PROOF_SECRET,
                                 who,
                                 "v1.1800000360.251dfe8b560bc9e926730ebbe3cef01ba4de8d4b459febad3ef402aafdd2ff67",
                                 MADE_AT - 1));
}

// Rows carry their own clock, secret and subject, so a proof can be held against another moment,
// another process secret or another sign-in without building a new test.
TEST(LinkProof, CheckTable) {
  const auto who = subject();
  const std::string good = link::mint_proof(PROOF_SECRET, who, MADE_AT);  // expires at MADE_AT + 300
  // The MAC is what follows the last point in v1.expiry.mac. The rows below put it back together
  // with altered fronts.
  const std::string mac_hex = good.substr(good.rfind('.') + 1);
  std::string upper = mac_hex;
  // The cast to unsigned char comes first because toupper is undefined for negative values. The
  // row using this shows that the MAC's letter case does not count, while that of the version
  // does.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // This expiry gets a MAC of its own that fits, so the row can be refused for nothing but the
  // window.
  const std::string far = std::to_string(MADE_AT + 361);
  const std::string far_mac =
      reference_mac(PROOF_SECRET, {"proof", PROOF_ORG, PROOF_MEMBER, std::string(64, 'a'), far});
  // Sixty seconds beyond the usual 300: a proof minted by a clock 60 seconds ahead expires at
  // MADE_AT + 360 and still passes at MADE_AT.
  const std::string edge = std::to_string(MADE_AT + 360);
  const std::string edge_mac =
      reference_mac(PROOF_SECRET, {"proof", PROOF_ORG, PROOF_MEMBER, std::string(64, 'a'), edge});
  const std::string expiry = std::to_string(MADE_AT + 300);

  struct Case {
    const char* what;
    std::string proof;
    std::uint64_t now;
    std::string secret;
    link::ProofSubject who;
    bool accepted;
  };
  // The malformed expiries keep the MAC of the well-formed one. A reader that turned 01800000300
  // into a number and signed that number again would let it through, so the strict form is what
  // these rows pin. 18446744073709551616 is 2^64, one more than 64 bits can hold. Dropping one
  // digit of the MAC leaves 63, which is no whole number of bytes; dropping two leaves 31 good
  // bytes, which must not pass as a prefix.
  const std::vector<Case> cases = {
      {"at the moment of making", good, MADE_AT, PROOF_SECRET, who, true},
      {"one second before expiry", good, MADE_AT + 299, PROOF_SECRET, who, true},
      {"at expiry", good, MADE_AT + 300, PROOF_SECRET, who, false},
      {"after expiry", good, MADE_AT + 5000, PROOF_SECRET, who, false},
      {"360 seconds ahead", "v1." + edge + "." + edge_mac, MADE_AT, PROOF_SECRET, who, true},
      {"361 seconds ahead", "v1." + far + "." + far_mac, MADE_AT, PROOF_SECRET, who, false},
      {"MAC in upper case", "v1." + expiry + "." + upper, MADE_AT, PROOF_SECRET, who, true},
      {"version V1", "V1." + expiry + "." + mac_hex, MADE_AT, PROOF_SECRET, who, false},
      {"version v2", "v2." + expiry + "." + mac_hex, MADE_AT, PROOF_SECRET, who, false},
      {"one point only", "v1." + expiry + mac_hex, MADE_AT, PROOF_SECRET, who, false},
      {"expiry with a leading zero", "v1.0" + expiry + "." + mac_hex, MADE_AT, PROOF_SECRET, who, false},
      {"expiry with a plus sign", "v1.+" + expiry + "." + mac_hex, MADE_AT, PROOF_SECRET, who, false},
      {"expiry above 64 bits", "v1.18446744073709551616." + mac_hex, MADE_AT, PROOF_SECRET, who, false},
      {"empty expiry", "v1.." + mac_hex, MADE_AT, PROOF_SECRET, who, false},
      {"odd hex", "v1." + expiry + "." + mac_hex.substr(1), MADE_AT, PROOF_SECRET, who, false},
      {"short MAC", "v1." + expiry + "." + mac_hex.substr(2), MADE_AT, PROOF_SECRET, who, false},
      {"MAC with a point after it", good + ".", MADE_AT, PROOF_SECRET, who, false},
      {"another credential (a renewed sign-in)", good, MADE_AT, PROOF_SECRET, subject(std::string(64, 'b')), false},
      {"another secret (a restart)", good, MADE_AT, std::string(64, '1'), who, false},
      {"empty", "", MADE_AT, PROOF_SECRET, who, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(link::check_proof(c.secret, c.who, c.proof, c.now), c.accepted) << c.what;
  }
}

TEST(LinkProof, HexRoundTrips) {
  // Both letter cases are read, also mixed within one byte: Ab is 10 * 16 + 11 = 171.
  EXPECT_EQ(link::unhex("00ffAb"), (std::vector<std::uint8_t>{0, 255, 171}));
  // A character outside the hex digits or an odd count gives no value at all rather than the bytes
  // read so far.
  EXPECT_FALSE(link::unhex("0g"));
  EXPECT_FALSE(link::unhex("abc"));
  const std::uint8_t bytes[] = {0, 15, 16, 255};
  // Small bytes keep their leading zero, 15 becoming 0f; without it the text could not be split
  // back into bytes.
  EXPECT_EQ(link::hex(bytes, 4), "000f10ff");
}

// A match returns the origin itself with its host in lower case, and a refusal returns nothing, so
// the rows check the text as well as the verdict.
TEST(LinkOrigin, SameOriginTable) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> origin;
  };
  // Without a forwarded scheme both http and https origins pass; with one, its first entry has to
  // equal the origin's scheme, whatever its case. The first forwarded host is tried and then Host.
  // In the last two rows Origin and Host agree on the authority, so the refusal comes from the
  // control character and from the missing authority, not from a mismatch.
  const std::vector<Case> cases = {
      {"same host and port",
       {{"Origin", "http://127.0.0.1:8123"}, {"Host", "127.0.0.1:8123"}},
       "http://127.0.0.1:8123"},
      {"scheme in upper case", {{"Origin", "HTTP://127.0.0.1:8123"}, {"Host", "127.0.0.1:8123"}}, std::nullopt},
      {"host in upper case comes back lower",
       {{"Origin", "http://LocalHost:8123"}, {"Host", "localhost:8123"}},
       "http://localhost:8123"},
      {"another port", {{"Origin", "http://127.0.0.1:9000"}, {"Host", "127.0.0.1:8123"}}, std::nullopt},
      {"null", {{"Origin", "null"}, {"Host", "127.0.0.1:8123"}}, std::nullopt},
      {"with a path", {{"Origin", "http://127.0.0.1:8123/x"}, {"Host", "127.0.0.1:8123"}}, std::nullopt},
      {"with a user", {{"Origin", "http://u@127.0.0.1:8123"}, {"Host", "127.0.0.1:8123"}}, std::nullopt},
      {"no Host", {{"Origin", "http://127.0.0.1:8123"}}, std::nullopt},
      {"no Origin", {{"Host", "127.0.0.1:8123"}}, std::nullopt},
      {"forwarded host listed first",
       {{"Origin", "https://acme.example"}, {"Host", "127.0.0.1:8123"}, {"x-forwarded-host", "acme.example, other"}},
       "https://acme.example"},
      {"forwarded host that does not match falls back to Host",
       {{"Origin", "http://127.0.0.1:8123"}, {"Host", "127.0.0.1:8123"}, {"x-forwarded-host", "elsewhere"}},
       "http://127.0.0.1:8123"},
      {"forwarded proto http for an https origin",
       {{"Origin", "https://acme.example"}, {"Host", "acme.example"}, {"x-forwarded-proto", "http"}},
       std::nullopt},
      {"forwarded proto https",
       {{"Origin", "https://acme.example"}, {"Host", "acme.example"}, {"x-forwarded-proto", "HTTPS, http"}},
       "https://acme.example"},
      {"origin with a control character", {{"Origin", "http://a\x01"}, {"Host", "a\x01"}}, std::nullopt},
      {"empty authority", {{"Origin", "http://"}, {"Host", ""}}, std::nullopt},
  };
  for (const auto& c : cases) {
    net::Headers headers;
    for (const auto& [name, value] : c.headers) headers.add(name, value);
    EXPECT_EQ(tessaline_web::link::same_origin(headers), c.origin) << c.what;
  }
}

TEST(LinkAnswers, ContractFailuresAndReachFailuresTable) {
  using tessaline_ui_contract::ErrorCode;
  using tessaline_ui_contract::PortError;
  // The mask works on the words a machine sends along: "gap at pass-secret" reaches the page as
  // "gap at [redacted]".
  const json::SecretMask secrets(json::REDACTED, {"tok-secret", "", "pass-secret"}, json::SecretMask::Forms::plain);
  // The first text is the line meant for people, the second the line for agents, whose leading
  // word and cause help decide the answer.
  auto error = [](ErrorCode code, std::string human, std::string agent) {
    return PortError{code, {std::move(human), std::move(agent)}};
  };
  struct Case {
    PortError error;
    link::Refusal refusal;
  };
  // A missing chat and a refused one share this text, so a page cannot tell from the answer which
  // of the two it met.
  const std::string gone = "That chat is not available. Check the address or open a chat you started.";
  // Under the code `refused` the agent line decides. live_request with the transcript cause
  // becomes transcript_too_large, but with another cause it falls to not_found. The space before
  // the semicolon in the live_streams row must not spoil the match. The transcript and resume_gap
  // rows pass on the machine's own words, masked; the live_streams row replaces them.
  const std::vector<Case> cases = {
      {error(ErrorCode::config, "x", "y"), {"unavailable", "The service could not answer. Try again shortly."}},
      {PortError::offline(),
       {"machine_offline", "Offline: this machine isn't reachable. It may be asleep or restarting. Try again."}},
      {PortError::slow(), {"machine_slow", "Slow: this machine took too long to answer. Try again."}},
      {error(ErrorCode::refused,
             "Too much, tok-secret",
             "live_request; cause: transcript exceeds 10 MiB or is not a file"),
       {"transcript_too_large", "Too much, [redacted]"}},
      {error(ErrorCode::refused, "the machine's own words", "live_streams ; cause: too many"),
       {"live_streams", "Too many open views. Close another view and try again."}},
      {error(ErrorCode::refused, "gap at pass-secret", "resume_gap; cause: gone"), {"resume_gap", "gap at [redacted]"}},
      {error(ErrorCode::refused, "no", "live_request; cause: other"), {"not_found", gone}},
      {error(ErrorCode::not_found, "no", "no"), {"not_found", gone}},
      {PortError::unknown_op(),
       {"machine_update", "This machine's Tessaline needs an update to show live chats here."}},
  };
  for (const auto& c : cases) EXPECT_EQ(link::port_answer(c.error, secrets), c.refusal) << c.error.lines.agent;

  // Failures met on the way to the machine fold into the same answer as the contract's not_found
  // above.
  for (auto kind : {Failure::NotFound, Failure::Refused, Failure::Private}) {
    EXPECT_EQ(link::failure_answer(Failure(kind)), (link::Refusal{"not_found", gone}));
  }
  EXPECT_EQ(link::failure_answer(Failure(Failure::Offline)).code, "machine_offline");
  EXPECT_EQ(link::failure_answer(Failure(Failure::Slow)).code, "machine_slow");
  // A failure of size on this path is not the transcript_too_large of the contract table; it gets
  // the general code.
  EXPECT_EQ(link::failure_answer(Failure(Failure::TooLarge)).code, "unavailable");
  const auto unreachable = link::failure_answer(Failure(Failure::NotReachable));
  EXPECT_EQ(unreachable.code, "machine_not_reachable");
  // The macro is joined with its neighbours as adjacent literals, so it has to expand to a string
  // literal.
  EXPECT_EQ(unreachable.human,
            "This machine cannot be opened from " TESSALINE_WORD_DESKTOP_APP
            " yet. Open it in your browser at your organisation's "
            "Morvane address.");
  EXPECT_EQ(link::failure_answer(Failure(Failure::OfflineExpired)).code, "offline_pass_expired");
  EXPECT_FALSE(link::failure_answer(Failure(Failure::OfflineExpired)).human.ends_with('\n'));
}

}  // namespace
