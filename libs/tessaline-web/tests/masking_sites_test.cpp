// Every place of the web host (and the sign-in library) that masks a
// viewer's secrets, run over one table: each gives the same text for the
// same secrets, so none keeps a search of its own (list order, a second
// pass over a replacement) that would leave part of a secret shown.

#include <functional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/secret_mask.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_web/door/answers.hpp"
#include "tessaline_web/host/probe.hpp"
#include "tessaline_web/finishing/secure.hpp"
#include "tessaline_web/stream/masked.hpp"
#include "wq8_auth/text.hpp"

namespace {

namespace web = tessaline_web;
using Secrets = std::vector<std::string>;

struct Row {
  const char* name;
  std::string text;
  Secrets secrets;
  std::string expected;
};

// Texts that need no HTML or path form, so every site agrees on them.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"one secret", "key=abc123 end", {"abc123"}, "key=[redacted] end"},
      {"two occurrences", "s1 s1", {"s1"}, "[redacted] [redacted]"},
      {"touching occurrences stay two", "toktok", {"tok"}, "[redacted][redacted]"},
      {"an occurrence is found once", "aaa", {"aa"}, "[redacted]a"},
      {"the longer secret first", "x tok-123 y", {"tok-123", "tok"}, "x [redacted] y"},
      {"the shorter secret first", "x tok-123 y", {"tok", "tok-123"}, "x [redacted] y"},
      {"a replacement is not searched again", "tok", {"tok", "redact"}, "[redacted]"},
      {"empty secrets mask nothing", "keep", {"", ""}, "keep"},
      {"no secrets", "keep", {}, "keep"},
      {"encoded forms are not this mask's", "tok%2D1", {"tok-1"}, "tok%2D1"},
  };
  return table;
}

struct Site {
  const char* name;
  std::function<std::string(const std::string&, const Secrets&)> mask;
  // The site masks one secret at a time (then run once per secret).
  bool one_secret = false;
};

// The sites that take the request's mask are given the list's plain mask.
json::SecretMask plain(const Secrets& secrets) { return json::SecretMask::of(secrets, json::SecretMask::Forms::plain); }

std::string probe_text(const std::string& text, const Secrets& secrets) {
  std::string body = "{\"version\":\"" + text + "\"}";
  return web::host::probe_version(body, plain(secrets)).value_or("unreadable");
}

std::string error_text(const std::string& text, const Secrets& secrets) {
  tessaline_ui_contract::PortError error{tessaline_ui_contract::ErrorCode::refused, {text, text}};
  auto masked = web::finishing::redact_error(error, plain(secrets));
  EXPECT_EQ(masked.lines.human, masked.lines.agent);
  return masked.lines.agent;
}

TEST(MaskingSites, EverySiteMasksTheTableAlike) {
  const std::vector<Site> sites = {
      {"SecretMask, plain", [](const std::string& t, const Secrets& s) { return plain(s).text(t); }},
      {"door answers", [](const std::string& t, const Secrets& s) { return web::door::mask(t, s); }},
      {"page bodies", [](const std::string& t, const Secrets& s) { return web::finishing::redact_body(t, plain(s)); }},
      {"drawn texts",
       [](const std::string& t, const Secrets& s) { return web::finishing::redact_rendered(t, plain(s)); }},
      {"contract errors", error_text},
      {"stream records", [](const std::string& t, const Secrets& s) { return web::stream::masked_text(t, plain(s)); }},
      {"probe version", probe_text},
      {"sign-in texts",
       [](const std::string& t, const Secrets& s) { return wq8_auth::text::mask(t, s.empty() ? "" : s.front()); },
       true},
  };
  for (const Site& site : sites) {
    for (const Row& row : rows()) {
      if (site.one_secret && row.secrets.size() > 1) continue;
      EXPECT_EQ(site.mask(row.text, row.secrets), row.expected) << site.name << ": " << row.name;
    }
  }
}

}  // namespace
