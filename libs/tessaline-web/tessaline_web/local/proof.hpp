#pragma once

// The local proof: how a daemon listening on this computer shows that it
// can read the secret of its port's proof file, which only this account can
// read. The desktop sends a fresh nonce to GET /api/local-proof; the daemon
// answers the HMAC-SHA256 of `LOCAL_PROOF_LABEL`, its machine id, its port
// and the nonce (each after a line feed but the first), keyed by the
// 32-byte secret; the desktop computes the same from the file and compares
// in constant time.
//
// The proof folder and file are the daemon's; nothing here creates,
// changes or removes them. The file is opened without following a link and
// judged on the open descriptor, so that what is checked is what is read.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/uuid/uuid.hpp>

namespace tessaline_web::local {

using Uuid = boost::uuids::uuid;

// The text every proof message starts with: 33 bytes ending in a line
// feed, the same as the daemon's.
inline constexpr std::string_view LOCAL_PROOF_LABEL = "tessaline local daemon proof v1:\n";
static_assert(LOCAL_PROOF_LABEL.size() == 33);

// The largest proof file read, and the largest proof answer judged.
inline constexpr std::size_t PROOF_FILE_LIMIT = 256;
inline constexpr std::size_t PROOF_ANSWER_LIMIT = 4096;

using Secret = std::array<std::uint8_t, 32>;

// The proof folder: `TESSALINE_LOCAL_PROOF_DIR` when set and not empty,
// else ".morvane-agent/local-proof" under `HOME` when that is set and not
// empty, else none. `variable` reads one environment variable (none when
// unset).
std::optional<std::string> proof_folder(const std::function<std::optional<std::string>(const char*)>& variable);
// The same from the process environment.
std::optional<std::string> proof_folder_from_environment();

// An even number of hex digits (either case) as bytes, first digit high;
// the empty text gives no bytes. Nothing for anything else.
std::optional<std::vector<std::uint8_t>> unhex(std::string_view text);

// There is no proof file for the port.
struct NoProofFile {
  bool operator==(const NoProofFile&) const = default;
};

// The secret of `port`'s proof file in `folder`, no proof file, or the
// reason it cannot be used. The folder must be a directory (not a link)
// of this process's real user with no bits for group or others; the file a
// regular file (not a link) of the same user with no bits for group or
// others, at most 256 bytes, holding 64 hex digits between optional white
// space. The checks run on descriptors opened without following links.
std::variant<Secret, NoProofFile, std::string> read_secret(const std::string& folder, std::uint16_t port);

// What stands at a port's proof file, to tell a file written since apart
// from the one seen before: nothing, or the entry's device, inode, size and
// times, taken without following a link. A daemon that starts writes its
// file anew, so a mark that changed says the port's daemon may have.
struct ProofFileMark {
  bool present = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_s = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_s = 0;
  std::int64_t changed_ns = 0;

  bool operator==(const ProofFileMark&) const = default;
};

// The mark of `port`'s proof file in `folder`; nothing present without a
// folder, or when the entry cannot be looked at.
ProofFileMark proof_file_mark(const std::optional<std::string>& folder, std::uint16_t port);

// The proof value of a message, HMAC-SHA256 keyed by the secret.
std::array<std::uint8_t, 32> proof_value(const Secret& secret, std::string_view machine, std::uint16_t port,
                                         std::string_view nonce);

// Whether `proof` is the proof value of the message, compared over its full
// length in constant time; another length never matches.
bool verify(const Secret& secret, std::string_view machine, std::uint16_t port, std::string_view nonce,
            const std::vector<std::uint8_t>& proof);

// A fresh nonce: a random version-4 UUID from the system's secure source,
// as 32 lowercase hex digits; nothing when the source fails.
std::optional<std::string> draw_nonce();

// Judges a proof answer's body (200, at most 4096 bytes) for the machine
// and port proved and the nonce sent: nothing when it proves, else the
// reason.
std::optional<std::string> judge_answer(std::string_view body, const Secret& secret, const Uuid& machine,
                                        std::uint16_t port, std::string_view nonce);

}  // namespace tessaline_web::local
