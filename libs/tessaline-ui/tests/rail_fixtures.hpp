#pragma once

// What the session rail's tests share: summary rows written as JSON with
// the required facts filled in unless a test gives them, checked facts made
// from them, and a rendering scope at the link base "/ui".

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "tessaline_ui/pages/rail/rail_facts.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui_contract/ops/slice_summary.hpp"

namespace rail_fixtures {

namespace rail = tessaline_ui::pages::rail;
namespace slice = tessaline_ui_contract::ops::slice;

// 2026-03-01T12:00:00Z, the machine's clock of the fixtures.
inline constexpr std::int64_t NOW = 1772366400;

// A summary row from the JSON members `fields` (without braces), with
// `needs_you` and `scheduled` false and `tags` empty unless given.
inline std::string row_json(std::string_view fields) {
  std::string out = "{";
  out += fields;
  const auto has = [&](std::string_view key) {
    return fields.find("\"" + std::string(key) + "\"") != std::string::npos;
  };
  if (!has("needs_you")) out += R"(,"needs_you":false)";
  if (!has("scheduled")) out += R"(,"scheduled":false)";
  if (!has("tags")) out += R"(,"tags":[])";
  out += "}";
  return out;
}

// A summary of the rows, with the fixtures' clock, a cache lifetime of 300
// seconds and a warning lead of 60; `extra` members are added at the end.
inline slice::SessionsSummary summary_of(const std::vector<std::string>& fields, std::string_view extra = {}) {
  std::string text = R"({"sessions":[)";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += ",";
    text += row_json(fields[i]);
  }
  text += R"(],"now":)" + std::to_string(NOW) + R"(,"cache_ttl_secs":300,"cache_alert_lead_secs":60)";
  text += extra;
  text += "}";
  auto read = json::from_text<slice::SessionsSummary>(text);
  if (!read) ADD_FAILURE() << "fixture summary does not read: " << text;
  return read ? *read : slice::SessionsSummary{};
}

// Checked facts of the rows; a fixture that does not check fails the test.
inline rail::Facts facts_of_rows(const std::vector<std::string>& fields, std::string_view extra = {}) {
  auto facts = rail::facts_of(summary_of(fields, extra), std::nullopt);
  if (!facts) {
    ADD_FAILURE() << "fixture facts refused: " << facts.error().lines.agent;
    return rail::Facts{};
  }
  return std::move(*facts);
}

// The session of `facts` with this channel.
inline const rail::Session& session_named(const rail::Facts& facts, std::string_view channel) {
  for (const rail::Session& session : facts.sessions) {
    if (session.row.channel == channel) return session;
  }
  throw std::logic_error("no session " + std::string(channel));
}

// An RFC 3339 text `seconds` before the fixtures' clock.
inline std::string ago(std::int64_t seconds) {
  const rail::Time at{std::chrono::sys_seconds(std::chrono::seconds(NOW - seconds)), {}};
  return rail::rfc3339_utc(at);
}

// Runs `draw` inside a rendering scope at the link base "/ui"; `open` lists
// the families the request's cookie opens.
template <class F>
auto in_render(F&& draw, const tessaline_ui::request::Frame& frame = {}, std::string cookie = {}) {
  tessaline_ui::HeaderList headers;
  if (!cookie.empty()) headers.add("cookie", std::move(cookie));
  return tessaline_ui::request::Context::make(frame, headers, "/ui/", {}).sync_scope(std::forward<F>(draw));
}

}  // namespace rail_fixtures
