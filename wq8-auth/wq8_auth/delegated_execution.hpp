#pragma once

// Delegated-execution credentials of the identity service may only submit
// their one approved action; on every ordinary route they are refused, where
// ever in the request they appear. The scan looks at every repetition of
// every credential header and any letter case of the scheme word, so such a
// credential cannot slip past in a second header value.

#include <optional>
#include <string_view>

#include "wq8_auth/error.hpp"
#include "wq8_auth/headers.hpp"

namespace wq8_auth::delegated_execution {

// Refuses (unauthorized, code "delegated_action_required") a credential that,
// trimmed, begins with the delegated-execution prefix.
std::optional<AuthError> refuse_ordinary_credential(std::string_view credential);

// Refuses a request with a dpop header, a DPoP authorization, or a
// delegated-execution credential in any x-session-token, x-api-key or Bearer
// authorization value.
std::optional<AuthError> refuse_ordinary_headers(const HeaderView& headers);

}  // namespace wq8_auth::delegated_execution
