#pragma once

// The small pieces every request to the organisation's hosted door uses:
// the test of a plain organisation name (`plain_org`), the masking of the
// request's secrets in texts the door sent (`mask`), the encoding label of
// the door's log lines (`encoding`), the reading of a refused session read
// as a contract error (`refusal`) and of a refused access read as a reach
// failure (`access_failure`). None of them fails and none keeps state.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "json/secret_mask.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_web/clients/failure.hpp"

namespace net {
class ClientHeaders;
}

namespace tessaline_web::door {

// What a masked secret becomes.
using json::REDACTED;

// The person's sentence of a refused session read without a door error.
inline constexpr std::string_view FALLBACK_HUMAN =
    "Morvane could not show this machine\u2019s sessions just now. This page tries again by itself.";

// 1 to 63 bytes, each a lower-case ASCII letter, an ASCII digit or "-",
// neither the first nor the last "-".
bool plain_org(std::string_view text);

// A copy of `text` in which every occurrence of each non-empty secret is
// replaced by "[redacted]" (`json::SecretMask`, plain form: where
// occurrences overlap, the stretch they cover is masked whole).
std::string mask(std::string_view text, std::span<const std::string> secrets);

// The door's `x-tessaline-encoding` value when every byte is a tab or lies
// between 0x20 and 0x7E (empty when empty); "none" when absent or when any
// byte is outside that set.
std::string encoding(const net::ClientHeaders& headers);

// The contract error of a session read the door answered with `status`:
// the door's `PhoneError` texts masked with the secrets (or the fall-back
// sentence, the code "unknown" and the agent text "no door error body"),
// the agent line "door_{code}; cause: GET {host}{path} answered HTTP
// {status}: {agent}; fix: {fix}", and the code by status (401, 403, 429
// `refused`; 404 `not_found`; 426 `unknown_op`; 504 `slow`; else
// `offline`).
tessaline_ui_contract::PortError refusal(std::uint16_t status, std::string_view body, std::string_view host,
                                         std::string_view path, std::span<const std::string> secrets);

// The reach failure of an access read the door answered with `status`: 401
// `Refused`; 403 `Private` when the body is a `PhoneError` whose code is
// exactly "machine_private", else `Refused`; 404 `NotFound`; 429 and 504
// `Slow`; 501 `NotReachable`; 503 `Offline`; any other status
// `Unavailable`.
clients::Failure access_failure(std::uint16_t status, std::string_view body);

}  // namespace tessaline_web::door
