/*
 * Derives an organisation's app domain from the host headers and writes the content security
 * policy of the answers. The layer works on both sides of `next`: before it, the domain goes into
 * the request and a nonce is drawn; after it, the policy is set from that domain and either the
 * drawn nonce or the one the answer brought. Header text is narrowed in steps: `slug_of` cuts out
 * a candidate, `vyr_domain` demands a single DNS label, and `policy` checks the finished domain
 * again.
 */
#include "tessaline_web/security/security.hpp"

#include <array>
#include <cstddef>

#include "net/request.hpp"
#include "net/response.hpp"
#include "web_text/ascii.hpp"
#include "web_text/space.hpp"

namespace tessaline_web::security {
namespace {

bool is_label_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// One DNS label in lower case: 1 to 63 of a-z, 0-9 and "-", first and last
// not "-".
bool is_label(std::string_view text) {
  if (text.empty() || text.size() > 63) return false;
  for (char c : text) {
    if (!is_label_char(c)) return false;
  }
  return text.front() != '-' && text.back() != '-';
}

// The slug one header value names, or none.
std::optional<std::string> slug_of(std::string_view value) {
  if (!web_text::all_tab_or_visible_ascii(value)) return std::nullopt;
  const auto colon = value.find(':');
  // Without a colon `find` gives npos and the whole value is taken; "Acme.morvane.host:8443"
  // becomes "acme.morvane.host".
  const std::string host = web_text::ascii_lowered(web_text::trim_ows(value.substr(0, colon)));
  if (host.empty()) return std::nullopt;
  // The leading dot keeps "notmorvane.host" from matching, and the size test below refuses a host
  // with nothing before the dot.
  const std::string tail = "." + std::string(HOSTED_DOMAIN);
  if (host.size() <= tail.size() || !host.ends_with(tail)) return std::nullopt;
  std::string candidate = host.substr(0, host.size() - tail.size());
  // "console.acme" becomes "acme", but a bare "console" has only 7 characters and stays a slug of
  // its own.
  if (candidate.size() > 7 && candidate.starts_with("console.")) candidate.erase(0, 8);
  if (candidate.empty() || candidate.find('.') != std::string::npos) return std::nullopt;
  return candidate;
}

bool is_hex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// A domain of checked labels ending in "." + APP_DOMAIN.
bool is_app_domain(std::string_view domain) {
  const std::string tail = "." + std::string(APP_DOMAIN);
  if (domain.size() <= tail.size() || !domain.ends_with(tail)) return false;
  std::size_t start = 0;
  while (true) {
    // Checks "acme.morvane-apps.host" as "acme", "morvane-apps" and "host". An empty label, a
    // space or a ";" fails, so the domain cannot add a directive to the policy.
    const auto dot = domain.find('.', start);
    if (!is_label(domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start))) {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<std::string> agreed_org_slug(const net::Headers& headers) {
  std::optional<std::string> kept;
  for (std::string_view name : {"x-original-host", "x-forwarded-host", "host"}) {
    const auto values = headers.get_all(name);
    if (values.empty()) continue;
    // A repeated header gives no slug even when its values are equal.
    if (values.size() > 1) return std::nullopt;
    auto slug = slug_of(values.front());
    if (!slug) {
      // `host` comes last and may name no organisation without undoing what the forwarding headers
      // agreed on.
      if (name == "host") continue;
      return std::nullopt;
    }
    if (kept && *kept != *slug) return std::nullopt;
    if (!kept) kept = std::move(slug);
  }
  return kept;
}

std::optional<std::string> vyr_domain(const net::Headers& headers) {
  auto slug = agreed_org_slug(headers);
  // `slug_of` does not check the slug's characters, so one such as "a_b" is turned away here.
  if (!slug || !is_label(*slug)) return std::nullopt;
  return *slug + "." + std::string(APP_DOMAIN);
}

std::optional<std::string> vyr_frames(const net::Request& request) {
  const auto* frames = request.extensions().get<VyrFrames>();
  if (frames == nullptr) return std::nullopt;
  return frames->domain;
}

std::expected<std::string, std::error_code> nonce(const security::RandomSource& source) {
  std::array<std::byte, 32> bytes{};
  if (auto read = source(bytes); !read) return std::unexpected(read.error());
  return security::hex_lower(bytes);
}

std::string policy_text(std::optional<std::string_view> nonce, std::optional<std::string_view> frame_sources) {
  std::string out = "default-src 'self'; script-src 'self'";
  if (nonce) {
    out += " 'nonce-";
    out += *nonce;
    out += "'";
  }
  // Sheets from this host and inline styles: the diagram library draws its
  // pictures with a <style> element inside the SVG, and the components set
  // style attributes. Scripts stay limited to this host and the nonce.
  out +=
      "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; media-src 'self' data:; "
      "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'";
  if (frame_sources) {
    out += "; frame-src ";
    out += *frame_sources;
  }
  out += "; frame-ancestors 'self'";
  return out;
}

std::string policy(std::optional<std::string_view> nonce, std::optional<std::string_view> app_domain) {
  if (app_domain && is_app_domain(*app_domain)) return policy_text(nonce, "https://*." + std::string(*app_domain));
  return policy_text(nonce, "'none'");
}

std::optional<std::string> answer_nonce(std::string_view value) {
  if (!web_text::all_tab_or_visible_ascii(value)) return std::nullopt;
  const auto at = value.find("'nonce-");
  if (at == std::string_view::npos) return std::nullopt;
  // Skips the 7 characters of "'nonce-". With no closing quote the rest runs to the end of the
  // value and must still pass the length and hex tests.
  auto rest = value.substr(at + 7);
  rest = rest.substr(0, rest.find('\''));
  if ((rest.size() != 32 && rest.size() != 64) || !is_hex(rest)) return std::nullopt;
  return std::string(rest);
}

net::Layer layer(security::RandomSource source) {
  return [source = std::move(source)](net::Request request, net::Next next) -> boost::asio::awaitable<net::Response> {
    auto domain = vyr_domain(request.headers());
    request.extensions().insert(VyrFrames{domain});
    // Drawn before `next` runs, so a failing source ends in a 503 and no page is made without a
    // nonce.
    auto drawn = nonce(source);
    if (!drawn) {
      auto refusal = net::Response::text(503, std::string(NO_NONCE_BODY));
      refusal.headers().set("content-security-policy", policy(std::nullopt, std::nullopt));
      co_return refusal;
    }
    auto answer = co_await next(std::move(request));
    const auto first = answer.headers().get("content-security-policy");
    if (!(first && *first == SANDBOX_POLICY)) {
      // The answer's own nonce wins, because scripts already marked with it would be blocked under
      // a policy that names another.
      std::optional<std::string> own;
      if (first) own = answer_nonce(*first);
      answer.headers().set("content-security-policy", policy(own ? *own : *drawn, domain));
    }
    answer.headers().set("x-content-type-options", "nosniff");
    co_return answer;
  };
}

}  // namespace tessaline_web::security
