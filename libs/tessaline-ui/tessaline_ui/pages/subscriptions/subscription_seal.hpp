#pragma once

// The two texts the Subscriptions page and a machine must share to pass a
// sealed subscription credential. The page script (`subscriptions.js`)
// writes the same two texts, and a machine opens with the same label: a
// machine with another label cannot open what the page seals.

#include <string_view>

namespace tessaline_ui::pages::subscriptions {

// The sealing scheme's label (33 bytes): the HKDF info and the first line
// of the AES-GCM additional data.
inline constexpr std::string_view SEAL_LABEL = "tessaline-sealed-subscription-v01";
// The fixed start (13 characters) of the provider's long-lived sign-in
// token as its setup command prints it; the page script finds tokens by it.
inline constexpr std::string_view TOKEN_PREFIX = "mvn-sub-tok1-";

}  // namespace tessaline_ui::pages::subscriptions
