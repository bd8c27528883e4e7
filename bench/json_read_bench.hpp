#pragma once

// The records json_read_bench builds, shared by its two translation units
// (json_read_ondemand.cpp is compiled apart, with the instruction set that
// simdjson's On-Demand front end needs; see bench/CMakeLists.txt).
//
// Every reader under comparison builds these same records from the same
// text; the records compare equal with `==` so that main() can check each
// reference against the typed read before anything is timed.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace json_bench {

enum class Status : std::uint8_t { idle, working, waiting, sleeping };
constexpr auto json_words(Status) {
  return std::to_array<std::string_view>({"idle", "working", "waiting", "sleeping"});
}

struct Cost {
  double usd = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;

  template <class = void>
  static constexpr auto json_record() {
    using R = Cost;
    return json::record<R>("Cost",
                           json::array_with_all_fields,
                           json::field("usd", &R::usd),
                           json::field("input_tokens", &R::input_tokens),
                           json::field("output_tokens", &R::output_tokens));
  }
  friend bool operator==(const Cost&, const Cost&) = default;
};

struct Row {
  std::string id;
  std::string channel;
  std::optional<std::string> title;
  Status status = Status::idle;
  std::int64_t updated_at = 0;
  std::optional<std::uint32_t> unread;
  bool pinned = false;
  std::vector<std::string> tags;
  std::optional<Cost> cost;
  std::optional<std::string> preview;
  std::optional<json::Value> input;  // any JSON value, kept as it came

  template <class = void>
  static constexpr auto json_record() {
    using R = Row;
    return json::record<R>("Row",
                           json::array_at_least(2),
                           json::field("id", &R::id),
                           json::field("channel", &R::channel),
                           json::field("title", &R::title, json::null_if_absent),
                           json::field("status", &R::status, json::defaulted),
                           json::field("updated_at", &R::updated_at, json::defaulted),
                           json::field("unread", &R::unread, json::null_if_absent),
                           json::field("pinned", &R::pinned, json::defaulted),
                           json::field("tags", &R::tags, json::defaulted),
                           json::field("cost", &R::cost, json::null_if_absent),
                           json::field("preview", &R::preview, json::null_if_absent),
                           json::field("input", &R::input, json::null_if_absent));
  }
  friend bool operator==(const Row&, const Row&) = default;
};

struct Summary {
  std::vector<Row> sessions;
  std::optional<std::int64_t> now;
  std::optional<std::string> fingerprint;

  template <class = void>
  static constexpr auto json_record() {
    using R = Summary;
    return json::record<R>("Summary",
                           json::array_any_length,
                           json::field("sessions", &R::sessions, json::defaulted),
                           json::field("now", &R::now, json::null_if_absent),
                           json::field("fingerprint", &R::fingerprint, json::null_if_absent));
  }
  friend bool operator==(const Summary&, const Summary&) = default;
};

// ---------------------------------------------------------------------------
// Helpers the reference conversions share. They fail by throwing
// ConversionError; a failure is a fault of the benchmark, reported before any
// timing starts.

struct ConversionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void refuse(const std::string& what) { throw ConversionError(what); }

inline Status status_of_word(std::string_view word) {
  static constexpr auto words = json_words(Status{});
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == word) return static_cast<Status>(i);
  }
  refuse("unknown status `" + std::string(word) + "`");
}

// Marks a key of a record as seen; a key given twice is refused, as the
// typed read refuses it.
inline void mark_seen(unsigned& seen, unsigned bit, std::string_view key) {
  if (seen & (1u << bit)) refuse("duplicate field `" + std::string(key) + "`");
  seen |= 1u << bit;
}

// A 64-bit integer that must fit a narrower unsigned member.
template <class T>
T narrowed(std::uint64_t v) {
  if (v > std::numeric_limits<T>::max()) refuse("integer `" + std::to_string(v) + "` out of range");
  return static_cast<T>(v);
}

// simdjson's On-Demand front end: a reused parser that builds the records
// directly while it walks the text. Defined in json_read_ondemand.cpp.
class OnDemandReader {
 public:
  OnDemandReader();
  ~OnDemandReader();
  OnDemandReader(const OnDemandReader&) = delete;
  OnDemandReader& operator=(const OnDemandReader&) = delete;

  // Reads `text` from simdjson's padded copy of it, made on the first read
  // of these bytes and kept while the same bytes come again (as the other
  // readers take the bytes as they lie, the copy is not timed).
  Summary read(std::string_view text);
  // The simdjson kernel this front end's walk was compiled for.
  static std::string kernel();

 private:
  struct State;
  State* state_;
};

}  // namespace json_bench
