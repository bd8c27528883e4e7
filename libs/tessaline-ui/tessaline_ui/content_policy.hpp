#pragma once

// The content security policy of answers that are loose content rather than
// pages (a session's pictures): nothing loads, no script runs, the content
// is sandboxed and only this host may frame it. The page pictures send it,
// and the web host's policy layer leaves an answer that carries it as it is,
// so both read this one text.

#include <string_view>

namespace tessaline_ui {

inline constexpr std::string_view SANDBOX_POLICY =
    "default-src 'none'; style-src 'unsafe-inline'; sandbox; frame-ancestors 'self'";

}  // namespace tessaline_ui
