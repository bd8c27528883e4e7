#pragma once

// Records of the capabilities handshake: the contract version, the
// operations a machine offers and its clock.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace tessaline_ui_contract {
enum class Op : std::uint8_t;  // op.hpp
}

namespace tessaline_ui_contract::ops::slice {

// The clock pages show and plan a machine's times in.
struct MachineClock {
  std::optional<std::string> time_zone;  // a zone of the time-zone database, when named
  std::int32_t utc_offset_seconds = 0;   // the fixed offset, when no zone is named
};

// Whether `name` is a zone of the IANA time-zone database (the system's copy).
bool names_time_zone(std::string_view name);

// Why a machine has no clock the pages can use.
inline constexpr std::string_view NO_MACHINE_CLOCK = "capabilities sent neither time_zone nor utc_offset_seconds";

// The answer of "capabilities": the contract version the machine speaks,
// the operations it offers, its daemon, its clock, and two facts of its
// streams. Every field may be absent; an empty object is a valid answer.
struct Capabilities {
  std::optional<std::uint32_t> contract_major;
  std::optional<std::vector<std::string>> ops;
  std::optional<std::string> daemon_version;
  std::optional<std::string> build_sha;
  std::optional<std::int32_t> utc_offset_seconds;
  std::optional<bool> stream_ndjson_sse;
  std::optional<bool> observe_tail;
  std::optional<std::uint32_t> observe_lease_seconds;
  std::optional<std::string> time_zone;
  std::optional<std::string> os;

  bool operator==(const Capabilities&) const = default;

  // The contract version this side speaks.
  static constexpr std::uint32_t CONTRACT_MAJOR = 1;

  // Whether event streams may ask for the "ndjson-sse" format: the machine
  // speaks contract 1 and says it honours that format. False whenever
  // either fact is absent.
  bool ndjson_sse_ready() const { return contract_major == CONTRACT_MAJOR && stream_ndjson_sse == true; }

  // Whether `ops` lists the operation, byte for byte. Absent or empty `ops`
  // offers nothing.
  bool offers(std::string_view contract_name) const;
  bool offers(Op op) const;
  // Whether every needed operation is offered; needing none is always met.
  bool offers_all(std::span<const Op> needed) const;
  bool offers_all(std::initializer_list<Op> needed) const {
    return offers_all(std::span<const Op>(needed.begin(), needed.size()));
  }

  // Whether the observe stream takes a `tail` request.
  bool takes_observe_tail() const { return observe_tail == true; }

  // The machine's clock: `time_zone` when `names_zone(time_zone)` says it
  // names a zone of the time-zone database, else `utc_offset_seconds` when
  // it lies within a day (-86399 to 86399), else none (the pages then fail
  // with NO_MACHINE_CLOCK as the cause). Tests may give their own zone list.
  std::optional<MachineClock> machine_clock() const { return machine_clock(names_time_zone); }
  template <class NamesZone>
  std::optional<MachineClock> machine_clock(const NamesZone& names_zone) const {
    if (time_zone && names_zone(std::string_view(*time_zone))) return MachineClock{time_zone, 0};
    if (utc_offset_seconds && *utc_offset_seconds >= -86399 && *utc_offset_seconds <= 86399) {
      return MachineClock{std::nullopt, *utc_offset_seconds};
    }
    return std::nullopt;
  }

  template <class = void>
  static constexpr auto json_record() {
    using R = Capabilities;
    return json::record<R>("Capabilities",
                           json::array_any_length,
                           json::field("contract_major", &R::contract_major, json::null_if_absent),
                           json::field("ops", &R::ops, json::null_if_absent),
                           json::field("daemon_version", &R::daemon_version, json::null_if_absent),
                           json::field("build_sha", &R::build_sha, json::null_if_absent),
                           json::field("utc_offset_seconds", &R::utc_offset_seconds, json::omit_if_absent),
                           json::field("stream_ndjson_sse", &R::stream_ndjson_sse, json::omit_if_absent),
                           json::field("observe_tail", &R::observe_tail, json::omit_if_absent),
                           json::field("observe_lease_seconds", &R::observe_lease_seconds, json::omit_if_absent),
                           json::field("time_zone", &R::time_zone, json::omit_if_absent),
                           json::field("os", &R::os, json::omit_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::slice

// Compiled once, in slice_capabilities.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::Capabilities);
