#pragma once

// The web host's security policy layer: on the way in it works out the
// organisation's app domain from the host headers (`VyrFrames`) and draws a
// fresh script nonce; on the way out it gives every answer the host's
// content security policy and "nosniff". An answer that carries the fixed
// sandbox policy keeps it; one that brings a nonce of its own (a hosted
// page with its bootstrap script) keeps that nonce inside the new policy.

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <expected>

#include "net/layer.hpp"
#include "tessaline_ui/content_policy.hpp"
#include "tessaline_web/security/random.hpp"

namespace net {
class Headers;
class Request;
}  // namespace net

namespace tessaline_web::security {

// The platform's domain under which organisations have their own hosts
// ("acme." + HOSTED_DOMAIN, or "console.acme." + HOSTED_DOMAIN).
inline constexpr std::string_view HOSTED_DOMAIN = "morvane.host";
// The platform's domain under which an organisation's apps are served.
inline constexpr std::string_view APP_DOMAIN = "morvane-apps.host";

// The policy some answers (event pictures) carry and this layer leaves as
// it is.
using tessaline_ui::SANDBOX_POLICY;

// The body of the answer given when no nonce can be drawn.
inline constexpr std::string_view NO_NONCE_BODY = "The page security policy is unavailable. Try again.\n";

// Request extension: the organisation's app domain ("acme." + APP_DOMAIN),
// or none. Put into every request this layer passes on.
struct VyrFrames {
  std::optional<std::string> domain;
};

// The organisation slug the host headers agree on (x-original-host,
// x-forwarded-host, host), not yet checked as a label; none when a header
// repeats, a forwarding header names no organisation, or two disagree.
std::optional<std::string> agreed_org_slug(const net::Headers& headers);

// The organisation's app domain, when the agreed slug is one DNS label.
std::optional<std::string> vyr_domain(const net::Headers& headers);

// The domain held in the request's `VyrFrames`, if any.
std::optional<std::string> vyr_frames(const net::Request& request);

// A fresh nonce: 32 random bytes as 64 lower-case hex digits.
std::expected<std::string, std::error_code> nonce(const security::RandomSource& source = security::urandom);

// The one writer of the page policies: scripts from this host (and the
// nonce's, with one), sheets, pictures and media from this host, no
// plug-ins, forms to this host, framed only by this host; frames from
// `frame_sources` when given (a frame-src list), else as default-src says.
std::string policy_text(std::optional<std::string_view> nonce, std::optional<std::string_view> frame_sources);

// The web host's policy for an optional nonce and an optional organisation
// app domain (frames only from that domain's hosts; none without one).
std::string policy(std::optional<std::string_view> nonce, std::optional<std::string_view> app_domain);

// The nonce an answer's policy value brings: the text after the first
// "'nonce-" up to the next "'", when it is 32 or 64 hex digits.
std::optional<std::string> answer_nonce(std::string_view policy_value);

// The layer, drawing its nonces from `source`.
net::Layer layer(security::RandomSource source = security::urandom);

}  // namespace tessaline_web::security
