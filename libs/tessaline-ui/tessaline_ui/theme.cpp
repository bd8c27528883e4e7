#include "tessaline_ui/theme.hpp"

#include <fmt/format.h>

#include "tessaline_ui/look.hpp"
#include "web_text/ascii.hpp"
#include "web_text/unicode_text.hpp"

namespace tessaline_ui::theme {

std::string_view scheme_word(Scheme scheme) {
  switch (scheme) {
    case Scheme::dark: return "dark";
    case Scheme::light: return "light";
    case Scheme::system: return "system";
  }
  return "system";
}

Scheme from_headers(const RequestView& request) {
  for (std::string_view value : request.header_values("cookie")) {
    if (!text::is_visible(value)) continue;
    while (true) {
      auto semicolon = value.find(';');
      std::string_view piece = value.substr(0, semicolon);
      auto eq = piece.find('=');
      // Leading white space goes; trailing white space stays part of the
      // name, so "__wq8_theme =dark" names another cookie.
      if (eq != std::string_view::npos && text::trim_start(piece.substr(0, eq)) == THEME_COOKIE) {
        std::string_view word = text::trim(piece.substr(eq + 1));
        if (word == "dark") return Scheme::dark;
        if (word == "light") return Scheme::light;
        return Scheme::system;
      }
      if (semicolon == std::string_view::npos) break;
      value.remove_prefix(semicolon + 1);
    }
  }
  return Scheme::system;
}

namespace {

bool is_label_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// The host name of the request as the cookie rule reads it, lower-cased;
// none when it is not a plain DNS name.
std::optional<std::string> cookie_host(const RequestView& request) {
  auto header = request.header("host");
  std::string_view host = header && text::is_visible(*header) ? text::trim(*header) : std::string_view();
  if (host.empty() || host.front() == '[') return std::nullopt;
  std::string name = web_text::ascii_lowered(text::trim(host.substr(0, host.find(':'))));
  if (name.empty() || name.size() > 253) return std::nullopt;
  std::string_view rest = name;
  while (true) {
    auto dot = rest.find('.');
    std::string_view label = rest.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return std::nullopt;
    for (char c : label) {
      if (!is_label_byte(c)) return std::nullopt;
    }
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return name;
}

}  // namespace

std::expected<std::string, std::string> sanitize_return_to(std::string_view raw) {
  std::string_view text = web_text::unicode_trimmed(raw);
  if (text.empty()) return std::unexpected(std::string("it is empty"));
  if (text.size() > RETURN_TO_LIMIT) {
    return std::unexpected(fmt::format("it is {} bytes, over the 512-byte limit", text.size()));
  }
  // Control characters: C0 and DEL as bytes, C1 (U+0080 to U+009F) as
  // their two-byte UTF-8 forms.
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto u = static_cast<unsigned char>(text[i]);
    bool c1 = u == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (u < 0x20 || u == 0x7F || c1) return std::unexpected(std::string("it contains a control character (CR/LF/NUL)"));
  }
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E) {
      return std::unexpected(
          std::string("it contains a non-ASCII or non-printable byte; a URL path is percent-encoded ASCII"));
    }
  }
  if (text.front() != '/') return std::unexpected(std::string("it does not begin with '/'"));
  if (text.size() == 1 || (text[1] != '/' && text[1] != '\\')) return std::string(text);
  return std::unexpected(std::string("it begins with '//' or '/\\', which leaves this origin"));
}

std::vector<std::string> set_cookie_headers(const RequestView& request, Scheme scheme,
                                            std::string_view platform_domain) {
  std::string_view word = scheme_word(scheme);
  auto host = cookie_host(request);
  if (host && !platform_domain.empty() &&
      (*host == platform_domain || (host->size() > platform_domain.size() && host->ends_with(platform_domain) &&
                                    (*host)[host->size() - platform_domain.size() - 1] == '.'))) {
    return {fmt::format("{}=;Path=/;Max-Age=0;SameSite=Lax", THEME_COOKIE),
            fmt::format("{}={};Path=/;Max-Age={};SameSite=Lax;Domain={}",
                        THEME_COOKIE,
                        word,
                        COOKIE_MAX_AGE,
                        "." + std::string(platform_domain))};
  }
  return {fmt::format("{}={};Path=/;Max-Age={};SameSite=Lax", THEME_COOKIE, word, COOKIE_MAX_AGE)};
}

