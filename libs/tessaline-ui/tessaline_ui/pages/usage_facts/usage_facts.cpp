// The token-use report's checked form.

#include "tessaline_ui/pages/usage_facts/usage_facts.hpp"
#include "web_text/integer.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

namespace tessaline_ui::usage_facts {

namespace slice = tessaline_ui_contract::ops::slice;

namespace usage_facts_impl {

// All four counts are checked before the first is written, so a false result leaves `out` as it
// was. A count of 0 is present and passes; only an absent one fails.
bool counts_of(const std::optional<slice::Tokens>& tokens, std::uint64_t (&out)[4]) {
  if (!tokens || !tokens->input || !tokens->output || !tokens->cache_read || !tokens->cache_write) return false;
  out[0] = *tokens->input;
  out[1] = *tokens->output;
  out[2] = *tokens->cache_read;
  out[3] = *tokens->cache_write;
  return true;
}

// Takes the wire row by value so that the label can be moved out, which happens only after every
// check has passed.
std::optional<Row> row_of(slice::UsageRow wire) {
  Row row;
  if (!wire.label || !counts_of(wire.today, row.today) || !counts_of(wire.week, row.week)) return std::nullopt;
  row.label = std::move(*wire.label);
  return row;
}

// An absent list fails, while an empty one gives an empty vector. A single incomplete row fails
// the whole list, so no table is drawn with rows silently left out.
std::optional<std::vector<Row>> rows_of(std::optional<std::vector<slice::UsageRow>> wire) {
  if (!wire) return std::nullopt;
  std::vector<Row> rows;
  rows.reserve(wire->size());
  for (auto& w : *wire) {
    auto row = row_of(std::move(w));
    if (!row) return std::nullopt;
    rows.push_back(std::move(*row));
  }
  return rows;
}

// "YYYY-MM-DD" with a real calendar day; nothing for any other text.
std::optional<std::chrono::year_month_day> day_of(const std::string& text) {
  // The fixed length and dash positions make the three substrings below valid for any text that
  // gets past this line.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto number = [&](std::size_t at, std::size_t length) {
    return web_text::unsigned_decimal<int>(std::string_view(text).substr(at, length));
  };
  const auto y = number(0, 4);
  const auto m = number(5, 2);
  const auto d = number(8, 2);
  if (!y || !m || !d) return std::nullopt;
  const std::chrono::year_month_day day{std::chrono::year{*y},
                                        std::chrono::month{static_cast<unsigned>(*m)},
                                        std::chrono::day{static_cast<unsigned>(*d)}};
  // Numbers can parse and still name no day: 30 February is turned away here. `day_words` relies
  // on this, as it indexes its month table without a check.
  if (!day.ok()) return std::nullopt;
  return day;
}

}  // namespace usage_facts_impl

std::optional<Report> Report::from_wire(slice::Report wire) {
  using namespace usage_facts_impl;
  Report report;
  auto models = rows_of(std::move(wire.models));
  auto accounts = rows_of(std::move(wire.accounts));
  // Lists, total and session count are required, and this check comes before the dereferences
  // below.
  if (!models || !accounts || !wire.total || !wire.top || !wire.sessions) return std::nullopt;
  auto total = row_of(std::move(*wire.total));
  if (!total) return std::nullopt;
  for (auto& entry : *wire.top) {
    if (!entry.account || !entry.output) return std::nullopt;
    report.top.push_back({std::move(entry.channel), std::move(*entry.account), *entry.output});
  }
  report.models = std::move(*models);
  report.accounts = std::move(*accounts);
  report.total = std::move(*total);
  report.sessions = *wire.sessions;
  // An unreadable date counts as an absent one and does not refuse the report; the page then
  // leaves out its "back to" words.
  if (wire.earliest) report.earliest = day_of(*wire.earliest);
  // Held as nanoseconds: a scan time past about a hundred years is capped there.
  if (wire.took_ms) {
    // The cap is 3e12 ms, or 3e18 ns, which fits the signed 64-bit limit of about 9.2e18. It is
    // applied while the number is still unsigned, so a huge value cannot turn negative in the
    // cast.
    report.took =
        std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(*wire.took_ms, 3'000'000'000'000)));
  }
  return report;
}

}  // namespace tessaline_ui::usage_facts
