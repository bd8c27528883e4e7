#pragma once

// Ids the sign-in tests share.

namespace signin_tests {

// A machine of the organisation, in the canonical lower-case form.
inline constexpr const char* MAC = "10000000-0000-4000-8000-000000000001";

}  // namespace signin_tests
