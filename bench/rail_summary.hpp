#pragma once

// The rail benches' session list: a summary of `n` sessions made the way a
// busy machine's look. About a fifth of the sessions are children of
// another (some two levels down), one in twelve waits for the person, one in
// twenty is pinned, the rest spread over the statuses with their times,
// projects, tags and accounts. The same list for every run.

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "json/record.hpp"
#include "tessaline_ui/pages/rail/rail_facts.hpp"

namespace bench::rail_summary {

namespace rail = tessaline_ui::pages::rail;
namespace slice = tessaline_ui_contract::ops::slice;

// The machine's clock in every list (2026-03-01T12:00:00Z).
inline constexpr std::int64_t NOW = 1772366400;

inline std::string at(std::int64_t seconds_ago) {
  return rail::rfc3339_utc(rail::Time{std::chrono::sys_seconds(std::chrono::seconds(NOW - seconds_ago)), {}});
}

// A summary of `n` sessions, the same for every run.
inline slice::SessionsSummary summary_of(std::size_t n) {
  static constexpr const char* STATUSES[] = {"running",
                                             "sleeping",
                                             "busy",
                                             "sleeping",
                                             "closed",
                                             "running",
                                             "observing",
                                             "sleeping",
                                             "historical",
                                             "starting"};
  std::string text = R"({"sessions":[)";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) text += ",";
    const std::string channel = fmt::format("task-{:04}-{}", i, i % 7 == 0 ? "fix-login" : "refactor");
    text += fmt::format(R"({{"id":"s{}","channel":"{}","status":"{}","needs_you":{},"scheduled":false,)",
                        i,
                        channel,
                        STATUSES[i % 10],
                        i % 24 == 5 ? "true" : "false");
    text +=
        fmt::format(R"("tags":["team-{}","area-{}"],"project_dir":"/home/dev/src/project-{}",)", i % 5, i % 9, i % 40);
    text += fmt::format(R"("activity_at":"{}","updated_at":"{}","last_reply_at":"{}",)",
                        at(i * 37 % 90000),
                        at(i * 37 % 90000),
                        at(i * 53 % 600));
    if (i % 24 == 11) text += R"("attention":"replied","ask":"Which schema should it use?","ask_kind":"question",)";
    if (i % 24 == 17) text += R"("attention":"error",)";
    if (i % 20 == 3) text += fmt::format(R"("pinned_at":"{}",)", at(i * 11));
    if (i % 5 == 1 && i > 10) text += fmt::format(R"("parent_id":"s{}",)", i % 10 == 1 ? i - 10 : i - 1);
    if (i % 6 == 0) text += R"("background":{"agents":1,"tasks":2},)";
    text += fmt::format(R"("account":"acct-{}","model":"model-one"}})", i % 3);
  }
  text +=
      fmt::format(R"(],"now":{},"cache_ttl_secs":300,"cache_alert_lead_secs":60,"print":"0123456789abcdef"}})", NOW);
  auto read = json::from_text<slice::SessionsSummary>(text);
  if (!read) throw std::runtime_error("unreadable summary");
  return *read;
}

}  // namespace bench::rail_summary
