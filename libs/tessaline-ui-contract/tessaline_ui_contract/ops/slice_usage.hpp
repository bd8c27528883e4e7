#pragma once

// Token use report: the answer of "usage.report". Counts are unsigned 64-bit;
// every key is always written, absent values as null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace tessaline_ui_contract::ops::slice {

// Four token counts.
struct Tokens {
  std::optional<std::uint64_t> input;
  std::optional<std::uint64_t> output;
  std::optional<std::uint64_t> cache_read;
  std::optional<std::uint64_t> cache_write;

  bool operator==(const Tokens&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = Tokens;
    return json::record<R>("Tokens",
                           json::array_any_length,
                           json::field("input", &R::input, json::null_if_absent),
                           json::field("output", &R::output, json::null_if_absent),
                           json::field("cache_read", &R::cache_read, json::null_if_absent),
                           json::field("cache_write", &R::cache_write, json::null_if_absent));
  }
};

// One row of the table: a model or a provider account, today and over the
// last 7 days.
struct UsageRow {
  std::optional<std::string> label;
  std::optional<Tokens> today;
  std::optional<Tokens> week;

  bool operator==(const UsageRow&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = UsageRow;
    return json::record<R>("UsageRow",
                           json::array_any_length,
                           json::field("label", &R::label, json::null_if_absent),
                           json::field("today", &R::today, json::null_if_absent),
                           json::field("week", &R::week, json::null_if_absent));
  }
};

// One session of the list with the most output over the last 7 days.
struct SessionUse {
  std::string channel;
  std::optional<std::string> account;
  std::optional<std::uint64_t> output;

  bool operator==(const SessionUse&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionUse;
    return json::record<R>("SessionUse",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("account", &R::account, json::null_if_absent),
                           json::field("output", &R::output, json::null_if_absent));
  }
};

// The whole count. `earliest` is a "%Y-%m-%d" date carried unchecked.
struct Report {
  std::optional<std::vector<UsageRow>> models;
  std::optional<std::vector<UsageRow>> accounts;
  std::optional<UsageRow> total;
  std::optional<std::vector<SessionUse>> top;
  std::optional<std::uint64_t> sessions;
  std::optional<std::string> earliest;
  std::optional<std::uint64_t> took_ms;

  bool operator==(const Report&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = Report;
    return json::record<R>("Report",
                           json::array_any_length,
                           json::field("models", &R::models, json::null_if_absent),
                           json::field("accounts", &R::accounts, json::null_if_absent),
                           json::field("total", &R::total, json::null_if_absent),
                           json::field("top", &R::top, json::null_if_absent),
                           json::field("sessions", &R::sessions, json::null_if_absent),
                           json::field("earliest", &R::earliest, json::null_if_absent),
                           json::field("took_ms", &R::took_ms, json::null_if_absent));
  }
};

// The answer of "usage.report"; no report while the machine is still counting.
struct UsageReport {
  std::optional<Report> report;

  bool operator==(const UsageReport&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = UsageReport;
    return json::record<R>(
        "UsageReport", json::array_any_length, json::field("report", &R::report, json::null_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::slice

// Compiled once, in slice_usage.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::Tokens);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::UsageRow);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::SessionUse);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::Report);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::UsageReport);
