// Failed machine answers as `PortError` values. A machine's body is not
// trusted text: the port's secrets are masked in anything taken from it, and
// the reason is kept to one short line without web addresses.

#include <fmt/format.h>

#include "tessaline_ui_contract/http/http_port.hpp"
#include "tessaline_ui_contract/masking.hpp"
#include "tessaline_ui_contract/ops/phone_error.hpp"
#include "web_text/utf8.hpp"
#include "web_text/unicode_text.hpp"

namespace tessaline_ui_contract::http {

namespace {

constexpr std::size_t REASON_LIMIT = 300;

// Decodes UTF-8, each ill-formed sequence as one U+FFFD: a lead byte with
// the continuation bytes after it, up to the length it claims (a byte that
// leads nothing alone).
std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const auto cp = web_text::decode_utf8(text, i)) {
      out.push_back(*cp);
      continue;
    }
    const std::size_t claimed = web_text::utf8_sequence_length(static_cast<unsigned char>(text[i]));
    std::size_t taken = 1;
    while (taken < claimed && i + taken < text.size() &&
           web_text::is_utf8_continuation(static_cast<unsigned char>(text[i + taken]))) {
      ++taken;
    }
    out.push_back(0xFFFD);
    i += taken;
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t cp : text) web_text::append_utf8(out, static_cast<std::uint32_t>(cp));
  return out;
}

bool control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim_json_space(std::string_view s) {
  while (!s.empty() && json_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && json_space(s.back())) s.remove_suffix(1);
  return s;
}

// The first line of a plain body that holds something, trimmed.
std::string first_line(std::string_view body) {
  const std::string text = encode_utf8(decode_utf8(body));
  std::string_view rest = text;
  while (true) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Trim Unicode white space at both ends.
    std::u32string decoded = decode_utf8(line);
    std::size_t a = 0;
    std::size_t b = decoded.size();
    while (a < b && web_text::is_unicode_space(decoded[a])) ++a;
    while (b > a && web_text::is_unicode_space(decoded[b - 1])) --b;
    if (a < b) return encode_utf8(std::u32string_view(decoded).substr(a, b - a));
    if (end == std::string_view::npos) return {};
    rest.remove_prefix(end + 1);
  }
}

std::string reason_of(const json::Value* value, std::string_view body) {
  if (value && value->as_object()) {
    const json::Value* error = value->find("error");
    if (error && error->as_string()) {
      std::string reason = *error->as_string();
      if (const json::Value* kind = value->find("kind"); kind && kind->as_string()) {
        reason += " (" + *kind->as_string() + ")";
      }
      return reason;
    }
    if (error && error->as_object()) {
      const json::Value* code = error->find("code");
      const json::Value* message = error->find("message");
      std::string reason;
      if (code && code->as_string()) reason = *code->as_string();
      if (message && message->as_string()) {
        if (!reason.empty() || (code && code->as_string())) reason += ": ";
        reason += *message->as_string();
      }
      return reason;
    }
    if (const json::Value* message = value->find("message"); message && message->as_string()) {
      return *message->as_string();
    }
  }
  return first_line(body);
}

// One short line: white space folded, controls dropped, secrets masked,
// addresses hidden, at most 300 characters.
std::string clean_reason(std::string_view reason, const SecretMask& mask) {
  // A secret may itself hold white space or control characters (a key can
  // be any text): mask it as the machine spelled it before folding changes
  // those characters, then again once folding has joined what it split.
  const std::string spelled = mask.text(reason);
  std::u32string folded;
  for (char32_t c : decode_utf8(spelled)) {
    if (web_text::is_unicode_space(c)) {
      folded.push_back(U' ');
    } else if (!control(c)) {
      folded.push_back(c);
    }
  }
  const std::string masked = mask.text(encode_utf8(folded));
  std::string joined;
  std::size_t i = 0;
  while (i < masked.size()) {
    while (i < masked.size() && masked[i] == ' ') ++i;
    if (i >= masked.size()) break;
    const std::size_t end = std::min(masked.find(' ', i), masked.size());
    std::string_view word(masked.data() + i, end - i);
    if (!joined.empty()) joined += ' ';
    joined += word.find("://") != std::string_view::npos ? std::string_view("[address]") : word;
    i = end;
  }
  std::u32string chars = decode_utf8(joined);
  if (chars.size() > REASON_LIMIT) {
    chars.resize(REASON_LIMIT);
    joined = encode_utf8(chars) + "\u2026";
  }
  if (joined.empty()) return "no reason given";
  return joined;
}

std::optional<json::Value> json_body(std::string_view body) {
  if (trim_json_space(body).empty()) return std::nullopt;
  auto value = json::value_of_text(body);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// The hosted door's failure body: an object whose `error` member is an
// object holding the three texts. Only that form counts; the record's
// positional array form is some other answer, whose reason is read below.
std::optional<ops::phone::PhoneError> door_failure(const json::Value& value) {
  const json::Value* error = value.find("error");
  if (!error || !error->as_object()) return std::nullopt;
  auto door = json::from_value<ops::phone::PhoneError>(value);
  if (!door) return std::nullopt;
  return std::move(*door);
}

}  // namespace

std::string answer_reason(std::string_view body) {
  const auto value = json_body(body);
  return reason_of(value ? &*value : nullptr, body);
}

PortError HttpPort::answer_error(std::uint16_t status, std::string_view body) const {
  switch (status) {
    case 502:
    case 503: return PortError::offline();
    case 504:
    case 408: return PortError::slow();
    case 404: return PortError::not_found();
    case 405:
    case 501: return PortError::unknown_op();
    default: break;
  }
  SecretMask mask(MASKED, SecretMask::Forms::encoded);
  mask.add(std::string_view(authorization_).substr(std::string_view("Bearer ").size()));
  mask.add(key_);

  const auto value = json_body(body);
  if (value) {
    if (auto door = door_failure(*value)) {
      return PortError{
          ErrorCode::refused,
          {mask.text(door->error.human),
           fmt::format("door_{}; status: {}; {}", mask.text(door->error.code), status, mask.text(door->error.agent))}};
    }
    if (status == 401) {
      const json::Value* error = value->find("error");
      const json::Value* code = error ? error->find("code") : nullptr;
      const json::Value* message = error ? error->find("message") : nullptr;
      if (code && code->as_string() && *code->as_string() == "UNAUTHORIZED" && message && message->as_string() &&
          *message->as_string() == "unauthorized tunnel request") {
        return PortError::tunnel_refused(401);
      }
    }
  }
  const std::string reason = clean_reason(reason_of(value ? &*value : nullptr, body), mask);
  return PortError{
      ErrorCode::refused,
      {"The machine could not accept this request. Check your access and try again.",
       fmt::format("refused; status: {}; cause: {}; fix: check the viewer's pass and request", status, reason)}};
}

}  // namespace tessaline_ui_contract::http