std::vector<std::string> set_cookie_headers(const RequestView& request, Scheme scheme) {
  return set_cookie_headers(request, scheme, look::apps_domain());
}

// ---- the OS-mirror sheet -------------------------------------------------

namespace {

constexpr std::string_view OCCURRENCE = "[data-theme";
constexpr std::string_view LEADING_REASON =
    "the [data-theme] test is not the leading compound selector, so it has no attributeless equivalent this generator "
    "can write";

bool css_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Whether an occurrence ("[data-theme", white space, "=") starts at `at`.
bool occurrence_at(std::string_view text, std::size_t at) {
  if (text.compare(at, OCCURRENCE.size(), OCCURRENCE) != 0) return false;
  std::size_t i = at + OCCURRENCE.size();
  while (i < text.size() && css_space(text[i])) ++i;
  return i < text.size() && text[i] == '=';
}

bool has_occurrence(std::string_view text) {
  for (std::size_t at = text.find(OCCURRENCE); at != std::string_view::npos; at = text.find(OCCURRENCE, at + 1)) {
    if (occurrence_at(text, at)) return true;
  }
  return false;
}

// Occurrences outside comments (strings are not skipped).
std::size_t count_occurrences(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "/*") == 0) {
      auto end = text.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      i = end + 2;
      continue;
    }
    if (occurrence_at(text, i)) ++count;
    ++i;
  }
  return count;
}

std::string without_comments(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "/*") == 0) {
      auto end = text.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      i = end + 2;
      continue;
    }
    out += text[i++];
  }
  return out;
}

std::vector<std::string_view> split_selectors(std::string_view prelude) {
  std::vector<std::string_view> out;
  int nesting = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < prelude.size(); ++i) {
    char c = prelude[i];
    if (c == '"' || c == '\'') {
      auto end = prelude.find(c, i + 1);
      if (end == std::string_view::npos) break;
      i = end;
    } else if (c == '(' || c == '[') {
      ++nesting;
    } else if ((c == ')' || c == ']') && nesting > 0) {
      --nesting;
    } else if (c == ',' && nesting == 0) {
      out.push_back(prelude.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(prelude.substr(start));
  return out;
}

struct Rule {
  std::string selector;
  Scheme scheme;
  std::string body;
};

void handle_block(const std::string& source, std::string_view prelude, std::string_view body, std::vector<Rule>& rules,
                  std::vector<MirrorGap>& gaps, std::size_t& walked) {
  if (web_text::unicode_trimmed(prelude).empty() || !has_occurrence(prelude)) return;
  for (std::string_view raw : split_selectors(prelude)) {
    std::string_view selector = web_text::unicode_trimmed(raw);
    if (!has_occurrence(selector)) continue;
    ++walked;
    if (auto split = split_scheme_prefix(selector)) {
      rules.push_back({std::move(split->first), split->second, std::string(body)});
    } else {
      gaps.push_back({source, std::string(selector), std::string(LEADING_REASON)});
    }
  }
}

void scan_source(const std::string& name, std::string_view text, std::vector<Rule>& rules,
                 std::vector<MirrorGap>& gaps) {
  std::size_t depth = 0;
  std::size_t statement = 0;
  std::size_t body_start = 0;
  std::string prelude;
  std::size_t walked = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"' || c == '\'') {
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != c) j += text[j] == '\\' ? 2 : 1;
      if (j >= text.size()) break;  // unterminated: the scan ends here
      i = j + 1;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      auto end = text.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      i = end + 2;
      continue;
    }
    if (c == ';' && depth == 0) {
      statement = i + 1;
    } else if (c == '{') {
      if (depth > 0) {
        ++depth;
      } else {
        prelude = without_comments(text.substr(statement, i - statement));
        body_start = i + 1;
        depth = 1;
      }
    } else if (c == '}') {
      if (depth == 0) {
        statement = i + 1;
      } else if (--depth == 0) {
        handle_block(name, prelude, text.substr(body_start, i - body_start), rules, gaps, walked);
        statement = i + 1;
      }
    }
    ++i;
  }
  std::size_t count = count_occurrences(text);
  if (walked < count) {
    gaps.push_back({name,
                    fmt::format("{} occurrences of [data-theme", count),
                    fmt::format("only {} became mirrorable top-level rules — the rest are nested inside an at-rule or "
                                "appear in a place this generator does not walk",
                                walked)});
  }
}

