#pragma once

// The token-use report as the Accounts page draws it: the machine's
// `usage/report` answer checked for every fact the drawing needs, its rows
// kept in the machine's order.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessaline_ui_contract/ops/slice_usage.hpp"

namespace tessaline_ui::usage_facts {

// One row of the table: a model, an account or the total.
struct Row {
  std::string label;
  std::uint64_t today[4] = {};  // input, output, cache read, cache write
  std::uint64_t week[4] = {};
  bool operator==(const Row&) const = default;
};

// One of the sessions with the most output.
struct SessionUse {
  std::string channel;
  std::string account;
  std::uint64_t output = 0;
  bool operator==(const SessionUse&) const = default;
};

// The drawable report.
struct Report {
  std::vector<Row> models;
  std::vector<Row> accounts;
  Row total;
  std::vector<SessionUse> top;
  std::uint64_t sessions = 0;
  std::optional<std::chrono::year_month_day> earliest;  // absent when missing or unreadable
  std::optional<std::chrono::nanoseconds> took;
  bool operator==(const Report&) const = default;

  // None when a list, the total, a row's label or count, a top entry's
  // field or the session count is missing.
  static std::optional<Report> from_wire(tessaline_ui_contract::ops::slice::Report wire);
};

}  // namespace tessaline_ui::usage_facts
