#pragma once

// `ViewerKey`: the one value everything the web host keeps per person is
// filed under (cached records, passes, page answers, request budgets,
// live-view slots). Two keys are equal when all four fields are equal;
// equality is the only comparison with a meaning. The keyed tables index a
// key by its bytes (`key_bytes`, equal exactly when the keys are) and their
// hash, so that they find it without scanning.
//
// A key is an owned value, cloned freely; clones are independent. It never
// holds a credential: a credential appears in a key only as the entry
// "credential:" followed by its SHA-256 fingerprint.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/uuid/uuid.hpp>

namespace tessaline_web::cache {

using Uuid = boost::uuids::uuid;

// An IPv4 or IPv6 address, held as its bytes (IPv4 in the first four).
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};

  bool operator==(const IpAddress&) const = default;

  // Reads "127.0.0.1" or "::1" (no brackets, no zone); nothing otherwise.
  static std::optional<IpAddress> parse(std::string_view text);
  static IpAddress loopback_v4();
  // The address in its usual text form.
  std::string text() const;
};

// Whom a key stands for: a network client (`Address`), used by the open
// budget in front of the sign-in, or a signed-in member (`Member`).
struct Who {
  struct Address {
    IpAddress ip;
    bool operator==(const Address&) const = default;
  };
  struct Member {
    Uuid id{};
    bool operator==(const Member&) const = default;
  };

  std::variant<Address, Member> form;

  bool operator==(const Who&) const = default;

  static Who address(IpAddress ip) { return Who{Address{ip}}; }
  static Who member(Uuid id) { return Who{Member{id}}; }
};

struct ViewerKey {
  // The credential's restrictions, sorted bytewise and without repeats;
  // absent when the sign-in carries no permission list.
  std::optional<std::vector<std::string>> scopes;
  // The sign-in's organisation.
  std::optional<Uuid> org;
  // Set when the key is narrowed to one machine; absent in a viewer's key.
  std::optional<Uuid> machine;
  Who who;

  bool operator==(const ViewerKey&) const = default;

  // The key with `scopes` cleared: one person's credentials share it (the
  // signed-in budget, live-view slots).
  ViewerKey without_scopes() const&;
  ViewerKey without_scopes() &&;
  // The per-machine key: `machine` set.
  ViewerKey for_machine(const Uuid& machine) const&;
  ViewerKey for_machine(const Uuid& machine) &&;
};

// The remembered sign-in key of a credential: `scopes` the one entry
// "credential:" and the credential's fingerprint, no organisation, no
// machine, and the loopback address as `who`.
ViewerKey remembered_sign_in_key(std::string_view credential);

// The key's bytes: all four fields in one buffer, written so that two keys
// have equal bytes exactly when they are equal. The tables index keys by
// their bytes: a look-up hashes and compares one contiguous buffer instead
// of a list of texts spread over memory. `key_from_bytes` reads them back.
std::string key_bytes(const ViewerKey& key);
// The same into a buffer the caller reuses (its contents are replaced).
void key_bytes_into(std::string& out, const ViewerKey& key);
ViewerKey key_from_bytes(std::string_view bytes);

// The hash of a key's bytes; equal keys hash alike.
std::size_t hash_bytes(std::string_view bytes);
std::size_t hash_of(const ViewerKey& key);

// The calling thread's buffer for the bytes of a key being looked up: a
// look-up then allocates nothing. Its contents last until the thread's next
// look-up.
std::string& probe_bytes(const ViewerKey& key);

struct KeyBytesHash {
  std::size_t operator()(const std::string& bytes) const { return hash_bytes(bytes); }
};

// Sorts a list bytewise and drops repeats, as `scopes` is kept.
void sort_unique(std::vector<std::string>& texts);

}  // namespace tessaline_web::cache
