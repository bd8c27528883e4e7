#pragma once

// Link proofs and the link identity. A page asks the join route for both:
// the proof goes into every subscription and page report it sends over its
// link, and shows that the message comes from a page signed in with the
// same credential as the person and organisation of the link, within a few
// minutes; the identity tells the page whether its join and its link belong
// to the same sign-in. Both are HMAC-SHA256 values keyed from the link
// secret, which never leaves the web host.
//
// - link key: SHA-256 of the domain label, one zero byte and the secret;
// - link MAC of parts: HMAC-SHA256 under the link key of every part
//   followed by one zero byte;
// - proof: "v1." U "." hex(MAC("proof", organisation, member, fingerprint,
//   U)), with U the expiry in whole seconds since 1970, 300 s after making;
// - identity: hex of the first 16 bytes of MAC("identity", organisation,
//   member, fingerprint).
//
// All pure; any number run at once.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/uuid/uuid.hpp>

namespace tessaline_web::clients {
struct Viewer;
}

namespace tessaline_web::link {

// The fixed domain label of the link key (25 ASCII characters).
inline constexpr std::string_view LINK_DOMAIN = "tessaline page link v1 k.";
static_assert(LINK_DOMAIN.size() == 25);

// Seconds a proof lives after it is made, and the furthest ahead an expiry
// may lie from the checking clock.
inline constexpr std::uint64_t PROOF_LIFETIME = 300;
inline constexpr std::uint64_t PROOF_AHEAD_LIMIT = 360;

// What proofs and identities are bound to: the viewer's credential (by its
// fingerprint), organisation and member.
struct ProofSubject {
  // SHA-256 of the bearer credential, 64 lower-case hex digits.
  std::string fingerprint;
  boost::uuids::uuid organisation{};
  boost::uuids::uuid member{};

  bool operator==(const ProofSubject&) const = default;
};

// The subject of a viewer whose key names an organisation and a member;
// none otherwise.
std::optional<ProofSubject> subject_of(const clients::Viewer& viewer);

// The UUID's 36-character lower-case hyphenated text.
std::string uuid_text(const boost::uuids::uuid& id);

std::string hex(const std::uint8_t* bytes, std::size_t size);
// The bytes of pairs of hex digits (either case); none for anything else.
std::optional<std::vector<std::uint8_t>> unhex(std::string_view text);

// The five parts of a proof's MAC.
std::vector<std::string> proof_parts(const ProofSubject& subject, std::string_view expiry);
// HMAC-SHA256 under the link key of `secret` over the parts, each followed
// by one zero byte.
std::array<std::uint8_t, 32> mac(std::string_view secret, const std::vector<std::string>& parts);

// A proof made at `now` (whole seconds since 1970).
std::string mint_proof(std::string_view secret, const ProofSubject& subject, std::uint64_t now);
// The 32 hex digits that name the subject's sign-in on the link.
std::string identity(std::string_view secret, const ProofSubject& subject);
// Whether the proof was made for the subject under the secret and its
// expiry lies after `now` and at most 360 s ahead. Says nothing of why not.
bool check_proof(std::string_view secret, const ProofSubject& subject, std::string_view proof, std::uint64_t now);

}  // namespace tessaline_web::link
