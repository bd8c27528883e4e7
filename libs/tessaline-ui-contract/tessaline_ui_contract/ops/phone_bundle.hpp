#pragma once

// The page bundle: several read operations asked of a machine's contract
// endpoint in one POST to `_bundle`, answered together in the order of the
// reads. `DoorBundle` with its `DoorRead` items is the request,
// `DoorBundleAnswer` with its `DoorAnswer` items the answer, and `bundles`
// says which operations a bundle may carry. Beside the records stand the
// rules both sides keep: what a receiver accepts (`accept_bundle`), how long
// it waits (`bundle_wait`), how it turns an answer into a `DoorAnswer`
// (`door_answer`) and keeps the whole within what a client accepts
// (`fit_answers`), and when a sender may use an answer (`usable_answer`,
// `answer_bytes`).
//
// Written forms are compact, members in declaration order, absent optional
// members left out (never null). Readers take members in any order, skip
// unknown keys, refuse a repeated key, take null for an optional member as
// absent, and take the array form whose trailing values may be left off.
// They do not judge values: any `v`, `status` and texts read.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaline_ui_contract/error.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace tessaline_ui_contract {
enum class Op : std::uint8_t;  // op.hpp
}

namespace tessaline_ui_contract::ops::phone {

// The format version of a bundle and of its answer.
inline constexpr std::uint32_t BUNDLE_VERSION = 1;
// The largest bundle request body a receiver reads.
inline constexpr std::size_t BUNDLE_BODY_LIMIT = 65'536;
// How many reads one bundle carries at most (and at least one).
inline constexpr std::size_t BUNDLE_READS_MAX = 12;
// The longest a receiver waits for the reads, and the wait when none is named.
inline constexpr std::chrono::milliseconds BUNDLE_WAIT_MAX{15'000};
// What a client accepts for a whole answer body.
inline constexpr std::size_t BUNDLE_ANSWER_CAP = 10'485'760;
// What the answers' bodies and texts may take of it together: the cap less
// 65,536 bytes for everything around them.
inline constexpr std::size_t BUNDLE_ANSWER_BUDGET = BUNDLE_ANSWER_CAP - 65'536;

// Why a read has no answer.
inline constexpr std::string_view MISSING_LATE = "late";            // not answered within the wait
inline constexpr std::string_view MISSING_TOO_LARGE = "too_large";  // did not fit the budget

// One read: the operation's path without its leading "/" ("sessions/summary",
// "settings/recap/read"; never the contract name) and the request record as
// form-encoded query text without "?". A missing or null "query" reads as
// the empty text; "query" is always written.
struct DoorRead {
  std::string op;
  std::string query;

  bool operator==(const DoorRead&) const = default;

  // The read of an operation with its query text.
  static DoorRead of(Op op, std::string query);

  static void json_read(json::Reader& r, DoorRead& out);
  static void json_write(json::Writer& w, const DoorRead& v);
};

// The request body: 1 to 12 reads, in the order the answers come back, and
// how long the receiver may wait (left out when absent).
struct DoorBundle {
  std::uint32_t v = BUNDLE_VERSION;
  std::vector<DoorRead> reads;
  std::optional<std::uint64_t> wait_ms;

  bool operator==(const DoorBundle&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = DoorBundle;
    return json::record<R>("DoorBundle",
                           json::array_at_least(2),
                           json::field("v", &R::v),
                           json::field("reads", &R::reads),
                           json::field("wait_ms", &R::wait_ms, json::omit_if_absent));
  }
};

// The answer to one read. `op` and `query` are the read's, copied. `status`
// is always written; a missing or null one reads as 0 (no answer). At most
// one of `body` (the answer when it was a JSON document, written with its
// object members in key order) and `text` (any other answer, as UTF-8) is
// present, and neither on an answer that is `missing`.
struct DoorAnswer {
  std::string op;
  std::string query;
  std::uint16_t status = 0;
  std::optional<json::Value> body;
  std::optional<std::string> text;
  std::optional<std::string> missing;  // MISSING_LATE or MISSING_TOO_LARGE

  bool operator==(const DoorAnswer&) const = default;

  static void json_read(json::Reader& r, DoorAnswer& out);
  static void json_write(json::Writer& w, const DoorAnswer& v);
};

// The answer body: one answer per read, in the order of the reads.
struct DoorBundleAnswer {
  std::uint32_t v = BUNDLE_VERSION;
  std::vector<DoorAnswer> answers;

  bool operator==(const DoorBundleAnswer&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = DoorBundleAnswer;
    return json::record<R>(
        "DoorBundleAnswer", json::array_with_all_fields, json::field("v", &R::v), json::field("answers", &R::answers));
  }
};

// Whether a bundle may carry the operation: the nineteen GET reads of the
// phone relay ("capabilities", "sessions.summary", "accounts.read",
// "prefs.read", "sessions/info", "sessions/recap", "live/permissions",
// "live/context", "sessions/head", "sessions/activity", "sessions/prompts",
// "settings/recap.read", "sessions/fork_turns", "sessions/create_facts",
// "sessions/transcript", "sessions/composer_facts", "sessions/event_full",
// "sessions/event_image", "sessions/raw_window"); never a stream or a write.
bool bundles(Op op);

// The operation a read names, when a bundle may carry it: `op` must be the
// path of such an operation without its leading "/", byte for byte.
std::optional<Op> bundled_op(std::string_view read_op);

// ---------------------------------------------------------------------------
// The receiver

// Reads a bundle request body, refusing it as a whole with
// `PortError::invalid_request` unless it has at most 65,536 bytes, reads as a
// `DoorBundle`, has `v` 1 and holds 1 to 12 reads. The method is the route's
// to check.
Result<DoorBundle> accept_bundle(std::string_view body);

// How long the receiver waits for the reads: `wait_ms` when it is given and
// below 15 s, otherwise 15 s.
std::chrono::milliseconds bundle_wait(const DoorBundle& bundle);

// The answer to a read from the status and body bytes it was answered with:
// a body that is one JSON document becomes `body`; any other body, the empty
// one included, becomes `text` with every invalid UTF-8 sequence replaced by
// U+FFFD. Two kinds of JSON document go as `text` instead, so that the
// sender gets back exactly what the read was answered with: the document
// `null` (as `"body":null` it would read as no body) and a document that
// repeats a key inside an object (held as a value it would keep one entry
// and lose the repetition a reader refuses).
DoorAnswer door_answer(const DoorRead& read, std::uint16_t status, std::string_view body);

// The answer to a read that was not answered within the wait.
DoorAnswer late_answer(const DoorRead& read);

// What an answer's content spends of the budget: its `body` written as
// compact JSON plus its `text` as written inside its quotes, escapes
// counted, so that a text of control characters counts six bytes for each.
std::size_t answer_size(const DoorAnswer& answer);

// Keeps the answers within what a client accepts. In read order, an answer
// whose size fits what is left of the budget stays unchanged and spends it;
// one that does not fit becomes missing "too_large" with status 0, no body
// and no text, and spends nothing, so a later, smaller answer may still fit.
// The budget is BUNDLE_ANSWER_BUDGET, lowered only when everything around
// the contents (keys, op and query texts, statuses, separators) would take
// more than the 65,536 bytes left for it: the written `DoorBundleAnswer`
// then always fits BUNDLE_ANSWER_CAP.
void fit_answers(std::vector<DoorAnswer>& answers);

// ---------------------------------------------------------------------------
// The sender

// Whether an answer stands for its read's own HTTP answer: it is not
// missing, its `op` and `query` are the read's, its status lies from 100 to
// 999, and it does not carry both `body` and `text`.
bool usable_answer(const DoorAnswer& answer, const DoorRead& read);

// The body bytes an answer stands for: `body` written as compact JSON, or
// the bytes of `text`, or nothing.
std::string answer_bytes(const DoorAnswer& answer);

}  // namespace tessaline_ui_contract::ops::phone

// Compiled once, in phone_bundle.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::phone::DoorRead);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::phone::DoorBundle);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::phone::DoorAnswer);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::phone::DoorBundleAnswer);
