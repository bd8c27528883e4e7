#pragma once

// The object-store vocabulary: the checked object key `Key`, the stored
// object as read back `Snapshot`, the store's one error `StoreError`, and the
// store interface `ObjectStore`. This program holds a store only through the
// interface (possibly none at all) and contains no implementation of it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/uuid/uuid.hpp>

#include "json/value.hpp"

namespace morvane_objects {

using Value = json::Value;
using Uuid = boost::uuids::uuid;
using UtcTime = std::chrono::system_clock::time_point;

// The store's error. Every variant carries `human` (one sentence for people)
// and `agent` (one line: a code, then "; cause: " and "; fix: ").
struct StoreError {
  struct Busy {
    UtcTime expires_at;  // busy until then
    std::string human;
    std::string agent;
    bool operator==(const Busy&) const = default;
  };
  struct Lost {
    std::string human;
    std::string agent;
    bool operator==(const Lost&) const = default;
  };
  struct KeyBoundElsewhere {
    std::string human;
    std::string agent;
    bool operator==(const KeyBoundElsewhere&) const = default;
  };
  struct Unavailable {
    std::string human;
    std::string agent;
    bool operator==(const Unavailable&) const = default;
  };
  struct TooLarge {
    std::uint64_t bytes = 0;
    std::uint64_t limit = 0;
    std::string human;
    std::string agent;
    bool operator==(const TooLarge&) const = default;
  };
  // The key breaks the key rules; the one variant this vocabulary makes itself.
  struct BadKey {
    std::string human;
    std::string agent;
    bool operator==(const BadKey&) const = default;
  };
  struct BadState {
    std::string human;
    std::string agent;
    bool operator==(const BadState&) const = default;
  };
  struct InvalidConfig {
    std::string human;
    std::string agent;
    bool operator==(const InvalidConfig&) const = default;
  };

  std::variant<Busy, Lost, KeyBoundElsewhere, Unavailable, TooLarge, BadKey, BadState, InvalidConfig> value;

  // The refusal of a key that breaks the rules, with its fixed texts.
  static StoreError bad_key();

  const std::string& human() const;
  const std::string& agent() const;

  // The variant's name and its fields by name, for logs:
  // `TooLarge { bytes: 9, limit: 4, human: "…", agent: "…" }`.
  std::string debug() const;

  bool operator==(const StoreError&) const = default;
};

// An object-store key: a namespace (the object class, such as
// "tessaline.session") and an id within it.
class Key {
 public:
  static constexpr std::size_t NAMESPACE_MAX = 64;
  static constexpr std::size_t ID_MAX = 512;

  // Builds the key when it keeps the rules; otherwise `StoreError::BadKey`.
  static std::expected<Key, StoreError> create(std::string_view name_space, std::string id);

  // The rules: a namespace of 1 to 64 bytes of a-z, 0-9, ".", "_", "-", and
  // an id of 1 to 512 bytes of UTF-8 without control characters (U+0000 to
  // U+001F, U+007F to U+009F). The error does not say which rule failed.
  static std::expected<void, StoreError> validate(std::string_view name_space, std::string_view id);

  const std::string& name_space() const { return namespace_; }
  const std::string& id() const { return id_; }

  bool operator==(const Key&) const = default;
  auto operator<=>(const Key&) const = default;

 private:
  Key(std::string name_space, std::string id) : namespace_(std::move(name_space)), id_(std::move(id)) {}
  std::string namespace_;
  std::string id_;
};

inline constexpr std::string_view SESSION_NAMESPACE = "tessaline.session";
inline constexpr std::string_view MACHINE_NAMESPACE = "tessaline.machine";

// One stored object as read back. What the number, the time and the flag
// mean is the store's.
struct Snapshot {
  Key key;
  Value value;
  std::int64_t version = 0;
  UtcTime written_at{};
  bool deleted = false;

  bool operator==(const Snapshot&) const = default;
};

// What a listing found: the snapshots, at most the limit asked for, and
// whether more objects of the prefix remain beyond it.
struct ListResult {
  std::vector<Snapshot> snapshots;
  bool more = false;
};

// A claim on one object, taken by `claim` and handed back to `write` and
// `release`. It names the object and the organisation it was claimed in;
// `holder` and `token` are the store's own texts.
struct Lease {
  Key key;
  Uuid scope{};
  std::string holder;
  std::string token;

  bool operator==(const Lease&) const = default;
};

// The argument of a single-value write: the JSON value to store.
struct WriteValue {
  Value value;
};

template <class T>
using StoreResult = std::expected<T, StoreError>;

// The store as the kept-object code calls it, in the order the kept-object
// writer uses its operations. An installation that wants kept objects
// supplies an implementation; every call runs under a time limit the
// caller chooses (the caller drops a call that outlives it), every call is
// scoped by the organisation's id (`scope`, directly or through the
// lease), and a bad key never gets here (`Key::create` refuses it first).
class ObjectStore {
 public:
  virtual ~ObjectStore() = default;

  // Takes a claim on one object; writes go through it.
  virtual boost::asio::awaitable<StoreResult<Lease>> claim(Key key, Uuid scope) = 0;
  // Ends a claim.
  virtual boost::asio::awaitable<StoreResult<void>> release(Lease lease) = 0;
  // Reads one object; nothing when there is none.
  virtual boost::asio::awaitable<StoreResult<std::optional<Snapshot>>> get(Key key, Uuid scope) = 0;
  // Lists the objects of a namespace whose key ids begin with `prefix`, at
  // most `limit`, in the store's order; the caller sorts them by key id.
  virtual boost::asio::awaitable<StoreResult<ListResult>> list(std::string name_space, Uuid scope, std::string prefix,
                                                               std::uint32_t limit) = 0;
  // Sets the claimed object's value; answers the object as now stored.
  virtual boost::asio::awaitable<StoreResult<Snapshot>> write(Lease lease, WriteValue value) = 0;
};

// A store is shared; none may be attached.
using SharedStore = std::shared_ptr<ObjectStore>;

}  // namespace morvane_objects
