#include "json/secret_mask.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "json/record.hpp"
#include "json/writer.hpp"
#include "web_text/hex.hpp"
#include "web_text/utf8.hpp"

namespace json {

namespace {

using web_text::hex_value;

// The code point of the four hex digits at p, or -1.
std::int32_t hex4(const char* p) {
  std::int32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = hex_value(p[i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// The bytes one JSON escape at `p` (a backslash) stands for, and how many
// bytes of text it takes; nothing when it is no escape.
struct Decoded {
  std::string bytes;
  std::size_t taken = 0;
};

Decoded json_escape_at(const char* p, const char* end) {
  if (end - p < 2) return {};
  switch (p[1]) {
    case '"': return {"\"", 2};
    case '\\': return {"\\", 2};
    case '/': return {"/", 2};
    case 'b': return {"\b", 2};
    case 'f': return {"\f", 2};
    case 'n': return {"\n", 2};
    case 'r': return {"\r", 2};
    case 't': return {"\t", 2};
    case 'u': break;
    default: return {};
  }
  if (end - p < 6) return {};
  std::int32_t cp = hex4(p + 2);
  if (cp < 0 || (cp >= 0xdc00 && cp <= 0xdfff)) return {};
  std::size_t taken = 6;
  if (cp >= 0xd800 && cp <= 0xdbff) {
    if (end - p < 12 || p[6] != '\\' || p[7] != 'u') return {};
    const std::int32_t low = hex4(p + 8);
    if (low < 0xdc00 || low > 0xdfff) return {};
    cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
    taken = 12;
  }
  Decoded d;
  web_text::append_utf8(d.bytes, static_cast<std::uint32_t>(cp));
  d.taken = taken;
  return d;
}

// How many bytes of `text` from `at` spell `secret`, each of its bytes as it
// is, JSON-escaped or percent-encoded, a space also as "+"; 0 when they do
// not. An encoded form is tried before the literal byte it starts with.
std::size_t match_at(std::string_view text, std::size_t at, std::string_view secret) {
  const char* p = text.data() + at;
  const char* end = text.data() + text.size();
  std::size_t i = 0;
  while (i < secret.size()) {
    if (p == end) return 0;
    const char want = secret[i];
    if (*p == '%' && end - p >= 3) {
      const int b = web_text::hex_byte(p[1], p[2]);
      if (b >= 0 && static_cast<char>(b) == want) {
        p += 3;
        ++i;
        continue;
      }
    } else if (*p == '\\') {
      Decoded d = json_escape_at(p, end);
      if (d.taken > 0 && secret.substr(i, d.bytes.size()) == d.bytes) {
        p += d.taken;
        i += d.bytes.size();
        continue;
      }
    } else if (*p == '+' && want == ' ') {
      ++p;
      ++i;
      continue;
    }
    if (*p != want) return 0;
    ++p;
    ++i;
  }
  return static_cast<std::size_t>(p - (text.data() + at));
}

// The end of the JSON string whose opening quote stands at `open` (the index
// just past its closing quote), or npos when it is not closed.
std::size_t string_end(std::string_view text, std::size_t open) {
  std::size_t i = open + 1;
  while (i < text.size()) {
    if (text[i] == '\\') {
      i += 2;
    } else if (text[i] == '"') {
      return i + 1;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

// The HTML form of a secret: & < > " as the entities a drawn page writes.
std::string html_form(std::string_view secret) {
  std::string out;
  out.reserve(secret.size());
  for (char c : secret) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

SecretMask::SecretMask(std::string_view replacement, std::initializer_list<std::string_view> secrets, Forms forms)
    : replacement_(replacement), forms_(forms) {
  for (std::string_view s : secrets) add(s);
}

SecretMask SecretMask::of(std::span<const std::string> secrets, Forms forms, std::string_view replacement) {
  SecretMask mask(replacement, forms);
  for (const std::string& s : secrets) mask.add(s);
  return mask;
}

void SecretMask::add(std::string_view secret) {
  if (!secret.empty()) secrets_.emplace_back(secret);
}

void SecretMask::add_with_html_form(std::string_view secret) {
  if (secret.empty()) return;
  add(secret);
  std::string escaped = html_form(secret);
  if (escaped != secret) secrets_.push_back(std::move(escaped));
}

std::size_t SecretMask::longest_at(std::string_view text, std::size_t at) const {
  std::size_t longest = 0;
  for (const std::string& s : secrets_) {
    if (forms_ == Forms::plain) {
      if (s.size() > longest && text.substr(at, s.size()) == s) longest = s.size();
    } else {
      longest = std::max(longest, match_at(text, at, s));
    }
  }
  return longest;
}

std::string SecretMask::text(std::string_view text) const {
  if (secrets_.empty()) return std::string(text);
  // Bytes at which an occurrence may begin: a secret's first byte, or the
  // first byte of an encoded form.
  std::array<bool, 256> starts{};
  if (forms_ == Forms::encoded) starts['%'] = starts['\\'] = true;
  for (const std::string& s : secrets_) {
    starts[static_cast<unsigned char>(s[0])] = true;
    if (forms_ == Forms::encoded && s[0] == ' ') starts['+'] = true;
  }
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = starts[static_cast<unsigned char>(text[i])] ? longest_at(text, i) : 0;
    if (end == 0) {
      ++i;
      continue;
    }
    // The longest secret found here: one that holds a shorter one is masked
    // whole, whatever order they were added in.
    end += i;
    out.append(text.substr(run, i - run));
    out.append(replacement_);
    i = end;
    run = i;
  }
  out.append(text.substr(run));
  return out;
}

bool SecretMask::found_in(std::string_view text) const {
  if (secrets_.empty()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (longest_at(text, i) > 0) return true;
  }
  return false;
}

std::string SecretMask::json(std::string_view json_text) const {
  if (secrets_.empty()) return std::string(json_text);
  std::string out;
  out.reserve(json_text.size());
  std::size_t i = 0;
  while (i < json_text.size()) {
    const std::size_t open = json_text.find('"', i);
    out.append(text(json_text.substr(i, open == std::string_view::npos ? std::string_view::npos : open - i)));
    if (open == std::string_view::npos) break;
    const std::size_t end = string_end(json_text, open);
    if (end == std::string_view::npos) {
      out.append(text(json_text.substr(open)));
      break;
    }
    const std::string_view token = json_text.substr(open, end - open);
    if (token.find('\\') == std::string_view::npos) {
      // No escapes: the content is the text between the quotes.
      out.push_back('"');
      out.append(text(token.substr(1, token.size() - 2)));
      out.push_back('"');
    } else if (auto content = from_text<std::string>(token)) {
      std::string masked = text(*content);
      if (masked == *content) {
        out.append(token);  // nothing found: the original escaping stays
      } else {
        append_escaped(out, masked);
      }
    } else {
      out.append(text(token));
    }
    i = end;
  }
  return out;
}

}  // namespace json
