/*
 * Sets the protective headers of outgoing answers and masks secrets in texts and errors.
 * `secure_page` is the base for headers, and `secure_asset` wraps it to put a file's own caching
 * rule back. For masking, drawn texts and bodies go through `rendered_mask`, while contract errors
 * use the request's mask directly, before they become an answer.
 */
#include "tessaline_web/finishing/secure.hpp"

#include "json/secret_mask.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "serve/answer.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_web/security/security.hpp"
#include "web_text/ascii.hpp"
#include "web_text/hex.hpp"
#include "web_text/random.hpp"

namespace tessaline_web::finishing {
namespace {

bool visible(std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// RFC 6265's cookie-octet.
bool cookie_octet(unsigned char c) {
  // Leaves out space, double quote, comma, semicolon and backslash, besides control characters and
  // bytes above 0x7E.
  return c == 0x21 || (c >= 0x23 && c <= 0x2B) || (c >= 0x2D && c <= 0x3A) || (c >= 0x3C && c <= 0x5B) ||
         (c >= 0x5D && c <= 0x7E);
}

// Tests the whole header value first, then the pair before the first ";". With the name a allowed,
// "a=b; Path=/" is kept, while a quoted value is dropped because the quote is no cookie octet. The
// name must match exactly, an empty value passes, and an empty `names` keeps nothing.
bool kept_cookie(std::string_view value, std::span<const std::string_view> names) {
  if (!web_text::all_tab_or_visible_ascii(value)) return false;
  const auto pair = value.substr(0, value.find(';'));
  const auto eq = pair.find('=');
  if (eq == std::string_view::npos) return false;
  const auto name = pair.substr(0, eq);
  bool named = false;
  for (auto n : names) named = named || n == name;
  if (!named) return false;
  for (char ch : pair.substr(eq + 1)) {
    if (!cookie_octet(static_cast<unsigned char>(ch))) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> page_nonce(const security::RandomSource& source) {
  const auto id = web_text::random_uuid(source);
  if (!id) return std::nullopt;
  return web_text::lower_hex(id->data(), id->size());
}

std::string page_policy(std::optional<std::string_view> nonce) { return security::policy_text(nonce, std::nullopt); }

void secure_page(net::Headers& headers, std::span<const std::string_view> cookie_names,
                 const security::RandomSource& source) {
  // The kept values are copied because the originals are removed further down.
  std::vector<std::string> kept;
  for (auto value : headers.get_all("set-cookie")) {
    if (kept_cookie(value, cookie_names)) kept.emplace_back(value);
  }
  // An existing policy stays, so calling this again on the same headers does not change the nonce.
  // When the random source fails, the policy is written without a nonce.
  if (!headers.contains("content-security-policy")) {
    headers.set("content-security-policy", page_policy(page_nonce(source)));
  }
  const auto type = headers.get("content-type");
  // A prefix test, so "text/html; charset=utf-8" counts as HTML; a missing type or one with
  // unprintable bytes gets the shorter Vary.
  const bool html = type && visible(*type) && type->starts_with("text/html");
  headers.set("vary", html ? "Cookie, Authorization, Sec-Fetch-Dest" : "Cookie, Authorization");
  headers.set("cache-control", "no-store");
  headers.set("x-content-type-options", "nosniff");
  // All cookies go first, then the kept ones return through `add`, so that several can stand side
  // by side.
  headers.remove("set-cookie");
  for (auto& value : kept) headers.add("set-cookie", std::move(value));
}

void secure_asset(net::Response& answer, const security::RandomSource& source) {
  std::optional<std::string> own;
  // Must be read and copied before `secure_page`, which overwrites it with "no-store". A file
  // without a rule of its own keeps "no-store" and gets no `CacheChosen` mark.
  if (auto rule = answer.headers().get("cache-control")) own = std::string(*rule);
  secure_page(answer.headers(), {}, source);
  if (own) {
    answer.headers().set("cache-control", std::move(*own));
    answer.extensions().insert(CacheChosen{});
  }
}

std::string path_segment(std::string_view secret) { return tessaline_ui::base::segment(secret); }

// Starts a new mask with the same replacement and forms, leaving the request's mask unchanged.
// Example: the secret a/b is also found as a%2Fb, its form as one path segment.
json::SecretMask rendered_mask(const json::SecretMask& secrets) {
  json::SecretMask mask(secrets.replacement(), secrets.forms());
  for (const std::string& secret : secrets.secrets()) {
    mask.add_with_html_form(secret);
    mask.add(path_segment(secret));
  }
  return mask;
}

std::string redact_rendered(std::string_view text, std::string_view secret) {
  return redact_rendered(text, json::SecretMask(json::REDACTED, {secret}, json::SecretMask::Forms::plain));
}

std::string redact_rendered(std::string_view text, const json::SecretMask& secrets) {
  return rendered_mask(secrets).text(text);
}

// The search is byte by byte either way, so a body that is not UTF-8 keeps
// every byte that is not part of a match, exactly as a text body does.
std::string redact_body(std::string_view body, const json::SecretMask& secrets) {
  return rendered_mask(secrets).text(body);
}

// Works on the undrawn lines, so the mask's own forms are enough; the HTML and path forms are not
// added here.
tessaline_ui_contract::PortError redact_error(tessaline_ui_contract::PortError error, const json::SecretMask& secrets) {
  error.lines.human = secrets.text(error.lines.human);
  error.lines.agent = secrets.text(error.lines.agent);
  return error;
}

// The masking has to come before `http_answer`, so that the answer is built from lines already
// masked.
net::Response masked_error_answer(tessaline_ui_contract::PortError error, const json::SecretMask& secrets) {
  return tessaline_ui_contract::serve::to_response(redact_error(std::move(error), secrets).http_answer());
}

}  // namespace tessaline_web::finishing