// A text written inside a comment of the sheet: a selector may hold "*/"
// (inside a quoted value, say), which would end the comment early and let
// what follows it act as rules; it is written "*\/", which no comment ends at.
std::string inside_comment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/') out += '\\';
  }
  return out;
}

constexpr std::string_view SHEET_HEADER =
    "/* GENERATED per request by htmx_ui::theme::os_mirror_css — do not edit, do not vendor.\n"
    "   Source of truth: the [data-theme] blocks in morvane-theme.css and ui.css.\n"
    "   Purpose: a document with NO data-theme attribute (scheme = \"system\", or JS off\n"
    "   before morvane-theme.js runs) still gets a palette, resolved by the OS.\n"
    "   `:root:not([data-theme])` means the attribute always wins when one is present. */\n";

}  // namespace

std::optional<std::pair<std::string, Scheme>> split_scheme_prefix(std::string_view selector) {
  if (!selector.starts_with(OCCURRENCE)) return std::nullopt;
  std::size_t i = OCCURRENCE.size();
  auto skip_space = [&] {
    while (i < selector.size() && css_space(selector[i])) ++i;
  };
  skip_space();
  if (i >= selector.size() || selector[i] != '=') return std::nullopt;
  ++i;
  skip_space();
  std::string_view value;
  if (i < selector.size() && (selector[i] == '"' || selector[i] == '\'')) {
    char quote = selector[i++];
    std::size_t end = i;
    while (end < selector.size() && selector[end] != quote && selector[end] != ']') ++end;
    value = selector.substr(i, end - i);
    i = end;
    if (i < selector.size() && selector[i] == quote) ++i;
  } else {
    std::size_t end = selector.find(']', i);
    if (end == std::string_view::npos) end = selector.size();
    value = selector.substr(i, end - i);
    i = end;
  }
  skip_space();
  if (i >= selector.size() || selector[i] != ']') return std::nullopt;
  ++i;
  std::string_view rest = selector.substr(i);
  if (has_occurrence(rest)) return std::nullopt;
  std::string_view word = web_text::unicode_trimmed(value);
  Scheme scheme;
  if (word == "dark")
    scheme = Scheme::dark;
  else if (word == "light")
    scheme = Scheme::light;
  else
    return std::nullopt;
  return std::pair{std::string(MIRROR_PREFIX) + std::string(rest), scheme};
}

MirrorSheet os_mirror_css(const std::vector<Source>& sources) {
  std::vector<Rule> rules;
  MirrorSheet sheet;
  for (const auto& [name, text] : sources) scan_source(name, text, rules, sheet.gaps);
  sheet.css = SHEET_HEADER;
  for (Scheme scheme : {Scheme::dark, Scheme::light}) {
    bool any = false;
    for (const auto& rule : rules) any = any || rule.scheme == scheme;
    if (!any) continue;
    sheet.css +=
        scheme == Scheme::dark ? "@media (prefers-color-scheme: dark) {\n" : "@media (prefers-color-scheme: light) {\n";
    for (const auto& rule : rules) {
      if (rule.scheme != scheme) continue;
      sheet.css.append(rule.selector).append(" {").append(rule.body).append("}\n");
    }
    sheet.css += "}\n";
  }
  for (const auto& gap : sheet.gaps) {
    sheet.css += fmt::format("/* ⚠ UNMIRRORED in {}: `{}` — {} */\n",
                             inside_comment(gap.source),
                             inside_comment(gap.selector),
                             inside_comment(gap.reason));
  }
  return sheet;
}

}  // namespace tessaline_ui::theme
